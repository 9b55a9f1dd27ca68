#pragma once
// The before-run counts: how many files and bytes the run's source folders hold, in total and per
// kind (photos, videos, audio, other), from a read-only walk: folder listings and one size per
// counted file. No file is opened, nothing is written, nothing is reported but one standard-error
// line for a source whose walk breaks off.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/source_counts/media_breakdown.hpp"

namespace kestrix {

struct BeforeStats {
  std::int64_t total_files = 0;
  std::int64_t total_bytes = 0;
  MediaBreakdown breakdown;  // the same files by media class
  bool operator==(const BeforeStats&) const = default;

  // The ten entries by name, in their fixed order: the two totals, then the breakdown's eight.
  std::vector<std::pair<std::string, std::int64_t>> entries() const;
  // The map form kept in the run's snapshot and checkpoint: an object with the ten keys in order.
  JsonValue to_json() const;
  // The record of a stored map; a missing or non-integer entry reads as 0.
  static BeforeStats from_json(const JsonValue& map);
};

// Test seams; empty members leave the real behaviour.
struct BeforeCountSeams {
  // Called with a folder's path before it is opened; an error makes the folder unlistable.
  std::function<std::error_code(const std::string& path)> before_list;
  // Called once a folder is listed, before its files are measured.
  std::function<void(const std::string& path)> after_list;
};

// Counts the files below each of `source_dirs` (plain paths, in order; no duplicate removed).
// `stop`: the owner of the thread may end the count early (at close); what was counted so far is
// returned.
BeforeStats collect_before_run_snapshot(const std::vector<std::string>& source_dirs, std::stop_token stop = {},
                                        const BeforeCountSeams& seams = {});

}  // namespace kestrix
