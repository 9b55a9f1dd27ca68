#include "kestrix/dedup_tool/engine/dedup_batch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "kestrix/text/text_case.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix::dedup {

namespace {

std::string manifest_name(const std::string& manifest_path) {
  return std::string(path_file_name(clean_display_path(manifest_path)));
}

// A record of an older run names the manifest's comparison key; today's names the manifest.
void adopt_older_record(const std::string& log_dir, const std::string& manifest_path) {
  const std::string record_path = dedup_source_record_path(log_dir, manifest_path);
  if (read_source_record(record_path, manifest_name(manifest_path)).state != SourceRecord::State::unreadable) return;
  const SourceRecord older = read_source_record(record_path, dedup_manifest_key(manifest_path));
  if (older.state != SourceRecord::State::ok) return;
  try {
    write_source_record(record_path, manifest_name(manifest_path), older.folders);
  } catch (const std::exception&) {
    // The reader then refuses the batch, saying that its record cannot be read.
  }
}

}  // namespace

std::string dedup_private_manifest(const std::string& log_dir, const std::string& manifest_path) {
  return join_path(log_dir, manifest_name(manifest_path));
}

std::string dedup_finished_mark_name_for(std::string_view manifest_name, std::string_view manifest_key) {
  // FNV-1a of the manifest's comparison key: it only tells two destinations' manifests of one
  // name apart (the private log folder is the user's own), and costs nothing beside a listing.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const unsigned char c : manifest_key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return "finished_" + std::string(manifest_name) + "_" + hex;
}

std::string dedup_finished_mark_name(const std::string& manifest_path) {
  return dedup_finished_mark_name_for(manifest_name(manifest_path), dedup_manifest_key(manifest_path));
}

bool mark_batch_finished(const std::string& log_dir, const std::string& manifest_path) {
  if (log_dir.empty()) return false;
  // The mark is its name: its text (the manifest's key, for people) is not read, and a mark that
  // a crash loses only makes the next run read the batch again, so it is not forced to disk.
  try {
    const FileSystemOps& ops = file_system_ops();
    const int fd = ops.open(win_extended_path(join_path(log_dir, dedup_finished_mark_name(manifest_path))),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    platform::UniqueFd owned(fd);
    const int err = ops.write_all(fd, dedup_manifest_key(manifest_path) + "\n");
    return owned.close() == 0 && err == 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool unmark_batch_finished(const std::string& log_dir, const std::string& manifest_path) {
  if (log_dir.empty()) return true;
  try {
    const int err =
        file_system_ops().unlink(win_extended_path(join_path(log_dir, dedup_finished_mark_name(manifest_path))));
    return err == 0 || err == ENOENT;
  } catch (const std::exception&) {
    return false;
  }
}

std::unordered_set<std::string> private_folder_names(const std::string& log_dir) {
  std::unordered_set<std::string> out;
  platform::Listing listing;
  if (log_dir.empty() || platform::list_folder(win_extended_path(log_dir), listing)) return out;
  for (const platform::DirEntry& file : listing.files) out.insert(file.name);
  return out;
}

int sweep_line_copy_leftovers(const std::string& log_dir, const std::unordered_set<std::string>& names) {
  static constexpr std::string_view PREFIX = ".dedup_lines_";
  int removed = 0;
  for (const std::string& name : names) {
    if (name.size() != PREFIX.size() + 6 || !name.starts_with(PREFIX)) continue;
    const std::string w_path = win_extended_path(join_path(log_dir, name));
    struct stat st {};
    if (file_system_ops().lstat(w_path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (file_system_ops().unlink(w_path) == 0) ++removed;
  }
  return removed;
}

TrustedJournal read_dedup_batch(const std::string& log_dir, const std::string& manifest_path) {
  // A line that is no JSON object is left out by the reader (the caller counts and reports it);
  // the copy is read once, from the one descriptor the reader opened.
  if (log_dir.empty()) return read_trusted_journal("", manifest_path, BrokenLines::leave_out);
  adopt_older_record(log_dir, manifest_path);
  return read_trusted_journal(dedup_private_manifest(log_dir, manifest_path), clean_display_path(manifest_path),
                              BrokenLines::leave_out);
}

}  // namespace kestrix::dedup
