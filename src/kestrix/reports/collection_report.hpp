#pragma once
// The collection report: one self-contained offline page, "Collection_General_Report.html", in
// the collection folder, certifying a run: library size and volume, isolated items, a
// before-and-after comparison with the source folders, the library by year, top places, trips
// and camera events, the transfer mode. After the page the same call asks the collection's
// catalog for the audit-trail CSV beside it and, when asked, runs the cinema and audio gates.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/source_counts/before_run_counts.hpp"
#include "kestrix/catalog/catalog_summary_metrics.hpp"

namespace kestrix {

// The two catalog gates the report runs (collection folder, dry-run flag, language). An empty
// member runs the real gate: CinemaCatalogEngine::generate_catalog_if_cinema and
// AudioCatalogEngine::generate_catalog_if_audio.
struct CollectionReportGates {
  std::function<std::optional<std::string>(const std::string&, bool, const std::string&)> cinema;
  std::function<std::optional<std::string>(const std::string&, bool, const std::string&)> audio;
};

// What one report call wrote: the file names written, and those that could not be written with
// the reason. A report not asked for, or with nothing to write (no catalog found, a gate that
// found no such media), is in neither list.
struct CollectionReportOutcome {
  struct Unwritten {
    std::string name;
    std::string reason;
  };
  std::vector<std::string> written;
  std::vector<Unwritten> unwritten;
};

class HTMLReportEngine {
 public:
  HTMLReportEngine() = delete;

  // Writes the report and returns its path (`output_dir` joined with
  // "Collection_General_Report.html", in the form `output_dir` was given). A dry run writes
  // nothing and returns the path at once. Each file is tried whatever became of the others: a
  // failure while the page is built or written is noted, the audit CSV and the catalog gates are
  // still run, and then the page's failure passes to the caller; trouble with the audit CSV or a
  // catalog gate is one tagged line on standard error, and the path is returned whenever the page
  // was written. `outcome`, when given, receives what was written and what could not be, the
  // page included.
  static std::string generate_report(const std::string& output_dir, const CatalogSummaryMetrics& metrics,
                                     const std::string& collection_name, bool copy_only = true, bool dry_run = false,
                                     const std::string& lang = "English",
                                     const std::optional<BeforeStats>& before_stats = std::nullopt,
                                     const std::string& profile = "", bool include_subcatalogs = true,
                                     const CollectionReportGates& gates = {},
                                     CollectionReportOutcome* outcome = nullptr);

  // The page text itself (no file touched).
  static std::string render_report_page(const CatalogSummaryMetrics& metrics, const std::string& collection_name,
                                        bool copy_only, const std::string& lang,
                                        const std::optional<BeforeStats>& before_stats);
};

namespace collection_report {

// The file names of the report and of what it writes beside it.
inline constexpr const char* REPORT_PAGE_NAME = "Collection_General_Report.html";
inline constexpr const char* AUDIT_TRAIL_NAME = "Kestrix_Audit_Trail.csv";
inline constexpr const char* CINEMA_CATALOG_NAME = "Kestrix_Cinema_Catalog.html";
inline constexpr const char* AUDIO_CATALOG_NAME = "Kestrix_Audio_Catalog.html";

// The pieces of the page, as plain functions. `items_unit` is already escaped.
std::string before_after_rows(const CatalogSummaryMetrics& metrics, const std::optional<BeforeStats>& before_stats,
                              const std::string& lang);
std::string year_chart(const CatalogSummaryMetrics& metrics, const std::string& lang);
std::string location_rows(const CatalogSummaryMetrics& metrics, const std::string& lang);
std::string trip_and_event_rows(const CatalogSummaryMetrics& metrics, const std::string& lang);
// Width in percent of a year's bar.
int bar_width(std::int64_t count, std::int64_t max_count);
// The folders added to the catalog search for the collection folder `output_dir`: its parent
// when the folder's own name, lower-cased, begins with "kestrix " and it is not a root.
std::vector<std::string> extra_scan_dirs(const std::string& output_dir);
// The closing line of the footer in `lang`, escaped for the page.
std::string closing_line(const std::string& lang);

}  // namespace collection_report

}  // namespace kestrix
