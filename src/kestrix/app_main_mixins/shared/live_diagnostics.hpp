#pragma once
// The live diagnostics counters: per kind of file a count and a byte total, fed by scans and
// workers on their own threads and shown in the ten tiles of the main window.
//
// The counter state is three members of whoever holds it (the window keeps them beside its
// tiles): `_live_diag_lock` (a plain mutex), `_live_diag_last_ui` (monotonic seconds of the last
// repaint request) and `_live_diag_stats` (counter key -> {count, bytes}). The functions below
// work on any holder with those members; LiveDiagCounters is a holder of its own. The lock is
// held only while figures are changed or copied, never while a widget is touched or a call is
// handed to the interface thread.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/platform/clock.hpp"

namespace kestrix {

namespace tk {
class Interp;
}

// The counter keys, in tile order.
inline constexpr std::array<std::string_view, 10> LIVE_DIAG_KEYS = {"total", "photos", "videos", "cinema", "audio",
                                                                    "dups",  "junk",   "low_res", "docs",  "corrupt"};

// Reports closer together than this ask for no further repaint.
inline constexpr double LIVE_DIAG_UI_INTERVAL_SEC = 0.25;
// Files below this size count as corrupt whatever their kind.
inline constexpr std::int64_t LIVE_DIAG_CORRUPT_BELOW_BYTES = 1024;
// A video with an episode or release tag in its name is cinema from this size on.
inline constexpr std::int64_t LIVE_DIAG_CINEMA_MIN_BYTES = 8388608;

// The key a scanned file counts under: "corrupt", "photos", "junk", "videos", "cinema" or
// "audio". `ext_low` is the extension in lower case with its dot. Reads no file, any thread.
std::string_view classify_ext_for_live_diag(std::string_view fname, std::string_view ext_low,
                                            std::int64_t file_size);

// A whole number with a comma between groups of three digits, in every language: 1234567 ->
// "1,234,567".
std::string format_count_grouped(std::int64_t n);

// One counter.
struct LiveDiagFigures {
  std::int64_t count = 0;
  std::int64_t bytes = 0;
};

// A counter holder of its own: the ten keys at zero.
struct LiveDiagCounters {
  LiveDiagCounters();
  std::mutex _live_diag_lock;
  double _live_diag_last_ui = 0.0;
  std::map<std::string, LiveDiagFigures, std::less<>> _live_diag_stats;
};

// A copy of the figures in tile order.
struct LiveDiagSnapshotEntry {
  std::string key;
  std::int64_t count = 0;
  std::int64_t bytes = 0;
};
using LiveDiagSnapshot = std::vector<LiveDiagSnapshotEntry>;

namespace live_diag_detail {
template <class Figures>
void add_clamped(Figures& f, std::int64_t count_delta, std::int64_t file_bytes) {
  f.count = std::max<std::int64_t>(0, f.count + count_delta);
  f.bytes = std::max<std::int64_t>(0, f.bytes + file_bytes);
}
}  // namespace live_diag_detail

// True for a run worker's report (not a scan's: no `also_total`) that the file's scan counted
// already: a worker that sets a file aside as corrupt reports it under "corrupt", and a file below
// LIVE_DIAG_CORRUPT_BELOW_BYTES was counted there by its scan (classify_ext_for_live_diag). The
// run's reports skip such a report, so that the tile counts each file once.
inline bool live_diag_scan_counted(std::string_view category, std::int64_t file_bytes, std::int64_t count_delta,
                                   bool also_total) {
  return !also_total && count_delta > 0 && category == "corrupt" && file_bytes >= 0 &&
         file_bytes < LIVE_DIAG_CORRUPT_BELOW_BYTES;
}

// Adds one report: `count_delta` files and `file_bytes` bytes under `category` (when it is a
// counter key) and, with `also_total`, under "total"; neither figure goes below 0. Returns true
// when a repaint is due: `force_ui`, or at least LIVE_DIAG_UI_INTERVAL_SEC since the last request
// (the request time is then moved to now). The caller hands the repaint over after this returns.
template <class State>
bool record_live_diag(State& s, const platform::Clock& clock, std::string_view category, std::int64_t file_bytes,
                      std::int64_t count_delta = 1, bool also_total = false, bool force_ui = false) {
  std::lock_guard lock(s._live_diag_lock);
  if (auto it = s._live_diag_stats.find(category); it != s._live_diag_stats.end()) {
    live_diag_detail::add_clamped(it->second, count_delta, file_bytes);
  }
  if (also_total) {
    if (auto it = s._live_diag_stats.find(std::string_view("total")); it != s._live_diag_stats.end()) {
      live_diag_detail::add_clamped(it->second, count_delta, file_bytes);
    }
  }
  const double now = clock.now();
  const bool due = force_ui || now - s._live_diag_last_ui >= LIVE_DIAG_UI_INTERVAL_SEC;
  if (due) s._live_diag_last_ui = now;
  return due;
}

// Sets every counter to zero and the request time to now, so that the reports of the next
// interval ask for no repaint. The caller repaints at once.
template <class State>
void reset_live_diag_counters(State& s, const platform::Clock& clock) {
  std::lock_guard lock(s._live_diag_lock);
  for (auto& [key, figures] : s._live_diag_stats) figures = {};
  s._live_diag_last_ui = clock.now();
}

// The figures of every counter key, in tile order (keys the holder lacks are left out).
template <class State>
LiveDiagSnapshot live_diag_snapshot(State& s) {
  LiveDiagSnapshot out;
  std::lock_guard lock(s._live_diag_lock);
  for (std::string_view key : LIVE_DIAG_KEYS) {
    if (auto it = s._live_diag_stats.find(key); it != s._live_diag_stats.end()) {
      out.push_back({std::string(key), it->second.count, it->second.bytes});
    }
  }
  return out;
}

// The count and size labels of one tile ("" for a label there is none of).
struct LiveDiagTileLabels {
  std::string lbl_cnt;
  std::string lbl_sz;
};

// Paints a snapshot into the tiles, on the interface thread: the count with grouped digits and
// the bytes in human units. A key without a tile, and a label whose window is gone, are skipped.
void paint_live_diag_tiles(tk::Interp& tk, const LiveDiagSnapshot& snapshot,
                           const std::function<std::optional<LiveDiagTileLabels>(std::string_view key)>& tile);

}  // namespace kestrix
