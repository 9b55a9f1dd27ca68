#pragma once
// What the steps of a run need of the window that started it: the run's one snapshot, the log,
// the queued screens of the interface thread, the journal it holds, the catalog, the clusters
// kept for review. The phases themselves are the engines' (run_phases.hpp), never the window's.
// One RunHost stands for one run: the ingest worker, the follow-up and the continuous worker of
// that run share it, so every step reads and writes the same snapshot.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "kestrix/source_counts/before_run_counts.hpp"
#include "kestrix/ingest/scan/source_scan.hpp"
#include "kestrix/catalog/catalog_summary_metrics.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/reports/collection_report.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/curation/similarity_detection/similarity_cluster.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"

namespace kestrix {
class DocumentAnswerStore;
}  // namespace kestrix
namespace kestrix::run_journal {
class RunJournal;
class SkippedItemsReport;
}  // namespace kestrix::run_journal
namespace kestrix::similarity {
class VideoRecordKeeper;
}  // namespace kestrix::similarity

namespace kestrix::orchestration {

// The typed settings of the run's snapshot that the steps read.
struct RunSettings {
  std::vector<std::string> source_dirs;
  std::string dst_root;
  std::string client_name;
  std::string profile = "photos";
  std::string coll_suffix = "media";
  std::string lang = "English";
  int struct_idx = 0;
  bool copy_only = false;
  bool dry_run = false;
  bool include_photos = true;
  bool include_videos = true;
  bool batch_p2 = true;
  bool batch_p3 = true;
  std::string prefix_photo = "photo";
  std::string prefix_video = "video";
  bool cinema_nfo_poster = true;
  bool cinema_online_assist = false;
  std::string opensub_api_key;
  // A resumed run (the snapshot's `_is_resume`).
  bool is_resume = false;
  // What the run's photo ingest works out for the passes that follow it (null when none does):
  // the document detector's answers and the records of the library's videos.
  std::shared_ptr<DocumentAnswerStore> document_answers;
  std::shared_ptr<similarity::VideoRecordKeeper> video_records;
};

// (items isolated by hygiene, cancelled by the user) as a processor answers.
using ProcessorAnswer = std::pair<std::int64_t, bool>;
// The video-probe cache handed from the probe step to the movie processor.
using VideoProbeCache = std::map<std::string, VideoProbeInfo>;
// The committed destination by normalised source path.
using AlreadyProcessed = std::map<std::string, std::string>;
// The committed destination by (folder, lower-case stem) of the normalised source path.
using ResumedParents = std::map<std::pair<std::string, std::string>, std::string>;

class RunHost {
 public:
  virtual ~RunHost() = default;

  // ---- The run's snapshot (one object for the whole run) ----
  virtual RunSettings settings() const = 0;
  // An entry the pipeline added (before_stats, _is_resume, _completed_phases, _resume_manifest).
  virtual std::optional<JsonValue> run_key(std::string_view key) const = 0;
  virtual void set_run_key(const std::string& key, JsonValue value) = 0;

  // ---- Log pane and the interface thread (every call returns at once) ----
  virtual void append_log(const std::string& text) = 0;
  virtual std::string current_lang() = 0;
  virtual void queue_reset_live_diag() = 0;
  // A file the interrupted part of a resumed run filed away from its source, which the resumed
  // scan no longer finds: the tiles count it as its scan did (`file_name`, `file_bytes`) and, when
  // the run set it aside, under `set_aside` (a tile key; "" for a file in the library).
  virtual void count_filed_before_resume(const std::string& file_name, std::int64_t file_bytes,
                                         const std::string& set_aside) = 0;
  virtual void queue_finish_phase1() = 0;
  virtual void queue_finish_cancelled() = 0;
  virtual void queue_finish_pipeline() = 0;
  virtual void queue_finish_error(const std::string& err_txt) = 0;
  virtual void queue_enable_curation(const std::string& which) = 0;
  virtual bool cancel_is_set() = 0;
  // At the start of each worker of the run: the library root is recorded as it is now (its
  // device) and any earlier reason to stop is cleared.
  virtual void begin_run_guards(const std::string& dst_root) { static_cast<void>(dst_root); }
  // Why the run was stopped (a journal that takes no line, a vanished library); "" while it may go
  // on. A stopped run ends with the error screen, never as completed or cancelled.
  virtual std::string run_stop_reason() { return {}; }
  // The library folders (plain paths) the run refused to write through, because a link among
  // them leads outside the library; the run then ends with errors.
  virtual std::vector<std::string> refused_library_folders() { return {}; }
  // Files of this worker that did not reach the library as asked (failed transfers, moves that
  // kept their source), counted since begin_run_guards. A run with any ends with the error.
  virtual std::int64_t run_files_not_transferred() { return 0; }

