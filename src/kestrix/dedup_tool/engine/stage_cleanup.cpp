// Stage 4: below the sources, folders left empty (or holding only operating-system junk) are
// removed deepest first, each removal journalled; a dry run reports the same folders.

#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/dedup_tool/engine/atomic_move.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/dedup_tool/engine/dedup_paths.hpp"
#include "kestrix/dedup_tool/engine/dedup_tables.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix::dedup {

namespace {

// A folder name that keeps the folder and everything below it.
bool protected_component(const std::string& name) {
  // The name is lowered before the look-up because the table holds lower-case names. Any name with
  // a leading dot counts, and that includes "..".
  return name.starts_with(".") || SYSTEM_PROTECTED_DIRS.contains(unicode_lower(name));
}

// Tests each component of the path below the root, not just the last one. With root /data/in, the
// folder /data/in/.git/x is protected through ".git". The root itself gives "." and is not. A
// folder outside the root gives "..", which counts as protected.
bool protected_relative_path(const std::string& dir, const std::string& root) {
  std::filesystem::path rel = std::filesystem::path(dir).lexically_relative(root);
  // No relative path can be formed, for example between different drives; then only the folder's
  // own name is judged.
  if (rel.empty()) rel = std::filesystem::path(dir).filename();
  for (const auto& part : rel) {
    const std::string c = part.string();
    if (c.empty() || c == ".") continue;
    if (protected_component(c)) return true;
  }
  return false;
}

}  // namespace

