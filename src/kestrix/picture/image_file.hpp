#pragma once
// Opening a picture in two steps. open() opens the file itself and reads only the header (size,
// samples, alpha, colour space, bit depth, the raw EXIF block, the orientation), refusing a
// picture beyond the pixel limit before any pixel memory exists; decode() then decodes the whole
// picture into memory, with a file cut short reported as such (never a grey-filled success).
//
// Failures: OSError (with the system's error number) when the file cannot be opened or read;
// ImageFormatError when the data is no picture of a format we read (not recognised), ends early
// (truncated) or is damaged inside (corrupt); ImageTooLargeError for a header beyond the pixel
// limit. image_error_class() sorts them for the callers' diagnostic lines.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_format.hpp"
#include "kestrix/picture/image_source.hpp"
#include "kestrix/picture/raster_band.hpp"
#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

enum class ImageInterpretation { grey, rgb, cmyk, lab, other };

struct ImageHeader {
  ImageFormat format = ImageFormat::png;
  // Size of the whole picture as stored (before its orientation is applied), whatever a decode
  // with a small target gives.
  int width = 0;
  int height = 0;
  int bands = 0;           // samples a pixel as stored (alpha included)
  bool has_alpha = false;  // an alpha channel, or a transparency key the decoder turns into one
  bool palette = false;    // the pixels index a colour table
  ImageInterpretation interpretation = ImageInterpretation::rgb;
  int bit_depth = 8;       // bits a sample as stored (a palette image: bits an index)
  std::string exif;        // the raw EXIF block as the container holds it; empty when none
  // EXIF orientation 1 to 8 (1 when none or invalid). Always 1 for HEIF: its decoder has
  // already applied the container's rotation, so nothing may turn the picture again.
  int orientation = 1;
  bool decodable = true;   // false for PCX, TGA and WMF, which give their size only

  bool turned_sideways() const { return orientation >= 5 && orientation <= 8; }
  int upright_width() const { return turned_sideways() ? height : width; }
  int upright_height() const { return turned_sideways() ? width : height; }
};

struct DecodeOptions {
  // The smallest upright size the caller resamples the picture to (signatures, thumbnails);
  // 0 x 0 decodes at full size. With a target the decoder may work at a reduced scale (JPEG
  // shrink, WebP scale, the HEIF thumbnail) while the result stays at least twice the target in
  // both directions. Pictures that pixel tests measure at full size must not pass one.
  int target_width = 0;
  int target_height = 0;
  // Only a reduction that still decodes every coded byte (JPEG's DCT scaling), so that a file
  // cut short fails as it fails at full size; other formats then decode at full size.
  bool every_coded_byte = false;
};

class ImageFile {
 public:
  // Opens the file at `path` (as given: callers pass the long-path form) and reads its header.
  static ImageFile open(const std::string& path);
  // The same over bytes in memory (frames from ffmpeg, stored thumbnails). `label` names the
  // data in messages.
  static ImageFile from_bytes(std::string bytes, std::string label = "<image data>");
  // The same over any byte source.
  static ImageFile from_source(std::unique_ptr<ImageByteSource> source, std::string label);

  ImageFile(ImageFile&&) noexcept;
  ImageFile& operator=(ImageFile&&) noexcept;
  ~ImageFile();

  const ImageHeader& header() const;
  const std::string& label() const;
  // The first `n` bytes of the data (fewer when it is shorter), from this same open.
  std::string peek(std::size_t n) const;
  // Up to `n` bytes from `offset` (fewer at the end of the data), and the length of the whole
  // data, from this same open: for readers of a container's own structures (the directories of
  // a TIFF file), which need a few bytes from anywhere in it. Throw OSError when reading fails.
  std::string read_at(std::int64_t offset, std::size_t n) const;
  std::int64_t byte_size() const;
  // Decodes the picture into memory as stored (not turned by its EXIF orientation; a HEIF
  // picture comes turned and mirrored as its container says, so its orientation is 1): 1, 3 or 4
  // channels of 8 bits; palettes are expanded and transparency keys become alpha. Throws as
  // described above.
  RgbaImage decode(const DecodeOptions& options = {});
  // The whole picture decode() gives at full size, the same samples in the same layout, handed
  // to `sink` in bands of rows, top to bottom: the library's formats never hold the whole picture
  // in memory (others hand it over as one band). An 8-bit grey or colour JPEG is decoded by
  // libjpeg itself in strips (jpeg_strips.hpp), the rows and failures of the library's loader,
  // unless `decoder` asks for that loader. Throws as decode() does, and what `sink` throws.
  enum class BandDecoder { fastest, image_library };
  void decode_in_bands(const RasterBandSink& sink, BandDecoder decoder = BandDecoder::fastest);
  // About the most memory decode(options) (or, `in_bands`, decode_in_bands()) holds on the way,
  // from the header: the decoded picture and what the decoder keeps of it besides (a HEIF
  // decoder converts the whole picture at its stored depth before the first row comes out). Both
  // decodes reserve it from picture_decode_budget() for as long as they run.
  std::size_t decode_memory(const DecodeOptions& options = {}, bool in_bands = false) const;
  // Releases the file; header() stays readable, peek() and decode() throw afterwards.
  void close();

 private:
  struct State;
  explicit ImageFile(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// How many decodes (ImageFile::decode calls, failed ones included) this thread has started: a
// counter for tests that check how often a routine decodes a picture.
std::uint64_t image_decodes_on_this_thread();

// Any picture we read, from bytes, decoded and converted to RGBA (4 channels).
RgbaImage decode_image_bytes(std::string_view bytes);

}  // namespace kestrix
