#include "kestrix/picture/jpeg_strips.hpp"

#include <glib.h>
#include <vips/vips.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
// libjpeg needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <vector>

namespace kestrix {

namespace {

// What one fill of libjpeg's input reads: what the library's loader reads. libjpeg's entropy
// decoder takes a faster way through a scan while enough bytes wait in the input, and the two
// ways leave the scan at different bytes of damaged data, so that the stray bytes counted before
// the next marker (which tell a scan that went out of step) depend on the fills.
constexpr std::size_t kInputBytes = 4096;
// The rows of the tiles the image library's loader decodes into, and of the regions the
// library's strips read.
constexpr int kLoaderTileRows = 8;
constexpr int kLoaderRegionRows = 16;

struct StripErrors {
  jpeg_error_mgr pub{};
  std::jmp_buf leave;
  char last_message[JMSG_LENGTH_MAX] = {};
};

// libjpeg's messages (its errors, and the first warning of a decode) reported as the image
// library's loader reports them; the last one is kept.
void report_message(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<StripErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->last_message);
  vips_error("VipsJpeg", "%s", errors->last_message);
}

// libjpeg's error exit: the message is reported and the decode leaves its libjpeg calls.
[[noreturn]] void leave_decode(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  std::longjmp(reinterpret_cast<StripErrors*>(cinfo->err)->leave, 1);
}

struct StripInput {
  jpeg_source_mgr pub{};
  const JpegByteReader* read = nullptr;
  JOCTET buffer[kInputBytes];
};

void init_input(j_decompress_ptr) {}
void term_input(j_decompress_ptr) {}

// Data that ends before the decoder is done fails the decode at once, as the library's loader
// fails it when it is asked to fail on a truncated file.
boolean fill_input(j_decompress_ptr cinfo) {
  auto* in = reinterpret_cast<StripInput*>(cinfo->src);
  const std::int64_t n = (*in->read)(in->buffer, static_cast<std::int64_t>(kInputBytes));
  if (n <= 0) ERREXIT(cinfo, JERR_INPUT_EOF);
  in->pub.next_input_byte = in->buffer;
  in->pub.bytes_in_buffer = static_cast<std::size_t>(n);
  return TRUE;
}

void skip_input(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* in = reinterpret_cast<StripInput*>(cinfo->src);
  auto left = static_cast<std::size_t>(count);
  while (left > in->pub.bytes_in_buffer) {
    left -= in->pub.bytes_in_buffer;
    in->pub.bytes_in_buffer = 0;
    fill_input(cinfo);
  }
  in->pub.next_input_byte += left;
  in->pub.bytes_in_buffer -= left;
}

struct Decompressor {
  jpeg_decompress_struct cinfo{};
  StripErrors errors{};
  StripInput input;
  bool created = false;
  bool reading_rows = false;  // past the start of the decompression, at the rows
  int row = 0;                // the row being read

  Decompressor() = default;
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// The libjpeg calls of one decode, any of which may leave through leave_decode (to decode below):
// nothing here needs destroying.
JpegStripsResult decode_rows(Decompressor& d, int width, int height, int channels, std::uint8_t* strip,
                             const RasterBandSink& sink) {
  j_decompress_ptr cinfo = &d.cinfo;
  d.created = true;
  jpeg_create_decompress(cinfo);
  cinfo->src = &d.input.pub;
  // The loader's settings are libjpeg's defaults at full scale.
  jpeg_read_header(cinfo, TRUE);
  // The loader reads the header twice, the second time with a decompressor of its own that
  // shows the first warning (a harmless one, or the header would not have read) again.
  if (cinfo->err->num_warnings > 0) vips_error("VipsJpeg", "%s", d.errors.last_message);
  jpeg_calc_output_dimensions(cinfo);
  const J_COLOR_SPACE out_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  if (cinfo->output_width != static_cast<JDIMENSION>(width) ||
      cinfo->output_height != static_cast<JDIMENSION>(height) || cinfo->output_components != channels ||
      cinfo->out_color_space != out_space || cinfo->data_precision != 8) {
    return JpegStripsResult::other_layout;
  }
  jpeg_start_decompress(cinfo);
  RasterBand band;
  band.data = strip;
  band.stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  band.width = width;
  band.height = height;
  band.channels = channels;
  d.reading_rows = true;
  for (int top = 0; top < height; top += JPEG_STRIP_ROWS) {
    const int n = std::min(JPEG_STRIP_ROWS, height - top);
    // One row a call, as the loader reads them: a failure is then known to lie in the row being
    // read (whose tile the library names).
    for (int r = 0; r < n; ++r) {
      d.row = top + r;
      JSAMPROW row = strip + static_cast<std::size_t>(r) * band.stride;
      // A source that never suspends always gives the row.
      if (jpeg_read_scanlines(cinfo, &row, 1) != 1) ERREXIT(cinfo, JERR_INPUT_EOF);
    }
    band.first_row = top;
    band.rows = n;
    sink(band);
  }
  return JpegStripsResult::decoded;
}

JpegStripsResult decode(Decompressor& d, int width, int height, int channels, std::uint8_t* strip,
                        const RasterBandSink& sink) {
  if (setjmp(d.errors.leave) != 0) {
    // The loader decodes the rows into tiles of kLoaderTileRows, two to a region of the strips
    // the library reads: the library warns of the tile that failed, and of the next one when it
    // lies in the same region (its decode is refused once one tile failed).
    if (d.reading_rows) {
      const int tile = d.row - d.row % kLoaderTileRows;
      g_log("VIPS", G_LOG_LEVEL_WARNING, "error in tile %d x %d", 0, tile);
      const int next = tile + kLoaderTileRows;
      if (next % kLoaderRegionRows != 0 && next < height) {
        g_log("VIPS", G_LOG_LEVEL_WARNING, "error in tile %d x %d", 0, next);
      }
    }
    return JpegStripsResult::failed;
  }
  return decode_rows(d, width, height, channels, strip, sink);
}

// The samples of one strip of rows.
std::size_t strip_samples(int width, int channels) {
  return static_cast<std::size_t>(JPEG_STRIP_ROWS) * static_cast<std::size_t>(std::max(0, width)) *
         static_cast<std::size_t>(std::max(0, channels));
}

}  // namespace

std::size_t jpeg_strip_bytes(int width, int channels) { return strip_samples(width, channels) + kInputBytes; }

JpegStripsResult decode_jpeg_in_strips(const JpegByteReader& read, int width, int height, int channels,
                                       const RasterBandSink& sink) {
  std::vector<std::uint8_t> strip(strip_samples(width, channels));
  Decompressor d;
  d.cinfo.err = jpeg_std_error(&d.errors.pub);
  d.errors.pub.error_exit = leave_decode;
  d.errors.pub.output_message = report_message;
  d.input.read = &read;
  d.input.pub.init_source = init_input;
  d.input.pub.fill_input_buffer = fill_input;
  d.input.pub.skip_input_data = skip_input;
  d.input.pub.resync_to_restart = jpeg_resync_to_restart;
  d.input.pub.term_source = term_input;
  return decode(d, width, height, channels, strip.data(), sink);
}

}  // namespace kestrix
