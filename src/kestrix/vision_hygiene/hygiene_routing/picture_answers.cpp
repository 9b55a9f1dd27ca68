/*
 * Answers the hygiene rules' questions about one decoded picture and remembers each answer in an
 * optional that stays empty until somebody asks. Face and sky are tested on the RGB reductions,
 * which are built from the reductions of the measured picture. The document detector draws on
 * those same face and sky answers when it judges that picture, and its whole result is kept
 * because settled_document() needs more of it than yes or no.
 */
#include "kestrix/vision_hygiene/hygiene_routing/picture_answers.hpp"

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/picture/raster_ops.hpp"

namespace kestrix {

// reductions_ points into own_reductions_, so own_reductions_ has to stay declared before it in
// the class; the deleted copy operations keep that pointer from ending up in another object.
PictureAnswers::PictureAnswers(const RgbaImage& picture, const ExifRecord& exif, const std::string& path,
                               const DocumentVisionTests& tests, const RgbaImage* document_picture)
    : picture_(picture),
      exif_(exif),
      path_(path),
      tests_(tests),
      document_picture_(document_picture),
      full_width_(picture.width),
      full_height_(picture.height),
      document_full_width_(document_picture != nullptr ? document_picture->width : picture.width),
      document_full_height_(document_picture != nullptr ? document_picture->height : picture.height),
      own_reductions_(std::in_place, picture),
      reductions_(&*own_reductions_) {}

// Sizes come from the full_ fields and not from the pixel buffer, since the rules reason about the
// whole picture's dimensions.
PictureAnswers::PictureAnswers(const MeasuredPicture& picture, const ExifRecord& exif, const std::string& path,
                               const DocumentVisionTests& tests, const MeasuredPicture* document_picture)
    : picture_(picture.pixels),
      exif_(exif),
      path_(path),
      tests_(tests),
      document_picture_(document_picture != nullptr ? &document_picture->pixels : nullptr),
      full_width_(picture.full_width),
      full_height_(picture.full_height),
      document_full_width_(document_picture != nullptr ? document_picture->full_width : picture.full_width),
      document_full_height_(document_picture != nullptr ? document_picture->full_height : picture.full_height),
      own_reductions_(std::in_place, picture.pixels),
      reductions_(&*own_reductions_),
      alpha_(picture.alpha_transparency) {}

// own_reductions_ stays empty here, so reductions the caller has already worked out are shared.
// With document_picture_ null, is_document() judges the measured picture itself.
PictureAnswers::PictureAnswers(const MeasuredPicture& picture, PictureReductions& reductions, const ExifRecord& exif,
                               const std::string& path, const DocumentVisionTests& tests)
    : picture_(picture.pixels),
      exif_(exif),
      path_(path),
      tests_(tests),
      document_picture_(nullptr),
      full_width_(picture.full_width),
      full_height_(picture.full_height),
      document_full_width_(picture.full_width),
      document_full_height_(picture.full_height),
      reductions_(&reductions),
      alpha_(picture.alpha_transparency) {}

const RgbaImage& PictureAnswers::colour_thumb() {
  // Nearest sampling picks whole pixels: converting the 4096 samples gives the bytes of sampling
  // the picture converted whole.
  if (!thumb_) thumb_ = to_rgb(reductions_->nearest(COLOUR_THUMB_SIDE, COLOUR_THUMB_SIDE));
  return *thumb_;
}

bool PictureAnswers::alpha_transparency() {
  // The optional tells "not asked yet" from a stored false, so a negative answer is not worked out
  // again either.
  if (!alpha_) alpha_ = has_alpha_below_250(picture_);
  return *alpha_;
}

PictureReductions& PictureAnswers::rgb_reductions() {
  // A picture already in 8-bit RGB is its own copy: no second buffer of the whole picture.
  if (!rgb_) rgb_.emplace(*reductions_);
  return rgb_->get();
}

bool PictureAnswers::has_face() {
  if (!face_) face_ = tests_.human_face(rgb_reductions());
  return *face_;
}

bool PictureAnswers::has_sky() {
  if (!sky_) sky_ = tests_.open_sky_or_sea(rgb_reductions());
  return *sky_;
}

// Not remembered: each call runs the test again, on the EXIF record alone.
bool PictureAnswers::camera_lens() { return tests_.camera_lens(exif_); }

bool PictureAnswers::is_document() {
  if (document_) return document_->answer;
  // The extension and name as the detector's path form takes them.
  const std::string ext_low = file_extension(path_);
  const std::string name(path_file_name(path_without_trailing_slashes(path_)));
  if (document_picture_ != nullptr && document_picture_ != &picture_) {
    // Another orientation than the measured picture: the detector asks its own face and sky tests.
    PictureReductions document_reductions(*document_picture_, reductions_->form());
    document_ = document_scan_picture(ext_low, document_reductions, {document_full_width_, document_full_height_},
                                      exif_, name, tests_);
  } else {
    // The detector asks face and sky of the same RGB picture: hand it the answers already known.
    const DocumentVisionTests remembered{[this](PictureReductions&) { return has_sky(); },
                                         [this](PictureReductions&) { return has_face(); }, tests_.camera_lens};
    // The two lambdas ignore the reductions they are handed and go through has_sky() and
    // has_face(). An answer the detector asks for first is therefore also there for later rules.
    document_ = document_scan_picture(ext_low, rgb_reductions(), {full_width_, full_height_}, exif_, name, remembered);
  }
  return document_->answer;
}

std::optional<bool> PictureAnswers::settled_document() {
  const bool answer = is_document();
  // is_document() must have run first, because it fills document_. Step 0 marks a cascade without
  // a result: false at step 0 gives nullopt, false at step 3 gives false.
  if (document_->step == 0) return std::nullopt;
  return answer;
}

}  // namespace kestrix
