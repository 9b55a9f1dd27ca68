/*
 * Carries out the requests of the run's steps on records that a window owns, mostly by passing
 * each one on to the journal, the guards, the skipped-items report or the catalog. The records are
 * held by reference, so the manifest, the stop reason and the counts are shared state that one
 * call changes and a later one reads. A worker makes a manifest current and begins the guards
 * before its passes, then asks for stop reasons and failures, and releases the library last.
 * Report refreshes go back through a small adapter that joins the run's host to these records.
 */
#include "kestrix/orchestration/run_records.hpp"

#include "kestrix/app_state/app_state_files.hpp"
#include "kestrix/app_state/pending_clusters_cache.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/ingest/run_journal/already_processed.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/ingest/run_journal/skipped_report.hpp"
#include "kestrix/ingest/transfer/run_transfer_host.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/orchestration/report_refresh.hpp"
#include "kestrix/platform/ascii_text.hpp"

namespace kestrix::orchestration {

std::string start_run_manifest(run_journal::RunJournal& journal, const std::string& log_dir, bool dry_run,
                               const std::string& dst_root, const std::string& fallback_dst,
                               const std::vector<std::string>& source_dirs) {
  if (dry_run) {
    // The empty path tells the ingest worker that there is no manifest, and it then skips
    // set_phase_manifest.
    journal.close();
    return {};
  }
  std::string dst(trim_ascii(dst_root));
  // Only a blank destination falls back: " /lib " becomes "/lib" and is kept, while "   " becomes
  // "" and gives way to the trimmed fallback. When both are blank the journal is started with "".
  if (dst.empty()) dst = std::string(trim_ascii(fallback_dst));
  return journal.start(log_dir, dst, source_dirs);
}

// ---------------------------------------------------------------- run guards

void EngineRunRecords::begin_run_guards(const std::string& dst_root) { records_.guards.begin_run_guards(dst_root); }

std::string EngineRunRecords::run_stop_reason() { return records_.guards.run_stop_reason_text(); }

std::vector<std::string> EngineRunRecords::refused_library_folders() {
  return records_.guards.refused_library_folders();
}

std::int64_t EngineRunRecords::run_files_not_transferred() { return records_.guards.run_not_transferred_count(); }

// ---------------------------------------------------------------- run journal

std::string EngineRunRecords::current_manifest() { return records_.journal.primary().value_or(""); }

void EngineRunRecords::set_current_manifest(const std::string& path) {
  // The library comes from the run's settings, since the caller gives only the manifest path; that
  // path is passed on untrimmed.
  records_.journal.resume(path, std::string(trim_ascii(host_.settings().dst_root)));
}

std::string EngineRunRecords::start_new_manifest(bool dry_run, const std::string& dst_root) {
  // With an empty list no source folder is named to the journal. The continuous worker takes this
  // way when it has neither a manifest to resume nor a current one.
  return start_new_manifest_reading(dry_run, dst_root, {});
}

std::string EngineRunRecords::start_new_manifest_reading(bool dry_run, const std::string& dst_root,
                                                         const std::vector<std::string>& source_dirs) {
  return start_run_manifest(records_.journal, records_.log_dir, dry_run, dst_root, host_.settings().dst_root,
                            source_dirs);
}

void EngineRunRecords::hold_library(const std::string& dst_root) { records_.journal.keep_library(dst_root); }

// Both workers call this after their catch blocks, so a failed run lets go too. The ingest worker
// skips it once its follow-up callback has returned.
void EngineRunRecords::release_library() { records_.journal.release_library(); }

void EngineRunRecords::set_phase_manifest(const std::string& phase, const std::string& path) {
  records_.journal.set_phase_manifest(phase, path);
}

void EngineRunRecords::init_skipped_report(const std::string& collection_folder, bool dry_run) {
  // Has to come before skipped_count is relied on: the ingest worker takes the count as 0 if it
  // failed before reaching this call.
  records_.skipped_report.init(collection_folder, records_.log_dir, dry_run);
}

std::int64_t EngineRunRecords::skipped_count() { return records_.skipped_report.count(); }

std::vector<std::string> EngineRunRecords::skipped_report_lines(std::int64_t count, const std::string&) {
  return run_journal::skipped_report_end_lines(count, records_.skipped_report);
}

// current_phase is the phase to resume at, not the last one finished: a photos run with batch_p2
// that ends its ingest and goes on saves "phase2" with "phase1" among the completed phases and the
// status "running".
void EngineRunRecords::save_checkpoint(const std::string& current_phase,
                                       const std::vector<std::string>& completed_phases,
                                       const std::string& manifest_file, const std::string& status) {
  // A dry run changes nothing on disk, so there is nothing to resume or undo.
  if (host_.settings().dry_run) return;
  run_journal::save_run_checkpoint(records_.checkpoint_path, host_.snapshot_record(), current_phase, completed_phases,
                                   manifest_file, status, seams_.checkpoint_clock, seams_.checkpoint_secret_wrapper);
}

void EngineRunRecords::clear_checkpoint() { run_journal::clear_checkpoint_file(records_.checkpoint_path); }

// The arguments choose what counts. A fresh run passes no manifest and wants destinations
// verified; a resumed run passes its manifest and accepts destinations unverified; the count of
// files filed before a resume passes an empty in-memory catalog, so that only the manifest's lines
// answer.
AlreadyProcessed EngineRunRecords::collect_already_processed(SQLiteCatalogEngine& catalog_db,
                                                             const std::string& manifest_file,
                                                             bool verify_dst_exists) {
  return run_journal::collect_already_processed_sources(catalog_db, manifest_file, verify_dst_exists);
}

// ---------------------------------------------------------------- catalog and report

std::string EngineRunRecords::catalog_db_path(const std::string& dst_root, const std::string& coll_name,
                                              const std::string& client_name) {
  // Calling an empty std::function throws std::bad_function_call, hence the test.
  if (seams_.before_catalog_folder) seams_.before_catalog_folder();
  // The locator names the file and makes the client folder; its errors pass on.
  return CatalogLocator::get_catalog_db_path(dst_root, coll_name, client_name, true);
}

// The caller owns the catalog and must keep it alive while Phase1Context points to it. A dry run
// passes ":memory:", which leaves no file.
std::unique_ptr<SQLiteCatalogEngine> EngineRunRecords::open_catalog(const std::string& path) {
  return std::make_unique<SQLiteCatalogEngine>(path);
}

// The ingest's finalisation calls this just before summary_metrics, and closes the catalog even
// when one of the two throws.
void EngineRunRecords::flush_catalog(SQLiteCatalogEngine& catalog_db) { catalog_db.flush_pending(); }

CatalogSummaryMetrics EngineRunRecords::summary_metrics(SQLiteCatalogEngine& catalog_db, const std::string& dst_root) {
  return catalog_db.get_summary_metrics(dst_root);
}

std::string EngineRunRecords::generate_report(const std::string& output_dir, const CatalogSummaryMetrics& metrics,
                                              const std::string& coll_name, bool copy_only, bool dry_run,
                                              const std::string& lang, const std::optional<BeforeStats>& before_stats,
                                              const std::string& profile, bool include_subcatalogs,
                                              CollectionReportOutcome* outcome) {
  // The outcome is filled through a pointer because the caller reads it after an exception as
  // well, when there is no returned path.
  return HTMLReportEngine::generate_report(output_dir, metrics, coll_name, copy_only, dry_run, lang, before_stats,
                                           profile, include_subcatalogs, {}, outcome);
}

JsonValue EngineRunRecords::last_run_before_stats() { return records_.last_run_before_stats; }

std::int64_t EngineRunRecords::collection_files_on_disk(const std::string& collection_folder) {
  // The namespace is needed: the bare name would find this member first and call itself without
  // end.
  return orchestration::collection_files_on_disk(collection_folder);
}

namespace {

// The run's records as the report refresh sees them: the report it keeps reaches the window
// through the run's host.
class RunReportRefreshHost final : public ReportRefreshHost {
 public:
  // Keeps plain references, so it must not outlive the refresh it is made for.
  RunReportRefreshHost(RunHost& host, RunRecords& records) : host_(host), records_(records) {}
  void append_log(const std::string& text) override { host_.append_log(text); }
  std::string resolve_existing_catalog_db(const std::string& dst_root, const std::string& coll_name,
                                          const std::string& client_name) override {
    // Another collection's catalog is never taken for this one: a report built from it would be
    // wrong, and an empty one would remove this collection's report files.
    return CatalogLocator::resolve_existing_catalog_db(dst_root, coll_name, client_name, std::nullopt, false);
  }
  JsonValue last_run_before_stats() override { return records_.last_run_before_stats(); }
  void set_last_generated_report_path(const std::string& path) override { host_.show_report_path(path); }

