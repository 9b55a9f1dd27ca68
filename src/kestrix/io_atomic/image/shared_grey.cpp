#include "kestrix/io_atomic/image/shared_grey.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace kestrix {

namespace {

thread_local SharedGrey* t_scope = nullptr;
std::atomic<bool> g_one_pass{true};

bool same(const GreyReduction& a, const GreyReduction& b) {
  return a.box == b.box && a.width == b.width && a.height == b.height;
}

}  // namespace

SharedGrey::SharedGrey(const RgbaImage& picture, std::vector<GreyReduction> batch)
    : picture_(picture), outer_(t_scope), batch_(std::move(batch)) {
  t_scope = this;
}

SharedGrey::~SharedGrey() { t_scope = outer_; }

void set_one_pass_reductions(bool on) { g_one_pass.store(on); }

bool one_pass_reductions() { return g_one_pass.load(std::memory_order_relaxed); }

RgbaImage resized_grey_of(const RgbaImage& picture, const CropBox& box, int width, int height) {
  if (!one_pass_reductions()) return resize_bilinear(to_grey(picture), box, width, height);
  SharedGrey* scope = t_scope;
  if (scope == nullptr || &scope->picture_ != &picture) return resize_bilinear_grey(picture, box, width, height);
  const GreyReduction asked{box, width, height};
  for (const auto& [made, grey] : scope->made_) {
    if (same(made, asked)) return grey;
  }
  std::vector<GreyReduction> work;
  if (!scope->batch_done_) {
    // The first ask works out the whole batch (and this one with it) in one pass; a listed part
    // that misses the picture is left out, so that it cannot fail the others.
    scope->batch_done_ = true;
    for (const GreyReduction& r : scope->batch_) {
      const bool inside = r.width > 0 && r.height > 0 && std::min(r.box.right, picture.width) > std::max(r.box.left, 0) &&
                          std::min(r.box.bottom, picture.height) > std::max(r.box.top, 0);
      if (inside) work.push_back(r);
    }
  }
  bool listed = false;
  for (const GreyReduction& r : work) listed = listed || same(r, asked);
  if (!listed) work.push_back(asked);
  std::vector<RgbaImage> out = resize_bilinear_grey(picture, work);
  RgbaImage result;
  for (std::size_t i = 0; i < work.size(); ++i) {
    if (same(work[i], asked)) result = out[i];
    scope->made_.emplace_back(work[i], std::move(out[i]));
  }
  return result;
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
  SharedReductions* scope = t_reductions;
  if (scope == nullptr || &scope->picture_ != &picture || !one_pass_reductions()) return std::nullopt;
  const CropBox box = clipped(asked.box, picture);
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
  return std::nullopt;
}

RgbaImage resized_grey_of(const RgbaImage& picture, int width, int height) {
  return resized_grey_of(picture, CropBox{0, 0, picture.width, picture.height}, width, height);
}

}  // namespace kestrix
