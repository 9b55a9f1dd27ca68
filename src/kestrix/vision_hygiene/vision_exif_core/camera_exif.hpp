#pragma once
// Whether a real camera stands behind a photo, from its EXIF record: a lens (any exposure or
// optics tag) tells a photo taken through one from a screenshot, a banner or a generated
// picture; the broader camera signature also accepts a camera make, a model or a capture time.
// Both take a record made by extract_image_exif_safe, or none (nullptr).

#include "kestrix/vision_hygiene/vision_exif_core/exif_record.hpp"

namespace kestrix {

// True when the record holds any of ExposureTime, FNumber, ISOSpeedRatings, ShutterSpeedValue
// or FocalLength, whatever its value (zero and empty values count).
bool has_physical_camera_lens_exif(const ExifRecord* exif_dict);
bool has_physical_camera_lens_exif(const ExifRecord& exif_dict);

// True for a lens tag, or else when the first of Make, Model and DateTimeOriginal whose text
// (exif_value_text) has at least two characters exists.
bool has_any_camera_signature_exif(const ExifRecord* exif_dict);
bool has_any_camera_signature_exif(const ExifRecord& exif_dict);

}  // namespace kestrix
