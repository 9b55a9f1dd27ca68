#pragma once
// Sorting a picture without camera-lens EXIF into a software asset or synthetic graphic, a real
// photo too small for the years it was taken in (or a small, heavily compressed or PNG face
// photo), or a photo to keep. The tests run in a fixed order: extension, camera signature,
// transparency, asset-style name, graphics-editor Software tag; then face, sky and the document
// detector; then colour statistics on a 64 x 64 copy; last the size rules by face and era.
//
// The classifier never decodes the file: its callers hand it the picture they decoded. Failures of
// its own steps (a picture it cannot convert) are raised for the caller's guard. The path form,
// is_legacy_bmp_or_synthetic_png, decodes the file itself and never raises:
//
//   "[ALPHA CHECK WARNING] <error>"                                   the transparency test failed
//   "[LOW-RES GRAPHIC I/O WARNING] Cannot inspect '<name>': <error>"  the file cannot be read
//   "[LOW-RES GRAPHIC PARSE WARNING] Cannot decode '<name>': <error>" anything else

#include <optional>
#include <string>
#include <string_view>

#include "kestrix/text/regex.hpp"
#include "kestrix/picture/rgba_image.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_detector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/hygiene_verdict.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/picture_answers.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_record.hpp"

namespace kestrix {

// User-interface and game asset stems ("icon_home", "btn-ok", "01_cd_intro", "hero_sm"), searched
// case-insensitively in the lower-cased stem.
const Regex& LEGACY_ASSET_NAME_RE();
// Drawing, CAD and image-editing programs named by the EXIF Software tag.
const Regex& GRAPHIC_EDITOR_SW_RE();

// True when some pixel's alpha is below 250 (palettes and transparency keys count through the
// decoder's alpha). A failure writes the alpha warning and gives false.
bool _has_alpha_transparency(const RgbaImage& img);

// `img`: the picture as the caller decoded it (upright for the screen rules and the inspector),
// `image_path` its plain path, `exif` its record.
HygieneVerdict _classify_non_exif_photo_or_software_asset(const RgbaImage& img, const std::string& image_path,
                                                          const ExifRecord& exif);
HygieneVerdict _classify_non_exif_photo_or_software_asset(const RgbaImage& img, const std::string& image_path,
                                                          const ExifRecord& exif, const DocumentVisionTests& tests);
// The same over answers a caller keeps for its whole call (the picture, path and EXIF are theirs).
HygieneVerdict _classify_non_exif_photo_or_software_asset(PictureAnswers& answers);

// The classifier's verdict for the file, decoded as stored (not turned upright).
HygieneVerdict is_legacy_bmp_or_synthetic_png(const std::string& image_path);
HygieneVerdict is_legacy_bmp_or_synthetic_png(const std::string& image_path, const DocumentVisionTests& tests);

// ---- The measures and rules, each on its own ------------------------------------------------

// Colour statistics of the 64 x 64 nearest-neighbour copy of an RGB picture.
struct ColourStats64 {
  int unique_colors = 0;
  double top3_ratio = 0.0;
  double extreme_bw_ratio = 0.0;
  int zero_var_blocks = 0;  // 8 x 8 grey blocks whose values are all equal
};
ColourStats64 colour_stats_64(const RgbaImage& rgb);

// The size measures and the size rules (faces, trusted years, sky and colours, resolution).
struct SizeMeasures {
  int w = 0;
  int h = 0;
  bool has_face = false;
  bool has_sky = false;
  int unique_colors = 0;
  std::optional<int> trusted_yr;
  std::int64_t f_sz = 0;
  bool is_png = false;
};
HygieneVerdict size_rules_verdict(const SizeMeasures& m);

}  // namespace kestrix
