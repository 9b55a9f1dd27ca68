// What earlier runs left (earlier_runs.hpp): the library file that stands for a committed source,
// the interrupted moves finished, the tile of a set-aside folder.

#include "kestrix/ingest/photo_ingest/earlier_runs.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "kestrix/ingest/photo_ingest/set_aside_tiles.hpp"
#include "kestrix/ingest/run_journal/library_reconcile.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/journal/library_file.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix::photo_ingest {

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

}  // namespace kestrix::photo_ingest
