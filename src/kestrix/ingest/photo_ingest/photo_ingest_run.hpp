#pragma once
// One photo ingest run: the first phase of the photos profile, from the collected source files to
// the dated library. The stages run in this order on the run's worker thread, sharing the run
// state below:
//   1. the opening line;
//   2. pairing: sidecars (".xmp", ".aae") and Live-Photo clips (".mov" up to 45 MiB beside a
//      photo) join their photo by pair key; sidecars without a photo or video go to
//      "Orphan_Sidecars";
//   3. incremental skip: main files an earlier run committed are dropped with one lookup each,
//      their companions following the committed file under its stem;
//   4. indexing set-up: disk tier, copy chunk size, worker count, GPS need, balanced queue;
//   5. parallel single-open indexing: every file dated once on a pool (photos inspected once,
//      videos probed once), results consumed in completion order, then sorted by date;
//   6. loop set-up and 7. the per-file loop over the dated files, oldest first: the
//      commercial-cinema skip, then inside one guarded block the identity (size, pre-hash, hash),
//      exact duplicates to the duplicates folder, the hygiene and messenger routing, and the dated
//      placement and commit; companions follow their file wherever it goes, and a file that stays
//      in its source keeps its companions beside it;
//   8. the leftover companions (skipped after a cancel): they join a photo an earlier run
//      committed, or go to "Orphan_Sidecars";
//   9. the caches emptied; the result is (files quarantined by hygiene, cancelled).
// Every map and counter is touched by the run's thread alone; the pool's tasks only read files and
// return records.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/ingest/photo_ingest/companion_pairing.hpp"
#include "kestrix/ingest/photo_ingest/earlier_runs.hpp"
#include "kestrix/ingest/photo_ingest/file_facts.hpp"
#include "kestrix/ingest/photo_ingest/file_filing.hpp"
#include "kestrix/ingest/photo_ingest/indexing_pass.hpp"
#include "kestrix/ingest/photo_ingest/indexing_setup.hpp"
#include "kestrix/ingest/photo_ingest/pair_key.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_host.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_params.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_seams.hpp"
#include "kestrix/ingest/photo_ingest/pooled_walk_run.hpp"
#include "kestrix/ingest/run_journal/already_processed.hpp"
#include "kestrix/ingest/transfer/capture_date.hpp"
#include "kestrix/ingest/transfer/transfer_host.hpp"
#include "kestrix/progress/live_eta.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/hygiene_verdict.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"
#include "kestrix/platform/clock.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/photo_inspector.hpp"

namespace kestrix::photo_ingest {

class EarlyStager;
// Stops and removes the early copies (photo_ingest_pipeline.cpp).
struct EarlyStagerDeleter {
  void operator()(EarlyStager* stager) const;
};

// The pooled walk sees the run through PooledWalkRun alone.
class PhotoIngestRun : private PooledWalkRun {
 private:
  // What the run was started with (the parts below keep references to them).
  PhotoIngestHost& host_;
  PhotoIngestParams params_;
  PhotoIngestSeams seams_;

 public:
  PhotoIngestRun(PhotoIngestHost& host, PhotoIngestParams params, PhotoIngestSeams seams = {});
  PhotoIngestRun(const PhotoIngestRun&) = delete;
  PhotoIngestRun& operator=(const PhotoIngestRun&) = delete;

  // Runs every stage once; errors outside the per-file loop's guarded block propagate.
  PhotoIngestResult run();

