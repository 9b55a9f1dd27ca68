#include "kestrix/io_atomic/image/whole_picture_reuse.hpp"

#include <utility>

#include "kestrix/io_atomic/verified_copy.hpp"

namespace kestrix {

namespace {

thread_local WholePictureReuse* t_scope = nullptr;

}  // namespace

WholePictureReuse::WholePictureReuse(std::size_t reserve_bytes)
    : hold_(reserve_bytes > 0 ? picture_decode_budget().reserve(reserve_bytes) : DecodeMemoryBudget::Hold{}),
      outer_(t_scope) {
  t_scope = this;
}

WholePictureReuse::~WholePictureReuse() { t_scope = outer_; }

bool WholePictureReuse::wants_picture() { return t_scope != nullptr && !t_scope->kept_; }

void WholePictureReuse::keep(const struct stat& file, const RgbaImage& picture) {
  if (!wants_picture()) return;
  t_scope->kept_ = true;
  t_scope->file_ = file;
  t_scope->picture_ = picture;
}

std::optional<RgbaImage> WholePictureReuse::take(const struct stat& file) {
  if (t_scope == nullptr || !t_scope->file_ || !same_file_state(*t_scope->file_, file)) return std::nullopt;
  t_scope->file_.reset();
  return std::exchange(t_scope->picture_, RgbaImage{});
}

}  // namespace kestrix
