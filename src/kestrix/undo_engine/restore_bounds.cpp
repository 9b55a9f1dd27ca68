/*
 * Works out what each entry of a batch may do during a revert, and keeps the on-disk files that
 * say whether the batch can still be reverted. read_batch_for_revert fills a RestoreBounds once;
 * check_entry_proof, check_entry_restore and entry_bytes then only read it, with an index that
 * must follow the order of the entries. The later functions work on the log folder:
 * remove_source_record renames the record to its mark, batch_marked_reverted looks for that mark,
 * and remove_reverted_mark deletes it together with stale ones.
 */
#include "kestrix/undo_engine/restore_bounds.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "kestrix/io_atomic/journal/private_log_files.hpp"
#include "kestrix/platform/dir_walker.hpp"

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::undo {

BatchRead read_batch_for_revert(const std::string& private_manifest, const std::string& read_path) {
  BatchRead out;
  out.journal = read_trusted_journal(private_manifest, read_path);
  out.bounds.private_manifest = private_manifest.empty() ? std::string() : clean_display_path(private_manifest);
  out.bounds.record = out.journal.record;
  // Leaving here keeps `ours` false and the per-entry vectors empty, so check_entry_proof refuses
  // every index with the reason stored below.
  if (out.journal.state != JournalTrust::ours) {
    out.bounds.refusal = out.journal.reason.empty() ? std::string(NOT_OURS_REASON) : out.journal.reason;
    return out;
  }
  out.bounds.ours = true;
  out.entries.reserve(out.journal.lines.size());
  for (const JournalLine& line : out.journal.lines) {
    out.entries.push_back(line.entry);
    out.bounds.bytes.push_back(line.bytes);
  }
  // One flag per entry keeps `proven`, `bytes` and `entries` equally long: index 2 is the same
  // line in all three.
  out.bounds.proven.assign(out.entries.size(), 1);
  return out;
}

RevertTargetCheck check_entry_proof(const RestoreBounds& bounds, std::size_t index) {
  if (!bounds.ours) return {RevertTargetState::refused, bounds.refusal, RefusalKind::unproven_line};
  if (!(index < bounds.proven.size() && bounds.proven[index] != 0)) {
    return {RevertTargetState::refused, "the line is not one this computer wrote", RefusalKind::unproven_line};
  }
  return {RevertTargetState::inside, {}};
}

RevertTargetCheck check_entry_restore(const RestoreBounds& bounds, std::size_t index, std::string_view original_src) {
  // The first refusal wins, so an unproven line is reported as such even when its name or folder
  // would be refused too.
  if (RevertTargetCheck proof = check_entry_proof(bounds, index); proof.state == RevertTargetState::refused) return proof;
  if (RevertTargetCheck name = check_restore_name(original_src); name.state == RevertTargetState::refused) return name;
  if (bounds.record.state != SourceRecord::State::ok) {
    return {RevertTargetState::refused, "the record of the batch's source folders cannot be read (" + bounds.record.error + ")",
            RefusalKind::record_unreadable, {}, bounds.record.error};
  }
  return check_restore_target(original_src, bounds.record.folders);
}

// The pointer leads into bounds.bytes and holds only while that vector is unchanged. Null covers
// both an index past the end and a line that names no bytes.
const PlacedBytes* entry_bytes(const RestoreBounds& bounds, std::size_t index) {
  if (index >= bounds.bytes.size() || !bounds.bytes[index]) return nullptr;
  return &*bounds.bytes[index];
}

bool remove_source_record(const std::string& private_manifest, const std::string& head) {
  if (private_manifest.empty()) return true;
  const std::string record = source_record_path(private_manifest);
  const std::string w_record = win_extended_path(record);
  struct stat st {};
  if (file_system_ops().lstat(w_record, &st) != 0 && errno == ENOENT) return true;  // marked before, or never recorded
  // An lstat error other than ENOENT also reaches this rename, which then reports its own error.
  // ENOENT here means the record went after the lstat, and counts as done.
  if (const int err = file_system_ops().replace(w_record, win_extended_path(reverted_mark_path(private_manifest)));
      err != 0 && err != ENOENT) {
    write_stderr_line(head + "Cannot remove '" + record + "': " + std::strerror(err));
    return false;
  }
  return true;
}

std::string reverted_mark_path(const std::string& private_manifest) {
  return source_record_path(private_manifest) + ".reverted";
}

bool batch_marked_reverted(const std::string& private_manifest) {
  if (private_manifest.empty()) return false;
  const std::string mark = clean_display_path(reverted_mark_path(private_manifest));
  const std::string folder(path_parent(mark, "."));
  platform::UniqueFd dir;
  std::string why;
  // Any result but ok, a folder that cannot be opened included, reads as not marked, and the
  // reason is dropped.
  if (open_private_log_folder(folder, dir, &why) != PrivateFileOpen::ok) return false;
  platform::UniqueFd file;
  struct stat st {};
  return open_private_log_file(dir.get(), folder, path_file_name(mark), file, st, &why) == PrivateFileOpen::ok;
}

void remove_reverted_mark(const std::string& private_manifest, const std::string& head) {
  if (private_manifest.empty()) return;
  const std::string mark = reverted_mark_path(private_manifest);
  if (const int err = file_system_ops().unlink(win_extended_path(mark)); err != 0 && err != ENOENT) {
    write_stderr_line(head + "Cannot remove '" + mark + "': " + std::strerror(err));
    return;
  }
  // Marks left by killed clean-ups: "sources_<stem>.json.reverted" without "<stem>.jsonl".
  static constexpr std::string_view prefix = "sources_", suffix = ".json.reverted";
  const std::string folder(path_parent(clean_display_path(private_manifest), "."));
  platform::Listing listing;
  if (platform::list_folder(win_extended_path(folder), listing)) return;
  for (const platform::DirEntry& e : listing.files) {
    const std::string& name = e.name;
    // A name must be longer than both parts together (8 + 14 = 22 characters), which keeps the
    // stem below from being empty and its length from wrapping around.
    if (e.is_link || name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
      continue;
    }
    // "sources_run7.json.reverted" has 26 characters, so 4 are taken from position 8: the stem
    // "run7", whose private copy would be "run7.jsonl".
    const std::string stem = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    struct stat st {};
    // Only a definite ENOENT lets the mark go; any other error keeps it, since the private copy
    // may still be there.
    if (file_system_ops().lstat(win_extended_path(join_path(folder, stem + ".jsonl")), &st) == 0 || errno != ENOENT) {
      continue;
    }
    file_system_ops().unlink(win_extended_path(join_path(folder, name)));
  }
}

}  // namespace kestrix::undo
