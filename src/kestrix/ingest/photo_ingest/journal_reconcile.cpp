// The library made ready for the run (earlier_runs.hpp): the first stage every ingest shares
// (run_journal/library_reconcile.hpp: the catalog brought in line with the library's journals,
// the staging leftovers of a killed run swept), with the rows of the photos profile. Photos and videos get rows; sidecars and motion clips follow their photo
// without rows of their own. A row's figures are read from the library file: its size, its
// SHA-256 and pre-hash, its date, place and camera.

#include <exception>
#include <optional>
#include <set>
#include <string>

#include "kestrix/ingest/photo_ingest/dated_placement.hpp"
#include "kestrix/ingest/photo_ingest/earlier_runs.hpp"
#include "kestrix/ingest/run_journal/library_reconcile.hpp"
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/folder_rules.hpp"

namespace kestrix::photo_ingest {

void EarlierRuns::prepare_library() {
  if (params_.dry_run) return;
  const run_journal::LibraryJournal journal =
      run_journal::library_journal(params_.catalog_db, params_.dst_root, params_.collection_folder,
                                   {params_.journal_folders, params_.run_manifests}, params_.collected, params_.dry_run,
                                   params_.copy_only);

  const bool by_place = layout_uses_place(params_.struct_idx);
  run_journal::ReconcileProfile profile;
  profile.has_row = [](const std::string& ext) { return IMAGE_EXTS.count(ext) != 0 || VIDEO_EXTS.count(ext) != 0; };
  profile.clips_follow_photos = true;
  profile.whole_hash_max_bytes = transfer::FULL_HASH_MAX_BYTES;
  // The folders the walk sets files aside in with rows of their own, and the rows it gives them:
  // exact duplicates, the hygiene buckets (the reason the inspection gives, else the bucket's),
  // the messengers folder (its app and sub-folder).
  const std::string messengers_root(path_parent(get_messengers_dir(params_.dst_root, "app")));
  profile.set_aside_roots = {
      {params_.duplicate_folder, "DUPLICATE"},
      {params_.hygiene_folder, "HYGIENE"},
      {get_quarantine_dir(params_.dst_root, Q_CORRUPTED_OR_EMPTY, params_.prof), "HYGIENE"},
      {get_quarantine_dir(params_.dst_root, Q_LOW_RESOLUTION_OR_NO_EXIF, params_.prof), "HYGIENE"},
      {get_quarantine_dir(params_.dst_root, Q_HYGIENE_WITH_FACES, params_.prof), "HYGIENE"},
      {messengers_root, "MESSENGER"},
  };
  profile.write_row = [&](const run_journal::FiledLine& l) {
    const std::string ext = lower_ext(l.dst);
    const bool is_video = VIDEO_EXTS.count(ext) != 0;
    MediaDateTime date{};
    std::string place = GENERAL_LOCATION;
    std::string camera;
    std::optional<HygieneVerdict> verdict;
    try {
      if (is_video) {
        const VideoProbeInfo probe = seams_.calls->probe_video(l.dst);
        date = seams_.calls->date_video(l.dst, &probe);
        if (by_place && l.kind.empty()) place = seams_.location_of(l.dst);
      } else {
        // Only the layouts with place folders record a photo's place, as the ingest does.
        const PhotoInspection inspection = seams_.calls->inspect_photo(l.dst, by_place && l.kind.empty());
        date = inspection.date;
        if (by_place && l.kind.empty()) place = inspection.location;
        camera = inspection.camera_model;
        verdict = inspection.hygiene;
      }
    } catch (const std::exception& e) {
      // The row matters more than its date: it keeps the file from being filed again.
      write_stderr_line("[CATALOG RECONCILE WARNING] Cannot read '" + l.dst + "': " + e.what());
      date = transfer::_extract_date_robust(l.dst, nullptr);
    }
    const std::string prehash = calc_prehash_8kb(l.w_dst);
    const std::string when = capture_date_text(date);
    if (l.kind.empty()) {
      params_.catalog_db->register_processed(l.src, l.size, l.sha256, prehash, lower_ext(l.src), when, place, l.dst,
                                             "COMPLETED", camera);
    } else if (l.kind == "DUPLICATE") {
      params_.catalog_db->register_processed(l.src, l.size, l.sha256, prehash, "photo_dup", when, "Quarantine", l.dst,
                                             "DUPLICATE");
    } else if (l.kind == "HYGIENE") {
      const std::string reason = verdict && verdict->is_junk        ? verdict->reason
                                 : is_screenshot_folder_path(l.src) ? std::string(hygiene_reason::SCREENSHOT_FOLDER)
                                                                    : std::string(path_file_name(l.root));
      params_.catalog_db->register_processed(l.src, l.size, l.sha256, prehash, lower_ext(l.src), when, reason, l.dst,
                                             "HYGIENE");
    } else {
      // "Messengers/" + the app + "/" + the sub-folder, as the routing records it.
      const std::string folder(path_parent(l.dst));
      std::string rel = folder.size() > l.root.size() ? folder.substr(l.root.size() + 1) : std::string();
      if (rel.find('/') == std::string::npos) rel += "/";
      params_.catalog_db->register_processed(l.src, l.size, l.sha256, prehash, lower_ext(l.src), when,
                                             "Messengers/" + rel, l.dst, "MESSENGER");
    }
    return true;
  };
  const run_journal::ReconcileOutcome outcome = run_journal::prepare_library_for_ingest(
      journal, profile, params_.collected, params_.dry_run, params_.already_processed_srcs,
      [this](const std::string& line) { host_.append_log(line); });
  if (outcome.catalogued > 0 || outcome.rows_moved > 0) {
    params_.resumed_parent_by_stem = build_resumed_parent_by_stem(params_.already_processed_srcs);
  }
}

}  // namespace kestrix::photo_ingest
