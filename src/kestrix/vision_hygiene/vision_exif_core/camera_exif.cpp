/*
 * Answers both questions by tag lookups in one record: the lens test asks only whether a tag is
 * present, while the signature test tries that first and then needs readable text.
 */
#include "kestrix/vision_hygiene/vision_exif_core/camera_exif.hpp"

#include <array>

#include "kestrix/text/text_case.hpp"

namespace kestrix {

namespace {

constexpr std::array<int, 5> kLensTags = {exif_tag::EXPOSURE_TIME, exif_tag::F_NUMBER, exif_tag::ISO_SPEED_RATINGS,
                                          exif_tag::SHUTTER_SPEED_VALUE, exif_tag::FOCAL_LENGTH};
constexpr std::array<int, 3> kCameraTags = {exif_tag::MAKE, exif_tag::MODEL, exif_tag::DATE_TIME_ORIGINAL};

}  // namespace

bool has_physical_camera_lens_exif(const ExifRecord* exif_dict) {
  if (exif_dict == nullptr || exif_dict->empty()) return false;
  for (const int tag : kLensTags) {
    if (exif_dict->contains(tag)) return true;
  }
  return false;
}

bool has_physical_camera_lens_exif(const ExifRecord& exif_dict) { return has_physical_camera_lens_exif(&exif_dict); }

bool has_any_camera_signature_exif(const ExifRecord* exif_dict) {
  if (exif_dict == nullptr || exif_dict->empty()) return false;
  if (has_physical_camera_lens_exif(exif_dict)) return true;
  for (const int tag : kCameraTags) {
    // An absent tag makes find return nullptr, which becomes empty text and a count of 0. The
    // count follows trimming, so a Make of "X " counts 1 and the loop goes on to Model.
    if (code_point_count(exif_value_text(exif_dict->find(tag))) >= 2) return true;
  }
  return false;
}

bool has_any_camera_signature_exif(const ExifRecord& exif_dict) { return has_any_camera_signature_exif(&exif_dict); }

}  // namespace kestrix
