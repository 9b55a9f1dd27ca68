/*
 * Opens photos by their long-path form but labels them from the plain path, so messages show just
 * the base name.
 */
#include "kestrix/vision_hygiene/vision_exif_core/photo_file.hpp"

#include <utility>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

std::unique_ptr<ImageByteSource> open_photo_source(const std::string& image_path) {
  return open_image_file_source(win_extended_path(image_path));
}

// Takes ownership of `source` and hands it on to the picture.
ImageFile open_photo(std::unique_ptr<ImageByteSource> source, const std::string& image_path) {
  return ImageFile::from_source(std::move(source),
                                std::string(path_file_name(path_without_trailing_slashes(image_path))));
}

ImageFile open_photo(const std::string& image_path) { return open_photo(open_photo_source(image_path), image_path); }

std::string photo_error_text(const std::exception& e) {
  // An OSError with a zero code has no system message to give, so it falls through to what(), like
  // any other exception.
  if (const auto* os = dynamic_cast<const OSError*>(&e); os != nullptr && os->code()) return os->code().message();
  return e.what();
}

}  // namespace kestrix
