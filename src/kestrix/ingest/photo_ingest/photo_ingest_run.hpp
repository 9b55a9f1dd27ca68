#pragma once
// One photo ingest run: the first phase of the photos profile, from the collected source files to
// the dated library. The run owns its parts and runs their stages in this order on the run's
// worker thread:
//   - the opening line;
//   - the library made ready for what earlier runs left (EarlierRuns);
//   - pairing (CompanionPairing): sidecars and Live-Photo clips join their photo by pair key;
//     sidecars without a photo or video go to "Orphan_Sidecars";
//   - incremental skip (EarlierRuns): main files an earlier run committed are dropped with one
//     lookup each, their companions following the committed file under its stem;
//   - the indexing set-up and the parallel single-open indexing (IndexingPass), with the early
//     copies of the walk started while it runs;
//   - the walk over the dated files, oldest first (DatedWalk), each file filed by the per-file
//     steps (FileFiling);
//   - the leftover companions (skipped after a cancel): they join a photo an earlier run
//     committed, or go to "Orphan_Sidecars";
//   - the caches emptied; the result is (files quarantined by hygiene, cancelled).
// Every map and counter is touched by the run's thread alone; the pools' tasks only read files,
// copy them and return records.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/ingest/photo_ingest/companion_pairing.hpp"
#include "kestrix/ingest/photo_ingest/dated_walk.hpp"
#include "kestrix/ingest/photo_ingest/earlier_runs.hpp"
#include "kestrix/ingest/photo_ingest/file_facts.hpp"
#include "kestrix/ingest/photo_ingest/file_filing.hpp"
#include "kestrix/ingest/photo_ingest/indexing_pass.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_host.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_params.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_seams.hpp"

namespace kestrix::photo_ingest {

class PhotoIngestRun {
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
  // Before anything else: the library made ready (EarlierRuns::prepare_library).
  void _prepare_library();
  void _pair_sidecars_and_live_photos();
  void _skip_already_committed();
  void _set_up_indexing();
  void _start_early_staging();
  void _index_in_parallel();
  void _set_up_loop();
  void _walk_dated_files();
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
  DatedWalk walk;
};

}  // namespace kestrix::photo_ingest
