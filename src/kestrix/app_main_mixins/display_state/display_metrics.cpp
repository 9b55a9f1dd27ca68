/*
 * Plain arithmetic on the arguments, without Tk calls or stored state.
 */
#include "kestrix/app_main_mixins/display_state/display_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kestrix {

std::string display_tier_for_height(int work_h) {
  if (work_h < COMPACT_TIER_BELOW_H) return "compact";
  if (work_h < STANDARD_TIER_BELOW_H) return "standard";
  return "spacious";
}

double dpi_scale_for(double pixels_per_inch) {
  // 120 pixels per inch give 1.25; 72 give 0.75, which the next line raises to 1.0.
  const double scale = std::round(pixels_per_inch / 96.0 * 100.0) / 100.0;
  return std::max(1.0, scale);
}

int screen_extent(int reported, int when_zero, int floor) { return std::max(floor, reported == 0 ? when_zero : reported); }

DensityValues density_for_tier(const std::string& tier) {
  if (tier == "compact") return {4, 3, 26, 2};
  return {8, 6, 32, 3};
}

int wheel_step_for_delta(int delta) {
  if (delta == 0) return 0;
  // A delta of 300 gives -2 and -120 gives 1; a fine delta of 40 would divide to 0, so the last
  // line returns -1 for it.
  if (std::abs(delta) >= 120) return -delta / 120;
  return delta > 0 ? -1 : 1;
}

}  // namespace kestrix
