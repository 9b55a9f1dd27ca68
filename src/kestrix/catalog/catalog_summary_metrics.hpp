#pragma once
// The end-of-run figures of one collection catalog (SQLiteCatalogEngine::get_summary_metrics),
// the input of the collection report.
//
// A complete result has twelve entries, in the order of KEYS. The empty form (an engine without
// a connection, a failed statement) has only the first nine: the seven counters at 0 and the
// two count lists empty; trips, events and the breakdown are absent. Readers take an absent
// entry as zeros and empty lists (trips(), events(), breakdown()).

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/source_counts/media_breakdown.hpp"

namespace kestrix {

// Captures at one place on days at most two days apart, joined.
struct CatalogTripEntry {
  std::string start_date;  // day text "YYYY-MM-DD" of the first day
  std::string end_date;    // day text of the last day
  std::string location;    // the place exactly as stored
  std::int64_t count = 0;  // library rows of that place over the trip's days
  bool operator==(const CatalogTripEntry&) const = default;
};

// A day with many captures without a place.
struct CatalogEventEntry {
  std::string date;  // day text
  std::int64_t count = 0;
  bool operator==(const CatalogEventEntry&) const = default;
};

// Text -> number, in the order the figures give (an ordered map).
using CatalogCountList = std::vector<std::pair<std::string, std::int64_t>>;

struct CatalogSummaryMetrics {
  static constexpr std::array<std::string_view, 12> KEYS = {
      "total_files",        "total_bytes",   "duplicate_files", "hygiene_files",
      "doc_files",          "messenger_files", "similarity_discards", "years_distribution",
      "top_locations",      "detected_trips", "detected_events", "after_breakdown",
  };
  // Entries of the empty form: the first nine keys.
  static constexpr std::size_t EMPTY_FORM_KEY_COUNT = 9;
  // Limits of the lists.
  static constexpr std::size_t MAX_TOP_LOCATIONS = 15;
  static constexpr std::size_t MAX_TRIPS = 15;
  static constexpr std::size_t MAX_EVENTS = 12;

  std::int64_t total_files = 0;          // COMPLETED rows
  std::int64_t total_bytes = 0;          // their sizes
  std::int64_t duplicate_files = 0;      // the larger of rows and files on disk, each of these five
  std::int64_t hygiene_files = 0;
  std::int64_t doc_files = 0;
  std::int64_t messenger_files = 0;
  std::int64_t similarity_discards = 0;
  CatalogCountList years_distribution;   // year -> rows, ascending by year
  CatalogCountList top_locations;        // place -> rows, largest first, at most 15
  std::optional<std::vector<CatalogTripEntry>> detected_trips;    // latest first, at most 15
  std::optional<std::vector<CatalogEventEntry>> detected_events;  // latest first, at most 12
  std::optional<MediaBreakdown> after_breakdown;  // the COMPLETED rows and their sizes by media class

  // True for the twelve-entry result, false for the nine-entry empty form.
  bool complete() const noexcept { return detected_trips && detected_events && after_breakdown; }
  // The names of the entries present, in order.
  std::vector<std::string_view> keys() const;

  // What a reader sees: an absent entry as empty or zero.
  const std::vector<CatalogTripEntry>& trips() const;
  const std::vector<CatalogEventEntry>& events() const;
  MediaBreakdown breakdown() const { return after_breakdown.value_or(MediaBreakdown{}); }

  // The figures as a map of named values, entries in order (nine or twelve of them). Trip
  // entries have start_date, end_date, location, count; events date, count; the breakdown its
  // eight counters in the order of MediaBreakdown (its map form).
  nlohmann::ordered_json to_json() const;

  bool operator==(const CatalogSummaryMetrics&) const = default;
};

namespace catalog {

// The number of files in folder `p_dir` and all its sub-folders (every entry that is not a
// folder, whatever its name); links to folders are neither counted nor followed. 0 when nothing
// exists at `p_dir`. A folder that cannot be opened or listed is passed over without a message;
// any other file-system error writes "[METRICS WALK I/O WARNING] Cannot scan '<p_dir>': <error>"
// and gives the number counted until then.
std::int64_t _count_files(const std::string& p_dir);

}  // namespace catalog

}  // namespace kestrix
