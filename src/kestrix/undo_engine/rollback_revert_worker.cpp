#include "kestrix/undo_engine/rollback_revert_worker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kestrix/io_atomic/files/library_lock.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/undo_engine/rollback_catalogs.hpp"
#include "kestrix/undo_engine/rollback_cleanup.hpp"
#include "kestrix/undo_engine/undo_engine.hpp"
#include "kestrix/undo_engine/undo_files.hpp"
#include "kestrix/undo_engine/undo_paths.hpp"

namespace kestrix::undo {

namespace {

void stage(const RevertContext& context, std::string_view name) {
  if (context.stage_hook) context.stage_hook(name);
}

void remove_manifest_copies(const RevertContext& context, const std::string& private_manifest);

// The library of the batch: the library (a folder with its history folder) that holds the
// destination root the history row found, else the one that holds the root of the batch's first
// moved file; without either, the first of those two roots that is a folder; "" when none is
// there (no entry can act inside a folder that is not there, so nothing is locked for it).
std::string batch_library(const std::string& dst_root_key, const std::vector<JsonValue>& entries) {
  std::vector<std::string> roots;
  if (!dst_root_key.empty()) roots.push_back(dst_root_key);
  for (const JsonValue& entry : entries) {
    const auto it = entry.find("final_dst");
    if (it == entry.end() || !it->is_string() || it->get<std::string>().empty()) continue;
    roots.push_back(_infer_manifest_dest_root(it->get<std::string>()));
    break;
  }
  for (const std::string& root : roots) {
    if (std::string library = enclosing_library(root); !library.empty()) return library;
  }
  for (const std::string& root : roots) {
    struct stat st {};
    if (!root.empty() && file_system_ops().stat(win_extended_path(root), &st) == 0 && S_ISDIR(st.st_mode)) return root;
  }
  return {};
}

// The steps after the last entry: catalogs, empty folders, reports, manifest copies.
void after_entries(const RevertContext& context, const UndoRun& run, int errors, const RestoreBounds& bounds) {
  // In undo order: a row that a later entry moved follows its file back before the entry that
  // took the file out of the library deletes it.
  apply_catalog_steps_in_catalogs(run.catalog_steps, run.catalog_dirs);
  stage(context, "catalog");

  std::vector<std::string> folders(run.affected_roots.begin(), run.affected_roots.end());
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : folders) _cleanup_empty_dirs_recursive(folder);
  _purge_empty_collection_reports(run.affected_roots);

  if (errors != 0) return;  // every copy stays, so the batch can be reverted again
  // The record goes first: a copy of the manifest left behind (a removal that failed, a copy put
  // back later) is then refused whole and never acts again.
  if (!remove_source_record(bounds.private_manifest, "[ROLLBACK MANIFEST REMOVE WARNING] ")) return;
  remove_manifest_copies(context, bounds.private_manifest);
  remove_emptied_output_roots(context.dst_root_key);
}

// Removes every copy of the batch's manifest, the private one last, then the batch's reverted
// mark once none is left.
void remove_manifest_copies(const RevertContext& context, const std::string& private_manifest) {
  std::vector<std::string> paths = context.all_paths.value_or(std::vector<std::string>{context.manifest_path});
  if (!private_manifest.empty()) paths.push_back(private_manifest);
  const std::string private_key = private_manifest.empty() ? std::string() : folder_key(private_manifest);
  std::stable_partition(paths.begin(), paths.end(),
                        [&](const std::string& p) { return p.empty() || folder_key(p) != private_key; });
  bool left = false;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    const std::string w_path = win_extended_path(path);
    if (!entry_exists(w_path)) continue;
    if (int err = file_system_ops().unlink(w_path)) {
      // The private copy and the mark stay, so that the next revert removes what is left.
      write_stderr_line("[ROLLBACK MANIFEST REMOVE WARNING] Cannot remove '" + path + "': " + std::strerror(err));
      left = true;
      break;
    }
    stage(context, "manifest_removed");
  }
  if (!left) remove_reverted_mark(private_manifest, "[ROLLBACK MANIFEST REMOVE WARNING] ");
}

}  // namespace

