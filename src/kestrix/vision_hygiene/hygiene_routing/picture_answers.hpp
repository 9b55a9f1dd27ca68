#pragma once
// The answers about one decoded picture that several hygiene rules ask for (its 8-bit RGB copy,
// whether it shows a face, open sky or sea, whether the document and screen detector accepts it),
// each computed at most once per call of a rule, so that a chain of rules decodes the file once
// and runs each detector once. Not shared between threads: one object per call.

#include <optional>
#include <string>

#include "kestrix/picture/picture_reductions.hpp"
#include "kestrix/picture/rgba_image.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_detector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/measured_picture.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_record.hpp"

namespace kestrix {

class PictureAnswers {
 public:
  // `picture`: the picture the rules measure (upright for the screen rules and the inspector).
  // `document_picture`: the upright picture the document detector judges, when that is another
  // one than `picture` (a caller that measures the picture as stored); null: `picture`.
  // `path`: the file's path (its extension and name go to the detector). Everything passed must
  // outlive the object.
  PictureAnswers(const RgbaImage& picture, const ExifRecord& exif, const std::string& path,
                 const DocumentVisionTests& tests, const RgbaImage* document_picture = nullptr);
  // The same over a measured picture, with the alpha answer it already holds.
  PictureAnswers(const MeasuredPicture& picture, const ExifRecord& exif, const std::string& path,
                 const DocumentVisionTests& tests, const MeasuredPicture* document_picture = nullptr);
  // The same with the reductions of `picture` given (made for picture.pixels): every measure of
  // the rules asks its reductions of them, in their form.
  PictureAnswers(const MeasuredPicture& picture, PictureReductions& reductions, const ExifRecord& exif,
                 const std::string& path, const DocumentVisionTests& tests);

  PictureAnswers(const PictureAnswers&) = delete;
  PictureAnswers& operator=(const PictureAnswers&) = delete;

  const RgbaImage& picture() const { return picture_; }
  const ExifRecord& exif() const { return exif_; }
  const std::string& path() const { return path_; }
  const DocumentVisionTests& tests() const { return tests_; }
  // The whole picture's size, in the orientation of picture().
  int width() const { return full_width_; }
  int height() const { return full_height_; }

  // Some alpha sample of the whole picture is below 250.
  bool alpha_transparency();
  // resize_nearest(rgb(), 64, 64) of the whole picture, made once.
  const RgbaImage& colour_thumb();

  // The reductions of picture(), and those of its RGB form.
  PictureReductions& reductions() { return *reductions_; }
  PictureReductions& rgb_reductions();
  // The picture in 8-bit RGB (alpha dropped, grey copied into the three channels).
  const RgbaImage& rgb() { return rgb_reductions().picture(); }
  bool has_face();
  bool has_sky();
  bool camera_lens();
  // The detector's answer for the upright picture, the same the detector gives for the path.
  bool is_document();
  // The detector's answer where its cascade ran to a rule or an exit (is_document() asked now if
  // it was not yet); none when a failure ended it (the answer false then stands for no answer).
  std::optional<bool> settled_document();

 private:
  const RgbaImage& picture_;
  const ExifRecord& exif_;
  const std::string& path_;
  const DocumentVisionTests& tests_;
  const RgbaImage* document_picture_;
  int full_width_ = 0;
  int full_height_ = 0;
  int document_full_width_ = 0;
  int document_full_height_ = 0;
  std::optional<PictureReductions> own_reductions_;
  PictureReductions* reductions_ = nullptr;
  std::optional<RgbReductions> rgb_;
  std::optional<bool> alpha_;
  std::optional<RgbaImage> thumb_;
  std::optional<bool> face_;
  std::optional<bool> sky_;
  std::optional<DocumentScanResult> document_;
};

}  // namespace kestrix
