#include "kestrix/undo_engine/restore_bounds.hpp"

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "kestrix/catalog_reports/catalog/catalog_paths.hpp"
#include "kestrix/io_atomic/errors.hpp"
#include "kestrix/io_atomic/file_system_ops.hpp"
#include "kestrix/io_atomic/paths.hpp"
#include "kestrix/undo_engine/undo_paths.hpp"

namespace kestrix::undo {

RestoreBounds batch_restore_bounds(const std::string& private_manifest, const std::string& read_path,
                                   const ManifestRead& read, const std::vector<std::string>& settings_sources) {
  RestoreBounds bounds;
  bounds.private_manifest = private_manifest;
  bounds.settings_sources = describe_source_folders(settings_sources);
  bounds.in_private_copy.assign(read.lines.size(), 0);
  if (private_manifest.empty()) return bounds;
  bounds.record = read_source_record(source_record_path(private_manifest),
                                     catalog::last_path_component(clean_display_path(private_manifest)));

  if (folder_key(private_manifest) == folder_key(read_path)) {
    bounds.in_private_copy.assign(read.lines.size(), 1);
    return bounds;
  }
  const ManifestRead private_read = read_manifest_entries(private_manifest);
  if (private_read.status != ManifestReadStatus::ok) return bounds;  // gone or unreadable: no line is vouched for
  // A line counts as the private copy's as often as it stands there.
  std::unordered_map<std::string, int> remaining;
  for (const std::string& line : private_read.lines) ++remaining[line];
  for (std::size_t i = 0; i < read.lines.size(); ++i) {
    auto it = remaining.find(read.lines[i]);
    if (it == remaining.end() || it->second == 0) continue;
    --it->second;
    bounds.in_private_copy[i] = 1;
  }
  return bounds;
}

RevertTargetCheck check_entry_restore(const RestoreBounds& bounds, std::size_t index, std::string_view original_src) {
  switch (bounds.record.state) {
    case SourceRecord::State::ok: return check_restore_target(original_src, bounds.record.folders);
    case SourceRecord::State::unreadable:
      return {RevertTargetState::refused,
              "the record of the batch's source folders cannot be read (" + bounds.record.error + ")"};
    case SourceRecord::State::none: break;
  }
  if (index < bounds.in_private_copy.size() && bounds.in_private_copy[index] != 0) return {RevertTargetState::inside, {}};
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
