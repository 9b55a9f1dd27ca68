/*
 * Turns a photo into a small record that can be compared without opening the file again. The file
 * path runs from opening and EXIF through decoding and turning upright to one set of reductions,
 * from which both the hash and the colour thumbnail are drawn. What depends on the bytes is worked
 * out first; signature_at_path then adds what depends on the name. The image_signature_of
 * functions let exceptions through, while the compute functions and calc_dhash_256 turn standard
 * exceptions into one diagnostic line and an empty result.
 */
#include "kestrix/vision_hygiene/similarity_lsh/image_signature.hpp"

#include <algorithm>
#include <exception>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/exif_transpose.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/picture/picture_reductions.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/capture_time.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"

namespace kestrix {

namespace {

// Bits four at a time from bit 0, the first bit of each group its lowest.
std::string dhash_digits(const RgbaImage& grey, int hash_size) {
  static constexpr char kHex[] = "0123456789abcdef";
  const int n = hash_size;
  std::string out;
  out.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) / 4);
  unsigned group = 0;
  int bits = 0;
  // The group carries over from one row to the next, which matters when n is no multiple of 4: n =
  // 5 gives 25 bits, so 6 digits are written and the last bit is dropped. The usual n = 16 gives
  // 256 bits and 64 digits.
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      // Reading column c + 1 is why the grey picture must be n + 1 wide. Equal neighbours give 0.
      // Comparisons true, false, true, true make 1 + 4 + 8 = 13, the digit 'd'.
      if (*grey.at(c, r) > *grey.at(c + 1, r)) group |= 1u << bits;
      if (++bits == 4) {
        out.push_back(kHex[group]);
        group = 0;
        bits = 0;
      }
    }
  }
  return out;
}

// The grey working picture of the hash: (hash size + 1) x hash size, bilinear.
RgbaImage hash_grey(PictureReductions& upright, int hash_size) { return upright.grey(hash_size + 1, hash_size); }

void check_hash_size(int hash_size) {
  // Size 1 passes but yields a single bit and so an empty hash, which hamming_distance reports as
  // uncomparable.
  if (hash_size < 1) throw InvalidArgumentError("hash size must be at least 1, not " + std::to_string(hash_size));
}

// The one diagnostic line of a failure: the input/output form for files that cannot be read,
// are no picture we read or end early, the other form for everything else.
void report_failure(const std::exception& e, std::string_view io_tag, std::string_view other_tag, std::string_view name) {
  const bool io = image_error_class(e).is_io_class;
  std::string line(io ? io_tag : other_tag);
  line += io ? " Cannot read image '" : " Cannot decode image '";
  line.append(name).append("': ").append(e.what());
  write_stderr_line(line);
}

}  // namespace

std::optional<ImageSignature> image_signature_of_picture(const RgbaImage& upright, const ExifRecord& exif,
                                                         int hash_size) {
  PictureReductions reductions(upright);
  return image_signature_of_picture(reductions, exif, hash_size);
}

std::optional<ImageSignature> image_signature_of_picture(PictureReductions& reductions, const ExifRecord& exif,
                                                         int hash_size) {
  // Tested before the picture's area, so a bad size throws even when the picture is empty.
  check_hash_size(hash_size);
  ImageSignature sig;
  sig.w = reductions.width();
  sig.h = reductions.height();
  if (sig.w <= 0 || sig.h <= 0 || !reductions.has_pixels()) return std::nullopt;
  // Without EXIF the model stays empty and the capture time unset; the unset time is what lets
  // signature_at_path try the file name.
  if (!exif.empty()) {
    sig.camera_model = sanitize_clean_name(exif_value_text(exif.find(exif_tag::MODEL)), "");
    sig.capture_ts = capture_time_from_exif(exif);
  }
  sig.hash = dhash_digits(hash_grey(reductions, hash_size), hash_size);
  // The box means are taken channel by channel, so reducing first and converting the four pixels
  // after gives the bytes of converting the whole picture first.
  const RgbaImage thumb = to_rgb(reductions.box(2, 2));
  // Four pixels of three bytes fill the 12 entries exactly; to_rgb has to come first, since a
  // fourth channel would shift every pixel after the first.
  std::copy_n(thumb.rgba.begin(), sig.thumb_2x2.size(), sig.thumb_2x2.begin());
  return sig;
}

