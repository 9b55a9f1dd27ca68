#pragma once
// The collection report brought up to date from the collection's catalog after the library
// changed (end or cancel of the continuous pipeline, review decisions, restores, reverts). A
// catalog that no longer holds a preserved file takes the report files with it. Failures never
// reach the caller: each is one line in the log pane.

#include <optional>
#include <string>

#include "kestrix/orchestration/run_host.hpp"

namespace kestrix::orchestration {

// The report files removed when the catalog holds no preserved file, in this order.
inline constexpr const char* REPORT_FILES[] = {
    "Collection_General_Report.html", "Kestrix_Audit_Trail.csv",  "Kestrix_Cinema_Catalog.html",
    "Kestrix_Cinema_Catalog.csv",     "Kestrix_Audio_Catalog.html", "Kestrix_Audio_Catalog.csv",
};

// The log line of a run or refresh that keeps no report: the collection's catalog holds no file in
// the library.
inline constexpr const char* NO_REPORT_KEPT_LINE =
    "\u2139\uFE0F No HTML report kept: no file of this collection is in the library.";

// The media files (photos, videos, audio) that lie in the collection folder, below its dot
// folders and links excepted: what the library holds whatever its catalog says.
std::int64_t collection_files_on_disk(const std::string& collection_folder);

// The log line of a run or refresh that keeps no report because the catalog holds no library
// file: NO_REPORT_KEPT_LINE when the collection folder holds none either; otherwise the line, in
// `lang`, that says the catalog holds none of the `files_on_disk` files that are there.
std::string no_report_kept_line(std::int64_t files_on_disk, const std::string& lang);

class ReportRefreshHost {
 public:
  virtual ~ReportRefreshHost() = default;
  virtual void append_log(const std::string& text) = 0;
  // The collection's existing catalog (the path may name no file).
  virtual std::string resolve_existing_catalog_db(const std::string& dst_root, const std::string& coll_name,
                                                  const std::string& client_name) = 0;
  // The host's before-run counts of the last run (an object, or null).
  virtual JsonValue last_run_before_stats() = 0;
  virtual void set_last_generated_report_path(const std::string& path) = 0;
  virtual std::string generate_report(const std::string& output_dir, const CatalogSummaryMetrics& metrics,
                                      const std::string& coll_name, bool copy_only, const std::string& lang,
                                      const std::optional<BeforeStats>& before_stats, const std::string& profile,
                                      CollectionReportOutcome* outcome) {
    return HTMLReportEngine::generate_report(output_dir, metrics, coll_name, copy_only, false, lang, before_stats,
                                             profile, false, {}, outcome);
  }
};

// `settings`: the snapshot's dry_run, coll_suffix, client_name, copy_only, lang and profile;
// `snapshot_before_stats`: its before_stats entry (null when absent). `outcome`, when given,
// receives what was written and what could not be, the page's own failure included.
void refresh_html_report_safe(ReportRefreshHost& host, const std::string& dst_root, const RunSettings& settings,
                              const JsonValue& snapshot_before_stats, CollectionReportOutcome* outcome = nullptr);

}  // namespace kestrix::orchestration
