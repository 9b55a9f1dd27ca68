/*
 * Sorts a picture into junk or keep through a chain of tests in which the first match decides, so
 * the order of the tests is part of the result. The overloads taking a decoded picture and the
 * path form all end in the one over PictureAnswers, which supplies the face, sky, document and
 * thumbnail results. What the name, EXIF and content tests leave undecided is packed into
 * SizeMeasures for size_rules_verdict, which works on those numbers alone. Exceptions pass through
 * to the caller, except in the path form, which reports them and keeps the picture.
 */
#include "kestrix/vision_hygiene/hygiene_routing/non_camera_classifier.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/exif_transpose.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/measured_picture.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/trusted_year.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/camera_exif.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/photo_file.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/sharpness_sky.hpp"

namespace kestrix {

namespace {

constexpr int kThumbSide = 64;
// Equals kThumbSide squared, the divisor of both ratios below; change the two together. The
// classifier's division by 64.0 likewise counts the 8 x 8 blocks of this copy.
constexpr double kThumbPixels = 4096.0;
constexpr int kBlockSide = 8;
constexpr std::array<int, 5> kPow2Sides = {64, 128, 256, 512, 1024};
constexpr double kSoftTextureSharpness = 18.0;

bool close_to(double value, double target, double tolerance) { return std::abs(value - target) < tolerance; }

// A size that cannot be read becomes 0, which size_rules_verdict takes as unknown: heavy
// compression is then never assumed.
std::int64_t file_size_or_zero(const std::string& image_path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(win_extended_path(image_path), ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

// The prefix words count only at the start of the stem and with a separator after them: "thumb_1"
// matches, "thumbnail" does not. The size suffixes count only at its end.
const Regex& LEGACY_ASSET_NAME_RE() {
  static const Regex re(
      R"((?:^(?:icon|ico|btn|button|bg|back|banner|logo|header|footer|nav|menu|arrow|seta|flag|bandeira|cursor|splash|skin|tile|tex|sprite|ui|hud|toolbar|bullet|line|spacer|thumb|small|mini|preview)[-_]|^\d+[-_]cd[-_][a-z0-9]+|[-_](?:cd[-_]f[p123]|sm|xs|ico)$))",
      Regex::IGNORECASE);
  return re;
}

const Regex& GRAPHIC_EDITOR_SW_RE() {
  static const Regex re(R"((?:autocad|3ds\s*max|corel|macromedia|paint\s*shop|gimp|inkscape|illustrator))",
                        Regex::IGNORECASE);
  return re;
}

bool _has_alpha_transparency(const RgbaImage& img) {
  // The decoder turned every transparency key into alpha: only four channels can carry any.
  return has_alpha_below_250(img);
}

ColourStats64 colour_stats_64(const RgbaImage& rgb) {
  const RgbaImage thumb = resize_nearest(to_rgb(rgb), kThumbSide, kThumbSide);
  ColourStats64 out;
  std::vector<std::uint32_t> colours;
  colours.reserve(thumb.pixel_count());
  int extreme = 0;
  // The step of 3 relies on to_rgb above having dropped any alpha channel.
  for (std::size_t i = 0; i < thumb.rgba.size(); i += 3) {
    const std::uint8_t r = thumb.rgba[i], g = thumb.rgba[i + 1], b = thumb.rgba[i + 2];
    colours.push_back((std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b);
    // All three channels must be near the same end: (250, 250, 240) is not counted as white.
    if ((r > 245 && g > 245 && b > 245) || (r < 10 && g < 10 && b < 10)) ++extreme;
  }
  std::sort(colours.begin(), colours.end());
  std::vector<int> counts;
  // Equal colours are adjacent after the sort, so the length of each run is that colour's sample
  // count.
  for (std::size_t i = 0; i < colours.size();) {
    std::size_t j = i;
    while (j < colours.size() && colours[j] == colours[i]) ++j;
    counts.push_back(static_cast<int>(j - i));
    i = j;
  }
  std::sort(counts.begin(), counts.end(), std::greater<>());
  int top3 = 0;
  // The size check covers pictures with fewer than three colours: counts of 3000 and 1096 add up
  // to 4096, a ratio of 1.0.
  for (std::size_t k = 0; k < counts.size() && k < 3; ++k) top3 += counts[k];
  out.unique_colors = static_cast<int>(counts.size());
  out.top3_ratio = top3 / kThumbPixels;
  out.extreme_bw_ratio = extreme / kThumbPixels;

  const RgbaImage grey = to_grey(thumb);
  for (int by = 0; by < kThumbSide; by += kBlockSide) {
    for (int bx = 0; bx < kThumbSide; bx += kBlockSide) {
      // The bounds start reversed, so the block's first sample sets both.
      std::uint8_t lo = 255, hi = 0;
      for (int y = by; y < by + kBlockSide; ++y) {
        for (int x = bx; x < bx + kBlockSide; ++x) {
          const std::uint8_t v = *grey.at(x, y);
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      }
      if (lo == hi) ++out.zero_var_blocks;
    }
  }
  return out;
}

HygieneVerdict size_rules_verdict(const SizeMeasures& m) {
  const int max_side = std::max(m.w, m.h);
  // Longer side over shorter, so 4000 x 3000 and 3000 x 4000 both give 1.333. The floor of 1
  // avoids a division by zero.
  const double ratio = static_cast<double>(max_side) / std::max(1, std::min(m.w, m.h));
  const bool is_optical_ccd_ratio = close_to(ratio, 1.3333333333333333, 0.04) || close_to(ratio, 1.5, 0.04);
  // Converted before multiplying, so large sides cannot overflow int.
  const double pixels = static_cast<double>(m.w) * static_cast<double>(m.h);
  const double bpp = static_cast<double>(m.f_sz) / std::max(1.0, pixels);
  // bpp is bytes per pixel, not bits: 150000 bytes at 1280 x 960 give about 0.12, which is heavy.
  const bool heavy_compression = m.f_sz > 0 && m.f_sz <= 160000 && bpp < 0.24;

  // A face settles the verdict here, without year, sky or colours. 1280 x 720 has 921600 pixels
  // and just passes the pixel limit.
  if (m.has_face) {
    if (heavy_compression || max_side < 1280 || pixels < 920000 || m.is_png) {
      return HygieneVerdict::junk(hygiene_reason::LOW_RES_OR_NO_EXIF);
    }
    return HygieneVerdict::keep();
  }

  // Passing an era rule matters only for pictures under the size floor below, since larger ones
  // are kept anyway. A 640 x 480 photo from 2005 with 260 colours is kept; without a trusted year
  // it is junk.
  bool keep = false;
  const int yr = m.trusted_yr.value_or(0);
  if (m.trusted_yr && yr >= 1998 && yr <= 2009) {
    keep = is_optical_ccd_ratio && m.unique_colors >= 260 && max_side >= 640;
  } else if (m.trusted_yr && yr >= 2010 && yr <= 2015) {
    keep = (m.unique_colors >= 240 || m.has_sky) && max_side >= 1024 && !heavy_compression;
  } else {
    keep = m.has_sky && m.unique_colors >= 240 && max_side >= 1280 && !heavy_compression;
  }
  if (keep) return HygieneVerdict::keep();
  // 1024 x 768 gives 786432 pixels and stays above both limits.
  if (max_side < 1024 || pixels < 780000) return HygieneVerdict::junk(hygiene_reason::LOW_RES_OR_NO_EXIF);
  return HygieneVerdict::keep();
}

HygieneVerdict _classify_non_exif_photo_or_software_asset(PictureAnswers& answers) {
  const std::string& image_path = answers.path();
  const ExifRecord& exif = answers.exif();
  const std::string name_low = unicode_lower(hygiene_file_name(image_path));
  const std::string ext = hygiene_extension(name_low);

  if (is_legacy_graphic_extension(ext)) return HygieneVerdict::junk(hygiene_reason::LEGACY_BMP_GRAPHIC);
  // Must precede the transparency and name tests: a camera signature keeps a picture that either
  // of them would reject.
  if (has_any_camera_signature_exif(exif)) return HygieneVerdict::keep();
  if (answers.alpha_transparency()) return HygieneVerdict::junk(hygiene_reason::ALPHA_TRANSPARENCY_ASSET);
  if (LEGACY_ASSET_NAME_RE().search(hygiene_stem(name_low))) {
    return HygieneVerdict::junk(hygiene_reason::SOFTWARE_ASSET_FILENAME);
  }
  const std::string software = exif_value_text(exif.find(exif_tag::SOFTWARE));
  if (!software.empty() && GRAPHIC_EDITOR_SW_RE().search(software)) {
    return HygieneVerdict::junk(hygiene_reason::SOFTWARE_ASSET_FILENAME);
  }

  const int w = answers.width();
  const int h = answers.height();
  const bool has_face = answers.has_face();
  const bool has_sky = answers.has_sky();
  // Comes before the PNG rule so that a document saved as PNG is kept.
  if (!has_face && answers.is_document()) return HygieneVerdict::keep();
  // A PNG with a face goes on, but size_rules_verdict rejects it through is_png, under another
  // reason.
  if (ext == ".png" && !has_face) return HygieneVerdict::junk(hygiene_reason::SYNTHETIC_PNG_GRAPHIC);

  // The 64 x 64 nearest samples of the whole picture (colour_stats_64 takes them as they are).
  const ColourStats64 stats = colour_stats_64(answers.colour_thumb());
  if (!has_face) {
    // Out of 4096 samples, the three commonest colours exceed 0.3 from 1229 samples on.
    if (stats.unique_colors < 220 || stats.top3_ratio > 0.3) {
      return HygieneVerdict::junk(hygiene_reason::SYNTHETIC_FLAT_GRAPHIC);
    }
    if (stats.extreme_bw_ratio > 0.6) return HygieneVerdict::junk(hygiene_reason::SYNTHETIC_FLAT_GRAPHIC);
    // Reached from 21 flat blocks of 64, as 21 / 64 is 0.328 and 20 / 64 is 0.3125.
    if (stats.zero_var_blocks / 64.0 > 0.32) return HygieneVerdict::junk(hygiene_reason::SYNTHETIC_FLAT_GRAPHIC);
    const bool is_pow2_icon = w == h && std::find(kPow2Sides.begin(), kPow2Sides.end(), w) != kPow2Sides.end();
    // The sharpness is computed only for square pictures with one of the listed sides.
    if (is_pow2_icon && calc_image_sharpness(answers.rgb_reductions()) < kSoftTextureSharpness) {
      return HygieneVerdict::junk(hygiene_reason::SYNTHETIC_PNG_TEXTURE);
    }
  }

  SizeMeasures m;
  m.w = w;
  m.h = h;
  m.has_face = has_face;
  m.has_sky = has_sky;
  m.unique_colors = stats.unique_colors;
  m.trusted_yr = _get_trusted_photo_year(image_path, exif);
  m.f_sz = file_size_or_zero(image_path);
  m.is_png = ext == ".png";
  return size_rules_verdict(m);
}

HygieneVerdict _classify_non_exif_photo_or_software_asset(const RgbaImage& img, const std::string& image_path,
                                                          const ExifRecord& exif, const DocumentVisionTests& tests) {
  PictureAnswers answers(img, exif, image_path, tests);
  return _classify_non_exif_photo_or_software_asset(answers);
}

HygieneVerdict _classify_non_exif_photo_or_software_asset(const RgbaImage& img, const std::string& image_path,
                                                          const ExifRecord& exif) {
  return _classify_non_exif_photo_or_software_asset(img, image_path, exif, default_document_vision_tests());
}

HygieneVerdict is_legacy_bmp_or_synthetic_png(const std::string& image_path, const DocumentVisionTests& tests) {
  const std::string_view fname = hygiene_file_name(image_path);
  // Decided before the file is opened, so a legacy graphic that cannot be read is still junk.
  if (is_legacy_graphic_extension(hygiene_extension(fname))) {
    return HygieneVerdict::junk(hygiene_reason::LEGACY_BMP_GRAPHIC);
  }
  try {
    ImageFile file = open_photo(image_path);
    const ExifRecord exif = extract_image_exif_safe(file);
    const int orientation = file.header().orientation;
    const MeasuredPicture stored = decode_measured_picture(file, false);
    file.close();
    // The detector judges the upright picture, as it does for the path.
    std::optional<MeasuredPicture> upright;
    // EXIF orientations 2 to 8 mirror or turn the picture; 1 is already upright, and values
    // outside the range are ignored.
    if (orientation >= 2 && orientation <= 8) {
      upright = measured_from_picture(exif_transpose_safe(stored.pixels, orientation));
    }
    // The answers get a pointer to the upright copy, or null when no turn was needed, so that copy
    // is declared first and outlives them.
    PictureAnswers answers(stored, exif, image_path, tests, upright ? &*upright : nullptr);
    return _classify_non_exif_photo_or_software_asset(answers);
  } catch (const std::exception& e) {
    const char* tag = image_error_class(e).is_io_class ? "[LOW-RES GRAPHIC I/O WARNING] Cannot inspect '"
                                                       : "[LOW-RES GRAPHIC PARSE WARNING] Cannot decode '";
    write_stderr_line(fmt::format("{}{}': {}", tag, fname, photo_error_text(e)));
  } catch (...) {
    write_stderr_line(fmt::format("[LOW-RES GRAPHIC PARSE WARNING] Cannot decode '{}': unknown error", fname));
  }
  // Reached only after a failure: a picture that could not be judged is kept, not set aside.
  return HygieneVerdict::keep();
}

HygieneVerdict is_legacy_bmp_or_synthetic_png(const std::string& image_path) {
  return is_legacy_bmp_or_synthetic_png(image_path, default_document_vision_tests());
}

}  // namespace kestrix
