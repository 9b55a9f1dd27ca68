/*
 * Computes positions only; nothing here moves a window. A popup is offset from the pointer,
 * flipped where it would cross the right or bottom edge and then clamped, each axis on its own. A
 * dialog can first be grown to what its contents request, is then limited to the work area found
 * from its parent's centre, and comes back as a geometry string.
 */
#include "kestrix/window_placement/placement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {

namespace {

// Python-style floor division by 2 (the values halved here are not negative, but stay exact).
int half_down(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

std::pair<int, int> clamp_popup_to_monitor(int x_root, int y_root, int popup_w, int popup_h, int offset_x,
                                           int offset_y, const WidgetRef& fallback_widget,
                                           const std::optional<WorkArea>& work_area) {
  const WorkArea mon = work_area ? *work_area : get_monitor_work_area_for_point(x_root, y_root, fallback_widget);
  const int pad = POPUP_PAD;
  const int pw = std::max(POPUP_MIN_W, popup_w);
  const int ph = std::max(POPUP_MIN_H, popup_h);

  int tx = x_root + offset_x;
  int ty = y_root + offset_y;
  // With a right edge of 1920, a pointer at 1900, width 200 and offset 16, tx is 1916 and the
  // popup would overrun, so it flips to 1900 - 200 - 16 = 1684. If the left side has no room
  // either, tx stays and the clamp below decides.
  if (tx + pw + pad > mon.right) {
    const int flipped_x = x_root - pw - std::max(pad, std::abs(offset_x));
    if (flipped_x >= mon.left + pad) tx = flipped_x;
  }
  if (ty + ph + pad > mon.bottom) {
    const int flipped_y = y_root - ph - std::max(pad, std::abs(offset_y));
    if (flipped_y >= mon.top + pad) ty = flipped_y;
  }
  // When the popup is larger than the area, the upper limit becomes the left or top limit, so its
  // top-left corner stays inside and the rest runs over the far edge.
  const int max_x = std::max(mon.left + pad, mon.right - pw - pad);
  const int max_y = std::max(mon.top + pad, mon.bottom - ph - pad);
  tx = std::max(mon.left + pad, std::min(tx, max_x));
  ty = std::max(mon.top + pad, std::min(ty, max_y));
  return {tx, ty};
}

std::string center_geometry_on_monitor(const WidgetRef& parent_widget, int desired_w, int desired_h, int margin) {
  int px = 0;
  int py = 0;
  try {
    if (!parent_widget) throw tk::TclError("no parent window given");
    tk::Interp& in = *parent_widget.interp;
    const std::string top = in.call({"winfo", "toplevel", parent_widget.path}).str();
    const int rootx = static_cast<int>(in.call({"winfo", "rootx", top}).as_int());
    const int width = static_cast<int>(in.call({"winfo", "width", top}).as_int());
    px = rootx + std::max(0, half_down(width));
    const int rooty = static_cast<int>(in.call({"winfo", "rooty", top}).as_int());
    const int height = static_cast<int>(in.call({"winfo", "height", top}).as_int());
    py = rooty + std::max(0, half_down(height));
  } catch (const tk::TclError& e) {
    get_app_logger()->debug("Monitor center lookup fallback: {}", e.what());
  }

  const WorkArea mon = get_monitor_work_area_for_point(px, py, parent_widget);
  const int mon_w = std::max(DIALOG_MIN_W, mon.width());
  const int mon_h = std::max(DIALOG_MIN_H, mon.height());
  // A desired width of 2000 on a 1920 wide area with margin 24 gives 1872, and gx then lies 24
  // from the left edge.
  const int w = std::min(std::max(DIALOG_MIN_W, desired_w), std::max(DIALOG_MIN_W, mon_w - 2 * margin));
  const int h = std::min(std::max(DIALOG_MIN_H, desired_h), std::max(DIALOG_MIN_H, mon_h - 2 * margin));
  const int gx = mon.left + std::max(0, half_down(mon_w - w));
  const int gy = mon.top + std::max(0, half_down(mon_h - h));
  // The plus sign stays before a negative number, because Tk measures a bare -1360 from the right
  // edge of the screen.
  return fmt::format("{}x{}+{}+{}", w, h, gx, gy);
}

std::string fitted_geometry_on_monitor(tk::Interp& interp, const std::string& window, const WidgetRef& parent_widget,
                                       int desired_w, int desired_h, int margin) {
  int w = desired_w;
  int h = desired_h;
  try {
    // Runs Tk's pending layout work; without it the requested size may not yet count new widgets.
    interp.call({"update", "idletasks"});
    w = std::max(w, static_cast<int>(interp.call({"winfo", "reqwidth", window}).as_int()));
    h = std::max(h, static_cast<int>(interp.call({"winfo", "reqheight", window}).as_int()));
  } catch (const tk::TclError& e) {
    get_app_logger()->debug("Window request lookup fallback: {}", e.what());
  }
  return center_geometry_on_monitor(parent_widget, w, h, margin);
}

}  // namespace kestrix