 private:
  RunHost& host_;
  RunRecords& records_;
};

}  // namespace

void EngineRunRecords::refresh_report(const std::string& dst_root) {
  RunReportRefreshHost refresh(host_, *this);
  const std::optional<JsonValue> before = host_.run_key("before_stats");
  CollectionReportOutcome outcome;
  // Absent before-run counts are passed as a JSON null; the refresh can still ask the adapter for
  // the last run's.
  refresh_html_report_safe(refresh, dst_root, host_.settings(), before ? *before : JsonValue(), &outcome);
  // Must run before the caller asks for unwritten_reports. If the ingest noted the report page as
  // unwritten and this refresh wrote it, the name leaves the list and the run's end no longer
  // mentions it.
  note_reports(outcome);
}

// ---------------------------------------------------------------- the clusters kept for review

void EngineRunRecords::save_pending_clusters_cache(const std::vector<SimilarityCluster>& clusters,
                                                   const std::string& dst_root, const std::string& profile) {
  save_pending_clusters(records_.clusters_cache_path, clusters, dst_root, profile, local_isoformat_now());
}

void EngineRunRecords::clear_pending_clusters_cache() {
  // Published first, so that the host has the empty list even if the file cannot be removed.
  host_.publish_pending_clusters({});
  // A failed removal is only a warning on stderr: the phase still completes, and the old cache
  // file may remain on disk.
  if (const auto error = app_state::remove_pending_clusters_file(records_.clusters_cache_path)) {
    write_stderr_line(std::string("[CLUSTERS CACHE REMOVE WARNING] Cannot remove cache: ") + *error);
  }
}

}  // namespace kestrix::orchestration
