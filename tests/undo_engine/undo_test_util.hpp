#pragma once
// Helpers of the undo engine's tests: manifests written by the run journal, files with given
// bytes, a recording sink and a file-system seam with counters.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/ingest/run_journal/journal_files.hpp"
#include "kestrix/ingest/run_journal/run_manifest.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/undo_engine/restore_bounds.hpp"
#include "kestrix/undo_engine/rollback_revert_worker.hpp"
#include "support/recording_revert_sink.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

namespace fs = std::filesystem;

struct JournalLine {
  std::string original_src;
  std::string final_dst;
  std::string action = "moved_atomic";
  // The bytes the line put in place, when it names them.
  std::optional<std::int64_t> size = std::nullopt;
  std::optional<std::string> sha256 = std::nullopt;
};

// Writes the record a run makes of the folders it reads beside its private manifest `manifest`.
inline void record_batch(const fs::path& manifest, const std::vector<std::string>& folders) {
  write_source_record(source_record_path(manifest.string()), manifest.filename().string(),
                      describe_source_folders(folders));
}

// A manifest in a "logs" folder is a run's private copy: the run recorded the folders it read
// (here the folder above the log folder, which holds the test's sources and library) before its
// first line, unless the test recorded them itself.
inline void record_private_batch(const fs::path& manifest) {
  if (manifest.parent_path().filename() != "logs" || fs::exists(source_record_path(manifest.string()))) return;
  record_batch(manifest, {manifest.parent_path().parent_path().string()});
}

// Appends the lines to the manifest at `path` as a run journals them (CR LF, ASCII escapes).
inline void journal(const fs::path& path, const std::vector<JournalLine>& lines) {
  double ts = 1700000000.0;
  fs::create_directories(path.parent_path());
  record_private_batch(path);
  for (const JournalLine& l : lines) {
    run_journal::append_manifest_line(
        path.string(), std::nullopt,
        run_journal::manifest_entry_line(ts, l.original_src, l.final_dst, l.action, l.size, l.sha256));
    ts += 1.0;
  }
}

// Appends the lines as a run journalled them before lines carried their proof.
inline void journal_unproven(const fs::path& path, const std::vector<JournalLine>& lines) {
  double ts = 1700000000.0;
  fs::create_directories(path.parent_path());
  for (const JournalLine& l : lines) {
    run_journal::append_whole(path.string(), run_journal::manifest_entry_line(ts, l.original_src, l.final_dst, l.action),
                              true);
    ts += 1.0;
  }
}

// Appends the lines to the library's copy `mirror` only, as a run journals them when its log
// volume is full: with their proof under the key of `primary`'s folder, the private log folder.
inline void journal_library_only(const fs::path& primary, const fs::path& mirror, const std::vector<JournalLine>& lines) {
  double ts = 1700000100.0;
  fs::create_directories(mirror.parent_path());
  for (const JournalLine& l : lines) {
    run_journal::append_journal_lines(mirror.string(),
                                      run_journal::manifest_entry_line(ts, l.original_src, l.final_dst, l.action), true,
                                      primary.parent_path().string());
    ts += 1.0;
  }
}

// The bounds of a batch this computer wrote whose every one of `entries` lines it wrote, its
// record bounding nothing narrower than the file system.
inline undo::RestoreBounds private_copy_bounds(std::size_t entries) {
  undo::RestoreBounds bounds;
  bounds.ours = true;
  bounds.proven.assign(entries, 1);
  bounds.bytes.assign(entries, std::nullopt);
  bounds.record.state = SourceRecord::State::ok;
  bounds.record.folders = describe_source_folders({"/"});
  return bounds;
}

inline void put_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  write_file(p, bytes);
}

inline bool exists_entry(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The real file-system calls with waits recorded instead of slept.
struct SeamOps {
  FileSystemOps ops = real_file_system_ops();
  std::vector<double> waits;
  SeamOps() {
    ops.sleep = [this](std::chrono::duration<double> s) { waits.push_back(s.count()); };
  }
};

inline std::string sha_of(const fs::path& p) { return calc_sha256(p.string()); }

}  // namespace kestrix::test
