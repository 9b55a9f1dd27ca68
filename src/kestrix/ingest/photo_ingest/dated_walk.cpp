// The per-file walk of the photo ingest, one file at a time (dated_walk.hpp), and what the pooled
// walk asks of the run.

#include <chrono>
#include <exception>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/ingest/photo_ingest/companion_pairing.hpp"
#include "kestrix/ingest/photo_ingest/dated_walk.hpp"
#include "kestrix/ingest/photo_ingest/file_filing.hpp"
#include "kestrix/ingest/photo_ingest/indexing_pass.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::photo_ingest {

namespace {

constexpr const char* PHOTO_PHASE_LABEL = "Phase 1 (Photos)";
// With 40 files the display is refreshed after files 15, 30 and 40, the last one through the
// comparison with the total.
constexpr std::int64_t PROGRESS_EVERY_FILES = 15;

}  // namespace

// Apart from the early copies, the walk owns nothing it is given: it keeps references, so the
// host, the parameters, the lists and the per-file steps must all outlive it.
DatedWalk::DatedWalk(PhotoIngestHost& host, const PhotoIngestParams& params, const PhotoIngestSeams& seams,
                     const IndexingPass& indexing, FileFiling& filing, CompanionPairing& pairing,
                     const std::vector<std::pair<MediaDateTime, std::string>>& dated_files,
                     const std::map<std::string, VideoProbeInfo>& video_probes,
                     std::map<std::string, PhotoInspection>& inspections)
    : host_(host), params_(params), seams_(seams), indexing_(indexing), filing_(filing), pairing_(pairing),
      dated_files_(dated_files), video_probes_(video_probes), inspections_(inspections) {}

// Runs once the dated files are complete and before walk(), because the total is taken here and
// not updated later. A second call starts the count and the clock afresh.
void DatedWalk::set_up() {
  total = static_cast<std::int64_t>(dated_files_.size());
  processed = 0;
  // Wall-clock seconds since the epoch, with their fraction, handed to the host at each refresh as
  // the start of the phase.
  start_time = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  cancelled_by_user = host_.cancel_is_set();
}

void DatedWalk::count_and_refresh() {
  ++processed;
  if (processed % PROGRESS_EVERY_FILES == 0 || processed == total) {
    host_.update_pipeline_ui_eta(processed, total, start_time, PHOTO_PHASE_LABEL);
  }
}

void DatedWalk::walk() {
  // The steps of a transfer run on a pool when the host can stage them and the run has more
  // than one worker; a dry run touches nothing and stays on this thread.
  if (transfer::TransferHost* th = host_.staged_transfer_host();
      th != nullptr && indexing_.probe_workers > 1 && !params_.dry_run) {
    // The worker count comes from the indexing pass, which therefore has to have found it before
    // the walk starts. The pooled walk does the whole list, so the loop below must not run after
    // it.
    walk_in_parallel(*th, indexing_.probe_workers);
    return;
  }
  for (const auto& [dt, fpath] : dated_files_) {
    // Asked between files, so a cancel does not cut a file's steps short here. The files after it
    // stay uncounted and `processed` ends below `total`.
    if (host_.check_pause_or_cancel()) {
      cancelled_by_user = true;
      break;
    }
    FileFacts f;
    f.dt = dt;
    f.fpath = fpath;
    f.ext = lower_ext(fpath);
    // The pointer goes straight into the probe map, whose entries keep their address while others
    // are added. It stays null for a file without a probe record.
    if (auto v = video_probes_.find(fpath); v != video_probes_.end()) f.vid_probe = &v->second;
    if (filing_.skip_commercial_cinema(fpath, f.ext, f.vid_probe)) {
      ++processed;  // no progress refresh on this path
      continue;
    }
    // The facts are filled before the try block and declared outside it, so the error report has
    // the path, date and pair key whatever step failed.
    f.pair_key = photo_pair_key(fpath);
    try {
      filing_.process_file(f);
    } catch (const std::exception& e) {
      // One failing file does not end the walk: it is reported, then counted like a filed one, so
      // the progress still reaches the total.
      filing_.report_file_error(f, &e);
    } catch (...) {
      // Something other than a std::exception was thrown, so there is no message to pass on and
      // the report gets null.
      filing_.report_file_error(f, nullptr);
    }
    count_and_refresh();
  }
}

bool DatedWalk::is_commercial(const std::string& path, const VideoProbeInfo* probe) const {
  return filing_.is_commercial(path, probe);
}

bool DatedWalk::skip_commercial_cinema(const FileFacts& f) {
  return filing_.skip_commercial_cinema(f.fpath, f.ext, f.vid_probe);
}

std::optional<SetAside> DatedWalk::plan_set_aside(FileFacts& f) { return filing_.plan_set_aside(f); }

SetAside DatedWalk::duplicate_set_aside(const FileFacts& f) const { return filing_.duplicate_set_aside(f); }

// The lookup returns a pair; the pooled walk needs just its first half, whether there is a copy.
bool DatedWalk::has_catalogued_copy(const FileFacts& f) { return filing_.catalogued_copy(f).first; }

// Only whether a place was found is passed on; the place itself is dropped here.
bool DatedWalk::replaces_unknown_copy(const FileFacts& f, const std::string& stored_copy) {
  return filing_.place_replacing_unknown_copy(f, stored_copy).has_value();
}

std::string DatedWalk::placement_dir(const FileFacts& f, std::string& place) { return filing_.placement_dir(f, place); }

std::string DatedWalk::plan_placement(const FileFacts& f, std::string& place) {
  return filing_.plan_placement(f, place);
}

void DatedWalk::place_and_commit(FileFacts& f) { filing_.place_and_commit(f); }

void DatedWalk::finish_set_aside(const FileFacts& f, const SetAside& aside, const std::string& actual_dst) {
  filing_.finish_set_aside(f, aside, actual_dst);
}

void DatedWalk::finish_placement(const FileFacts& f, const std::string& place, const std::string& actual_dst) {
  filing_.finish_placement(f, place, actual_dst);
}

// Enters the filing at process_identified, where the one-by-one walk above enters at process_file.
void DatedWalk::file_one_by_one(FileFacts& f) { filing_.process_identified(f); }

void DatedWalk::report_file_error(const FileFacts& f, const std::exception* e) { filing_.report_file_error(f, e); }

// Companions belong to the pairing and not to the filing, so this request goes there.
void DatedWalk::keep_companions_at_source(const PairKey& key) { pairing_.keep_at_source(key); }

}  // namespace kestrix::photo_ingest
