#include "kestrix/io_atomic/image/shared_grey.hpp"

#include <algorithm>
#include <utility>

namespace kestrix {

namespace {

thread_local SharedGrey* t_scope = nullptr;
thread_local bool t_one_pass = true;

bool same(const GreyReduction& a, const GreyReduction& b) {
  return a.box == b.box && a.width == b.width && a.height == b.height;
}

}  // namespace

SharedGrey::SharedGrey(const RgbaImage& picture, std::vector<GreyReduction> batch)
    : picture_(picture), outer_(t_scope), batch_(std::move(batch)) {
  t_scope = this;
}

SharedGrey::~SharedGrey() { t_scope = outer_; }

void set_one_pass_reductions(bool on) { t_one_pass = on; }

bool one_pass_reductions() { return t_one_pass; }

RgbaImage resized_grey_of(const RgbaImage& picture, const CropBox& box, int width, int height) {
  if (!one_pass_reductions()) return resize_bilinear(to_grey(picture), box, width, height);
  SharedGrey* scope = t_scope;
  while (scope != nullptr && &scope->picture_ != &picture) scope = scope->outer_;
  if (scope == nullptr) return resize_bilinear_grey(picture, box, width, height);
  const GreyReduction asked{box, width, height};
  // A reduction any scope of the same picture already made serves as it is.
  for (SharedGrey* s = scope; s != nullptr; s = s->outer_) {
    if (&s->picture_ != &picture) continue;
    for (const auto& [made, grey] : s->made_) {
      if (same(made, asked)) return grey;
    }
  }
  // The innermost scope of the picture whose batch, not yet worked out, lists the reduction works
  // out that whole batch in one pass; a later scope is so a second pass over the same picture for
  // reductions that only some photos get to. A reduction no batch lists is made on its own, and
  // kept by the innermost scope.
  for (SharedGrey* s = scope; s != nullptr; s = s->outer_) {
    if (&s->picture_ != &picture || s->batch_done_) continue;
    if (std::none_of(s->batch_.begin(), s->batch_.end(), [&](const GreyReduction& r) { return same(r, asked); })) continue;
    s->batch_done_ = true;
    // A listed part that misses the picture is left out, so that it cannot fail the others.
    std::vector<GreyReduction> work;
    for (const GreyReduction& r : s->batch_) {
      const bool inside = r.width > 0 && r.height > 0 && std::min(r.box.right, picture.width) > std::max(r.box.left, 0) &&
                          std::min(r.box.bottom, picture.height) > std::max(r.box.top, 0);
      if (inside) work.push_back(r);
    }
    if (std::none_of(work.begin(), work.end(), [&](const GreyReduction& r) { return same(r, asked); })) work.push_back(asked);
    std::vector<RgbaImage> out = resize_bilinear_grey(picture, work);
    RgbaImage result;
    for (std::size_t i = 0; i < work.size(); ++i) {
      if (same(work[i], asked)) result = out[i];
      s->made_.emplace_back(work[i], std::move(out[i]));
    }
    return result;
  }
  RgbaImage alone = resize_bilinear_grey(picture, box, width, height);
  scope->made_.emplace_back(asked, alone);
  return alone;
}

namespace {

thread_local SharedReductions* t_reductions = nullptr;

CropBox clipped(const CropBox& b, const RgbaImage& picture) {
  return CropBox{std::clamp(b.left, 0, picture.width), std::clamp(b.top, 0, picture.height),
                 std::clamp(b.right, 0, picture.width), std::clamp(b.bottom, 0, picture.height)};
}

}  // namespace

SharedReductions::SharedReductions(const RgbaImage& picture, std::vector<Reduction> batch)
    : picture_(picture), outer_(t_reductions) {
  // The listed parts clipped to the picture; one that misses it, or an empty size, is left out.
  for (Reduction& r : batch) {
    r.box = clipped(r.box, picture);
    if (r.box.width() > 0 && r.box.height() > 0 && r.width > 0 && r.height > 0 &&
        (r.filter == ResizeFilter::bilinear || r.filter == ResizeFilter::box)) {
      batch_.push_back(r);
    }
  }
  t_reductions = this;
}

SharedReductions::~SharedReductions() { t_reductions = outer_; }

std::optional<RgbaImage> shared_reduction(const RgbaImage& picture, const Reduction& asked) {
  if (!one_pass_reductions()) return std::nullopt;
  const CropBox box = clipped(asked.box, picture);
  // Each scope of the picture, innermost first, serves the reductions of its own batch, worked
  // out together at the first ask of any of them: a later scope is a second pass over the same
  // picture for reductions that only some photos get to.
  for (SharedReductions* scope = t_reductions; scope != nullptr; scope = scope->outer_) {
    if (&scope->picture_ != &picture) continue;
    for (std::size_t i = 0; i < scope->batch_.size(); ++i) {
      const Reduction& r = scope->batch_[i];
      if (r.filter != asked.filter || !(r.box == box) || r.width != asked.width || r.height != asked.height) continue;
      if (!scope->done_) {
        scope->done_ = true;
        try {
          scope->made_ = reduce_in_one_pass(picture, scope->batch_);
        } catch (...) {
          scope->made_.clear();  // each reduction is then made on its own, with its own failure
        }
      }
      if (i < scope->made_.size()) return scope->made_[i];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

RgbaImage resized_grey_of(const RgbaImage& picture, int width, int height) {
  return resized_grey_of(picture, CropBox{0, 0, picture.width, picture.height}, width, height);
}

}  // namespace kestrix
