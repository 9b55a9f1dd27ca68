#pragma once
// What a window gives the steps of a run, and nothing more: the run's one snapshot, the log, the
// queued screens of the interface thread, the cancel, and the calls that hand the window what the
// engines produced (the clusters kept for review, the report to open). The run's records (its
// journal, checkpoint, catalog, report, guards and library hold) are the engine side's
// (run_records.hpp); the phases are the engines' (run_phases.hpp). One RunHost stands for one
// run: the ingest worker, the follow-up and the continuous worker of that run share it, so every
// step reads and writes the same snapshot.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  // The whole snapshot as its ordered map, as the checkpoint keeps it.
  virtual JsonValue snapshot_record() const = 0;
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
  // The end-of-run screens. `unwritten_reports`: "name: reason", joined by "; ", of the reports
  // the run could not write ("" when every one was written).
  virtual void queue_finish_phase1(const std::string& unwritten_reports) = 0;
  virtual void queue_finish_cancelled(const std::string& unwritten_reports) = 0;
  virtual void queue_finish_pipeline(const std::string& unwritten_reports) = 0;
  virtual void queue_finish_error(const std::string& err_txt) = 0;
  virtual void queue_enable_curation(const std::string& which) = 0;
  virtual bool cancel_is_set() = 0;

  // ---- What the engines hand the window to show ----
  // The clusters kept become the clusters waiting for review (none: nothing waits any more).
  virtual void publish_pending_clusters(const std::vector<SimilarityCluster>& clusters) = 0;
  // The collection report the run wrote last, for the window to open ("" for none kept).
  virtual void show_report_path(const std::string& path) = 0;
};

}  // namespace kestrix::orchestration