// Returns false only when the run was cancelled. It relies on moved_paths_norm from the move
// stages: a dry run leaves files where they are, and that set tells which of them would be gone by
// now.
bool DedupEngine::stage_cleanup(DedupMetrics& metrics) {
  if (!opt_.clean_empty_dirs) return true;
  DedupRunState& st = state_;
  log("\U0001F9F9 Est\u00e1gio 4/4: Limpando Thumbs.db/desktop.ini e removendo subpastas vazias...");
  opt_.progress_cb("Est\u00e1gio 4/4: Removendo subpastas vazias...", 86.0, metrics);

  // The keys of all sources are gathered first, because one source may lie inside another and must
  // not be removed while the outer one is walked.
  std::unordered_set<std::string> root_keys;
  for (const std::string& s : source_dirs_) root_keys.insert(key_of(s));
  const FileSystemOps& ops = file_system_ops();

  for (const std::string& root : source_dirs_) {
    if (_is_in_locked_ref(root)) continue;
    // Pause and cancel are asked for between two sources; a walk that has begun runs to its end.
    if (_wait_if_paused_or_cancelled()) {
      metrics.cancelled = true;
      return false;
    }
    // Folders are seen children first, so a folder's ancestors are still in place when it is.
    std::unordered_map<std::string, bool> link_memo;
    platform::WalkVisitor visitor;
    // Folders that stay whatever they hold are not entered (everything below them stays too).
    visitor.before = [](platform::WalkFolder& folder) {
      // Dropping an entry here keeps the walk out of it. The folder still appears in its parent's
      // fresh listing below, so the parent counts as not empty and stays.
      std::erase_if(folder.subfolders(), [](const platform::DirEntry& e) { return protected_component(e.name); });
      return platform::WalkAction::proceed;
    };
    // Every way out returns proceed, so a folder that is kept or fails does not stop the walk for
    // the others.
    visitor.after = [&](platform::WalkFolder& folder) {
      const std::string d = clean_display_path(folder.path());
      // A folder reached through a link may really lie elsewhere, outside the source, so it is
      // left alone.
      if (_has_reparse_ancestor(d, root, &link_memo)) return platform::WalkAction::proceed;
      const std::string n = key_of(d);
      if (root_keys.contains(n)) return platform::WalkAction::proceed;
      if (_is_under_dst(d) || _is_in_locked_ref(d)) return platform::WalkAction::proceed;
      // A folder at or below a protected software root stays even when empty.
      for (const std::string& sw : st.protected_sw_roots) {
        if (key_is_at_or_under(n, sw)) return platform::WalkAction::proceed;
      }
      if (protected_relative_path(d, root)) return platform::WalkAction::proceed;

      // Listed now, not as the walk found it: children removed a moment ago are gone.
      platform::Listing listing;
      // A folder that cannot be listed is not known to be empty, so it stays.
      if (platform::list_folder_fd(folder.fd(), listing)) return platform::WalkAction::proceed;
      bool remaining = false;
      std::vector<std::string> junk;
      for (const platform::DirEntry& e : listing.folders) {
        // In a dry run a child folder reported as removed is still on disk. For a/b with b empty,
        // b is visited first and its key recorded; the listing of a then skips b, and a is
        // reported as well, just as a real run would do.
        if (opt_.dry_run && st.moved_paths_norm.contains(key_of(join_path(d, e.name)))) continue;
        remaining = true;
        break;
      }
      // One remaining subfolder already decides the matter, so the files are not looked at.
      if (!remaining) {
        for (const platform::DirEntry& e : listing.files) {
          const std::string f = join_path(d, e.name);
          if (opt_.dry_run && st.moved_paths_norm.contains(key_of(f))) continue;
          // With the option off, a junk file counts as content and keeps its folder.
          if (opt_.remove_os_junk_in_empty && is_os_junk_filename(e.name)) {
            junk.push_back(f);
            continue;
          }
          remaining = true;
          break;
        }
      }
      if (remaining) return platform::WalkAction::proceed;

      const auto junk_count = static_cast<std::int64_t>(junk.size());
      if (opt_.dry_run) {
        metrics.os_junk_removed += junk_count;
        ++metrics.empty_dirs_removed;
        // Recorded so that the parent, visited later, sees this folder as gone.
        st.moved_paths_norm.insert(n);
        st.csv_rows.push_back({"SIMULATED_RMDIR", "EMPTY_FOLDER", 0, "", "", d, "OS junk: " + std::to_string(junk_count)});
        return platform::WalkAction::proceed;
      }
      // Nothing is removed without the key and the record that let the removal be undone.
      if (!_journal_ready(metrics)) return platform::WalkAction::proceed;
      for (const std::string& f : junk) {
        const std::string fw = win_extended_path(f);
        // Windows refuses to delete a read-only file, hence this step before the unlink.
        _clear_windows_readonly_hidden(fw);
        if (int err = ops.unlink(fw)) {
          log("\u26A0\uFE0F [OS JUNK DELETE WARNING] '" + std::string(path_file_name(f)) +
              "': " + transfer::os_error_text(err) + ": '" + f + "'");
          // The loop goes on with the other junk files. One that stays behind makes the rmdir
          // below fail, so the folder stays too.
          continue;
        }
        ++metrics.os_junk_removed;
      }
      // rmdir removes only an empty folder. A file that appeared after the listing makes it fail,
      // and that file is kept.
      if (int err = ops.rmdir(win_extended_path(d))) {
        log("\u26A0\uFE0F [EMPTY DIR REMOVE WARNING] '" + d + "': " + transfer::os_error_text(err) + ": '" + d + "'");
        return platform::WalkAction::proceed;
      }
      ++metrics.empty_dirs_removed;
      // The entry is built only after the rmdir succeeded, so the journal names no folder that
      // stayed.
      DedupManifestEntry entry = DedupManifestEntry::object();
      entry["type"] = "rmdir";
      entry["dir_path"] = d;
      _record_manifest(metrics, entry);
      st.csv_rows.push_back(
          {"REMOVED_DIR", "EMPTY_FOLDER", 0, "", "", d, "OS junk removed: " + std::to_string(junk_count)});
      return platform::WalkAction::proceed;
    };
    platform::walk_directory(win_extended_path(root), visitor, {});
  }
  return true;
}

}  // namespace kestrix::dedup
