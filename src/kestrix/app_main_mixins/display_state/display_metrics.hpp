#pragma once
// One measurement of the display the main window stands on, and the rules that sort it into a
// display tier.

#include <string>

namespace kestrix {

struct DisplayMetrics {
  int scr_w = 0;  // screen width as Tk reports it; 1366 for a report of 0; at least 800
  int scr_h = 0;  // screen height; 768 for a report of 0; at least 600
  int work_x = 0;  // work area of the window's monitor (negative left of / above the primary one)
  int work_y = 0;
  int work_w = 0;
  int work_h = 0;
  double dpi_scale = 1.0;  // pixels per inch / 96, two decimals, at least 1.0
  std::string tier;        // "compact", "standard" or "spacious"
  bool operator==(const DisplayMetrics&) const = default;
};

inline constexpr int COMPACT_TIER_BELOW_H = 900;
inline constexpr int STANDARD_TIER_BELOW_H = 1050;

// The tier of a usable height: below 900 "compact", below 1050 "standard", else "spacious".
std::string display_tier_for_height(int work_h);
// Pixels per inch divided by 96, rounded to two decimals, never below 1.0.
double dpi_scale_for(double pixels_per_inch);
// A reported screen extent: `when_zero` for 0, never below `floor`.
int screen_extent(int reported, int when_zero, int floor);

// Density of one tier; only "compact" differs.
struct DensityValues {
  int card_pad_y;
  int card_gap;
  int button_h;
  int source_rows;
};
DensityValues density_for_tier(const std::string& tier);
// Buttons built at least this high take the tier's button height in the roomy tiers.
inline constexpr int DENSITY_BUTTON_THRESHOLD = 28;

// Mouse-wheel delta to a scroll step: 0 for 0; whole notches of 120 toward the top are negative
// (truncated toward zero); a fine delta gives one unit in its direction.
int wheel_step_for_delta(int delta);

}  // namespace kestrix
