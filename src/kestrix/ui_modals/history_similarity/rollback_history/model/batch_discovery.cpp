/*
 * Builds the rollback list from the manifests found in the history folders and decides which rows
 * may be reverted. discover_batches takes the folders from search_folders, groups the copies of
 * each manifest by name, previews the chosen copy and fills one row per name. The destination key
 * found by the preview is what _is_latest_for_destination later compares, so the rows must stay in
 * the newest-first order built here. Unreadable folders and copies are reported and do not stop
 * the listing.
 */
#include "kestrix/ui_modals/history_similarity/rollback_history/model/batch_discovery.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "kestrix/ingest/run_journal/manifest_copies.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/journal/manifest_listing.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/undo_engine/undo_paths.hpp"

namespace kestrix::rollback {

namespace {

constexpr std::string_view PREFIX = "manifest_";
constexpr std::string_view SUFFIX = ".jsonl";

// The second test, with lstat, also counts a symbolic link whose target is missing as present.
bool path_exists(const std::string& path) {
  struct stat st {};
  const std::string w = win_extended_path(path);
  return file_system_ops().stat(w, &st) == 0 || file_system_ops().lstat(w, &st) == 0;
}

// Size of the copy in bytes, -1 when it is gone (or cannot be examined).
long long size_key(const std::string& path) {
  struct stat st {};
  if (file_system_ops().stat(win_extended_path(path), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

// Says in the log when the copies of one manifest do not hold the same bytes (a mirror that could
// not take a line, or a line added to one copy): the larger copy is read all the same, and the
// revert's bound keeps any line of it from acting outside the batch's destination.
void note_differing_copies(const std::string& name, const std::vector<std::string>& paths, std::size_t chosen) {
  // A single copy has nothing to differ from. The function only reports: the choice of the copy is
  // already made and stays.
  if (paths.size() < 2) return;
  std::string chosen_bytes;
  bool chosen_read = false;
  std::string sizes;
  bool differ = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const long long size = size_key(paths[i]);
    sizes += fmt::format("{}'{}' {} bytes", sizes.empty() ? "" : ", ", paths[i], size);
    // The size is noted before this skip, so the log line lists every copy, even those after the
    // first difference.
    if (i == chosen || differ) continue;
    // Unequal sizes settle the question without reading any bytes; contents are compared only when
    // the sizes match.
    if (size != size_key(paths[chosen])) {
      differ = true;
      continue;
    }
    try {
      // The chosen copy is read at most once, and only when another copy has the same size.
      if (!chosen_read) {
        chosen_bytes = read_file_bytes(win_extended_path(paths[chosen]));
        chosen_read = true;
      }
      differ = read_file_bytes(win_extended_path(paths[i])) != chosen_bytes;
    } catch (const std::exception&) {
      // A copy that cannot be read counts as differing, since equality could not be shown.
      differ = true;
    }
  }
  if (!differ) return;
  const std::string line = "[ROLLBACK MANIFEST COPIES DIFFER] '" + name + "': " + sizes + "; '" + paths[chosen] +
                           "' is read, and a revert acts only inside the batch's destination";
  write_stderr_line(line);
  try {
    // A failing logger must not stop the listing; the line has already gone to stderr.
    get_app_logger()->warn("{}", line);
  } catch (...) {
  }
}

void debug_skip(std::string_view file_name, std::string_view error) {
  get_app_logger()->debug("Manifest preview parse skip in '{}': {}", file_name, error);
}

// The key a counted line gives ("" for none), logging why a line gives none where that is news.
std::string key_of_line(std::string_view line, std::string_view file_name) {
  std::string why;
  const std::optional<std::string> listed = listed_final_dst(line, &why);
  if (!listed) {
    debug_skip(file_name, why);
    return {};
  }
  const std::string& final_dst = *listed;
  // A line that parses but names no destination gives no key and leaves no debug line, so the next
  // counted line is tried.
  if (final_dst.empty()) return {};
  try {
    return undo::_infer_manifest_dest_root(final_dst);
  } catch (const std::exception& e) {
    debug_skip(file_name, e.what());
    return {};
  }
}

}  // namespace

bool is_manifest_name(std::string_view name) { return run_journal::is_manifest_name(name); }

// The parts are removed one after the other, wherever they stand: "manifest_ab12.jsonl" gives
// "ab12". A part formed by the second removal stays, so "mani.jsonlfest_x" gives "manifest_x".
std::string batch_id_of(std::string_view name) {
  std::string out(name);
  for (std::string_view part : {PREFIX, SUFFIX}) {
    std::string next;
    std::size_t pos = 0;
    for (std::size_t at; (at = out.find(part, pos)) != std::string::npos; pos = at + part.size()) {
      next.append(out, pos, at - pos);
    }
    next.append(out, pos, std::string::npos);
    out = std::move(next);
  }
  return out;
}

std::vector<std::string> search_folders(const std::vector<std::string>& extra_log_dirs, const std::string& log_dir) {
  std::vector<std::string> candidates;
  for (const std::string& d : extra_log_dirs) candidates.push_back(d);
  candidates.push_back(log_dir);
  std::vector<std::string> taken;
  std::set<std::string> keys;
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    const std::string key = undo::folder_key(candidate);
    // The key is recorded only for a folder that exists, so a missing one takes no place in the
    // list. The existence test uses the path as written, the duplicate test its key.
    if (keys.count(key) != 0 || !path_exists(candidate)) continue;
    keys.insert(key);
    taken.push_back(candidate);
  }
  return taken;
}

ManifestPreview preview_manifest_bytes(std::string_view bytes, std::string_view file_name) {
  ManifestPreview out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", pos);
    std::size_t next = end;
    if (end == std::string_view::npos) {
      end = next = bytes.size();
    } else if (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') {
      next = end + 2;
    } else {
      next = end + 1;
    }
    const std::string_view line = bytes.substr(pos, end - pos);
    // The check runs on the untrimmed line, so the reported position is a zero-based offset into
    // the whole input: in the bytes "ab", LF, 0xff the line starts at 3 and the message says
    // position 3.
    const std::size_t bad = utf8_invalid_offset(line);
    if (bad != std::string_view::npos) {
      out.read_error = fmt::format("invalid UTF-8 byte 0x{:02x} at position {}",
                                   static_cast<unsigned>(static_cast<unsigned char>(line[bad])), pos + bad);
      return out;
    }
    // Moved on before the blank test, because the continue below would otherwise read the same
    // line for ever.
    pos = next;
    const std::string_view trimmed = unicode_strip(line);
    if (trimmed.empty()) continue;
    ++out.count;
    // Parsing stops at the first key found; later lines are only counted, so a long manifest costs
    // little more than its reading.
    if (out.dst_root_key.empty()) out.dst_root_key = key_of_line(trimmed, file_name);
  }
  return out;
}

ManifestPreview read_manifest_preview(const std::string& path, std::string_view file_name) {
  std::string bytes;
  try {
    bytes = read_file_bytes(win_extended_path(path));
  } catch (const std::exception& e) {
    ManifestPreview out;
    out.read_error = e.what();
    return out;
  }
  return preview_manifest_bytes(bytes, file_name);
}

std::string format_local_time(std::time_t when) {
  // A time the C library cannot represent shows as the current time.
  if (!local_tm(when)) when = std::time(nullptr);
  return local_time_text(when, "%Y-%m-%d %H:%M:%S");
}

std::vector<BatchHistoryRow> discover_batches(const std::vector<std::string>& extra_log_dirs,
                                              const std::string& log_dir) {
  std::vector<BatchHistoryRow> rows;
  const std::vector<std::string> folders = search_folders(extra_log_dirs, log_dir);
  // Each group holds one name, its copies in folder order and the index of the copy to read. A
  // folder that fails to list is reported through the callback.
  const std::vector<run_journal::ManifestCopies> groups =
      run_journal::gather_manifest_copies(folders, [](const std::string& folder, int err) {
        write_stderr_line("[ROLLBACK DISCOVER I/O ERROR] Cannot list '" + folder + "': " + std::strerror(err));
      });
  // The names come in byte order ascending: walk them backwards for newest first.
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
    const std::string& name = it->name;
    const std::vector<std::string>& paths = it->paths;
    const std::size_t chosen = it->chosen;
    note_differing_copies(name, paths, chosen);
    BatchHistoryRow row;
    row.path = paths[chosen];
    const ManifestPreview preview = read_manifest_preview(row.path, name);
    // The row is kept with the count and key reached before the error; a copy that could not be
    // opened shows 0 and has no key.
    if (preview.read_error) {
      write_stderr_line("[ROLLBACK MANIFEST I/O WARNING] Cannot read '" + name + "': " + *preview.read_error);
    }
    struct stat st {};
    // When the copy has vanished since it was listed, the current time stands in for its
    // modification time.
    const std::time_t when = file_system_ops().stat(win_extended_path(row.path), &st) == 0
                                 ? static_cast<std::time_t>(st.st_mtim.tv_sec)
                                 : std::time(nullptr);
    row.date = format_local_time(when);
    row.type = batch_id_of(name);
    row.count = std::to_string(preview.count);
    row.file = name;
    row.all_paths = paths;
    row.dst_root_key = preview.dst_root_key;
    rows.push_back(std::move(row));
  }
  return rows;
}

