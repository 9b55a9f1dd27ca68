#pragma once
// Which photos the similarity pass leaves out of its photo clusters: files already routed by an
// earlier pass (their folder says so), files whose name carries a document word, files the
// document and screen detector accepts, and photos of paper with ink on it (caught also when the
// paper's edges are cut off). Cheap tests first; the file is opened only by the last two,
// which share one whole decode of it.
//
//   "[DOC CHECK I/O WARNING] '<name>': <error>"   the paper test cannot read the file
//   "[DOC CHECK WARNING] '<name>': <error>"       any other failure of the paper test
//
// <name> is the last component of the path as passed. Never raises; safe on many threads.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestrix/text/regex.hpp"
#include "kestrix/picture/picture_reductions.hpp"
#include "kestrix/picture/rgba_image.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_detector.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/image_signature.hpp"

namespace kestrix {

class DocumentAnswerStore;
struct MeasuredPicture;

bool is_probable_document_for_similarity_skip(const std::string& image_path);
// With `known`: a library file whose picture this run has measured already (its status unchanged
// since) takes the detector's and the paper test's answers from it instead of a decode.
// `form`: how the file is decoded and its picture resampled (the same answer either way).
bool is_probable_document_for_similarity_skip(const std::string& image_path, const DocumentVisionTests& tests,
                                              const DocumentAnswerStore* known = nullptr,
                                              MeasureForm form = MeasureForm::fast);

// The skip and, for a picture the pass keeps, its similarity signature (compute_image_signature),
// from one whole decode of the file for both: the same answers, and the same lines on standard
// error, as is_probable_document_for_similarity_skip and then compute_image_signature give.
struct SimilaritySkipAndSignature {
  bool skip = false;
  std::optional<ImageSignature> signature;  // none for a skipped picture or a failure
};
SimilaritySkipAndSignature similarity_skip_and_signature(const std::string& image_path, const DocumentVisionTests& tests,
                                                         const DocumentAnswerStore* known = nullptr);

// Face and sky asked at most once of one picture, whichever test asks first: the document
// detector and the paper test ask them of the same RGB form of the same picture. `tests` must
// outlive the object; not copyable (its tests refer to it).
class VisionAskedOnce {
 public:
  explicit VisionAskedOnce(const DocumentVisionTests& tests);
  VisionAskedOnce(const VisionAskedOnce&) = delete;
  VisionAskedOnce& operator=(const VisionAskedOnce&) = delete;
  const DocumentVisionTests& tests() const { return once_; }

 private:
  std::optional<bool> sky_;
  std::optional<bool> face_;
  DocumentVisionTests once_;
};

// The paper-and-ink test's answer for a measured picture (the whole upright picture), or none when it failed (the failure itself is left to whoever tests the file later).
std::optional<bool> similarity_paper_answer(const MeasuredPicture& upright, const DocumentVisionTests& tests);
// The same with the reductions of the upright picture given (`upright.picture()`); `full_size`
// the whole upright picture's size.
std::optional<bool> similarity_paper_answer(PictureReductions& upright, std::pair<int, int> full_size,
                                            const DocumentVisionTests& tests);

// The document-word pattern, matched case-insensitively anywhere in a file's stem.
const Regex& DOC_SIM_FILENAME_RE();

// One of the four routed-folder markers ("/kestrix documents/", "/phase1_hygiene/",
// "/exact_duplicates/", "/similarity_discards/") in the path with every backslash turned into a
// slash and lower-cased. Text only.
bool has_routed_folder_marker(std::string_view image_path);
// The file name (after the last backslash or slash) without its extension (from its last dot; a
// name whose only dots are leading dots keeps them all).
std::string similarity_skip_stem(std::string_view image_path);

// Saturation below 0.25 and largest channel above 138.
bool is_similarity_paper_pixel(int r, int g, int b);
// The share of paper pixels of an RGB picture.
double similarity_paper_ratio(const RgbaImage& rgb);
// The paper ratio that lets a picture go on to the ink test: 0.44 or more.
bool similarity_paper_ratio_passes(double paper_ratio);
// The last step on its measures: 0.015 <= density <= 0.42 and at least 12 transitions.
bool similarity_ink_decision(double ink_density, int transitions);

// The paper-and-ink test on the upright picture, with the step that answered: 3 (too small),
// 5 (sky or face), 7 (paper ratio below 0.44) or 13. Raises what the raster operations raise.
struct SimilaritySkipPixelResult {
  bool answer = false;
  int step = 0;
};
SimilaritySkipPixelResult similarity_skip_pixel_test(const RgbaImage& upright, const DocumentVisionTests& tests);
// The same with the size the size test compares given apart: `full_size` (width, height), the
// whole upright picture's, as `upright` is.
SimilaritySkipPixelResult similarity_skip_pixel_test(const RgbaImage& upright, std::pair<int, int> full_size,
                                                     const DocumentVisionTests& tests);
// The same with the reductions of the upright picture given (`upright.picture()`): the test asks
// its working images of them once the picture is past its sky and face exits.
SimilaritySkipPixelResult similarity_skip_pixel_test(PictureReductions& upright, std::pair<int, int> full_size,
                                                     const DocumentVisionTests& tests);

}  // namespace kestrix
