#include "kestrix/undo_engine/restore_bounds.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/io_atomic/errors.hpp"
#include "kestrix/io_atomic/file_system_ops.hpp"
#include "kestrix/io_atomic/journal_line_proof.hpp"
#include "kestrix/io_atomic/paths.hpp"
#include "kestrix/undo_engine/undo_paths.hpp"

namespace kestrix::undo {

namespace {

bool carries_proof_member(const JsonValue& entry) {
  return entry.is_object() && entry.contains(std::string(LINE_PROOF_MEMBER));
}

// Marks the lines of `read` that carry a valid proof as proven, each text once.
void mark_proven_lines(RestoreBounds& bounds, const ManifestRead& read, std::string_view journal_name,
                       const JournalKey* key) {
  std::unordered_set<std::string> taken;
  for (std::size_t i = 0; i < read.entries.size() && i < read.lines.size(); ++i) {
    if (carries_proof_member(read.entries[i])) bounds.proof_required = true;
    if (bounds.proven[i] != 0) continue;
    if (journal_line_proof(read.entries[i], read.lines[i], journal_name, key) != LineProofState::valid) continue;
    // A proven line copied once more into the file proves only one entry.
    if (!taken.insert(read.lines[i]).second) continue;
    bounds.proven[i] = 1;
  }
}

}  // namespace

RestoreBounds batch_restore_bounds(const std::string& private_manifest, const std::string& read_path,
                                   const ManifestRead& read, const std::vector<std::string>& settings_sources) {
  RestoreBounds bounds;
  bounds.private_manifest = private_manifest;
  bounds.settings_sources = describe_source_folders(settings_sources);
  bounds.in_private_copy.assign(read.lines.size(), 0);
  bounds.proven.assign(read.lines.size(), 0);
  if (private_manifest.empty()) return bounds;
  bounds.private_folder_known = true;
  const std::string plain_private = clean_display_path(private_manifest);
  const std::string journal_name(catalog::last_path_component(plain_private));
  bounds.record = read_source_record(source_record_path(private_manifest), journal_name);
  if (bounds.record.state == SourceRecord::State::ok && bounds.record.line_proof) bounds.proof_required = true;

  if (folder_key(private_manifest) == folder_key(read_path)) {
    bounds.in_private_copy.assign(read.lines.size(), 1);
  } else {
    const ManifestRead private_read = read_manifest_entries(private_manifest);
    if (private_read.status == ManifestReadStatus::ok) {  // gone or unreadable: no line is vouched for by it
      for (const JsonValue& entry : private_read.entries) {
        if (carries_proof_member(entry)) bounds.proof_required = true;
      }
      // A line counts as the private copy's as often as it stands there.
      std::unordered_map<std::string, int> remaining;
      for (const std::string& line : private_read.lines) ++remaining[line];
      for (std::size_t i = 0; i < read.lines.size(); ++i) {
        auto it = remaining.find(read.lines[i]);
        if (it == remaining.end() || it->second == 0) continue;
        --it->second;
        bounds.in_private_copy[i] = 1;
      }
    }
  }
  bounds.proven = bounds.in_private_copy;
  const std::shared_ptr<const JournalKey> key = JournalKey::read(std::string(path_parent(plain_private)));
  mark_proven_lines(bounds, read, journal_name, key.get());
  return bounds;
}

RevertTargetCheck check_entry_proof(const RestoreBounds& bounds, std::size_t index) {
  if (!bounds.private_folder_known) {
    return {RevertTargetState::refused,
            "no private log folder is known for the batch, so none of its lines can be told from a line added on "
            "the library drive",
            RefusalKind::no_private_folder};
  }
  if (bounds.proof_required && !(index < bounds.proven.size() && bounds.proven[index] != 0)) {
    return {RevertTargetState::refused,
            "the line is neither in the log folder's copy of the manifest nor proven to be written by this computer",
            RefusalKind::unproven_line};
  }
  return {RevertTargetState::inside, {}};
}

RevertTargetCheck check_entry_restore(const RestoreBounds& bounds, std::size_t index, std::string_view original_src) {
  if (RevertTargetCheck proof = check_entry_proof(bounds, index); proof.state == RevertTargetState::refused) return proof;
  if (RevertTargetCheck name = check_restore_name(original_src); name.state == RevertTargetState::refused) return name;
  switch (bounds.record.state) {
    case SourceRecord::State::ok: return check_restore_target(original_src, bounds.record.folders);
    case SourceRecord::State::unreadable:
      return {RevertTargetState::refused,
              "the record of the batch's source folders cannot be read (" + bounds.record.error + ")",
              RefusalKind::record_unreadable, {}, bounds.record.error};
    case SourceRecord::State::none: break;
  }
  // A line this installation wrote (its private copy's, or proven) is taken as it stands.
  if (index < bounds.proven.size() && bounds.proven[index] != 0) return {RevertTargetState::inside, {}};
  RevertTargetCheck check = check_restore_target(original_src, bounds.settings_sources);
  if (check.state == RevertTargetState::refused) {
    check.reason += "; the line is not in the log folder's copy of the manifest, so its file goes back only inside "
                    "a source folder of the settings: add that folder as a source and revert again";
  }
  return check;
}

void remove_source_record(const std::string& private_manifest, const std::string& head) {
  if (private_manifest.empty()) return;
  const std::string record = source_record_path(private_manifest);
  const std::string w_record = win_extended_path(record);
  if (const int err = file_system_ops().unlink(w_record); err != 0 && err != ENOENT) {
    write_stderr_line(head + "Cannot remove '" + record + "': " + std::strerror(err));
  }
}

}  // namespace kestrix::undo
