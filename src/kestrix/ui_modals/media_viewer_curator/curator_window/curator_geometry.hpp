#pragma once
// The curator window's size rule: pure arithmetic over the work area of the owner's monitor.

#include <functional>
#include <optional>

namespace kestrix {

inline constexpr int CURATOR_MIN_W = 880;
inline constexpr int CURATOR_MIN_H = 520;
inline constexpr int CURATOR_MARGIN = 20;
// What the least size leaves the grid at the least (a row of cards), and the least width of a
// wrapped text of the bars.
inline constexpr int CURATOR_GRID_MIN_W = 240;
inline constexpr int CURATOR_GRID_MIN_H = 160;
inline constexpr int CURATOR_WRAP_MIN_W = 220;

struct CuratorSize {
  int w = 0;
  int h = 0;
  bool operator==(const CuratorSize&) const = default;
};

// The size asked for from a work area of `work_w` x `work_h` (before the minimum size applies).
CuratorSize curator_size_for_work_area(int work_w, int work_h);
// The size asked for when the monitor lookup failed, from the screen size Tk reports (0 counts
// as 1366 x 768).
CuratorSize curator_fallback_size(int screen_w, int screen_h);
// The size the window gets once the minimum size applies.
CuratorSize curator_effective_size(CuratorSize asked);

}  // namespace kestrix
