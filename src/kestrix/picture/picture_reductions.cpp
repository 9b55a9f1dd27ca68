/*
 * Gives reduced copies of one picture, which comes either as pixels in memory or as rows still to
 * be decoded. Reductions listed ahead in batches are worked out together when one of them is first
 * asked for, and later asks copy the kept result. Over rows, a single banded decode serves all
 * pending batches, and the whole picture is decoded only for what the bands can't give. From then
 * on picture_ is set, rows_ is gone and the object works as if it had been given pixels. The
 * reference form passes over the batches and makes each reduction on its own.
 */
#include "kestrix/picture/picture_reductions.hpp"

#include <algorithm>
#include <utility>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix {

namespace {

bool same(const GreyReduction& a, const GreyReduction& b) {
  return a.box == b.box && a.width == b.width && a.height == b.height;
}

bool same(const Reduction& a, const Reduction& b) {
  return a.filter == b.filter && a.box == b.box && a.width == b.width && a.height == b.height;
}

ResampleUnits units_of(MeasureForm form) {
  return form == MeasureForm::reference ? ResampleUnits::plain : ResampleUnits::vector;
}

}  // namespace

bool is_rgb_picture(const RgbaImage& picture) {
  return picture.channels == 3 && picture.well_formed() && !picture.empty();
}

// Only the address of the picture is kept, so the picture must outlive this object.
PictureReductions::PictureReductions(const RgbaImage& picture, MeasureForm form)
    : picture_(&picture), width_(picture.width), height_(picture.height), channels_(picture.channels), form_(form) {}

PictureReductions::PictureReductions(PictureRows rows)
    : rows_(std::move(rows)), form_(MeasureForm::fast) {
  width_ = rows_->width;
  height_ = rows_->height;
  channels_ = rows_->channels;
  // The sizes are the header's, checked here once because has_pixels then answers true for rows
  // without decoding anything.
  if (width_ <= 0 || height_ <= 0 || channels_ < 1 || channels_ > 4 || !rows_->decode_in_bands || !rows_->decode_whole) {
    throw InvalidArgumentError("PictureReductions: not a picture in rows");
  }
}

// Over rows, the first call decodes the whole picture, which ends the use of bands for everything
// asked afterwards.
const RgbaImage& PictureReductions::picture() {
  if (picture_ == nullptr) make_whole();
  return *picture_;
}

bool PictureReductions::has_pixels() const {
  if (picture_ == nullptr) return true;  // a picture in rows has its size and layout checked
  return picture_->well_formed() && !picture_->empty();
}

bool PictureReductions::is_rgb() const {
  if (picture_ == nullptr) return channels_ == 3;
  return is_rgb_picture(*picture_);
}

// Each edge is clamped on its own: in a picture 100 wide, a box from -10 to 120 becomes 0 to 100,
// and one from 130 to 150 becomes 100 to 100, whose zero width makes add_batch drop it.
CropBox PictureReductions::clipped(const CropBox& b) const {
  return CropBox{std::clamp(b.left, 0, width_), std::clamp(b.top, 0, height_), std::clamp(b.right, 0, width_),
                 std::clamp(b.bottom, 0, height_)};
}

void PictureReductions::add_batch(std::vector<Reduction> batch) {
  if (form_ == MeasureForm::reference) return;
  Batch kept;
  const CropBox whole{0, 0, width_, height_};
  for (Reduction& r : batch) {
    r.box = clipped(r.box);
    // Nearest is taken only over the whole picture, since resize_nearest in own_reduction has no
    // box to pass on. The comparison works on the clipped box, so a larger box counts as whole
    // too.
    const bool filter = r.filter == ResizeFilter::bilinear || r.filter == ResizeFilter::box ||
                        (r.filter == ResizeFilter::nearest && r.box == whole);
    const bool listed = std::any_of(batches_.begin(), batches_.end(), [&r](const Batch& b) {
      return std::any_of(b.reductions.begin(), b.reductions.end(), [&r](const Reduction& o) { return same(o, r); });
    });
    if (r.box.width() > 0 && r.box.height() > 0 && r.width > 0 && r.height > 0 && filter && !listed) {
      kept.reductions.push_back(r);
    }
  }
  if (!kept.reductions.empty()) batches_.push_back(std::move(kept));
}

