#pragma once
// Reading the EXIF record of a photo that the caller has opened with the image core: the EXIF
// block from the open's header (JPEG, PNG, WebP, HEIF), or for TIFF the file's own directories
// (read through the same open, pixels untouched), decoded by exiv2. Never fails: trouble gives
// one diagnostic line on standard error and the record as far as it was read.
//
//   "[EXIF SUB-IFD WARNING] Failed reading EXIF IFD: <error>"     the Exif directory is damaged
//   "[EXIF GPS-IFD WARNING] Failed reading GPS IFD: <error>"      the GPS directory is damaged
//   "[EXIF EXTRACT WARNING] Failed reading EXIF container: <error>"  the block or IFD0 is
//
// Safe on many threads at once; nothing is kept between calls.

#include <string_view>

#include "kestrix/picture/image_file.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_record.hpp"

namespace kestrix {

ExifRecord extract_image_exif_safe(const ImageFile& img);

// The same for an EXIF block as a container holds it: a TIFF structure, with or without the
// "Exif\0\0" header in front (and the 4-byte offset some HEIF writers put there).
ExifRecord exif_record_from_block(std::string_view block);

}  // namespace kestrix
