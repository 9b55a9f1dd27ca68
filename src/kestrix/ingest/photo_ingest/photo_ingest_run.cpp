// One photo ingest run (photo_ingest_run.hpp): the driver that owns the run's parts and runs
// their stages in order.

#include "kestrix/ingest/photo_ingest/photo_ingest_run.hpp"

#include <memory>
#include <utility>

#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_answer_store.hpp"

namespace kestrix::photo_ingest {

PhotoIngestRun::PhotoIngestRun(PhotoIngestHost& host, PhotoIngestParams params, PhotoIngestSeams seams)
    : host_(host), params_(std::move(params)), seams_(std::move(seams)), earlier_runs(host_, params_, seams_),
      pairing(host_, params_, seams_, earlier_runs),
      indexing(host_, params_, seams_, pairing, dated_files, photos_vinfo_cache, photos_meta_cache),
      filing(host_, params_, seams_, pairing, photos_meta_cache),
      walk(host_, params_, seams_, indexing, filing, pairing, dated_files, photos_vinfo_cache, photos_meta_cache) {
  if (!seams_.calls) {
    const DocumentAnswerStore* store = params_.document_answers;
    seams_.calls = std::make_shared<const IndexingCalls>(
        IndexingCalls::real(store != nullptr, store != nullptr && store->keeps_similarity_records()));
  }
}

PhotoIngestResult run_photo_ingest(PhotoIngestHost& host, PhotoIngestParams params,
                                   const std::shared_ptr<const PhotoIngestSeams>& seams) {
  // No other run files into the library while this one does (in the application its journal
  // holds the lock already, and this shares it); a refusal changes no file.
  const LibraryLock library = params.dry_run ? LibraryLock() : run_journal::hold_library_for_run(params.dst_root);
  PhotoIngestRun run(host, std::move(params), seams ? *seams : PhotoIngestSeams{});
  return run.run();
}

PhotoIngestResult PhotoIngestRun::run() {
  _write_opening_line();
  _prepare_library();
  _pair_sidecars_and_live_photos();
  if (!params_.already_processed_srcs.empty() && !pairing.main_files.empty()) _skip_already_committed();
  _set_up_indexing();
  _start_early_staging();
  _index_in_parallel();
  _set_up_loop();
  _walk_dated_files();
  if (!walk.cancelled_by_user) _place_leftover_companions();
  _release_caches();
  return {filing.hygiene_isolated, walk.cancelled_by_user};
}

void PhotoIngestRun::_write_opening_line() {
  filing.hygiene_isolated = 0;
  host_.append_log("Phase 1 [PHOTOS]: Integrated Fast Hygiene + chronological sorting + Sidecar/Live Photo pairing...");
}

void PhotoIngestRun::_prepare_library() { earlier_runs.prepare_library(); }

void PhotoIngestRun::_pair_sidecars_and_live_photos() { pairing.pair(); }

void PhotoIngestRun::_skip_already_committed() { earlier_runs.skip_already_committed(pairing); }

void PhotoIngestRun::_set_up_indexing() { indexing.set_up(); }

void PhotoIngestRun::_start_early_staging() { walk.start_early_staging(); }

void PhotoIngestRun::_index_in_parallel() {
  if (!walk.copies_early()) {
    indexing.index({});
    return;
  }
  indexing.index([this](const std::string& path, const MediaDateTime& date, const PhotoInspection& inspection) {
    walk.stage_early(path, date, inspection);
  });
}

void PhotoIngestRun::_set_up_loop() {
  walk.set_up();
  filing.set_up();
}

void PhotoIngestRun::_walk_dated_files() { walk.walk(); }

void PhotoIngestRun::_place_leftover_companions() { pairing.place_leftovers(); }

void PhotoIngestRun::_release_caches() {
  walk.release_early_copies();
  photos_meta_cache.clear();
  photos_vinfo_cache.clear();
}

}  // namespace kestrix::photo_ingest