  // ---- Stages, in their order (public for tests) ----
  void _write_opening_line();
  void _pair_sidecars_and_live_photos();
  void _skip_already_committed();
  void _set_up_indexing();
  // When the walk will stage its copies on a pool: verified copies of the photos it will file
  // are started while the indexing still runs, each into a staging file in the folder its date
  // and place give it; the walk commits them under the names it chooses in dated order, and
  // discards those it files otherwise (photo_ingest_pipeline.cpp).
  void _start_early_staging();
  void _stage_early(const std::string& path, const MediaDateTime& date, const PhotoInspection& inspection);
  void _index_in_parallel();
  void _set_up_loop();
  void _walk_dated_files();
  // The same walk with the reading, dating and verified copies on a pool and the commits in
  // order, in groups (photo_ingest_pipeline.cpp); used when the host can stage its transfers.
  void _walk_dated_files_in_parallel(transfer::TransferHost& th, int workers);
  // Before anything else: the library made ready (EarlierRuns::prepare_library).
  void _prepare_library();
  void _place_leftover_companions();
  void _release_caches();

  // ---- The files as they pass from the indexing to the walk ----
  // The dated files, oldest first once indexed, and the indexing's records of them (the walk
  // takes each photo's record once).
  std::map<std::string, VideoProbeInfo> photos_vinfo_cache;
  std::map<std::string, PhotoInspection> photos_meta_cache;
  std::vector<std::pair<MediaDateTime, std::string>> dated_files;

  // ---- The run's parts ----
  EarlierRuns earlier_runs;
  CompanionPairing pairing;
  IndexingPass indexing;
  FileFiling filing;

  // ---- Run state ----
  // Loop.
  std::int64_t total = 0;
  std::int64_t processed = 0;
  double start_time = 0.0;
  bool cancelled_by_user = false;

  const PhotoIngestParams& params() const override { return params_; }

 private:
  // ---- What the pooled walk asks of the run (pooled_walk_run.hpp) ----
  const std::vector<std::pair<MediaDateTime, std::string>>& files_to_walk() const override { return dated_files; }
  const VideoProbeInfo* video_probe(const std::string& path) const override;
  std::optional<PhotoInspection> take_inspection(const std::string& path) override;
  const PhotoIngestSeams& seams() const override { return seams_; }
  EarlyStager* early_stager() override { return early_stager_.get(); }
  bool cancelled() override;
  void count_file() override { count_and_refresh(); }
  void count_file_without_refresh() override { ++processed; }
  void log(const std::string& line) override;
  bool is_commercial(const std::string& path, const VideoProbeInfo* probe) const override {
    return filing.is_commercial(path, probe);
  }
  bool skip_commercial_cinema(const FileFacts& f) override {
    return filing.skip_commercial_cinema(f.fpath, f.ext, f.vid_probe);
  }
  std::optional<SetAside> plan_set_aside(FileFacts& f) override { return filing.plan_set_aside(f); }
  SetAside duplicate_set_aside(const FileFacts& f) const override { return filing.duplicate_set_aside(f); }
  bool has_catalogued_copy(const FileFacts& f) override { return filing.catalogued_copy(f).first; }
  bool replaces_unknown_copy(const FileFacts& f, const std::string& stored_copy) override {
    return filing.place_replacing_unknown_copy(f, stored_copy).has_value();
  }
  std::string placement_dir(const FileFacts& f, std::string& place) override { return filing.placement_dir(f, place); }
  std::string plan_placement(const FileFacts& f, std::string& place) override { return filing.plan_placement(f, place); }
  void place_and_commit(FileFacts& f) override { filing.place_and_commit(f); }
  void finish_set_aside(const FileFacts& f, const SetAside& aside, const std::string& actual_dst) override {
    filing.finish_set_aside(f, aside, actual_dst);
  }
  void finish_placement(const FileFacts& f, const std::string& place, const std::string& actual_dst) override {
    filing.finish_placement(f, place, actual_dst);
  }
  void file_one_by_one(FileFacts& f) override { filing.process_identified(f); }
  void report_file_error(const FileFacts& f, const std::exception* e) override { filing.report_file_error(f, e); }
  void keep_companions_at_source(const PairKey& key) override { pairing.keep_at_source(key); }

  void count_and_refresh();

  std::unique_ptr<EarlyStager, EarlyStagerDeleter> early_stager_;
};

}  // namespace kestrix::photo_ingest
