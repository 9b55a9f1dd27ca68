#pragma once
// What the engine side keeps of a run, beside what its window gives it (run_host.hpp): the run
// journal's manifests and the library hold, the skipped-items report, the checkpoint of the
// interrupted run, the run guards, the catalog and the collection report, and the cache of the
// clusters kept for review. RunRecords is what the steps ask of them; EngineRunRecords works it
// over the records a window holds and hands over at the run's start, so that none of it goes
// through window code. Where a result must reach the window (the report to open, the clusters
// waiting for review), it is handed over through the run's host.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/catalog/catalog_summary_metrics.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/ingest/run_journal/session_checkpoint.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/orchestration/run_host.hpp"
#include "kestrix/reports/collection_report.hpp"
#include "kestrix/source_counts/before_run_counts.hpp"

namespace kestrix::run_journal {
class RunJournal;
class SkippedItemsReport;
}  // namespace kestrix::run_journal
namespace kestrix::transfer {
class RunGuards;
}  // namespace kestrix::transfer

namespace kestrix::orchestration {

class RunRecords {
 public:
  virtual ~RunRecords() = default;

  // ---- Run guards ----
  // At the start of each worker of the run: the library root is recorded as it is now (its
  // device) and any earlier reason to stop is cleared.
  virtual void begin_run_guards(const std::string& dst_root) = 0;
  // Why the run was stopped (a journal that takes no line, a vanished library); "" while it may go
  // on. A stopped run ends with the error screen, never as completed or cancelled.
  virtual std::string run_stop_reason() = 0;
  // The library folders (plain paths) the run refused to write through, because a link among
  // them leads outside the library; the run then ends with errors.
  virtual std::vector<std::string> refused_library_folders() = 0;
  // Files of this worker that did not reach the library as asked (failed transfers, moves that
  // kept their source), counted since begin_run_guards. A run with any ends with the error.
  virtual std::int64_t run_files_not_transferred() = 0;

  // ---- Run journal ----
  // The current manifest path, "" for none.
  virtual std::string current_manifest() = 0;
  virtual void set_current_manifest(const std::string& path) = 0;
  virtual std::string start_new_manifest(bool dry_run, const std::string& dst_root) = 0;
  // A manifest of a run that reads `source_dirs`: they are recorded beside it as the places a
  // revert may put files back (with the library, which the later passes read).
  virtual std::string start_new_manifest_reading(bool dry_run, const std::string& dst_root,
                                                 const std::vector<std::string>& source_dirs) = 0;
  // The run's hold of its library (library_lock.hpp): a start and a resume of the manifest take
  // it; a worker that goes on journalling into the current manifest takes it here (throwing
  // LibraryInUse when it cannot be had, before any change); the run's last worker lets it go when
  // it ends, whatever its end.
  virtual void hold_library(const std::string& dst_root) = 0;
  virtual void release_library() = 0;
  virtual void set_phase_manifest(const std::string& phase, const std::string& path) = 0;
  virtual void init_skipped_report(const std::string& collection_folder, bool dry_run) = 0;
  virtual std::int64_t skipped_count() = 0;
  // The log-pane lines that end a run which recorded `count` skipped items (count > 0);
  // `collection_report` is the collection's copy of the report.
  virtual std::vector<std::string> skipped_report_lines(std::int64_t count, const std::string& collection_report) = 0;
  // The checkpoint of this run's snapshot (nothing in a dry run).
  virtual void save_checkpoint(const std::string& current_phase, const std::vector<std::string>& completed_phases,
                               const std::string& manifest_file, const std::string& status) = 0;
  virtual void clear_checkpoint() = 0;
  // The committed destination of each source the catalog and the manifest hold (the run
  // journal's reader).
  virtual AlreadyProcessed collect_already_processed(SQLiteCatalogEngine& catalog_db, const std::string& manifest_file,
                                                     bool verify_dst_exists) = 0;

  // ---- Catalog and report ----
  // The collection's catalog path; its folder is created (a failure raises).
  virtual std::string catalog_db_path(const std::string& dst_root, const std::string& coll_name,
                                      const std::string& client_name) = 0;
  virtual std::unique_ptr<SQLiteCatalogEngine> open_catalog(const std::string& path) = 0;
  virtual void flush_catalog(SQLiteCatalogEngine& catalog_db) = 0;
  virtual CatalogSummaryMetrics summary_metrics(SQLiteCatalogEngine& catalog_db, const std::string& dst_root) = 0;
  virtual std::string generate_report(const std::string& output_dir, const CatalogSummaryMetrics& metrics,
                                      const std::string& coll_name, bool copy_only, bool dry_run,
                                      const std::string& lang, const std::optional<BeforeStats>& before_stats,
                                      const std::string& profile, bool include_subcatalogs,
                                      CollectionReportOutcome* outcome) = 0;
  // The before-run counts of the last run (an object, or null).
  virtual JsonValue last_run_before_stats() = 0;
  // The media files that lie in the collection folder (report_refresh.hpp).
  virtual std::int64_t collection_files_on_disk(const std::string& collection_folder) = 0;
  // The collection report brought up to date from the catalog (report_refresh.hpp, with this
  // run's settings and before-run counts); never raises. What it wrote and what it could not
  // write is noted with note_reports.
  virtual void refresh_report(const std::string& dst_root) = 0;

  // ---- The clusters kept for review ----
  // The cache of the clusters waiting for review, for `dst_root` and `profile`.
  virtual void save_pending_clusters_cache(const std::vector<SimilarityCluster>& clusters, const std::string& dst_root,
                                           const std::string& profile) = 0;
  // No cluster waits for review any more: none is published and the cache goes.
  virtual void clear_pending_clusters_cache() = 0;

