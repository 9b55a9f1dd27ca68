#pragma once
// A JPEG of 8-bit grey or colour samples decoded with libjpeg itself, strip by strip, into one
// buffer the decode owns: the rows the image library's JPEG loader gives for it at full size, the
// same samples with the same settings (libjpeg's defaults: the exact integer DCT, fancy
// upsampling, block smoothing, grey or RGB out), without the library's images, regions and
// strip copies between libjpeg and the reader of the rows.
//
// The decode fails as the library's loader fails, within the capture of the file's decode (see
// ImageLibraryErrorCapture): libjpeg's errors and the first warning are reported as the loader
// reports them, the warnings that mean lost data end the decode and the decode reads on to the
// end marker after the last row (both through the stand-ins for libjpeg's calls that every JPEG
// decode of the program passes, decoder_standins.cpp), and data that ends early is the loader's
// "Premature end of input file".

#include <cstddef>
#include <cstdint>
#include <functional>

#include "kestrix/picture/raster_band.hpp"

namespace kestrix {

// The rows a band holds: the strip the library's region gives.
inline constexpr int JPEG_STRIP_ROWS = 16;

// Reads up to `length` bytes of the data, from where the last read ended (the first read starts
// at the beginning): the count read, 0 at the end of the data, -1 when reading failed.
using JpegByteReader = std::function<std::int64_t(void* buffer, std::int64_t length)>;

enum class JpegStripsResult {
  decoded,
  // libjpeg failed or a warning of lost data ended the decode: its report is in the captures.
  failed,
  // The data decodes to another size or layout than `width` x `height` x `channels` (the file
  // changed since its header was read); no row went to the sink.
  other_layout,
};

// Decodes the JPEG `read` gives, expected as `width` x `height` with `channels` samples a pixel
// (1 grey, 3 RGB), handing its rows to `sink` in bands of JPEG_STRIP_ROWS rows. What `sink`
// throws ends the decode and is thrown from here.
JpegStripsResult decode_jpeg_in_strips(const JpegByteReader& read, int width, int height, int channels,
                                       const RasterBandSink& sink);

// The bytes decode_jpeg_in_strips holds for the rows of such a picture besides libjpeg's own.
std::size_t jpeg_strip_bytes(int width, int channels);

}  // namespace kestrix
