/*
 * Carries out an isolation in a fixed sequence: take the library, make the target folder, move
 * each listed file with its companions, then update the catalog and prune. The move loop collects
 * old and new paths for the catalog and source folders for pruning, so both later steps work from
 * what was really moved. An exception in the loop is stored in the result and does not skip those
 * steps. A refused library ends the worker before anything is touched.
 */
#include "kestrix/curator/curator_actions/curator_isolate.hpp"

#include <sys/stat.h>

#include <exception>
#include <iostream>

#include "kestrix/catalog/catalog_status_sync.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/ingest/run_journal/journal_appender.hpp"
#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/io_atomic/files/prune_dirs.hpp"
#include "kestrix/curator/curator_actions/curator_worker_end.hpp"

namespace kestrix {

void CuratorActionHost::manifest_line(const std::string& original_src, const std::string& final_dst,
                                      const std::string& action) {
  if (run_journal::RunJournal* run = journal()) {
    run_journal::JournalAppender(*run).append_unplaced(original_src, final_dst, action, /*dry_run=*/false);
  }
}

LibraryLock hold_action_library(CuratorActionHost& host, const std::string& library_root, bool dry_run,
                                std::optional<std::string>& error) {
  // A dry run gets an empty handle without an error, so callers must test `error`, not whether the
  // handle is held.
  if (dry_run) return {};
  LibraryLock library = LibraryLock::take(library_root, LibraryLock::Make::history_only);
  if (!library.held()) {
    error = library.refusal();
    std::cerr << library.refusal() << "\n";
    host.log_warning(library.refusal());
  }
  return library;
}

CuratorIsolateResult curator_isolate_worker(const CuratorIsolateSnapshot& snap, CuratorActionHost& host) {
  CuratorIsolateResult result;
  result.dry_run = snap.dry_run_snap;
  result.dest_label = snap.dest_label;
  // Kept as a named local so that the library stays held until the function returns, through the
  // catalog update and the pruning too.
  const LibraryLock library = hold_action_library(host, snap.library_root, snap.dry_run_snap, result.error);
  if (result.error) return result;
  std::vector<std::string> emptied_dirs;
  try {
    if (!snap.dry_run_snap) transfer::make_library_folder(snap.library_root, snap.dest_dir);
    for (const std::string& fpath : snap.files_to_move) {
      if (host.stop_requested()) break;
      struct stat st {};
      if (::stat(win_extended_path(fpath).c_str(), &st) != 0) continue;  // gone, or a companion moved already
      const std::string plain = clean_display_path(fpath);
      const std::string fname(path_file_name(plain));
      const SplitExt split = splitext(fname);
      const std::string ext = unicode_lower(split.ext);
      const bool is_photo = IMAGE_EXTS.count(ext) != 0;
      std::string out_name = fname;
      // In the documents folder a name that is already chronological is kept; any other is
      // replaced by the host's next free one, with the photo or video prefix. Other targets keep
      // the file's own name.
      if (snap.target_kind == "docs" && !CHRONO_MEDIA_NAME_RE().match(fname)) {
        out_name = host.next_chrono_name(snap.dest_dir, host.capture_date(fpath), ext,
                                         is_photo ? snap.term_photo : snap.term_video);
      }
      const auto [ok, actual_dst] = host.transfer(fpath, join_path(snap.dest_dir, out_name), snap.dry_run_snap);
      // A failed transfer skips the companions as well, so they stay beside the file they belong
      // to.
      if (!ok || actual_dst.empty()) continue;
      result.moved_pairs.emplace_back(fpath, actual_dst);
      const std::string orig_dir(path_parent(plain));
      emptied_dirs.push_back(orig_dir);
      // Taken from the committed path, because a new chronological name or a collision suffix may
      // have changed the stem. If IMG_1.JPG lands as X.JPG, IMG_1.AAE follows as X.aae and the two
      // still pair up.
      const std::string new_stem = splitext(path_file_name(actual_dst)).root;
      for (const char* sib_ext : {".aae", ".xmp", ".mov"}) {
        if (ext == sib_ext) continue;
        // A ".mov" counts as a companion only of a photo; a video that shares its stem with a
        // ".mov" must not drag that along. The ".aae" and ".xmp" files follow videos too.
        if (std::string(sib_ext) == ".mov" && !is_photo) continue;
        // The companion's own spelling of its extension may differ (IMG_1.AAE beside IMG_1.JPG).
        const auto sib_src = find_companion_ignoring_case(orig_dir, split.root + sib_ext);
        if (!sib_src) continue;
        if (std::string(sib_ext) == ".mov") {
          struct stat ms {};
          // The limit is 45 MiB (45 * 1048576 = 47185920). A clip of exactly that size still
          // moves; one byte more, or a failed stat, leaves it where it is.
          if (::stat(win_extended_path(*sib_src).c_str(), &ms) != 0 || ms.st_size > CURATOR_LIVE_MOV_MAX_BYTES) {
            continue;
          }
        }
        const auto [sok, sdst] =
            host.transfer(*sib_src, join_path(snap.dest_dir, new_stem + sib_ext), snap.dry_run_snap);
        if (sok && !sdst.empty()) result.moved_pairs.emplace_back(*sib_src, sdst);
      }
    }
  } catch (const std::exception& e) {
    // The moves made so far stand: their rows and folders are still seen to below.
    result.error = e.what();
    result.error_ptr = std::current_exception();
    std::cerr << "[CURATOR ISOLATE ERROR] " << e.what() << "\n";
  } catch (...) {
    result.error = "unknown error";
    result.error_ptr = std::current_exception();
    std::cerr << "[CURATOR ISOLATE ERROR] unknown error\n";
  }

  // Pairs from a dry run name paths that were never created, so they must not reach the catalog.
  if (!result.moved_pairs.empty() && !snap.dry_run_snap && !snap.db_p_snap.empty()) {
    const CatalogStatusSyncResult sync = sync_catalog_status(snap.db_p_snap, snap.db_status, result.moved_pairs);
    if (sync.error) {
      // Kept apart from `error`: the files have moved even though their rows have not followed,
      // and the worker still goes on to prune.
      result.catalog_error = sync.error;
      std::cerr << "[CURATOR ISOLATE DB WARNING] " << *sync.error << "\n";
      host.log_warning("⚠️ [CURATOR ISOLATE DB WARNING] " + *sync.error);
    }
  }
  CuratorWorkerEnd end;
  end.prune = [&snap](const std::vector<std::string>& dirs) {
    prune_emptied_dirs(dirs, snap.protected_roots, PRUNE_MAX_FOLDERS_PER_START);
  };
  end.prune_error_tag = "[CURATOR ISOLATE ERROR]";
  finish_curator_worker(snap.dry_run_snap, emptied_dirs, end);
  return result;
}

}  // namespace kestrix