bool _is_latest_for_destination(const std::vector<BatchHistoryRow>& rows, long long item_idx) {
  if (item_idx < 0 || item_idx >= static_cast<long long>(rows.size())) return false;
  // The top row passes even without a key, as nothing newer stands above it. With keys A, B, A and
  // an empty one from the top, rows 0 and 1 pass, row 2 is held back by row 0, and row 3 fails for
  // want of a key.
  if (item_idx == 0) return true;
  const std::string& key = rows[static_cast<std::size_t>(item_idx)].dst_root_key;
  if (key.empty()) return false;
  for (long long i = 0; i < item_idx; ++i) {
    if (rows[static_cast<std::size_t>(i)].dst_root_key == key) return false;
  }
  return true;
}

std::string progress_text(double c_pct, int c_idx, int c_tot) {
  return fmt::format("{}/{} ({:.1f}%)...", c_idx, c_tot, c_pct);
}

bool manifest_is_among(const std::vector<std::string>& all_paths, const std::string& manifest_path,
                       const std::optional<std::string>& current_manifest) {
  // With no open manifest there is nothing to detach, so the answer is false whatever the copies
  // are.
  if (!current_manifest || current_manifest->empty()) return false;
  std::set<std::string> keys;
  const std::vector<std::string> copies = all_paths.empty() ? std::vector<std::string>{manifest_path} : all_paths;
  for (const std::string& p : copies) {
    // Comparing keys instead of the written paths lets two spellings of one path match when
    // folder_key makes them equal.
    if (!p.empty()) keys.insert(undo::folder_key(p));
  }
  return keys.count(undo::folder_key(*current_manifest)) != 0;
}

}  // namespace kestrix::rollback
