#include "kestrix/picture/image_errors.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "kestrix/constants_i18n/app_constants.hpp"

namespace kestrix {

void check_image_pixels(std::int64_t width, std::int64_t height) {
  if (width < 0 || height < 0) throw ImageTooLargeError("image has a negative size");
  const __int128 pixels = static_cast<__int128>(width) * height;
  const std::int64_t limit = 2 * MAX_IMAGE_PIXELS;
  if (pixels > limit) {
    throw ImageTooLargeError("Image size (" + std::to_string(static_cast<unsigned long long>(pixels)) +
                             " pixels) exceeds limit of " + std::to_string(limit) +
                             " pixels, could be decompression bomb DOS attack.");
  }
}

ImageErrorClass image_error_class(const std::exception& e) {
  ImageErrorClass out;
  if (const auto* os = dynamic_cast<const OSError*>(&e)) {
    out.kind = ImageErrorKind::os;
    out.is_io_class = true;
    out.error_number = os->error_number();
    out.carries_errno = out.error_number != 0;
    return out;
  }
  if (const auto* fmt = dynamic_cast<const ImageFormatError*>(&e)) {
    switch (fmt->kind()) {
      case ImageFormatError::Kind::not_recognised:
        out.kind = ImageErrorKind::not_recognised;
        out.is_io_class = true;
        break;
      case ImageFormatError::Kind::truncated:
        out.kind = ImageErrorKind::truncated;
        out.is_io_class = true;
        break;
      case ImageFormatError::Kind::corrupt:
        out.kind = ImageErrorKind::corrupt;
        break;
    }
    return out;
  }
  if (dynamic_cast<const ImageTooLargeError*>(&e) != nullptr) {
    out.kind = ImageErrorKind::too_large;
    return out;
  }
  return out;
}

bool is_truncation_report(std::string_view library_message, bool read_past_end) {
  std::string lower(library_message);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // What the loaders say when their input stops early: libjpeg ("Premature end of input file"),
  // giflib and libnsgif ("Unexpected end of GIF source data"), libheif ("Unexpected end of file"),
  // libtiff (reads and seeks past the end), libpng through libvips ("not enough data").
  static constexpr std::array<std::string_view, 10> kPhrases = {
      "premature end",   "unexpected end", "end of file",     "not enough data", "truncated",
      "bad seek",        "seek error",     "read error at",   "short read",      "out of data"};
  for (const auto phrase : kPhrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  // Some loaders only say that reading failed; that the reader was asked for bytes beyond the end
  // tells a cut file from a damaged one.
  return read_past_end;
}

}  // namespace kestrix
