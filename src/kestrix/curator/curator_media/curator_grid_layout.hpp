#pragma once
// The arithmetic of the curator's virtual card grid: where a card sits, which rows a viewport
// draws, how many columns a width holds, the scroll region's height, the wheel's units, the
// caption and the look (border, badge, caption colour) of a card. Plain functions: no toolkit,
// no file access.

#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

struct CuratorCardMetrics {
  int thumb_w = 152;
  int thumb_h = 152;
  int card_pad = 10;
  // Column and row pitch; the 26 pixels of the row pitch are the caption band.
  int card_total_w() const { return thumb_w + 2 * card_pad; }
  int card_total_h() const { return thumb_h + 26 + 2 * card_pad; }
};

// Height of the caption band below a card's picture.
inline constexpr int CURATOR_CAPTION_BAND = 26;
// A viewport lower than this is drawn as if it were this high (a canvas not laid out yet).
inline constexpr int CURATOR_MIN_VIEWPORT_H = 480;
// The grid's minimum scroll-region height.
inline constexpr int CURATOR_MIN_SCROLL_H = 200;
// Every this many non-empty renders the process hands freed memory back.
inline constexpr int CURATOR_RECLAIM_EVERY = 30;
// Delay between a press on a card and its toggle, so a double click can cancel it.
inline constexpr int CURATOR_CLICK_DELAY_MS = 220;

struct CuratorCardGeometry {
  int row = 0, col = 0;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // the picture box
  // The frame rectangle (x1 - 2, y1 - 2) to (x2 + 2, y2 + 22).
  int left() const { return x1 - 2; }
  int top() const { return y1 - 2; }
  int right() const { return x2 + 2; }
  int bottom() const { return y2 + 22; }
  int image_cx() const { return (x1 + x2) / 2; }
  int image_cy() const { return (y1 + y2) / 2; }
  int caption_cx() const { return (x1 + x2) / 2; }
  int caption_cy() const { return y2 + 10; }
};

// The place of item `idx` (from 0), row-major over `cols` columns.
CuratorCardGeometry curator_card_geometry(int idx, int cols, const CuratorCardMetrics& m = {});

struct CuratorDrawnRange {
  long long start_row = 0;
  long long end_row = 0;   // the last row drawn (one below the viewport's last)
  long long start_idx = 0;
  long long end_idx = 0;   // one past the last index drawn; never beyond the item count
};

// The cards a render draws for a viewport whose top and bottom canvas coordinates are `top_y`
// and `bot_y`: every row from the one holding top_y through the row after the one holding bot_y.
CuratorDrawnRange curator_drawn_range(double top_y, double bot_y, long long item_count, int cols,
                                      const CuratorCardMetrics& m = {});

// The viewport height a render works with: max(480, the widget's height).
int curator_viewport_height(int widget_height);

// The column count for a canvas width, or nullopt when the width is 120 px or less or equals
// the last accepted one (the count then stays). At least 2 columns.
std::optional<int> curator_columns_for_width(int canvas_w, int last_canvas_w, const CuratorCardMetrics& m = {});

// Height of the scroll region: max(200, rows x row pitch); one row when `cols` is not positive.
long long curator_scroll_height(long long item_count, int cols, const CuratorCardMetrics& m = {});

// Wheel units for a wheel delta: 0 for no delta; -delta / 120 truncated toward zero for
// |delta| >= 120; one unit against the delta's sign for smaller deltas.
int curator_wheel_units(int delta);

// The caption's file name: the last path component as UTF-8 text (ill-formed bytes shown as
// U+FFFD); longer than 18 code points, its first 15 followed by "...".
std::string curator_caption_name(std::string_view path);

// The normal form the messenger test compares, POSIX rules (absolute, lexically normal, case
// kept) and Windows rules (long-path prefix removed, absolute, "." and ".." folded, lower case,
// backslashes).
std::string curator_messenger_norm_posix(std::string_view path, const std::string& cwd);
std::string curator_messenger_norm_windows(std::string_view path, const std::string& cwd);
// Whether the normalised card path lies below the normalised messengers folder (a folder
// merely named alike, and the folder itself, do not count). `sep` is the rules' separator.
bool curator_is_under_folder(std::string_view card_norm, std::string_view folder_norm, char sep);

struct CuratorCardLook {
  std::string border;
  int border_width = 1;
  const char* badge_key = "";  // translation key of the badge
  std::string caption_fill;
};

// The border, badge and caption colour of one card.
CuratorCardLook curator_card_look(bool library_view, bool selected, bool under_messengers,
                                  const std::string& color_border_selected, const std::string& color_border_unselected);

}  // namespace kestrix
