/*
 * Spreads slow HEIF photos among the others in the work order, and lets the measures of one photo
 * share a decode. The scopes form a per-thread stack through t_scope and outer_; keep and take
 * look only at the innermost one.
 */
#include "kestrix/io_atomic/image/whole_picture_reuse.hpp"

#include <utility>

#include "kestrix/io_atomic/balanced_order.hpp"
#include "kestrix/io_atomic/verified_copy.hpp"

namespace kestrix {

bool is_whole_decode_photo(std::string_view path) {
  const std::string ext = media_path_extension(path);
  return ext == ".heic" || ext == ".heif";
}

std::vector<std::size_t> spread_whole_decode_photos(const std::vector<std::string>& files) {
  std::vector<std::size_t> heavy;
  std::vector<std::size_t> light;
  for (std::size_t i = 0; i < files.size(); ++i) (is_whole_decode_photo(files[i]) ? heavy : light).push_back(i);
  std::vector<std::size_t> order;
  order.reserve(files.size());
  if (heavy.empty() || light.empty()) {
    for (std::size_t i = 0; i < files.size(); ++i) order.push_back(i);
    return order;
  }
  const std::size_t n = files.size();
  // With 6 files, 2 of them heavy, the heavy ones fall due at places 6 / 4 = 1 and 18 / 4 = 4.
  std::size_t h = 0, l = 0;
  for (std::size_t pos = 0; pos < n; ++pos) {
    // Photo h of the heavy ones goes at about (h + 1/2) n / heavy places.
    const bool heavy_due = h < heavy.size() && pos >= ((2 * h + 1) * n) / (2 * heavy.size());
    if (heavy_due || l == light.size()) {
      order.push_back(heavy[h++]);
    } else {
      order.push_back(light[l++]);
    }
  }
  return order;
}

namespace {

thread_local WholePictureReuse* t_scope = nullptr;

}  // namespace

// The reservation comes before the scope is made the thread's current one.
WholePictureReuse::WholePictureReuse(std::size_t reserve_bytes, int later_decodes)
    : hold_(reserve_bytes > 0 ? picture_decode_budget().reserve(reserve_bytes) : DecodeMemoryBudget::Hold{}),
      outer_(t_scope),
      serves_left_(later_decodes < 1 ? 1 : later_decodes) {
  t_scope = this;
}

// Scopes must end in the reverse order of their making, on the same thread, or t_scope is left
// wrong.
WholePictureReuse::~WholePictureReuse() { t_scope = outer_; }

// kept_ stays set after the picture is taken out, so a scope keeps one picture at most.
bool WholePictureReuse::wants_picture() { return t_scope != nullptr && !t_scope->kept_; }

void WholePictureReuse::keep(const struct stat& file, const RgbaImage& picture) {
  if (!wants_picture()) return;
  t_scope->kept_ = true;
  t_scope->file_ = file;
  t_scope->picture_ = picture;
}

std::optional<RgbaImage> WholePictureReuse::take(const struct stat& file) {
  if (t_scope == nullptr || !t_scope->file_ || !same_file_state(*t_scope->file_, file)) return std::nullopt;
  // Made for 2 later decodes, the first take copies and the second falls through to the move.
  if (--t_scope->serves_left_ > 0) return t_scope->picture_;
  t_scope->file_.reset();
  return std::exchange(t_scope->picture_, RgbaImage{});
}

}  // namespace kestrix
