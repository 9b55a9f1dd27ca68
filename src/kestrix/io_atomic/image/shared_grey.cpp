#include "kestrix/io_atomic/image/shared_grey.hpp"

#include "kestrix/io_atomic/image/raster_ops.hpp"

namespace kestrix {

namespace {

thread_local SharedGrey* t_scope = nullptr;

}  // namespace

SharedGrey::SharedGrey(const RgbaImage& picture) : picture_(picture), outer_(t_scope) { t_scope = this; }

SharedGrey::~SharedGrey() { t_scope = outer_; }

const RgbaImage& grey_of(const RgbaImage& picture, std::optional<RgbaImage>& own) {
  SharedGrey* scope = t_scope;
  if (scope == nullptr || &scope->picture_ != &picture) {
    own = to_grey(picture);
    return *own;
  }
  if (!scope->grey_) scope->grey_ = to_grey(picture);
  return *scope->grey_;
}

RgbaImage resized_grey_of(const RgbaImage& picture, int width, int height) {
  SharedGrey* scope = t_scope;
  if (scope == nullptr || &scope->picture_ != &picture) return resize_bilinear(to_grey(picture), width, height);
  for (const auto& [size, grey] : scope->resized_) {
    if (size == std::make_pair(width, height)) return grey;
  }
  std::optional<RgbaImage> own;
  RgbaImage out = resize_bilinear(grey_of(picture, own), width, height);
  scope->resized_.emplace_back(std::make_pair(width, height), out);
  return out;
}

}  // namespace kestrix
