#pragma once
// Opening one photo file for the vision routines, so that their diagnostic lines name the file by
// its base name only: the picture is labelled with that name in every message of the image core,
// and an operating-system error is told by its system message (without the path it carries).

#include <exception>
#include <memory>
#include <string>

#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_source.hpp"

namespace kestrix {

// The file at the long-path form of `image_path` (plain form), opened read-only. Throws OSError.
std::unique_ptr<ImageByteSource> open_photo_source(const std::string& image_path);
// The picture in `source` (its header read), labelled with the base name of `image_path`.
ImageFile open_photo(std::unique_ptr<ImageByteSource> source, const std::string& image_path);
// Both in one.
ImageFile open_photo(const std::string& image_path);

// The error text of a diagnostic line for a failure while opening, decoding or measuring a photo.
std::string photo_error_text(const std::exception& e);

}  // namespace kestrix
