#include "kestrix/ui_modals/media_viewer_curator/curator_window/curator_geometry.hpp"

#include <algorithm>

namespace kestrix {

namespace {
CuratorSize from_base(int base_w, int base_h) {
  return {std::min(1120, static_cast<int>(0.9 * base_w)), std::min(700, std::max(500, base_h - 60))};
}
}  // namespace

CuratorSize curator_size_for_work_area(int work_w, int work_h) {
  return from_base(std::max(800, work_w), std::max(560, work_h));
}

CuratorSize curator_fallback_size(int screen_w, int screen_h) {
  if (screen_w <= 0) screen_w = 1366;
  if (screen_h <= 0) screen_h = 768;
  return from_base(std::max(960, screen_w), std::max(640, screen_h));
}

CuratorSize curator_effective_size(CuratorSize asked) {
  return {std::max(CURATOR_MIN_W, asked.w), std::max(CURATOR_MIN_H, asked.h)};
}

}  // namespace kestrix
