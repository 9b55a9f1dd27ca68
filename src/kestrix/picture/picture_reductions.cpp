#include "kestrix/picture/picture_reductions.hpp"

#include <algorithm>
#include <utility>

namespace kestrix {

namespace {

bool same(const GreyReduction& a, const GreyReduction& b) {
  return a.box == b.box && a.width == b.width && a.height == b.height;
}

bool same(const Reduction& a, const Reduction& b) {
  return a.filter == b.filter && a.box == b.box && a.width == b.width && a.height == b.height;
}

CropBox clipped(const CropBox& b, const RgbaImage& picture) {
  return CropBox{std::clamp(b.left, 0, picture.width), std::clamp(b.top, 0, picture.height),
                 std::clamp(b.right, 0, picture.width), std::clamp(b.bottom, 0, picture.height)};
}

ResampleUnits units_of(MeasureForm form) {
  return form == MeasureForm::reference ? ResampleUnits::plain : ResampleUnits::vector;
}

}  // namespace

bool is_rgb_picture(const RgbaImage& picture) {
  return picture.channels == 3 && picture.well_formed() && !picture.empty();
}

PictureReductions::PictureReductions(const RgbaImage& picture, MeasureForm form) : picture_(picture), form_(form) {}

void PictureReductions::add_batch(std::vector<Reduction> batch) {
  if (form_ == MeasureForm::reference) return;
  Batch kept;
  for (Reduction& r : batch) {
    r.box = clipped(r.box, picture_);
    if (r.box.width() > 0 && r.box.height() > 0 && r.width > 0 && r.height > 0 &&
        (r.filter == ResizeFilter::bilinear || r.filter == ResizeFilter::box)) {
      kept.reductions.push_back(r);
    }
  }
  if (!kept.reductions.empty()) batches_.push_back(std::move(kept));
}

void PictureReductions::add_grey_batch(std::vector<GreyReduction> batch) {
  if (form_ == MeasureForm::reference) return;
  GreyBatch kept;
  for (const GreyReduction& r : batch) {
    const bool inside = r.width > 0 && r.height > 0 && std::min(r.box.right, picture_.width) > std::max(r.box.left, 0) &&
                        std::min(r.box.bottom, picture_.height) > std::max(r.box.top, 0);
    if (inside) kept.reductions.push_back(r);
  }
  if (!kept.reductions.empty()) grey_batches_.push_back(std::move(kept));
}

RgbaImage PictureReductions::own_reduction(const Reduction& asked) {
  const ResampleUnits units = units_of(form_);
  if (asked.filter == ResizeFilter::box) return resize_box(picture_, asked.box, asked.width, asked.height);
  return resize_bilinear(picture_, asked.box, asked.width, asked.height, units);
}

RgbaImage PictureReductions::batched(const Reduction& asked) {
  if (form_ == MeasureForm::reference || picture_.empty()) return own_reduction(asked);
  const Reduction key{asked.filter, clipped(asked.box, picture_), asked.width, asked.height};
  // The latest batch that lists the reduction serves it, worked out whole at the first ask of any
  // of its reductions.
  for (auto b = batches_.rbegin(); b != batches_.rend(); ++b) {
    for (std::size_t i = 0; i < b->reductions.size(); ++i) {
      if (!same(b->reductions[i], key)) continue;
      if (!b->done) {
        b->done = true;
        try {
          b->made = reduce_in_one_pass(picture_, b->reductions);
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
  return bilinear(CropBox{0, 0, picture_.width, picture_.height}, width, height);
}

RgbaImage PictureReductions::box(const CropBox& part, int width, int height) {
  return batched({ResizeFilter::box, part, width, height});
}

RgbaImage PictureReductions::box(int width, int height) {
  return box(CropBox{0, 0, picture_.width, picture_.height}, width, height);
}

RgbaImage PictureReductions::bilinear_fit_within(int box_width, int box_height) {
  if (picture_.empty() || !picture_.well_formed()) return fit_within(picture_, box_width, box_height, ResizeFilter::bilinear);
  const auto [w, h] = fit_within_size(picture_.width, picture_.height, box_width, box_height);
  if (w == picture_.width && h == picture_.height) return picture_;
  return bilinear(w, h);
}

RgbaImage PictureReductions::grey(const CropBox& part, int width, int height) {
  if (form_ == MeasureForm::reference) return resize_bilinear(to_grey(picture_), part, width, height, ResampleUnits::plain);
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
    b->done = true;
    std::vector<RgbaImage> out = resize_bilinear_grey(picture_, b->reductions);
    RgbaImage result;
    for (std::size_t i = 0; i < b->reductions.size(); ++i) {
      if (same(b->reductions[i], asked)) result = out[i];
      grey_made_.emplace_back(b->reductions[i], std::move(out[i]));
    }
    return result;
  }
  RgbaImage alone = resize_bilinear_grey(picture_, part, width, height);
  grey_made_.emplace_back(asked, alone);
  return alone;
}

RgbaImage PictureReductions::grey(int width, int height) {
  return grey(CropBox{0, 0, picture_.width, picture_.height}, width, height);
}

RgbReductions::RgbReductions(PictureReductions& reductions) : outer_(reductions) {
  if (is_rgb_picture(reductions.picture())) return;
  copy_ = to_rgb(reductions.picture());
  own_.emplace(copy_, reductions.form());
}

}  // namespace kestrix
