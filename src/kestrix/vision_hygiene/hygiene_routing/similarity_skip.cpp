/*
 * Decides whether a photo stays out of similarity clustering, and can hand back the signature of
 * one that stays in. Path, file name and stored answers are tried first; a decode happens when
 * they settle nothing. That decode yields the EXIF record and the upright picture, and one
 * PictureReductions over the picture serves the detector, then the paper test, then the signature.
 * VisionAskedOnce sits between the first two so that sky and face answers carry over. A decode
 * failure travels as an exception pointer instead of being thrown, which lets both tests report
 * it.
 */
#include "kestrix/vision_hygiene/hygiene_routing/similarity_skip.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/picture/picture_reductions.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_answer_store.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/measured_picture.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/photo_file.hpp"

namespace kestrix {

namespace {

// Written in lower case with forward slashes because the path is brought to that form before the
// search. The slashes at both ends demand a whole folder name: "/a/phase1_hygiene/x.jpg" matches,
// while "/a/phase1_hygiene_old/x.jpg" and the relative "phase1_hygiene/x.jpg" do not.
constexpr std::array<std::string_view, 4> kRoutedFolderMarkers = {
    "/kestrix documents/", "/phase1_hygiene/", "/exact_duplicates/", "/similarity_discards/"};

constexpr int kSmallestSide = 120;
constexpr int kInkDarkDelta = 14;
constexpr int kInkLightDelta = 20;
constexpr int kTransitionStep = 5;

}  // namespace

// The word needs a separator or the start of the stem before it, and a separator, a digit or the
// end after it. So "scan12" and "my-scan" match, while "scanner" and "2scan" do not.
const Regex& DOC_SIM_FILENAME_RE() {
  static const Regex re(
      R"((?:^|[_\-\s\.])(scan|camscanner|adobescan|doc|documento|recibo|receipt|invoice|fatura|boleto|comprovante|nota[_\-\s]?fiscal|nfe|contrato|certidao|declaracao|extrato|screenshot|printscreen|captura)(?:$|[_\-\s\.\d]))",
      Regex::IGNORECASE);
  return re;
}

bool has_routed_folder_marker(std::string_view image_path) {
  std::string slashed(image_path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const std::string normalised = unicode_lower(slashed);
  return std::any_of(kRoutedFolderMarkers.begin(), kRoutedFolderMarkers.end(),
                     [&normalised](std::string_view marker) { return normalised.find(marker) != std::string::npos; });
}

std::string similarity_skip_stem(std::string_view image_path) {
  const std::string_view name = path_file_name(image_path, "/\\");
  // The first character that is not a dot separates leading dots from an extension dot: "..a" has
  // its last dot at 1, before the 2 found here, and stays whole, while ".tar.gz" gives ".tar".
  const std::size_t first = name.find_first_not_of('.');
  const std::size_t dot = name.rfind('.');
  if (first == std::string_view::npos || dot == std::string_view::npos || dot < first) return std::string(name);
  return std::string(name.substr(0, dot));
}

bool is_similarity_paper_pixel(int r, int g, int b) {
  return pixel_saturation(r, g, b) < 0.25 && std::max({r, g, b}) > 138;
}

double similarity_paper_ratio(const RgbaImage& rgb) {
  // Besides the layout, this guards the arithmetic below: the loop steps three bytes per pixel,
  // and an empty picture would divide zero by zero.
  if (!rgb.well_formed() || rgb.channels != 3 || rgb.empty()) throw InvalidArgumentError("the paper ratio takes an RGB picture");
  std::size_t paper = 0;
  for (std::size_t i = 0; i < rgb.pixel_count(); ++i) {
    const std::uint8_t* p = rgb.rgba.data() + 3 * i;
    if (is_similarity_paper_pixel(p[0], p[1], p[2])) ++paper;
  }
  return static_cast<double>(paper) / static_cast<double>(rgb.pixel_count());
}

bool similarity_paper_ratio_passes(double paper_ratio) { return paper_ratio >= 0.44; }

// Both density limits are inclusive. On the 16384 pixels the caller measures, they admit 246 to
// 6881 ink pixels, so a nearly blank sheet and a mostly dark one are both turned down.
bool similarity_ink_decision(double ink_density, int transitions) {
  return ink_density >= 0.015 && ink_density <= 0.42 && transitions >= 12;
}

SimilaritySkipPixelResult similarity_skip_pixel_test(const RgbaImage& upright, const DocumentVisionTests& tests) {
  // Here the picture's own size stands in for the full size, so this overload suits pixels that
  // have not been scaled down.
  return similarity_skip_pixel_test(upright, {upright.width, upright.height}, tests);
}

SimilaritySkipPixelResult similarity_skip_pixel_test(const RgbaImage& upright, std::pair<int, int> full_size,
                                                     const DocumentVisionTests& tests) {
  PictureReductions reductions(upright);
  return similarity_skip_pixel_test(reductions, full_size, tests);
}

SimilaritySkipPixelResult similarity_skip_pixel_test(PictureReductions& upright, std::pair<int, int> full_size,
                                                     const DocumentVisionTests& tests) {
  // The size compared is the one passed in, not that of the pixels at hand, so a large photo held
  // as a smaller picture is not mistaken for a small one. A side of 119 fails and 120 goes on.
  if (full_size.first < kSmallestSide || full_size.second < kSmallestSide) return {false, 3};
  // Only a picture in another layout is converted; an RGB one is read where it is.
  RgbReductions rgb_form(upright);
  PictureReductions& rgb = rgb_form.get();
  // Sky and face come before the paper ratio, so a bright, pale scene they recognise never reaches
  // the ink count.
  if (tests.open_sky_or_sea(rgb)) return {false, 5};
  if (tests.human_face(rgb)) return {false, 5};
  // The centre is resampled where it lies, its grey form from the grey picture.
  const CropBox centre = crop_box(rgb.width(), rgb.height(), 0.12, 0.12, 0.88, 0.88);
  // The sample has 64 x 64 = 4096 pixels, so 1803 of them must look like paper (1803 / 4096 =
  // 0.4402); 1802 falls just short.
  if (!similarity_paper_ratio_passes(similarity_paper_ratio(rgb.bilinear(centre, 64, 64)))) return {false, 7};
  const RgbaImage gray = upright.grey(centre, 128, 128);
  const RgbaImage background = box_blur(gray, 3);
  const InkCounts ink = count_ink_pixels(gray, background, kInkDarkDelta, kInkLightDelta);
  // 16384 is 128 x 128, the size of the grey picture above; the two must change together or the
  // density limits lose their meaning.
  const double density = static_cast<double>(ink.total) / 16384.0;
  // The busier direction counts alone, so a page lying on its side is judged like an upright one.
  // Counts of 3 and 12 pass, while 11 and 11 fail because they are not added up.
  const int transitions = std::max(count_transitions(ink.rows, kTransitionStep), count_transitions(ink.cols, kTransitionStep));
  return {similarity_ink_decision(density, transitions), 13};
}

// The wrappers ignore which picture they are given once an answer is stored, so one object must
// serve one picture. A test that throws stores nothing and is run again at the next ask. The lens
// test is passed through without being remembered.
VisionAskedOnce::VisionAskedOnce(const DocumentVisionTests& tests)
    : once_{[this, &tests](PictureReductions& rgb) {
              if (!sky_) sky_ = tests.open_sky_or_sea(rgb);
              return *sky_;
            },
            [this, &tests](PictureReductions& rgb) {
              if (!face_) face_ = tests.human_face(rgb);
              return *face_;
            },
            tests.camera_lens} {}

std::optional<bool> similarity_paper_answer(const MeasuredPicture& upright, const DocumentVisionTests& tests) {
  PictureReductions reductions(upright.pixels);
  return similarity_paper_answer(reductions, {upright.full_width, upright.full_height}, tests);
}

std::optional<bool> similarity_paper_answer(PictureReductions& upright, std::pair<int, int> full_size,
                                            const DocumentVisionTests& tests) {
  try {
    return similarity_skip_pixel_test(upright, full_size, tests).answer;
  } catch (...) {
    // No value keeps a failed test apart from a real "no", which a caller could otherwise store as
    // an answer.
    return std::nullopt;
  }
}

namespace {

// The answer the cheap tests give: the routed folder, the document word, or the answers this run
// measured already.
std::optional<bool> skip_without_decode(const std::string& image_path, const DocumentAnswerStore* known) {
  // No value means undecided and leads the callers to a decode. A plain false can come only from a
  // stored paper answer, since the path and name tests can say yes but not no.
  if (has_routed_folder_marker(image_path)) return true;
  if (DOC_SIM_FILENAME_RE().search(similarity_skip_stem(image_path))) return true;
  if (known != nullptr) {
    if (const std::optional<KnownPictureAnswers> answers = known->answers_for_file(image_path)) {
      // A stored "not a document" does not settle the matter by itself: without a stored paper
      // answer the function falls through and the file is decoded.
      if (answers->is_document) return true;
      if (answers->paper_with_ink) return *answers->paper_with_ink;
    }
  }
  return std::nullopt;
}

// The one whole decode of the file for the detector, the paper test and the signature.
struct DecodedPhoto {
  std::optional<ExifRecord> exif;
  std::optional<MeasuredPicture> upright;
  // When this is null, skip_of_picture dereferences both the EXIF record and the reductions, so a
  // decode without error must have filled exif and upright. When it is set, upright is empty,
  // though exif may be present if the failure came after it was read.
  std::exception_ptr error;
};

DecodedPhoto decode_photo(const std::string& image_path, MeasureForm form) {
  DecodedPhoto out;
  try {
    ImageFile file = open_photo(image_path);
    out.exif = extract_image_exif_safe(file);
    out.upright = decode_measured_picture(file, true, form);
  } catch (...) {
    out.error = std::current_exception();
    out.upright.reset();
  }
  return out;
}

// The detector and then the paper test on the decoded picture, each asked its reductions of
// `reductions` (null when the decode failed). A file that cannot be opened or decoded fails both,
// each with its own line, as two separate reads of it would.
bool skip_of_picture(const std::string& image_path, const DecodedPhoto& photo, PictureReductions* reductions,
                     const DocumentVisionTests& tests) {
  const std::string name(path_file_name(path_without_trailing_slashes(image_path)));
  // Both ask sky and face of the same RGB form of that picture: each is worked out once.
  VisionAskedOnce asked(tests);
  const DocumentVisionTests& once = asked.tests();
  // After a failed decode this is 0 x 0, which is never compared because the stored error is
  // rethrown before the size test.
  const std::pair<int, int> full_size =
      photo.upright ? std::pair<int, int>{photo.upright->full_width, photo.upright->full_height} : std::pair<int, int>{};
  // The failure branch does not return: control goes on to the paper test, which writes its own
  // line for the same error.
  if (photo.error) {
    report_document_scan_failure(name, photo.error);
  } else if (document_scan_picture(file_extension(image_path), *reductions, full_size, *photo.exif, name, once).answer) {
    return true;
  }
  try {
    // Rethrowing here sends a decode failure through the same handlers as a failure of the paper
    // test, so the choice between the I/O tag and the plain one is made in one place.
    if (photo.error) std::rethrow_exception(photo.error);
    return similarity_skip_pixel_test(*reductions, full_size, once).answer;
  } catch (const std::exception& e) {
    const char* tag = image_error_class(e).is_io_class ? "[DOC CHECK I/O WARNING] '" : "[DOC CHECK WARNING] '";
    write_stderr_line(tag + name + "': " + photo_error_text(e));
  } catch (...) {
    write_stderr_line("[DOC CHECK WARNING] '" + name + "': unknown error");
  }
  // A photo that could not be tested counts as no document and stays in the similarity pass.
  return false;
}

}  // namespace

bool is_probable_document_for_similarity_skip(const std::string& image_path, const DocumentVisionTests& tests,
                                              const DocumentAnswerStore* known, MeasureForm form) {
  if (const std::optional<bool> cheap = skip_without_decode(image_path, known)) return *cheap;
  const DecodedPhoto photo = decode_photo(image_path, form);
  // Both tests read the reductions of the one picture.
  std::optional<PictureReductions> reductions;
  // Without a picture the optional stays empty and a null pointer is passed on, which
  // skip_of_picture accepts because it looks at the error first.
  if (photo.upright) reductions.emplace(photo.upright->pixels, form);
  return skip_of_picture(image_path, photo, reductions ? &*reductions : nullptr, tests);
}

SimilaritySkipAndSignature similarity_skip_and_signature(const std::string& image_path, const DocumentVisionTests& tests,
                                                         const DocumentAnswerStore* known) {
  SimilaritySkipAndSignature out;
  if (const std::optional<bool> cheap = skip_without_decode(image_path, known)) {
    out.skip = *cheap;
    // A stored "no" spares the tests but not the signature, and with no decode at hand the
    // signature is computed from the path.
    if (!out.skip) out.signature = compute_image_signature(image_path);
    return out;
  }
  const DecodedPhoto photo = decode_photo(image_path, MeasureForm::fast);
  std::optional<PictureReductions> reductions;
  if (photo.upright) reductions.emplace(photo.upright->pixels);
  out.skip = skip_of_picture(image_path, photo, reductions ? &*reductions : nullptr, tests);
  if (out.skip) return out;
  if (!photo.upright) {
    // The signature reads the file on its own and says why it cannot, in its own words.
    out.signature = compute_image_signature(image_path);
  } else if (photo.upright->pixels.width > 0 && photo.upright->pixels.height > 0) {
    // Reuses the reductions the tests worked on. A decoded picture with a zero side reaches
    // neither branch and leaves the signature empty.
    out.signature = compute_image_signature_of_picture(image_path, *reductions, *photo.exif);
  }
  return out;
}

bool is_probable_document_for_similarity_skip(const std::string& image_path) {
  return is_probable_document_for_similarity_skip(image_path, default_document_vision_tests());
}

}  // namespace kestrix