// Unlike add_batch, this keeps the box as the caller gave it and only tests that it overlaps the
// picture. grey compares the unclipped box as well, so both sides must go on using the same form.
void PictureReductions::add_grey_batch(std::vector<GreyReduction> batch) {
  if (form_ == MeasureForm::reference) return;
  GreyBatch kept;
  for (const GreyReduction& r : batch) {
    const bool inside = r.width > 0 && r.height > 0 && std::min(r.box.right, width_) > std::max(r.box.left, 0) &&
                        std::min(r.box.bottom, height_) > std::max(r.box.top, 0);
    const bool listed = std::any_of(grey_batches_.begin(), grey_batches_.end(), [&r](const GreyBatch& b) {
      return std::any_of(b.reductions.begin(), b.reductions.end(), [&r](const GreyReduction& o) { return same(o, r); });
    });
    const bool made = std::any_of(grey_made_.begin(), grey_made_.end(), [&r](const auto& m) { return same(m.first, r); });
    if (inside && !listed && !made) kept.reductions.push_back(r);
  }
  if (!kept.reductions.empty()) grey_batches_.push_back(std::move(kept));
}

void PictureReductions::work_out_batches() {
  if (picture_ == nullptr) pass_over_rows();
}

// Works out all pending batches, own and grey, in one decode. It may end with the whole picture in
// memory and the batches still pending, so callers must look at picture_ again afterwards.
void PictureReductions::pass_over_rows() {
  std::vector<Batch*> own_batches;
  std::vector<Reduction> own;
  for (Batch& b : batches_) {
    if (b.done) continue;
    own_batches.push_back(&b);
    own.insert(own.end(), b.reductions.begin(), b.reductions.end());
  }
  std::vector<GreyBatch*> grey_batches;
  std::vector<GreyReduction> grey;
  for (GreyBatch& b : grey_batches_) {
    if (b.done) continue;
    grey_batches.push_back(&b);
    grey.insert(grey.end(), b.reductions.begin(), b.reductions.end());
  }
  if (own.empty() && grey.empty()) return;
  // The grey reductions of a one-channel picture are its own: the whole picture serves them.
  if (!grey.empty() && channels_ != 3 && channels_ != 4) {
    // The batches stay pending here, and the callers then work them out from the pixels.
    make_whole();
    return;
  }
  RowReductions passes(width_, height_, channels_, own, grey, units_of(form_));
  // A failed decode leaves the batches worked out without a result: each reduction is then asked
  // of the whole picture, whose decode fails in its turn where it is asked.
  for (Batch* b : own_batches) b->done = true;
  for (GreyBatch* b : grey_batches) b->done = true;
  bool other_layout = false;
  rows_->decode_in_bands([&](const RasterBand& band) {
    if (band.width != width_ || band.height != height_ || band.channels != channels_) {
      other_layout = true;
      return;
    }
    for (int r = 0; r < band.rows; ++r) {
      const int y = band.first_row + r;
      // band.row counts within the band and y within the picture: row 3 of a band that starts at
      // 32 is y 35. Rows outside the range the passes ask for are skipped.
      if (y >= passes.first_row() && y < passes.end_row()) passes.add_row(y, band.row(r));
    }
  });
  if (other_layout) {
    // The decode gave another size or layout than the header said: the whole picture serves.
    for (Batch* b : own_batches) b->done = false;
    for (GreyBatch* b : grey_batches) b->done = false;
    make_whole();
    return;
  }
  std::vector<RgbaImage> own_made = passes.take_own();
  // The results come in the order the batches were joined, so k runs on across them: after a batch
  // of two, a batch of three takes results 2 to 4.
  std::size_t k = 0;
  for (Batch* b : own_batches) {
    for (std::size_t i = 0; i < b->reductions.size(); ++i) b->made.push_back(std::move(own_made[k++]));
  }
  std::vector<RgbaImage> grey_made = passes.take_grey();
  for (std::size_t i = 0; i < grey.size(); ++i) grey_made_.emplace_back(grey[i], std::move(grey_made[i]));
}

// Needs rows_ to be set. If the decode throws, nothing has changed yet and a later ask can try
// again. The size is taken anew because the decode may differ from the header.
void PictureReductions::make_whole() {
  whole_ = rows_->decode_whole();
  picture_ = &whole_;
  rows_.reset();
  width_ = whole_.width;
  height_ = whole_.height;
  channels_ = whole_.channels;
}

RgbaImage PictureReductions::own_reduction(const Reduction& asked) {
  const ResampleUnits units = units_of(form_);
  const RgbaImage& whole = picture();
  if (asked.filter == ResizeFilter::box) return resize_box(whole, asked.box, asked.width, asked.height);
  if (asked.filter == ResizeFilter::nearest) return resize_nearest(whole, asked.width, asked.height);
  return resize_bilinear(whole, asked.box, asked.width, asked.height, units);
}