std::optional<ImageSignature> image_signature_of_contents(std::string_view image_path, int hash_size,
                                                          MeasureForm form) {
  check_hash_size(hash_size);
  ExifRecord exif;
  RgbaImage upright;
  {
    // The file object lives only inside this block, so it is gone before the measuring begins; the
    // EXIF record and the upright picture are declared outside because they are needed afterwards.
    ImageFile file = ImageFile::open(win_extended_path(image_path));
    exif = extract_image_exif_safe(file);
    const ImageHeader& header = file.header();
    // Asked of the header so that a picture without area costs no decoding.
    if (header.upright_width() <= 0 || header.upright_height() <= 0) return std::nullopt;
    // The whole picture, fully decoded.
    upright = exif_transpose_safe(file.decode(), header.orientation);
  }
  PictureReductions reductions(upright, form);
  return image_signature_of_picture(reductions, exif, hash_size);
}

ImageSignature signature_at_path(ImageSignature contents, std::string_view image_path) {
  contents.path = std::string(image_path);
  // A time from EXIF wins; the name is consulted only when there is none. Because the name can
  // differ between copies of the same bytes, this step cannot be part of the contents half.
  if (!contents.capture_ts)
    contents.capture_ts = capture_time_from_name(path_file_name(path_without_trailing_slashes(image_path)));
  return contents;
}

std::optional<ImageSignature> compute_image_signature(std::string_view image_path, int hash_size, MeasureForm form) {
  try {
    std::optional<ImageSignature> sig = image_signature_of_contents(image_path, hash_size, form);
    // A picture without area ends here silently, as no exception was thrown; the caller cannot
    // tell this from a failure except by the missing line.
    if (!sig) return std::nullopt;
    return signature_at_path(std::move(*sig), image_path);
  } catch (const std::exception& e) {
    report_failure(e, "[LSH SIG I/O ERROR]", "[LSH SIG PARSE WARNING]",
                   path_file_name(path_without_trailing_slashes(image_path)));
  }
  return std::nullopt;
}

std::optional<ImageSignature> compute_image_signature_of_picture(std::string_view image_path, PictureReductions& upright,
                                                                 const ExifRecord& exif) {
  try {
    // No hash size is passed, so the hash has the default size and compares only with signatures
    // of that size.
    std::optional<ImageSignature> sig = image_signature_of_picture(upright, exif);
    if (!sig) return std::nullopt;
    return signature_at_path(std::move(*sig), image_path);
  } catch (const std::exception& e) {
    report_failure(e, "[LSH SIG I/O ERROR]", "[LSH SIG PARSE WARNING]",
                   path_file_name(path_without_trailing_slashes(image_path)));
  }
  return std::nullopt;
}

std::string calc_dhash_256(std::string_view image_path, int hash_size) {
  const std::string name(path_file_name(path_without_trailing_slashes(image_path)));
  try {
    check_hash_size(hash_size);
    RgbaImage grey;
    {
      ImageFile file = ImageFile::open(win_extended_path(image_path));
      const int orientation = file.header().orientation;
      const RgbaImage upright = exif_transpose_safe(file.decode(), orientation);
      PictureReductions reductions(upright);
      // The hash needs only this small grey picture, so the full picture and its reductions are
      // released at the end of the block, before the digits are written.
      grey = hash_grey(reductions, hash_size);
      file.close();
    }
    return dhash_digits(grey, hash_size);
  } catch (const std::exception& e) {
    report_failure(e, "[DHASH I/O ERROR]", "[DHASH PARSE WARNING]", name);
  }
  return {};
}

}  // namespace kestrix
