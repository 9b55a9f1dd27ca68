#pragma once
// The reductions of one measured picture, for the several measures that read them. Many measures
// of one photo resize the same whole picture: its grey form (the document detector's 256 x 256
// and its centre's 128 x 128, the focus measure's 256 x 256, the screen rules' 128 x 128, the two
// difference hashes' 17 x 16) and its own channels (the face search box, the skin patch, the sky
// band, the clone grid). A PictureReductions object is handed to each measure of the picture:
// the measure asks it for the reductions it reads, and the object gives each one, made once.
//
// Batches: the reductions the measures to come will ask for are listed in batches, each worked
// out together in one pass over the picture's rows at the first ask of one of its reductions (a
// whole picture of tens of megabytes is read from memory once instead of once for each, and its
// rows are converted to grey once for all the grey ones, without a grey copy of the picture). A
// batch added later is a pass of its own over the same picture, for measures that only some
// photos get to; it leaves out what an earlier batch lists, which serves every ask of it. A
// reduction no batch lists is made on its own.
//
// The reference form makes every reduction on its own from the whole picture, in the resampler's
// plain loops, each grey one from a grey copy of the picture: the plainest form of the same
// samples, for the reference measures that check the batches.
//
// Over a picture in rows (PictureRows) the object holds no whole picture: each pass decodes the
// picture again and feeds its rows to every batch not yet worked out, all of them at once (the
// first batches of a photo in one decode, those of the measures that only some photos get to in
// a second one). Only a measure that asks for more than the listed reductions (a reduction no
// batch lists, or the picture itself) makes the whole picture, by a decode of its own, once.
//
// The object reads the picture it was made for (which must outlive it and stay unchanged) and
// nothing else; not shared between threads.

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "kestrix/picture/raster_band.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

// How the measures work out their answers: fast (the picture's reductions in one-pass batches,
// the vector passes, a turned JPEG turned while it decodes) or reference (the whole decode, then
// turned upright; each reduction on its own in the plain loops). Both give the same samples.
enum class MeasureForm { fast, reference };

// A picture of 8-bit samples that is decoded again for each pass over its rows instead of being
// held whole: its size and layout, and its decodes (each throws what the decode throws).
struct PictureRows {
  int width = 0;
  int height = 0;
  int channels = 0;
  // Hands the picture's rows over in bands, top to bottom, each row once.
  std::function<void(const RasterBandSink&)> decode_in_bands;
  // The whole picture: the same samples in the same layout.
  std::function<RgbaImage()> decode_whole;
};

class PictureReductions {
 public:
  explicit PictureReductions(const RgbaImage& picture, MeasureForm form = MeasureForm::fast);
  // Over a picture in rows, in the fast form.
  explicit PictureReductions(PictureRows rows);
  PictureReductions(const PictureReductions&) = delete;
  PictureReductions& operator=(const PictureReductions&) = delete;

  // The whole picture (over a picture in rows, decoded whole at the first ask).
  const RgbaImage& picture();
  MeasureForm form() const { return form_; }
  // The picture's size and samples a pixel, without making it whole.
  int width() const { return width_; }
  int height() const { return height_; }
  int channels() const { return channels_; }
  // Whether the picture is a well-formed one with pixels (is_rgb_picture: in 8-bit RGB).
  bool has_pixels() const;
  bool is_rgb() const;

  // Works out every batch not yet worked out now: over a picture in rows, in one decode, which
  // throws what the decode throws (the caller's first pass, so that a picture that cannot be
  // decoded fails where a whole decode would). Over a whole picture the batches wait for their
  // first ask.
  void work_out_batches();

  // Batches of the picture's own reductions (bilinear or box; boxes in the picture's own
  // coordinates, clipped to it) and of its grey ones. A listed part that misses the picture, or
  // an empty size, is left out, so that it cannot fail the others. The reference form keeps no
  // batch.
  void add_batch(std::vector<Reduction> batch);
  void add_grey_batch(std::vector<GreyReduction> batch);

  // resize_bilinear(picture, box, width, height) and resize_box(picture, box, width, height).
  RgbaImage bilinear(const CropBox& box, int width, int height);
  RgbaImage bilinear(int width, int height);
  RgbaImage box(const CropBox& box, int width, int height);
  RgbaImage box(int width, int height);
  // fit_within(picture, box_width, box_height, ResizeFilter::bilinear).
  RgbaImage bilinear_fit_within(int box_width, int box_height);
  // resize_bilinear(to_grey(picture), box, width, height).
  RgbaImage grey(const CropBox& box, int width, int height);
  RgbaImage grey(int width, int height);
  // resize_nearest(picture, width, height).
  RgbaImage nearest(int width, int height);

 private:
  struct Batch {
    std::vector<Reduction> reductions;
    bool done = false;
    std::vector<RgbaImage> made;  // empty after a failed pass: each is then made on its own
  };
  struct GreyBatch {
    std::vector<GreyReduction> reductions;
    bool done = false;
  };
  RgbaImage own_reduction(const Reduction& asked);
  RgbaImage batched(const Reduction& asked);
  CropBox clipped(const CropBox& b) const;
  // One decode of a picture in rows through every batch not yet worked out.
  void pass_over_rows();
  // The picture in rows made whole; its batches not yet worked out are then worked out from it.
  void make_whole();

  const RgbaImage* picture_ = nullptr;
  std::optional<PictureRows> rows_;
  RgbaImage whole_;
  int width_ = 0;
  int height_ = 0;
  int channels_ = 0;
  MeasureForm form_;
  std::vector<Batch> batches_;
  std::vector<GreyBatch> grey_batches_;
  std::vector<std::pair<GreyReduction, RgbaImage>> grey_made_;
};

// The reductions of an 8-bit RGB form of a picture: `reductions` themselves where their picture
// is RGB, else reductions of an RGB copy (made here, in the same form). For the measures that read
// colours.
class RgbReductions {
 public:
  explicit RgbReductions(PictureReductions& reductions);
  RgbReductions(const RgbReductions&) = delete;
  RgbReductions& operator=(const RgbReductions&) = delete;
  PictureReductions& get() { return own_ ? *own_ : outer_; }

 private:
  PictureReductions& outer_;
  RgbaImage copy_;
  std::optional<PictureReductions> own_;
};

// Whether `picture` is a well-formed, non-empty 8-bit RGB picture (one the colour measures read
// where it is).
bool is_rgb_picture(const RgbaImage& picture);

}  // namespace kestrix
