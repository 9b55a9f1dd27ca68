/*
 * Measures one photo for the clone test and for the choice of a master. The file's size is taken
 * from the opened source, the lens flag and orientation from its metadata, and the decoded upright
 * picture goes through one set of reductions that yields the hash, the two grids and the
 * sharpness. measure_recompression_fingerprint throws on failure;
 * extract_recompression_fingerprint wraps it and answers with a line on standard error and no
 * value. Callers that already hold a decoded picture enter at
 * recompression_fingerprint_of_picture.
 */
#include "kestrix/vision_hygiene/similarity_lsh/recompression_fingerprint.hpp"

#include <cerrno>
#include <exception>
#include <utility>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/picture/exif_transpose.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/picture/picture_reductions.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/camera_exif.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/photo_file.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/sharpness_sky.hpp"

namespace kestrix {

namespace {

// One column more than the 16 comparisons made in each row, as each comparison needs a right-hand
// neighbour.
constexpr int kHashColumns = 17;
constexpr int kHashRows = 16;

}  // namespace

std::string recompression_dhash(const std::vector<std::uint8_t>& grey) {
  // The loops below read through a raw pointer without bounds checks and rely on exactly 272
  // values.
  if (grey.size() != static_cast<std::size_t>(kHashColumns * kHashRows)) {
    throw InvalidArgumentError("recompression_dhash: expected 17 x 16 grey values");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  // Bits in reading order, four to a digit, the first of each four the digit's highest bit: the
  // first comparison is the most significant bit of the whole number.
  int digit = 0, bits = 0;
  for (int r = 0; r < kHashRows; ++r) {
    const std::uint8_t* row = grey.data() + r * kHashColumns;
    // The row count serves here as the number of comparisons, which is kHashColumns - 1; at c = 15
    // the neighbour is the last column, 16.
    for (int c = 0; c < kHashRows; ++c) {
      // Comparisons true, false, true, true give 1011, the digit 'b'. The photo signature packs
      // the same four the other way round, as 'd', so texts of the two kinds of hash must not be
      // compared with each other.
      digit = (digit << 1) | (row[c] > row[c + 1] ? 1 : 0);
      if (++bits == 4) {
        hex.push_back(kDigits[digit]);
        digit = bits = 0;
      }
    }
  }
  return hex;
}

std::optional<RecompressionFingerprint> recompression_fingerprint_of_picture(const RgbaImage& upright, bool has_lens,
                                                                            std::int64_t file_size,
                                                                            const std::string& image_path) {
  PictureReductions reductions(upright);
  return recompression_fingerprint_of_picture(reductions, has_lens, file_size, image_path);
}

std::optional<RecompressionFingerprint> recompression_fingerprint_of_picture(PictureReductions& reductions, bool has_lens,
                                                                            std::int64_t file_size,
                                                                            const std::string& image_path) {
  // This guards the aspect division below against a zero height. An unknown or zero file size is
  // refused too, so a fingerprint always carries a positive one.
  if (file_size <= 0 || reductions.width() <= 0 || reductions.height() <= 0 || !reductions.has_pixels()) {
    return std::nullopt;
  }
  RecompressionFingerprint fp;
  fp.path = image_path;
  fp.file_size = file_size;
  fp.has_lens = has_lens;
  fp.w = reductions.width();
  fp.h = reductions.height();
  // Widened before multiplying: 50000 x 50000 is 2.5 billion, more than a 32-bit int holds.
  fp.pixels = static_cast<std::int64_t>(fp.w) * fp.h;
  fp.aspect = static_cast<double>(fp.w) / static_cast<double>(fp.h);
  // Each of these conversions and resamples treats the channels one by one (grey of an RGBA or
  // grey picture is the grey of its RGB form), so they read the picture in its own layout and give
  // the bytes of its 8-bit RGB form without that whole copy.
  fp.dhash = recompression_dhash(reductions.grey(kHashColumns, kHashRows).rgba);
  RgbaImage grid = to_rgb(reductions.bilinear(RECOMP_GRID_SIDE, RECOMP_GRID_SIDE));
  // The grey grid has to be made before the next line moves the colour bytes out of the same
  // picture.
  fp.grid_gray = to_grey(grid).rgba;
  fp.grid_rgb = std::move(grid.rgba);
  fp.sharpness = calc_image_sharpness(reductions);
  return fp;
}

std::optional<RecompressionFingerprint> measure_recompression_fingerprint(const std::string& image_path,
                                                                          MeasureForm form) {
  std::unique_ptr<ImageByteSource> source = open_photo_source(image_path);
  // Cleared so that an error left over from an earlier call is not reported as the cause; if the
  // size call fails and sets nothing, EIO stands in.
  errno = 0;
  // Taken now because the source is moved into the opened photo further down.
  const std::int64_t size = source->size();
  if (size < 0)
    throw OSError(
        errno != 0 ? errno : EIO,
        "Cannot read the size of '" + std::string(path_file_name(path_without_trailing_slashes(image_path))) + "'");
  // An empty file is no error here: it gives no fingerprint and, since nothing is thrown, no line.
  if (size == 0) return std::nullopt;
  bool has_lens = false;
  RgbaImage upright;
  {
    ImageFile img = open_photo(std::move(source), image_path);
    has_lens = has_physical_camera_lens_exif(extract_image_exif_safe(img));
    const ImageHeader& header = img.header();
    if (header.upright_width() <= 0 || header.upright_height() <= 0) return std::nullopt;
    // The whole picture, fully decoded.
    RgbaImage stored = img.decode();
    // Copied out so that nothing is read from the header once the photo is closed.
    const int orientation = header.orientation;
    img.close();
    // The stored picture is handed over by move, which avoids a second full-size copy.
    upright = exif_transpose_safe(std::move(stored), orientation);
  }
  PictureReductions reductions(upright, form);
  return recompression_fingerprint_of_picture(reductions, has_lens, size, image_path);
}

std::optional<RecompressionFingerprint> extract_recompression_fingerprint(const std::string& image_path,
                                                                          MeasureForm form) {
  // Nothing thrown by the measuring leaves this function, whether or not it derives from
  // std::exception, so a caller going through many photos can carry on after a bad one.
  try {
    return measure_recompression_fingerprint(image_path, form);
  } catch (const std::exception& e) {
    const char* tag = image_error_class(e).is_io_class ? "[RECOMP FINGERPRINT I/O WARNING] '" : "[RECOMP FINGERPRINT WARNING] '";
    write_stderr_line(tag + std::string(path_file_name(path_without_trailing_slashes(image_path))) +
                      "': " + photo_error_text(e));
    return std::nullopt;
  } catch (...) {
    write_stderr_line("[RECOMP FINGERPRINT WARNING] '" +
                      std::string(path_file_name(path_without_trailing_slashes(image_path))) + "': unknown error");
    return std::nullopt;
  }
}

}  // namespace kestrix
