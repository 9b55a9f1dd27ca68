#pragma once
// The offline cinema catalog of a movies collection: "Kestrix_Cinema_Catalog.csv" and
// "Kestrix_Cinema_Catalog.html" in the collection folder, rebuilt from scratch on every call.
// One entry per video (title, year, kind, episode, resolution, audio, release source, duration,
// size, paired subtitle languages, relative path); counts by kind, quality and source; a banner
// for missing episodes of series. Every text is English.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/reports/media_catalog_frame.hpp"

namespace kestrix {

// One catalog entry; every value is text.
struct CinemaCatalogEntry {
  std::string title;
  std::string year;       // "—" when the naming record has none
  std::string kind;       // "Movie", "Series" or "Music Video"
  std::string season_ep;  // "Extra", "S01E05", "S01E05-E07" or "—"
  std::string res;
  std::string audio;      // "Dual" or "Original"
  std::string source;     // "Clean" or the release source tag
  std::string duration;   // "H:MM:SS", "N days, H:MM:SS" or "—"
  std::string size_str;
  std::string subtitles;  // languages joined by ", ", or "None"
  std::string rel_path;
  bool operator==(const CinemaCatalogEntry&) const = default;
};

class CinemaCatalogEngine : public BaseMediaCatalogEngine {
 public:
  CinemaCatalogEngine() = delete;

  // The gate: none on a dry run (nothing read or written) and for a folder that holds none of
  // "Movies", "Series", "Music Videos" and whose name does not end in "cinema"; otherwise what
  // generate_catalog returns. Errors of generate_catalog pass to the caller.
  static std::optional<std::string> generate_catalog_if_cinema(const std::string& collection_dir, bool dry_run = false,
                                                               const std::string& lang = "English");

  // Walks the collection (links, mount points, folders starting with "." and the program's
  // never-entered folder names left out), probes and names every video afresh, writes the CSV
  // and then the page, and returns the page's path (`collection_dir` joined with
  // "Kestrix_Cinema_Catalog.html"). `lang` has no effect. A folder that cannot be listed is
  // passed over; a failing probe, naming or write passes to the caller.
  static std::string generate_catalog(const std::string& collection_dir, const std::string& lang = "English");
};

namespace cinema_catalog {

// The pieces of the catalog as plain functions.
// Duration text of a probe duration in seconds, rounded half to even.
std::string duration_text(double seconds);
// Episode text of a naming record's kind, extra flag and numbers.
std::string episode_text(const std::string& media_kind, bool is_extra, std::int64_t season, std::int64_t episode,
                         std::int64_t episode_end);
// "Movie", "Series" or "Music Video".
std::string kind_label(const std::string& media_kind);
// Languages of the subtitles (sorted names of one folder) that pair with the video named
// `video_name`, joined by ", ", or "None".
std::string paired_subtitles(const std::string& video_name, const std::vector<std::string>& subtitle_names);
// The last extension of a file name (from its last dot, when something other than dots comes
// before it), or empty text.
std::string last_extension(const std::string& name);
// Sorts the entries stably by (kind, lower-cased title, episode text).
void sort_entries(std::vector<CinemaCatalogEntry>& entries);
// The missing-episode banner of the sorted entries (empty text when nothing is missing).
std::string missing_episode_banner(const std::vector<CinemaCatalogEntry>& entries);
// The table rows of the entries (or the one empty-collection row), the KPI boxes, the filter
// controls, the table head and the filter script.
std::string table_body(const std::vector<CinemaCatalogEntry>& entries);
std::string kpi_boxes(const std::vector<CinemaCatalogEntry>& entries);
std::string filter_controls();
std::string table_head();
std::string filter_script();
// The whole page of the sorted entries for a collection folder name.
std::string render_page(const std::vector<CinemaCatalogEntry>& entries, const std::string& collection_name);
// The CSV header.
const std::vector<std::string>& csv_header();

}  // namespace cinema_catalog

}  // namespace kestrix
