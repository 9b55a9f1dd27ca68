/*
 * Computes card positions, drawn rows, scroll height, captions and looks from the arguments alone.
 * Geometry, drawn range and scroll height must be given the same column count and metrics, or the
 * cards would not sit in the rows the range selects. For the messenger test, both paths are first
 * normalised under one rule set and then compared with that rule set's separator.
 */
#include "kestrix/curator/curator_media/curator_grid_layout.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/curator/curator_views/curator_first_view.hpp"

namespace kestrix {

CuratorCardGeometry curator_card_geometry(int idx, int cols, const CuratorCardMetrics& m) {
  CuratorCardGeometry g;
  // Keeps the division and remainder valid for a column count of zero or less.
  const int c = std::max(1, cols);
  g.row = idx / c;
  g.col = idx % c;
  // With the default metrics the pitch is 172 by 198, so item 7 in 3 columns is row 2, column 1,
  // with its picture at x 182, y 406.
  g.x1 = g.col * m.card_total_w() + m.card_pad;
  g.y1 = g.row * m.card_total_h() + m.card_pad;
  g.x2 = g.x1 + m.thumb_w;
  g.y2 = g.y1 + m.thumb_h;
  return g;
}

CuratorDrawnRange curator_drawn_range(double top_y, double bot_y, long long item_count, int cols,
                                      const CuratorCardMetrics& m) {
  const int c = std::max(1, cols);
  const double pitch = m.card_total_h();
  CuratorDrawnRange r;
  r.start_row = std::max(0LL, static_cast<long long>(std::floor(top_y / pitch)));
  r.end_row = static_cast<long long>(std::floor(bot_y / pitch)) + 1;
  r.start_idx = r.start_row * c;
  // For y 400 to 1000 at pitch 198 and 3 columns, rows 2 to 6 are drawn: indices 6 up to, not
  // including, 21.
  r.end_idx = std::min(item_count, (r.end_row + 1) * c);
  // A viewport scrolled past the last item gives an empty range, not a negative one.
  if (r.end_idx < r.start_idx) r.end_idx = r.start_idx;
  return r;
}

int curator_viewport_height(int widget_height) { return std::max(CURATOR_MIN_VIEWPORT_H, widget_height); }

std::optional<int> curator_columns_for_width(int canvas_w, int last_canvas_w, const CuratorCardMetrics& m) {
  if (canvas_w <= 120 || canvas_w == last_canvas_w) return std::nullopt;
  return std::max(2, canvas_w / m.card_total_w());
}

long long curator_scroll_height(long long item_count, int cols, const CuratorCardMetrics& m) {
  // Rounds up, so a partly filled row counts: 7 items in 3 columns make 3 rows.
  const long long rows = cols > 0 ? (item_count + cols - 1) / cols : 1;
  return std::max<long long>(CURATOR_MIN_SCROLL_H, rows * m.card_total_h());
}

int curator_wheel_units(int delta) {
  if (delta == 0) return 0;
  if (std::abs(delta) >= 120) return -delta / 120;  // integer division truncates toward zero
  return delta > 0 ? -1 : 1;
}

std::string curator_caption_name(std::string_view path) {
  const std::string_view name = path_file_name(path);
  // Ill-formed bytes become U+FFFD for the eye; the path itself stays the card's key.
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  std::string out;
  // Fifteen code points plus three dots are again 18, the limit. Counting code points keeps a
  // surrogate pair from being cut in half.
  if (u.countChar32() > 18) {
    const int32_t end = u.moveIndex32(0, 15);
    u.tempSubString(0, end).toUTF8String(out);
    out += "...";
  } else {
    u.toUTF8String(out);
  }
  return out;
}

std::string curator_messenger_norm_posix(std::string_view path, const std::string& cwd) {
  return curator_posix_norm_path(clean_display_path(path, PathStyle::posix), cwd);
}

std::string curator_messenger_norm_windows(std::string_view path, const std::string& cwd) {
  return curator_windows_norm_path(clean_display_path(path, PathStyle::windows), cwd);
}

bool curator_is_under_folder(std::string_view card_norm, std::string_view folder_norm, char sep) {
  std::string prefix(folder_norm);
  // A root such as "/" already ends in the separator; a second one would match nothing.
  if (prefix.empty() || prefix.back() != sep) prefix.push_back(sep);
  return card_norm.size() > prefix.size() && card_norm.compare(0, prefix.size(), prefix) == 0;
}

CuratorCardLook curator_card_look(bool library_view, bool selected, bool under_messengers,
                                  const std::string& color_border_selected, const std::string& color_border_unselected) {
  // The library view ignores `under_messengers`; in the other view, selection outranks the
  // messenger mark.
  if (library_view) {
    if (selected) return {"#10B981", 4, "cur_badge_to_move", "#10B981"};
    return {"#334155", 1, "cur_badge_in_lib", "#38BDF8"};
  }
  if (selected) return {color_border_selected, 4, "cur_badge_restore", "#10B981"};
  if (under_messengers) return {"#38BDF8", 1, "cur_badge_messenger", "#38BDF8"};
  return {color_border_unselected, 1, "cur_badge_quarantine", "#F87171"};
}

}  // namespace kestrix