RgbaImage PictureReductions::batched(const Reduction& asked) {
  if (form_ == MeasureForm::reference || (picture_ != nullptr && picture_->empty())) return own_reduction(asked);
  // Batches hold clipped boxes, so the key is clipped to match, while own_reduction still gets the
  // box as asked.
  const Reduction key{asked.filter, clipped(asked.box), asked.width, asked.height};
  // The latest batch that lists the reduction serves it, worked out whole at the first ask of any
  // of its reductions (over a picture in rows, with every other batch not yet worked out).
  for (auto b = batches_.rbegin(); b != batches_.rend(); ++b) {
    for (std::size_t i = 0; i < b->reductions.size(); ++i) {
      if (!same(b->reductions[i], key)) continue;
      if (!b->done) {
        if (picture_ == nullptr) {
          pass_over_rows();
          // Still no picture means that the bands served the batch. Otherwise the pass turned to
          // the whole picture, and the batch is worked out from it below.
          if (picture_ == nullptr) return i < b->made.size() ? b->made[i] : own_reduction(asked);
        }
        b->done = true;
        try {
          b->made = reduce_in_one_pass(*picture_, b->reductions);
        } catch (...) {
          b->made.clear();  // each reduction is then made on its own, with its own failure
        }
      }
      if (i < b->made.size()) return b->made[i];
      return own_reduction(asked);
    }
  }
  return own_reduction(asked);
}

RgbaImage PictureReductions::bilinear(const CropBox& box, int width, int height) {
  return batched({ResizeFilter::bilinear, box, width, height});
}

RgbaImage PictureReductions::bilinear(int width, int height) {
  return bilinear(CropBox{0, 0, width_, height_}, width, height);
}

RgbaImage PictureReductions::box(const CropBox& part, int width, int height) {
  return batched({ResizeFilter::box, part, width, height});
}

RgbaImage PictureReductions::box(int width, int height) {
  return box(CropBox{0, 0, width_, height_}, width, height);
}

RgbaImage PictureReductions::nearest(int width, int height) {
  return batched({ResizeFilter::nearest, CropBox{0, 0, width_, height_}, width, height});
}

RgbaImage PictureReductions::bilinear_fit_within(int box_width, int box_height) {
  // A picture without usable pixels goes straight to fit_within, so that it is handled there and
  // no size is worked out from it.
  if (!has_pixels()) return fit_within(picture(), box_width, box_height, ResizeFilter::bilinear);
  const auto [w, h] = fit_within_size(width_, height_, box_width, box_height);
  // At the picture's own size a copy of it is returned unresampled, which over rows takes a whole
  // decode.
  if (w == width_ && h == height_) return picture();
  return bilinear(w, h);
}

RgbaImage PictureReductions::grey(const CropBox& part, int width, int height) {
  if (form_ == MeasureForm::reference) return resize_bilinear(to_grey(picture()), part, width, height, ResampleUnits::plain);
  const GreyReduction asked{part, width, height};
  // A reduction any batch already made serves as it is.
  for (const auto& [made, grey] : grey_made_) {
    if (same(made, asked)) return grey;
  }
  // The latest batch not yet worked out that lists the reduction works out that whole batch in
  // one pass. A reduction no batch lists is made on its own, and kept.
  for (auto b = grey_batches_.rbegin(); b != grey_batches_.rend(); ++b) {
    if (b->done) continue;
    if (std::none_of(b->reductions.begin(), b->reductions.end(), [&](const GreyReduction& r) { return same(r, asked); })) continue;
    if (picture_ == nullptr) {
      // Over a picture in rows, every batch not yet worked out is worked out in one decode.
      pass_over_rows();
      for (const auto& [made, grey] : grey_made_) {
        if (same(made, asked)) return grey;
      }
      if (picture_ == nullptr) break;
      if (b->done) continue;
    }
    // Set before the work: if the pass throws, the error reaches the caller, and the next ask
    // skips this batch and makes its reduction alone.
    b->done = true;
    std::vector<RgbaImage> out = resize_bilinear_grey(*picture_, b->reductions);
    RgbaImage result;
    for (std::size_t i = 0; i < b->reductions.size(); ++i) {
      // The copy must come before the move on the next line, which empties out[i].
      if (same(b->reductions[i], asked)) result = out[i];
      grey_made_.emplace_back(b->reductions[i], std::move(out[i]));
    }
    return result;
  }
  // Over rows, an unlisted grey reduction costs a whole decode, so listing it beforehand with
  // add_grey_batch is cheaper.
  RgbaImage alone = resize_bilinear_grey(picture(), part, width, height);
  grey_made_.emplace_back(asked, alone);
  return alone;
}

RgbaImage PictureReductions::grey(int width, int height) {
  return grey(CropBox{0, 0, width_, height_}, width, height);
}

// An RGB picture is served by the outer reductions and own_ stays empty. Any other is converted
// first, which over rows decodes it whole. copy_ must be filled before own_ is built, because own_
// keeps its address and reads its size at once.
RgbReductions::RgbReductions(PictureReductions& reductions) : outer_(reductions) {
  if (reductions.is_rgb()) return;
  copy_ = to_rgb(reductions.picture());
  own_.emplace(copy_, reductions.form());
}

}  // namespace kestrix
