// What earlier runs left (earlier_runs.hpp): the library file that stands for a committed source,
// the interrupted moves finished, the tile of a set-aside folder.

#include "kestrix/ingest/photo_ingest/earlier_runs.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "kestrix/ingest/photo_ingest/companion_pairing.hpp"
#include "kestrix/ingest/photo_ingest/set_aside_tiles.hpp"
#include "kestrix/ingest/run_journal/library_reconcile.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/files/staging_leftovers.hpp"
#include "kestrix/io_atomic/journal/library_file.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix::photo_ingest {

namespace fs = std::filesystem;

EarlierRuns::EarlierRuns(PhotoIngestHost& host, PhotoIngestParams& params, const PhotoIngestSeams& seams)
    : host_(host), params_(params), seams_(seams) {}

std::string EarlierRuns::set_aside_tile_of(const std::string& committed) const {
  return photo_ingest::set_aside_tile_of(committed, {params_.dst_root, params_.prof, params_.duplicate_folder, params_.hygiene_folder});
}

std::optional<std::string> EarlierRuns::committed_copy_of(const std::string& src) const {
  const auto& done = params_.already_processed_srcs;
  const auto found = done.find(run_journal::source_key(src));
  if (found == done.end() || found->second.empty()) return std::nullopt;
  const int opened = open_library_file(params_.dst_root, found->second);
  if (opened < 0) return std::nullopt;
  const platform::UniqueFd library_file(opened);
  struct stat committed_st {};
  if (::fstat(library_file.get(), &committed_st) != 0) return std::nullopt;
  // The library file holds the source's very bytes, or the bytes its catalog row names (a file the
  // curator changed since, its row changed with it; a source whose move the library reconcile
  // has just finished).
  const int source_fd =
      ::open(win_extended_path(src).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (source_fd < 0 && errno != ENOENT) return std::nullopt;
  const platform::UniqueFd source(source_fd);
  struct stat source_st {};
  if (source.valid() && (::fstat(source.get(), &source_st) != 0 || !S_ISREG(source_st.st_mode))) return std::nullopt;
  if (source.valid() && source_st.st_dev == committed_st.st_dev && source_st.st_ino == committed_st.st_ino) {
    return found->second;
  }
  if (source.valid() && source_st.st_size == committed_st.st_size) {
    try {
      const std::string sha256 = calc_sha256_of_descriptor(source.get(), path_file_name(src));
      if (check_open_file_bytes(library_file.get(), static_cast<std::int64_t>(source_st.st_size), sha256) ==
          BytesCheck::match) {
        return found->second;
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (params_.catalog_db == nullptr) return std::nullopt;
  const std::optional<PlacedBytes> row = run_journal::catalog_bytes_at(*params_.catalog_db, found->second);
  if (!row || check_open_file_bytes(library_file.get(), row->size(), row->sha256()) != BytesCheck::match) return std::nullopt;
  return found->second;
}

void EarlierRuns::finish_interrupted_move(const std::string& src, const std::string& committed) {
  if (!params_.finish_interrupted_moves || params_.copy_only || params_.dry_run || committed.empty()) return;
  std::string error;
  switch (run_journal::finish_interrupted_move(params_.dst_root, src, committed, &error)) {
    case run_journal::MoveFinish::removed:
      host_.append_log("♻️ Finished an interrupted move: '" + std::string(path_file_name(src)) +
                       "' is already in the library as '" + std::string(path_file_name(committed)) + "'");
      break;
    case run_journal::MoveFinish::failed:
      host_.append_log("⚠️ [RESUME] Could not remove the source of an interrupted move '" +
                       std::string(path_file_name(src)) + "': " + error);
      break;
    case run_journal::MoveFinish::not_applicable:
      break;
  }
}

void EarlierRuns::skip_already_committed(CompanionPairing& pairing) {
  std::vector<std::string> pending_main_files;
  skipped_pre_idx = 0;
  const auto& done = params_.already_processed_srcs;
  for (const std::string& fp : pairing.main_files) {
    // A row or a line that names no library file holding the source's bytes is no warrant: the
    // source is filed as a new file.
    const bool recorded = done.count(run_journal::source_key(fp)) != 0;
    const std::optional<std::string> committed = recorded ? committed_copy_of(fp) : std::nullopt;
    if (!committed && recorded && !transfer::name_taken(win_extended_path(fp))) {
      // Gone since it was collected (the library reconcile finished its killed move): nothing to
      // file; its companions wait for the leftover pass, which files them only beside a library
      // file.
      ++skipped_pre_idx;
      continue;
    }
    if (!committed) {
      pending_main_files.push_back(fp);
      continue;
    }
    ++skipped_pre_idx;
    const PairKey key = photo_pair_key(fp);
    const std::string committed_parent = *committed;
    // The scan counted the file by its name; it counts where the earlier run put it, as it did
    // in that run (a messenger photo under LOW RES, an exact copy under DUPLICATES).
    // A file a curation pass moved on from the library counts where that pass counted it too (a
    // page under DOCUMENTS, a similarity discard under DUPLICATES), besides its scan's tile.
    if (const std::string tile = set_aside_tile_of(committed_parent); !tile.empty()) {
      std::error_code size_ec;
      const std::uintmax_t size = fs::file_size(win_extended_path(fp), size_ec);
      host_.record_live_diag_set_aside(tile, std::string(path_file_name(fp)),
                                       size_ec ? 0 : static_cast<std::int64_t>(size));
    } else if (const std::string moved_on = moved_on_tile_of(committed_parent, params_.dst_root); !moved_on.empty()) {
      std::error_code size_ec;
      const std::uintmax_t size = fs::file_size(win_extended_path(fp), size_ec);
      host_.record_live_diag(moved_on, size_ec ? 0 : static_cast<std::int64_t>(size), 1, false);
    }
    finish_interrupted_move(fp, committed_parent);
    std::vector<std::string> companions = pairing.take_clips(key);
    const std::vector<std::string> sidecars = pairing.take_sidecars(key);
    companions.insert(companions.end(), sidecars.begin(), sidecars.end());
    // The companions go beside the library file that stands for the photo.
    const std::string parent_dir(path_parent(committed_parent));
    const std::string parent_stem = split_stem_ext(path_file_name(committed_parent)).first;
    for (const std::string& comp : companions) {
      if (done.count(run_journal::source_key(comp)) != 0) {
        if (const std::optional<std::string> comp_committed = committed_copy_of(comp)) {
          finish_interrupted_move(comp, *comp_committed);
          continue;
        }
      }
      std::error_code ec;
      if (!fs::exists(win_extended_path(comp), ec)) continue;
      const std::string target = join_path(parent_dir, parent_stem + lower_ext(comp));
      // Filed there already with its photo (a copying run leaves it at its source): never again.
      const std::string w_comp = win_extended_path(comp), w_target = win_extended_path(target);
      if (const auto size = regular_file_size(w_comp);
          size && regular_file_size(w_target) == size && files_share_prefix(w_comp, w_target, *size)) {
        continue;
      }
      host_.safe_transfer_file(comp, target, params_.copy_only, "", params_.dry_run, params_.prof);
    }
  }
  if (skipped_pre_idx > 0) {
    host_.append_log("⚡ Fast Incremental Skip: Bypassed EXIF/FFprobe indexing for " + std::to_string(skipped_pre_idx) +
                     " already-committed file(s) — " + std::to_string(pending_main_files.size()) +
                     " remaining file(s) to process.");
  }
  pairing.main_files = std::move(pending_main_files);
}

}  // namespace kestrix::photo_ingest