  // ---- Reports of the run that could not be written (the run's end names them) ----
  // The names written leave the list; those that could not be written enter it with their reason.
  // Called by the run's steps, one after another (the worker that ends the run reads it last).
  void note_reports(const CollectionReportOutcome& outcome) {
    for (const std::string& name : outcome.written) {
      std::erase_if(unwritten_, [&](const CollectionReportOutcome::Unwritten& u) { return u.name == name; });
    }
    for (const CollectionReportOutcome::Unwritten& u : outcome.unwritten) {
      std::erase_if(unwritten_, [&](const CollectionReportOutcome::Unwritten& v) { return v.name == u.name; });
      unwritten_.push_back(u);
    }
  }
  // "name: reason", joined by "; ", of the reports not written; "" when every one was.
  std::string unwritten_reports() const {
    std::string text;
    for (const CollectionReportOutcome::Unwritten& u : unwritten_) {
      text += (text.empty() ? "" : "; ") + u.name + ": " + u.reason;
    }
    return text;
  }

 private:
  std::vector<CollectionReportOutcome::Unwritten> unwritten_;
};

// The run's records that a window holds and hands over at the run's start: the run journal, the
// skipped-items report with the private log folder it is written in, the run guards, the
// interrupted run's checkpoint file, the clusters' cache file and the last before-run counts.
// The folder, the paths and the counts are the window's own, read at each call.
struct HeldRunRecords {
  run_journal::RunJournal& journal;
  run_journal::SkippedItemsReport& skipped_report;
  transfer::RunGuards& guards;
  const std::string& log_dir;
  const std::string& checkpoint_path;
  const std::string& clusters_cache_path;
  const JsonValue& last_run_before_stats;
};

// What a window or a test puts in place of the engine side's own calls (empty: the real ones).
struct RunRecordSeams {
  // The checkpoint's "saved_at" (empty: the local time now).
  std::function<std::string()> checkpoint_clock;
  // The wrapping of the subtitle-service key the checkpoint keeps.
  run_journal::SecretWrapper checkpoint_secret_wrapper = run_journal::default_secret_wrapper();
  // Called before the collection's catalog folder is made; what it raises ends the step as a
  // failure of the folder would.
  std::function<void()> before_catalog_folder;
};

class EngineRunRecords final : public RunRecords {
 public:
  // `host` and the held records outlive this object.
  EngineRunRecords(RunHost& host, HeldRunRecords records, RunRecordSeams seams = {})
      : host_(host), records_(records), seams_(std::move(seams)) {}

  void begin_run_guards(const std::string& dst_root) override;
  std::string run_stop_reason() override;
  std::vector<std::string> refused_library_folders() override;
  std::int64_t run_files_not_transferred() override;

  std::string current_manifest() override;
  // The journal keeps a mirror only with the manifest it was made with: a resumed run's is its own
  // copy in the library's history folder, as a clean run writes it.
  void set_current_manifest(const std::string& path) override;
  std::string start_new_manifest(bool dry_run, const std::string& dst_root) override;
  // A `dst_root` of blanks stands for the run's own library.
  std::string start_new_manifest_reading(bool dry_run, const std::string& dst_root,
                                         const std::vector<std::string>& source_dirs) override;
  void hold_library(const std::string& dst_root) override;
  void release_library() override;
  void set_phase_manifest(const std::string& phase, const std::string& path) override;
  void init_skipped_report(const std::string& collection_folder, bool dry_run) override;
  std::int64_t skipped_count() override;
  std::vector<std::string> skipped_report_lines(std::int64_t count, const std::string& collection_report) override;
  void save_checkpoint(const std::string& current_phase, const std::vector<std::string>& completed_phases,
                       const std::string& manifest_file, const std::string& status) override;
  void clear_checkpoint() override;
  AlreadyProcessed collect_already_processed(SQLiteCatalogEngine& catalog_db, const std::string& manifest_file,
                                             bool verify_dst_exists) override;

  std::string catalog_db_path(const std::string& dst_root, const std::string& coll_name,
                              const std::string& client_name) override;
  std::unique_ptr<SQLiteCatalogEngine> open_catalog(const std::string& path) override;
  void flush_catalog(SQLiteCatalogEngine& catalog_db) override;
  CatalogSummaryMetrics summary_metrics(SQLiteCatalogEngine& catalog_db, const std::string& dst_root) override;
  std::string generate_report(const std::string& output_dir, const CatalogSummaryMetrics& metrics,
                              const std::string& coll_name, bool copy_only, bool dry_run, const std::string& lang,
                              const std::optional<BeforeStats>& before_stats, const std::string& profile,
                              bool include_subcatalogs, CollectionReportOutcome* outcome) override;
  JsonValue last_run_before_stats() override;
  std::int64_t collection_files_on_disk(const std::string& collection_folder) override;
  void refresh_report(const std::string& dst_root) override;

  void save_pending_clusters_cache(const std::vector<SimilarityCluster>& clusters, const std::string& dst_root,
                                   const std::string& profile) override;
  void clear_pending_clusters_cache() override;

 private:
  RunHost& host_;
  HeldRunRecords records_;
  RunRecordSeams seams_;
};

// Makes a new manifest current in `journal` for a run writing into `dst_root` (blanks trimmed;
// `fallback_dst` when that leaves nothing) that reads `source_dirs`, in the private log folder
// `log_dir`; its primary file. A dry run closes the journal's manifest instead and has none ("").
std::string start_run_manifest(run_journal::RunJournal& journal, const std::string& log_dir, bool dry_run,
                               const std::string& dst_root, const std::string& fallback_dst,
                               const std::vector<std::string>& source_dirs);

}  // namespace kestrix::orchestration
