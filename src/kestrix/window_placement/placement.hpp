#pragma once
// Places the program's floating windows on the monitor the user is working on: popups that follow
// the pointer stay inside that monitor's work area, and dialogs are centred on the work area of
// the monitor that shows their parent. Interface thread only.

#include <optional>
#include <string>
#include <utility>

#include "kestrix/window_placement/monitors.hpp"

namespace kestrix {

inline constexpr int POPUP_PAD = 8;
inline constexpr int POPUP_MIN_W = 40;
inline constexpr int POPUP_MIN_H = 24;
inline constexpr int DIALOG_MIN_W = 320;
inline constexpr int DIALOG_MIN_H = 240;
inline constexpr int DIALOG_DEFAULT_MARGIN = 24;

// Top-left corner for a popup of popup_w x popup_h (at least 40 x 24) near the pointer at
// (x_root, y_root): offset right and down, flipped to the left of / above the pointer near the
// right / bottom edge, and kept 8 px inside the work area. `work_area`, when given, is used as it
// is and no monitor lookup is made.
std::pair<int, int> clamp_popup_to_monitor(int x_root, int y_root, int popup_w, int popup_h, int offset_x = 16,
                                           int offset_y = 16, const WidgetRef& fallback_widget = {},
                                           const std::optional<WorkArea>& work_area = std::nullopt);

// Tk geometry "WxH+X+Y" (a negative position reads "+-1360") for a dialog of the desired size,
// at least 320 x 240, shrunk to the work area less `margin` on each side, centred on the work area
// of the monitor that shows `parent_widget`'s top-level window. A parent that cannot be read is
// logged at debug level and the dialog goes to the primary monitor.
std::string center_geometry_on_monitor(const WidgetRef& parent_widget, int desired_w, int desired_h,
                                       int margin = DIALOG_DEFAULT_MARGIN);

// center_geometry_on_monitor for the built top-level window `window` of `interp`: at least the
// desired size, larger where its contents ask for more (the texts of a longer language), as far as
// the work area allows. Call it once the window's widgets are made.
std::string fitted_geometry_on_monitor(tk::Interp& interp, const std::string& window, const WidgetRef& parent_widget,
                                       int desired_w, int desired_h, int margin = DIALOG_DEFAULT_MARGIN);

}  // namespace kestrix
