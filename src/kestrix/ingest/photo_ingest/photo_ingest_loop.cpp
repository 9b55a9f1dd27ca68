// The per-file walk of the photo ingest and its closing leftover pass (photo_ingest_run.hpp).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>

#include "kestrix/ingest/photo_ingest/dated_placement.hpp"
#include "kestrix/ingest/photo_ingest/fast_hygiene.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_run.hpp"
#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/ingest/transfer/place.hpp"
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/journal/library_file.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/verified_copy.hpp"
#include "kestrix/media_cinema_audio/cinema/commercial_test.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_answer_store.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/folder_rules.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/messenger_origin.hpp"

namespace kestrix::photo_ingest {

namespace fs = std::filesystem;

namespace {

constexpr const char* PHOTO_PHASE_LABEL = "Phase 1 (Photos)";
constexpr std::int64_t PROGRESS_EVERY_FILES = 15;

}  // namespace

void PhotoIngestRun::count_and_refresh() {
  ++processed;
  if (processed % PROGRESS_EVERY_FILES == 0 || processed == total) {
    host_.update_pipeline_ui_eta(processed, total, start_time, PHOTO_PHASE_LABEL);
  }
}

void PhotoIngestRun::_walk_dated_files() {
  // The steps of a transfer run on a pool when the host can stage them and the run has more
  // than one worker; a dry run touches nothing and stays on this thread.
  if (transfer::TransferHost* th = host_.staged_transfer_host(); th != nullptr && indexing.probe_workers > 1 && !params_.dry_run) {
    _walk_dated_files_in_parallel(*th, indexing.probe_workers);
    return;
  }
  for (const auto& [dt, fpath] : dated_files) {
    if (host_.check_pause_or_cancel()) {
      cancelled_by_user = true;
      break;
    }
    FileFacts f;
    f.dt = dt;
    f.fpath = fpath;
    f.ext = lower_ext(fpath);
    if (auto v = photos_vinfo_cache.find(fpath); v != photos_vinfo_cache.end()) f.vid_probe = &v->second;
    if (filing.skip_commercial_cinema(fpath, f.ext, f.vid_probe)) {
      ++processed;  // no progress refresh on this path
      continue;
    }
    f.pair_key = photo_pair_key(fpath);
    try {
      filing.process_file(f);
    } catch (const std::exception& e) {
      filing.report_file_error(f, &e);
    } catch (...) {
      filing.report_file_error(f, nullptr);
    }
    count_and_refresh();
  }
}

void PhotoIngestRun::_place_leftover_companions() { pairing.place_leftovers(); }

}  // namespace kestrix::photo_ingest
