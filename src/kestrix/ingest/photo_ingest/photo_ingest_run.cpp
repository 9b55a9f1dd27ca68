#include "kestrix/ingest/photo_ingest/photo_ingest_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <thread>

#include "kestrix/ingest/photo_ingest/dated_placement.hpp"
#include "kestrix/ingest/photo_ingest/set_aside_tiles.hpp"
#include "kestrix/io_atomic/files/staging_leftovers.hpp"
#include "kestrix/ingest/run_journal/library_reconcile.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/progress/balanced_order.hpp"
#include "kestrix/picture/exiv2_messages.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/io_atomic/journal/library_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/whole_decode_order.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/progress/throughput.hpp"
#include "kestrix/media_cinema_audio/cinema/commercial_test.hpp"
#include "kestrix/platform/thread_pool.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix::photo_ingest {

namespace fs = std::filesystem;

PhotoIngestRun::PhotoIngestRun(PhotoIngestHost& host, PhotoIngestParams params, PhotoIngestSeams seams)
    : host_(host), params_(std::move(params)), seams_(std::move(seams)), earlier_runs(host_, params_, seams_),
      pairing(host_, params_, seams_, earlier_runs),
      indexing(host_, params_, seams_, pairing, dated_files, photos_vinfo_cache, photos_meta_cache),
      filing(host_, params_, seams_, pairing, photos_meta_cache) {
  if (!seams_.calls) {
    const DocumentAnswerStore* store = params_.document_answers;
    seams_.calls = std::make_shared<const IndexingCalls>(
        IndexingCalls::real(store != nullptr, store != nullptr && store->keeps_similarity_records()));
  }
}

void PhotoIngestRun::_prepare_library() { earlier_runs.prepare_library(); }

void PhotoIngestRun::_skip_already_committed() { earlier_runs.skip_already_committed(pairing); }

void PhotoIngestRun::_pair_sidecars_and_live_photos() { pairing.pair(); }

void PhotoIngestRun::_set_up_indexing() { indexing.set_up(); }

void PhotoIngestRun::_index_in_parallel() {
  if (!early_stager_) {
    indexing.index({});
    return;
  }
  indexing.index([this](const std::string& path, const MediaDateTime& date, const PhotoInspection& inspection) {
    _stage_early(path, date, inspection);
  });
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
  if (!cancelled_by_user) _place_leftover_companions();
  _release_caches();
  return {filing.hygiene_isolated, cancelled_by_user};
}

void PhotoIngestRun::_write_opening_line() {
  filing.hygiene_isolated = 0;
  host_.append_log("Phase 1 [PHOTOS]: Integrated Fast Hygiene + chronological sorting + Sidecar/Live Photo pairing...");
}

// ---------------------------------------------------------------- the per-file walk

void PhotoIngestRun::_set_up_loop() {
  total = static_cast<std::int64_t>(dated_files.size());
  processed = 0;
  start_time = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  filing.set_up();
  cancelled_by_user = host_.cancel_is_set();
}

void PhotoIngestRun::_release_caches() {
  early_stager_.reset();
  photos_meta_cache.clear();
  photos_vinfo_cache.clear();
}

}  // namespace kestrix::photo_ingest