  // ---- Run journal ----
  // The current manifest path, "" for none.
  virtual std::string current_manifest() = 0;
  virtual void set_current_manifest(const std::string& path) = 0;
  virtual std::string start_new_manifest(bool dry_run, const std::string& dst_root) = 0;
  // The run's hold of its library (library_lock.hpp): a start and a resume of the manifest take
  // it; a worker that goes on journalling into the current manifest takes it here (throwing
  // LibraryInUse when it cannot be had, before any change); the run's last worker lets it go when
  // it ends, whatever its end.
  virtual void hold_library(const std::string& dst_root) { static_cast<void>(dst_root); }
  virtual void release_library() {}
  // A manifest of a run that reads `source_dirs`: they are recorded beside it as the places a
  // revert may put files back (with the library, which the later passes read).
  virtual std::string start_new_manifest_reading(bool dry_run, const std::string& dst_root,
                                                 const std::vector<std::string>& source_dirs) {
    static_cast<void>(source_dirs);
    return start_new_manifest(dry_run, dst_root);
  }
  virtual void set_phase_manifest(const std::string& phase, const std::string& path) = 0;
  virtual void init_skipped_report(const std::string& collection_folder, bool dry_run) = 0;
  virtual std::int64_t skipped_count() = 0;
  // The log-pane lines that end a run which recorded `count` skipped items (count > 0): by
  // default the line that names the collection's report `collection_report`.
  virtual std::vector<std::string> skipped_report_lines(std::int64_t count, const std::string& collection_report) {
    return {"\U0001F4CB Skipped Report CSV saved (" + std::to_string(count) + " item(s)): " + collection_report};
  }
  // The checkpoint of this run's snapshot (nothing in a dry run).
  virtual void save_checkpoint(const std::string& current_phase, const std::vector<std::string>& completed_phases,
                               const std::string& manifest_file, const std::string& status) = 0;
  virtual void clear_checkpoint() = 0;
  // The committed destination of each source the catalog and the manifest hold (the run
  // journal's reader).
  virtual AlreadyProcessed collect_already_processed(SQLiteCatalogEngine& catalog_db, const std::string& manifest_file,
                                                     bool verify_dst_exists);

  // ---- Catalog and report ----
  // The collection's catalog path; its folder is created (a failure raises).
  virtual std::string catalog_db_path(const std::string& dst_root, const std::string& coll_name,
                                      const std::string& client_name) = 0;
  virtual std::unique_ptr<SQLiteCatalogEngine> open_catalog(const std::string& path) {
    return std::make_unique<SQLiteCatalogEngine>(path);
  }
  virtual void flush_catalog(SQLiteCatalogEngine& catalog_db) { catalog_db.flush_pending(); }
  virtual CatalogSummaryMetrics summary_metrics(SQLiteCatalogEngine& catalog_db, const std::string& dst_root) {
    return catalog_db.get_summary_metrics(dst_root);
  }
  virtual std::string generate_report(const std::string& output_dir, const CatalogSummaryMetrics& metrics,
                                      const std::string& coll_name, bool copy_only, bool dry_run,
                                      const std::string& lang, const std::optional<BeforeStats>& before_stats,
                                      const std::string& profile, bool include_subcatalogs,
                                      CollectionReportOutcome* outcome) {
    return HTMLReportEngine::generate_report(output_dir, metrics, coll_name, copy_only, dry_run, lang, before_stats,
                                             profile, include_subcatalogs, {}, outcome);
  }
  // The host's before-run counts of the last run (an object, or null).
  virtual JsonValue last_run_before_stats() = 0;
  virtual void set_last_generated_report_path(const std::string& path) = 0;
  // The media files that lie in the collection folder (report_refresh.hpp).
  virtual std::int64_t collection_files_on_disk(const std::string& collection_folder);
  // The collection report brought up to date from the catalog (report_refresh.hpp, with this
  // run's settings and before-run counts); never raises. What it wrote and what it could not
  // write is noted with note_reports.
  virtual void refresh_report(const std::string& dst_root);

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

  // ---- Phase 1 ----
  // The wait between a finished ingest and its chained follow-up.
  virtual void chain_pause() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

  // ---- Phase 3: the clusters kept for review ----
  // The clusters kept become the clusters waiting for review.
  virtual void publish_pending_clusters(const std::vector<SimilarityCluster>& clusters) = 0;
  virtual void save_pending_clusters_cache(const std::vector<SimilarityCluster>& clusters, const std::string& dst_root,
                                           const std::string& profile) = 0;
  virtual void clear_pending_clusters_cache() = 0;

 private:
  std::vector<CollectionReportOutcome::Unwritten> unwritten_;
};

// The run's records that the engines keep and a window only holds: the run journal, the
// skipped-items report with the private log folder it is written in, and the interrupted run's
// checkpoint file. The window's RunHost derives from HeldRecordsRunHost and hands them over, so
// that the journal's manifests, the skipped-items report and the checkpoint's clearing go
// straight to the engines, never through window code. The folder and the path are the window's
// own strings, read at each call.
struct HeldRunRecords {
  run_journal::RunJournal& journal;
  run_journal::SkippedItemsReport& skipped_report;
  const std::string& log_dir;
  const std::string& checkpoint_path;
};

class HeldRecordsRunHost : public RunHost {
 public:
  explicit HeldRecordsRunHost(HeldRunRecords records) : records_(records) {}

  std::string current_manifest() override;
  // The journal keeps a mirror only with the manifest it was made with: a resumed run's is its own
  // copy in the library's history folder, as a clean run writes it.
  void set_current_manifest(const std::string& path) override;
  void set_phase_manifest(const std::string& phase, const std::string& path) override;
  void init_skipped_report(const std::string& collection_folder, bool dry_run) override;
  std::int64_t skipped_count() override;
  std::vector<std::string> skipped_report_lines(std::int64_t count, const std::string& collection_report) override;
  void clear_checkpoint() override;

 private:
  HeldRunRecords records_;
};

}  // namespace kestrix::orchestration