void _worker_thread(const RevertContext& context, const std::shared_ptr<RevertSink>& sink) {
  const RevertPolicy& policy = *context.policy;
  const std::string manifest_name(path_file_name(context.manifest_path, "/\\"));
  RevertOutcome outcome;
  try {
    // Without a private log folder no line can be told from one added on the library drive: the
    // reader then refuses the batch whole.
    const std::string private_manifest = context.private_log_dir && !context.private_log_dir->empty()
                                             ? join_path(*context.private_log_dir, manifest_name)
                                             : std::string();
    const BatchRead batch = read_batch_for_revert(private_manifest, context.manifest_path);
    const TrustedJournal& read = batch.journal;
    const bool unreadable = read.state == JournalTrust::unreadable;
    if (unreadable && policy.bad_manifest_ending == BadManifestEnding::whole_revert_failure) {
      outcome.errors = 1;
      outcome.whole_revert_failure = read.reason;
      sink->_safe_ui_call([sink, outcome] { sink->_finish_revert(outcome); });
      return;
    }
    if (unreadable && read.read_status == ManifestReadStatus::io_error) {
      sink->_safe_ui_call([sink, msg_err = read.reason] { sink->_abort_io(msg_err); });
      return;
    }
    if (unreadable) {
      sink->_safe_ui_call([sink, msg_err = read.reason] { sink->_abort_parse(msg_err); });
      return;
    }
    // The library is held from here to the end: no other run files into it, or reverts it, while
    // this revert moves files and removes the batch's copies. A library whose lock cannot be had
    // is left untouched.
    const std::string root = batch_library(context.dst_root_key, batch.entries);
    LibraryLock library = root.empty() ? LibraryLock() : LibraryLock::take(root, LibraryLock::Make::history_only);
    if (!root.empty() && !library.held()) {
      write_stderr_line(library.refusal());
      sink->_safe_ui_call([sink, line = library.refusal()] { sink->_abort_refused(line); });
      return;
    }
    if (read.state == JournalTrust::refused && batch_marked_reverted(private_manifest)) {
      // Reverted whole by a revert killed while it removed the manifest's copies: nothing acts,
      // and the copies left go, so that the batch leaves the history.
      write_stderr_line("[ROLLBACK MANIFEST WARNING] '" + manifest_name +
                        "' was reverted before; the copies of it that were left are removed");
      remove_manifest_copies(context, private_manifest);
      sink->_safe_ui_call([sink, outcome] { sink->_finish_revert(outcome); });
      return;
    }
    if (read.state == JournalTrust::refused) {
      // Made up on the library drive, stripped of its record, or already reverted: nothing acts.
      const int lines = std::max(1, static_cast<int>(read.foreign_lines));
      outcome.total_ops = static_cast<int>(read.foreign_lines);
      outcome.refused = lines;
      outcome.errors = lines;
      write_stderr_line(policy.refused_head + context.manifest_path + "': the batch is " + read.reason);
      write_stderr_line("[ROLLBACK MANIFEST WARNING] '" + manifest_name + "': " + std::to_string(lines) +
                        " line(s) refused, 0 file(s) not found; every copy of the manifest is kept");
      sink->_safe_ui_call([sink, outcome] { sink->_finish_revert(outcome); });
      return;
    }
    if (read.torn_last_line) {
      outcome.torn_last_line = read.torn_last_line;
      outcome.lines_left = 1;
      write_stderr_line("[ROLLBACK MANIFEST WARNING] Torn last line of '" + context.manifest_path +
                        "' left out, the entries before it are reverted; 1 line is left in the manifest, which is "
                        "kept: " + *read.torn_last_line);
    }
    const RestoreBounds& bounds = batch.bounds;
    UndoOptions options;
    options.policy = &policy;
    options.bound_root = context.dst_root_key;
    options.restore_bounds = &bounds;
    options.stage_hook = context.stage_hook;
    options.progress = [sink](double c_pct, int c_idx, int c_tot) {
      sink->_safe_ui_call([sink, c_pct, c_idx, c_tot] { sink->_update_p(c_pct, c_idx, c_tot); });
    };
    outcome.total_ops = static_cast<int>(batch.entries.size() + read.foreign_lines);
    const UndoRun run = undo_manifest_entries(batch.entries, options);
    // Lines of the copy that this computer did not write act on nothing and keep the manifest.
    const int foreign = static_cast<int>(read.foreign_lines);
    for (const std::string& dst : read.foreign_dsts) write_stderr_line(policy.refused_head + dst + "': " + FOREIGN_LINE_REASON);
    outcome.reverted = run.reverted;
    outcome.refused = run.refused + foreign;
    outcome.missing = run.missing;
    outcome.tags_restored = run.tags_restored;
    outcome.tags_unrestored = run.tags_unrestored;
    outcome.errors = run.errors + outcome.lines_left + foreign;
    if (run.tags_unrestored > 0) {
      write_stderr_line("[ROLLBACK MANIFEST WARNING] '" + manifest_name + "': " + std::to_string(run.tags_unrestored) +
                        " file(s) could not be given back the bytes a tag write replaced; every copy of the manifest "
                        "is kept");
    }
    if (outcome.refused > 0 || run.missing > 0) {
      write_stderr_line("[ROLLBACK MANIFEST WARNING] '" + manifest_name + "': " + std::to_string(outcome.refused) +
                        " line(s) refused, " + std::to_string(run.missing) +
                        " file(s) not found; every copy of the manifest is kept");
    }
    try {
      after_entries(context, run, outcome.errors, bounds);
      // A clean revert removed the history folder it emptied but for the lock's own file: the
      // folder goes once the lock does.
      if (outcome.errors == 0) library.leave_history_when_empty();
    } catch (const std::exception& e) {
      ++outcome.errors;
      write_stderr_line(policy.logic_error_head + manifest_name + "': " + e.what());
    }
  } catch (const std::exception& e) {
    ++outcome.errors;
    write_stderr_line(policy.logic_error_head + manifest_name + "': " + e.what());
  } catch (...) {
    ++outcome.errors;
    write_stderr_line(policy.logic_error_head + manifest_name + "': unknown failure");
  }
  sink->_safe_ui_call([sink, outcome] { sink->_finish_revert(outcome); });
}

bool start_revert_worker(platform::ThreadRegistry& registry, RevertContext context, std::shared_ptr<RevertSink> sink) {
  return registry.start(std::string(REVERT_WORKER_SLOT), "rollback-revert",
                        [context = std::move(context), sink = std::move(sink)](const platform::Event&) {
                          _worker_thread(context, sink);
                        });
}

}  // namespace kestrix::undo
