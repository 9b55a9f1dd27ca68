/*
 * Stands in for the three interfaces that a run's workers talk to, so that a test can drive whole
 * phases without media files or a catalog on disk. A test fills plain fields with the answers it
 * wants, passes the same object for each interface, and then reads back the lists and counters.
 * Because one object holds all the state, a flag set by a callback in the middle of a step is seen
 * at the worker's next question. Steps named in the failure set throw, and whether a step is
 * recorded before or after its throw differs from method to method.
 */
#pragma once
// A recording host for the run's steps, with the run's records and phases beside it: what was
// logged, queued, checkpointed and called, in order, with failures to inject at each step.

#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrix/orchestration/run_host.hpp"
#include "kestrix/orchestration/run_phases.hpp"
#include "kestrix/orchestration/run_records.hpp"

namespace kestrix::test {

// save_checkpoint fills this by position, so the order of the fields matters: three of the four
// are strings, and swapping two of them would still compile.
struct CheckpointCall {
  std::string phase;
  std::vector<std::string> completed;
  std::string manifest;
  std::string status;
};

// The tests get this by value from host_for, while the bare catalog pointer is still null and no
// callback is set. A callback that captures the host has to be set on the final object, as a copy
// would keep pointing at the old one.
class FakeRunHost : public orchestration::RunHost,
                    public orchestration::RunRecords,
                    public orchestration::RunPhases {
 public:
  orchestration::RunSettings s;
  JsonValue keys = JsonValue::object();
  std::vector<std::string> log;
  std::vector<std::string> screens;  // "phase1", "cancelled", "pipeline", "error: <text>"
  std::vector<std::string> calls;    // the steps called, in order
  std::vector<std::string> curation;
  std::vector<CheckpointCall> checkpoints;
  // Still 0 at the end means the run left its checkpoint in place, which the tests expect after a
  // cancel or an error.
  int cleared = 0;
  std::string manifest;
  int manifests_started = 0;
  std::map<std::string, std::string> phase_manifests;
  std::string catalog_path_asked;
  std::string opened_catalog;
  std::int64_t skipped = 0;
  bool cancel = false;
  std::vector<std::string> scanned{"/src/a.jpg", "/src/b.jpg"};
  // Photos, movies and music share this one answer. It is read after after_processor has run, so
  // that callback can still change it for the step in progress.
  orchestration::ProcessorAnswer answer{0, false};
  std::function<void()> after_processor;  // runs once the processor answered
  std::string report_path = "/dst/Kestrix media/Collection_General_Report.html";
  // Tells a run that never showed a report path apart from one that showed an empty path.
  std::string last_report_path = "<unset>";
  JsonValue last_before = JsonValue::object();
  std::optional<BeforeStats> report_before;
  bool report_included_subcatalogs = false;
  int refreshes = 0;
  // Phases 2 and 3.
  int docs = 0;
  bool phase2_cancel = false;
  // Only counts stand for the clusters; no cluster objects are made to match them. With 5 detected
  // and 3 left after isolation, 3 are recorded as published.
  std::size_t detected = 0;
  std::size_t left_after_isolation = 0;
  std::function<void()> during_detection;
  std::size_t published = 0;
  int cache_saves = 0;
  std::string cache_profile;
  int cache_clears = 0;
  // Injected failures: the name of the step that throws ("manifest", "skipped", "catalog_path",
  // "open_catalog", "checkpoint", "scan", "processor", "flush", "summary", "report_os", "report",
  // "documents", "detect", "cancel_checkpoint"); "audit_trail" reports the audit CSV unwritten,
  // "refresh" the refreshed page; "page_blocked" a page that could not be written while the other
  // reports were still tried.
  std::set<std::string> fail;

  // The thrown text is what tests look for later: "documents" ends as the screen "error: injected
  // documents failure". The set is not used up, so a listed step fails at every call, and a name
  // that no method checks has no effect.
  void maybe_fail(const std::string& step) {
    if (fail.count(step) != 0) throw std::runtime_error("injected " + step + " failure");
  }

  orchestration::RunSettings settings() const override { return s; }
  JsonValue snapshot_record() const override { return JsonValue::object(); }
  // A key that was never set gives nullopt, which is different from a key whose stored value is
  // empty or null.
  std::optional<JsonValue> run_key(std::string_view key) const override {
    auto it = keys.find(std::string(key));
    if (it == keys.end()) return std::nullopt;
    return *it;
  }
  void set_run_key(const std::string& key, JsonValue value) override { keys[key] = std::move(value); }

  void append_log(const std::string& text) override { log.push_back(text); }
  std::string current_lang() override { return "English"; }
  void queue_reset_live_diag() override { calls.push_back("reset_live_diag"); }
  // What a resumed run counted of the files its interrupted part filed: "name size tile".
  std::vector<std::string> filed_before_resume;
  void count_filed_before_resume(const std::string& file_name, std::int64_t file_bytes,
                                 const std::string& set_aside) override {
    filed_before_resume.push_back(file_name + " " + std::to_string(file_bytes) + " " + set_aside);
  }
  // A run whose reports were not all written ends naming them: "phase1 unwritten: <names>".
  void queue_finish_phase1(const std::string& unwritten) override {
    screens.push_back(with_unwritten("phase1", unwritten));
  }
  void queue_finish_cancelled(const std::string& unwritten) override {
    screens.push_back(with_unwritten("cancelled", unwritten));
  }
  void queue_finish_pipeline(const std::string& unwritten) override {
    screens.push_back(with_unwritten("pipeline", unwritten));
  }
  // An empty text leaves the bare screen name, so a plain success compares equal to "pipeline".
  // With "x.html: no space" the result is "pipeline unwritten: x.html: no space".
  static std::string with_unwritten(const std::string& screen, const std::string& unwritten) {
    return unwritten.empty() ? screen : screen + " unwritten: " + unwritten;
  }
  void queue_finish_error(const std::string& err_txt) override { screens.push_back("error: " + err_txt); }
  void queue_enable_curation(const std::string& which) override { curation.push_back(which); }
  bool cancel_is_set() override { return cancel; }
  void begin_run_guards(const std::string& dst_root) override { calls.push_back("guards(" + dst_root + ")"); }
  std::string run_stop_reason() override { return stop_reason; }
  std::string stop_reason;  // set by a test: the run was stopped for safety
  std::vector<std::string> refused_library_folders() override { return refused_folders; }
  std::vector<std::string> refused_folders;  // set by a test: library folders that lead out through a link
  std::int64_t run_files_not_transferred() override { return not_transferred; }
  std::int64_t not_transferred = 0;  // set by a test: files that did not reach the library

  std::string current_manifest() override { return manifest; }
  void set_current_manifest(const std::string& path) override { manifest = path; }
  // Keeps the source folders and then goes through start_new_manifest, so both ways of starting
  // share one counter and one injected failure. The folders are stored first and can be read even
  // when the start throws.
  std::string start_new_manifest_reading(bool dry_run, const std::string& dst_root,
                                         const std::vector<std::string>& source_dirs) override {
    manifest_sources = source_dirs;
    return start_new_manifest(dry_run, dst_root);
  }
  std::vector<std::string> manifest_sources;  // the folders the ingest's manifest was started for
  // A failed start throws before anything changes: the counter and the current manifest stay as
  // they were. A dry run that gets here is counted too, but ends with an empty path.
  std::string start_new_manifest(bool dry_run, const std::string&) override {
    maybe_fail("manifest");
    ++manifests_started;
    manifest = dry_run ? "" : "/logs/manifest_new.jsonl";
    return manifest;
  }
  void hold_library(const std::string&) override {}
  void release_library() override {}
  void set_phase_manifest(const std::string& phase, const std::string& path) override { phase_manifests[phase] = path; }
  // Throws before it records, so a failed call leaves no "init_skipped" in the list.
  void init_skipped_report(const std::string&, bool) override {
    maybe_fail("skipped");
    calls.push_back("init_skipped");
  }
  // Asked after the worker closed its catalog: records whether it is closed by then.
  std::int64_t skipped_count() override {
    if (catalog != nullptr) catalog_closed = !static_cast<bool>(catalog->locked_connection());
    return skipped;
  }
  bool catalog_closed = false;
  // The line that names the collection's report.
  std::vector<std::string> skipped_report_lines(std::int64_t count, const std::string& collection_report) override {
    return {"\U0001F4CB Skipped Report CSV saved (" + std::to_string(count) + " item(s)): " + collection_report};
  }
  // Both failure checks come before the dry-run return, so a failure can be injected in a
  // simulation as well. "cancel_checkpoint" hits only the cancelled status and lets the running
  // checkpoints of the same run through; "checkpoint" hits every status.
  void save_checkpoint(const std::string& phase, const std::vector<std::string>& completed, const std::string& m,
                       const std::string& status) override {
    if (status == "cancelled") maybe_fail("cancel_checkpoint");
    maybe_fail("checkpoint");
    if (s.dry_run) return;  // as the real checkpoint: nothing in a simulation
    checkpoints.push_back({phase, completed, m, status});
  }
  void clear_checkpoint() override { ++cleared; }
  orchestration::AlreadyProcessed collect_already_processed(SQLiteCatalogEngine&, const std::string& m,
                                                            bool verify) override {
    // Records the arguments as well, so a test can check both in one string, such as
    // "already(/logs/m.jsonl,any)".
    calls.push_back("already(" + m + "," + (verify ? "verify" : "any") + ")");
    return already;
  }
  orchestration::AlreadyProcessed already;

  // The request is kept as "dst|coll" for the test to compare, while the returned path keeps the
  // catalog off the disk.
  std::string catalog_db_path(const std::string& dst, const std::string& coll, const std::string&) override {
    maybe_fail("catalog_path");
    catalog_path_asked = dst + "|" + coll;
    return ":memory:";
  }
  // The path is recorded but not used: each call opens a private in-memory SQLite database that
  // starts empty. The caller owns the engine, and catalog only remembers the latest one.
  std::unique_ptr<SQLiteCatalogEngine> open_catalog(const std::string& path) override {
    maybe_fail("open_catalog");
    opened_catalog = path;
    auto db = std::make_unique<SQLiteCatalogEngine>(":memory:");
    catalog = db.get();
    return db;
  }
  SQLiteCatalogEngine* catalog = nullptr;
  // A failure is raised before the flush, so the pending rows are still unwritten when the worker
  // handles the error.
  void flush_catalog(SQLiteCatalogEngine& db) override {
    maybe_fail("flush");
    db.flush_pending();
  }
  // The metrics are computed from the real engine, and then total_files is replaced by
  // library_files, which is 1 unless a test changes it. Reset library_files to nullopt to see the
  // catalog's own count.
  CatalogSummaryMetrics summary_metrics(SQLiteCatalogEngine& db, const std::string& dst) override {
    maybe_fail("summary");
    calls.push_back("summary(" + dst + ")");
    CatalogSummaryMetrics m = db.get_summary_metrics("");
    if (library_files) m.total_files = *library_files;
    return m;
  }
  // The files the catalog holds in the library, in place of the in-memory catalog's count.
  std::optional<std::int64_t> library_files = 1;
  // The media files that lie in the collection folder, whatever the catalog holds.
  std::int64_t collection_files_on_disk(const std::string&) override { return files_on_disk; }
  std::int64_t files_on_disk = 0;
  // The failures are tried in a fixed order. "report_os" and "report" throw with the outcome
  // untouched, the first as a system_error and the second as a runtime_error; "page_blocked" fills
  // the outcome and then throws. "audit_trail" does not throw: the page counts as written, the
  // path is returned, and only the CSV is listed as unwritten. report_before and
  // report_included_subcatalogs are set only when the page succeeds.
  std::string generate_report(const std::string&, const CatalogSummaryMetrics&, const std::string&, bool, bool,
                              const std::string&, const std::optional<BeforeStats>& before, const std::string&,
                              bool include_subcatalogs, CollectionReportOutcome* outcome) override {
    if (fail.count("report_os") != 0) throw std::system_error(std::make_error_code(std::errc::permission_denied));
    maybe_fail("report");
    if (fail.count("page_blocked") != 0) {
      // As the real report: the page could not be written, the others were still tried (the
      // audit trail failed too, the cinema catalog was written), then the page's failure raises.
      if (outcome != nullptr) {
        outcome->unwritten.push_back({"Collection_General_Report.html", "No space left on device"});
        outcome->unwritten.push_back({"Kestrix_Audit_Trail.csv", "injected failure"});
        outcome->written.emplace_back("Kestrix_Cinema_Catalog.html");
      }
      throw std::system_error(std::make_error_code(std::errc::no_space_on_device));
    }
    report_before = before;
    report_included_subcatalogs = include_subcatalogs;
    if (outcome != nullptr) {
      outcome->written.emplace_back("Collection_General_Report.html");
      if (fail.count("audit_trail") != 0) outcome->unwritten.push_back({"Kestrix_Audit_Trail.csv", "injected failure"});
    }
    return report_path;
  }
  JsonValue last_run_before_stats() override { return last_before; }
  void show_report_path(const std::string& p) override { last_report_path = p; }
  // Unlike generate_report, a failed refresh does not throw; it hands note_reports an outcome with
  // the page unwritten. A refresh that works reports the page as written, which lets the end of
  // the run forget an earlier failure of the same page. The call is counted in both cases.
  void refresh_report(const std::string&) override {
    ++refreshes;
    CollectionReportOutcome outcome;
    if (fail.count("refresh") != 0) {
      outcome.unwritten.push_back({"Collection_General_Report.html", "injected refresh failure"});
    } else {
      outcome.written.emplace_back("Collection_General_Report.html");
    }
    note_reports(outcome);
  }

  orchestration::VideoProbeCache probe_media(const std::vector<std::string>&, const std::vector<std::string>&,
                                             const std::string&, SQLiteCatalogEngine&) override {
    return {};
  }
  // The file list is the same whatever sources are asked for. The extensions are kept so that a
  // test can check which kinds of media the worker scanned for.
  SourceScanResult scan_sources(const std::vector<std::string>&, const std::string&, const ExtSet& exts, bool,
                                const std::string&) override {
    maybe_fail("scan");
    scan_exts = exts;
    calls.push_back("scan");
    return {scanned, {}};
  }
  ExtSet scan_exts;
  // The step is recorded before it can throw, so a failing processor still shows up in calls. The
  // callback runs only after that check, hence not at all when the failure is injected.
  orchestration::ProcessorAnswer processor(const std::string& which) {
    calls.push_back(which);
    maybe_fail("processor");
    if (after_processor) after_processor();
    return answer;
  }
  orchestration::ProcessorAnswer process_photos(SQLiteCatalogEngine&, const std::vector<std::string>&,
                                                const std::string&, const std::string&, const std::string&,
                                                const std::string&, bool, bool, const std::string&, int,
                                                const orchestration::AlreadyProcessed&,
                                                const orchestration::ResumedParents& parents) override {
    // Stored before the shared step runs, so a test can read it even when the processor throws.
    parents_seen = parents;
    return processor("photos");
  }
  orchestration::ResumedParents parents_seen;
  orchestration::ProcessorAnswer process_movies(SQLiteCatalogEngine&, const std::vector<std::string>&,
                                                const orchestration::VideoProbeCache&, const std::string&,
                                                const std::string&, const std::string&, bool, bool,
                                                const std::string&, int,
                                                const orchestration::AlreadyProcessed&) override {
    return processor("movies");
  }
  orchestration::ProcessorAnswer process_music(SQLiteCatalogEngine&, const std::vector<std::string>&,
                                               std::vector<DeferredExecutableFolder>&, const std::string&,
                                               const std::string&, const std::string&, bool, bool,
                                               const std::string&, int,
                                               const orchestration::AlreadyProcessed&) override {
    return processor("music");
  }
  void chain_pause() override { calls.push_back("pause"); }

  int run_documents(const std::string&, const std::string&) override {
    calls.push_back("documents");
    maybe_fail("documents");
    return docs;
  }
  bool phase2_cancelled() override { return phase2_cancel; }
  // The callback runs after the call is recorded and before the count is returned. A cancel set
  // there therefore reaches a worker that already holds a non-zero count, which is the case where
  // isolation must not start.
  std::size_t detect_clusters(const std::string&) override {
    calls.push_back("detect");
    maybe_fail("detect");
    if (during_detection) during_detection();
    return detected;
  }
  // The result does not depend on detected, so a test has to choose two counts that fit together.
  std::size_t isolate_recompressed_clones(const std::string&) override {
    calls.push_back("isolate");
    return left_after_isolation;
  }
  void drop_clusters() override { calls.push_back("drop"); }
  // Returns a reference to a member that stays empty unless a test fills it, so its size says
  // nothing about detected or left_after_isolation.
  const std::vector<SimilarityCluster>& clusters() const override { return no_clusters; }
  std::vector<SimilarityCluster> no_clusters;
  void publish_pending_clusters(const std::vector<SimilarityCluster>&) override {
    calls.push_back("publish");
    // Taken from the configured count, as the list passed in is the empty one from clusters().
    published = left_after_isolation;
  }
  void save_pending_clusters_cache(const std::vector<SimilarityCluster>&, const std::string&,
                                   const std::string& profile) override {
    ++cache_saves;
    cache_profile = profile;
  }
  void clear_pending_clusters_cache() override { ++cache_clears; }

  // Compares the whole line, symbols and punctuation included; logged_prefix suits lines whose end
  // varies.
  bool logged(const std::string& line) const {
    for (const auto& l : log) {
      if (l == line) return true;
    }
    return false;
  }
  // rfind with position 0 can match only at the start of the line, so text further in does not
  // count. An empty prefix matches as soon as anything was logged.
  bool logged_prefix(const std::string& prefix) const {
    for (const auto& l : log) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // Needs the exact recorded text: a step recorded with its argument is found as "guards(/dst)",
  // not as "guards".
  bool called(const std::string& step) const {
    for (const auto& c : calls) {
      if (c == step) return true;
    }
    return false;
  }
};

}  // namespace kestrix::test
