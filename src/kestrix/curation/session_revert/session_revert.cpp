#include "kestrix/curation/session_revert/session_revert.hpp"

#include <SQLiteCpp/Statement.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/catalog/catalog_transactions.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/files/library_lock.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/io_atomic/files/staging_leftovers.hpp"
#include "kestrix/ingest/run_journal/staging_sweep.hpp"
#include "kestrix/undo_engine/restore_bounds.hpp"
#include "kestrix/undo_engine/rollback_catalogs.hpp"
#include "kestrix/undo_engine/rollback_cleanup.hpp"
#include "kestrix/undo_engine/revert_policy.hpp"
#include "kestrix/undo_engine/undo_engine.hpp"
#include "kestrix/undo_engine/undo_paths.hpp"

namespace kestrix::session_revert {

namespace {

constexpr std::array<std::string_view, 8> REPORT_NAMES = {
    "Collection_General_Report.html", "Kestrix_Audit_Trail.csv",    "Kestrix_Cinema_Catalog.html",
    "Kestrix_Cinema_Catalog.csv",     "Kestrix_Audio_Catalog.html", "Kestrix_Audio_Catalog.csv",
    "Kestrix_Skipped_Report.csv",     "Kestrix_BitRot_Audit.csv",
};

bool list_now(const std::string& w_dir, platform::Listing& out) {
  return !platform::list_folder(w_dir, out, platform::ListOptions{true});
}

// A link is never entered nor removed; a folder with a volume mounted on it (a library at a
// drive's root) is pruned like any folder (its own removal is refused by the system).
bool is_link(const std::string& plain) { return is_folder_link(plain); }

// Prunes the empty folders below `folder`, then the folder itself when it is empty.
void prune_one(const std::string& folder) {
  const std::string w_top = win_extended_path(folder);
  if (w_top.empty() || !catalog::path_exists(w_top) || is_link(folder)) return;
  platform::WalkVisitor visitor;
  visitor.after = [](platform::WalkFolder& visited) {
    const std::string plain = clean_display_path(visited.path());
    if (is_link(plain)) return platform::WalkAction::proceed;
    for (const platform::DirEntry& sub : visited.subfolders()) {
      const std::string sub_plain = join_path(plain, sub.name);
      if (sub.is_link || is_link(sub_plain)) continue;
      const std::string w_sub = win_extended_path(sub_plain);
      platform::Listing listing;
      if (list_now(w_sub, listing) && listing.count() == 0) file_system_ops().rmdir(w_sub);
    }
    return platform::WalkAction::proceed;
  };
  visitor.on_error = [](const std::string&, std::error_code) {};  // a folder that cannot be listed is passed over
  platform::walk_directory(w_top, visitor, platform::WalkOptions{});
  if (!catalog::path_exists(w_top)) return;
  platform::Listing listing;
  if (list_now(w_top, listing) && listing.count() == 0) file_system_ops().rmdir(w_top);
}

// The run's own copy of the manifest in the log folder (plain path); "" when no log folder is
// known (then no line can be proven, and the bounds refuse every line).
std::string private_manifest_of(const SessionRevertRequest& request) {
  if (request.log_dir.empty()) return {};
  return join_path(request.log_dir, path_file_name(clean_display_path(request.manifest_path), "/\\"));
}

// The copy in the destination's history folder (plain path), "" when there is no destination.
std::string mirror_of(const SessionRevertRequest& request) {
  if (request.dst_root.empty()) return {};
  const std::string history = get_history_dir(request.dst_root);
  if (history.empty()) return {};
  return join_path(history, path_file_name(clean_display_path(request.manifest_path), "/\\"));
}

// Size of the file at `plain`, -1 when it cannot be examined.
long long size_of(const std::string& plain) {
  struct stat st {};
  if (plain.empty() || file_system_ops().stat(win_extended_path(plain), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

// True when the history copy holds every byte of the run's own copy and more after them: the
// lines the log folder could not take (a full log volume) and that only the history copy holds.
// A run whose own copy is gone or unreadable stays a whole-revert failure; copies that differ
// otherwise leave the run's own copy the one read.
bool mirror_extends(const std::string& own, const std::string& mirror) {
  const long long own_size = size_of(own);
  if (own_size < 0 || mirror.empty() || size_of(mirror) <= own_size) return false;
  try {
    const std::string own_bytes = read_file_bytes(win_extended_path(own));
    const std::string mirror_bytes = read_file_bytes(win_extended_path(mirror));
    return mirror_bytes.size() > own_bytes.size() && mirror_bytes.compare(0, own_bytes.size(), own_bytes) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

// Deletes the manifest, its mirror and the record of its sources; the comparison keys of the
// manifest copies, whether deleted or not.
std::set<std::string> delete_manifest_copies(const SessionRevertRequest& request) {
  std::set<std::string> removed;
  // The record goes first: a copy of the manifest left behind is then refused whole and never acts
  // again. When it cannot be removed, every copy stays.
  const std::string private_manifest = private_manifest_of(request);
  if (!undo::remove_source_record(private_manifest, "[SESSION REVERT MANIFEST WARNING] ")) return removed;
  // The private copy goes last: until every copy is gone the batch's reverted mark, beside it,
  // lets a revert killed here finish the removal when it is run again.
  std::vector<std::string> candidates;
  if (const std::string mirror = mirror_of(request); !mirror.empty()) candidates.push_back(mirror);
  candidates.push_back(request.manifest_path);
  candidates.push_back(private_manifest);
  bool left = false;
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    const std::string plain = clean_display_path(candidate);
    removed.insert(undo::folder_key(plain));
    const std::string w_path = win_extended_path(plain);
    if (!catalog::path_exists(w_path)) continue;
    if (const int err = file_system_ops().unlink(w_path)) {
      write_stderr_line(std::string("[SESSION REVERT MANIFEST WARNING] Cannot remove '") + plain +
                        "': " + std::strerror(err));
      left = true;
      break;  // the private copy and the mark stay, so that the next revert removes what is left
    }
  }
  if (!left) undo::remove_reverted_mark(private_manifest, "[SESSION REVERT MANIFEST WARNING] ");
  return removed;
}

bool names_removed(const std::string& path, const std::set<std::string>& removed) {
  return !path.empty() && removed.count(undo::folder_key(clean_display_path(path))) != 0;
}

// Removes the collection folder's reports, and the folder, when it holds nothing else.
void remove_report_only_collection(const SessionRevertRequest& request, SessionRevertHost& host) {
  const std::string suffix = request.coll_suffix.empty() ? "media" : request.coll_suffix;
  const std::string coll_dir = join_path(request.dst_root, "Kestrix " + suffix);
  const std::string w_coll = win_extended_path(coll_dir);
  platform::Listing listing;
  if (!list_now(w_coll, listing)) return;
  if (!listing.folders.empty()) return;
  for (const platform::DirEntry& file : listing.files) {
    if (!is_session_report_name(file.name)) return;
  }
  for (const platform::DirEntry& file : listing.files) {
    file_system_ops().unlink(win_extended_path(join_path(coll_dir, file.name)));  // a refusal keeps that file
  }
  platform::Listing after;
  if (!list_now(w_coll, after) || after.count() != 0) return;
  if (file_system_ops().rmdir(w_coll) != 0) return;
  host.forget_report();
}

// What the run made and left empty, once its batch is gone from the destination's history and no
// other batch is left there: the empty folders of the output roots and the collection folders
// (undo::remove_emptied_output_roots), and the collection's catalog when it holds no row.
void remove_emptied_run_output(const SessionRevertRequest& request) {
  if (request.dst_root.empty() || !undo::remove_emptied_output_roots(request.dst_root)) return;
  const std::string suffix = request.coll_suffix.empty() ? "media" : request.coll_suffix;
  try {
    undo::remove_rowless_catalog(CatalogLocator::get_catalog_db_path(request.dst_root, "Kestrix " + suffix));
  } catch (const std::exception& e) {
    write_stderr_line(std::string("[SESSION REVERT DB WARNING] ") + e.what());
  }
}

// True when something (a file, a folder, a link) stands at `plain`.
bool entry_at(const std::string& plain) {
  struct stat st {};
  return !plain.empty() && file_system_ops().lstat(win_extended_path(clean_display_path(plain)), &st) == 0;
}

// The regular files below the folders `dirs` (links not followed), staging files left out: what
// a staging copy in the library may have been copied from.
std::vector<std::string> files_below(const std::vector<std::string>& dirs) {
  std::vector<std::string> out;
  platform::WalkVisitor visitor;
  visitor.before = [&out](platform::WalkFolder& folder) {
    for (const platform::DirEntry& e : folder.files()) {
      if (e.is_link || parse_staging_leftover_name(e.name, ".staging_")) continue;
      out.push_back(platform::join_walk_path(folder.path(), e.name));
    }
    return platform::WalkAction::proceed;
  };
  visitor.on_error = [](const std::string&, std::error_code) {};  // a folder that cannot be listed adds nothing
  for (const std::string& dir : dirs) {
    if (dir.empty()) continue;
    const std::string w_dir = win_extended_path(clean_display_path(dir));
    struct stat st {};
    if (file_system_ops().stat(w_dir, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    platform::walk_directory(w_dir, visitor);
  }
  return out;
}

// The staging copies that the killed run left in the library's folders of the run, swept by the
// ingest's own rule (a gone process's staging name whose bytes are still at a source).
int sweep_run_staging_copies(const SessionRevertRequest& request) {
  if (request.dst_root.empty()) return 0;
  const std::string suffix = request.coll_suffix.empty() ? "media" : request.coll_suffix;
  const std::vector<std::string> roots =
      run_journal::staging_sweep_roots(request.dst_root, join_path(request.dst_root, "Kestrix " + suffix));
  return static_cast<int>(run_journal::sweep_staging_leftovers(roots, files_below(request.settings_sources), {}));
}

}  // namespace

bool run_journalled_nothing(const std::string& manifest_path, const std::string& dst_root, const std::string& log_dir) {
  SessionRevertRequest request;
  request.manifest_path = manifest_path;
  request.dst_root = dst_root;
  request.log_dir = log_dir;
  if (request.manifest_path.empty()) return false;
  return !entry_at(request.manifest_path) && !entry_at(private_manifest_of(request)) && !entry_at(mirror_of(request));
}

bool is_session_report_name(std::string_view name) {
  return std::find(REPORT_NAMES.begin(), REPORT_NAMES.end(), name) != REPORT_NAMES.end();
}

void update_catalogs_of_root(const std::string& dst_root, const std::vector<undo::CatalogFollow>& steps) {
  if (dst_root.empty() || steps.empty()) return;
  if (!catalog::path_exists(win_extended_path(dst_root))) return;
  for (const std::string& db_path : CatalogLocator::discover_all_catalog_dbs({dst_root}, 1)) {
    std::unique_ptr<SQLiteCatalogEngine> engine;
    try {
      engine = std::make_unique<SQLiteCatalogEngine>(db_path);
      undo::apply_catalog_steps(*engine, steps);
    } catch (const std::exception& e) {
      write_stderr_line(std::string("[SESSION REVERT DB WARNING] ") + e.what());
    }
    if (engine) {
      try {
        engine->close();
      } catch (const std::exception& e) {
        write_stderr_line(std::string("[SESSION REVERT DB WARNING] ") + e.what());
      }
    }
  }
}

void prune_affected_folders(const std::set<std::string>& affected_roots) {
  std::vector<std::string> folders(affected_roots.begin(), affected_roots.end());
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : folders) {
    try {
      prune_one(folder);
    } catch (const OSError&) {
      // the pruning of this folder ends; the next one follows
    }
  }
}

SessionRevertOutcome run_session_revert(const SessionRevertRequest& request, SessionRevertHost& host) {
  SessionRevertOutcome outcome;
  auto fail_whole = [&](const std::string& text) {
    ++outcome.errors;
    outcome.whole_revert_failure = text;
    host.append_log("\u274C [REVERT ERROR] " + text);
  };
  try {
    // The library is held from here to the end (the sweep of a run that journalled nothing, the
    // undo and its clean-up): no other run files into it meanwhile. (A destination that is not
    // there holds nothing an entry could act on, and is not made again to be locked.)
    struct stat root_st {};
    const bool library_there = !request.dst_root.empty() &&
                               file_system_ops().stat(win_extended_path(request.dst_root), &root_st) == 0 &&
                               S_ISDIR(root_st.st_mode);
    LibraryLock library =
        library_there ? LibraryLock::take(request.dst_root, LibraryLock::Make::history_only) : LibraryLock();
    if (library_there && !library.held()) {
      ++outcome.errors;
      outcome.library_refused = true;
      outcome.whole_revert_failure = library.refusal();
      write_stderr_line(library.refusal());
      host.append_log(library.refusal());
      return outcome;
    }
    if (run_journalled_nothing(request.manifest_path, request.dst_root, request.log_dir)) {
      outcome.nothing_journalled = true;
      host.append_log("\u2139\uFE0F The interrupted run had not filed any file yet (no line of its manifest '" +
                      std::string(path_file_name(clean_display_path(request.manifest_path), "/\\")) +
                      "' was written): nothing to restore.");
      outcome.staging_removed = sweep_run_staging_copies(request);
      if (const std::string line = run_journal::staging_sweep_line(outcome.staging_removed); !line.empty()) {
        host.append_log(line);
      }
      remove_emptied_run_output(request);
      library.leave_history_when_empty();  // after the lock's own file, when the lock goes
      if (!request.dst_root.empty()) {
        try {
          remove_report_only_collection(request, host);
        } catch (const OSError&) {
          // the folder stays
        }
      }
      return outcome;
    }
    // Every line is read and checked before the first file is touched: a line that is no JSON
    // object anywhere in the file ends the revert with nothing undone, so a retry never stops
    // half-way with the newer entries already gone.
    // The larger copy holds the lines the other could not take (a full log volume, a library
    // drive that refused a line); which lines may act where is settled by the bounds below.
    const std::string private_copy = private_manifest_of(request);
    const std::string mirror = mirror_of(request);
    std::string read_path = clean_display_path(request.manifest_path);
    if (!private_copy.empty() && mirror_extends(read_path, mirror)) read_path = mirror;
    const undo::BatchRead batch = undo::read_batch_for_revert(private_copy, read_path);
    const TrustedJournal& read = batch.journal;
    if (read.state == JournalTrust::unreadable) {
      fail_whole(read.reason);
      return outcome;
    }
    if (read.state == JournalTrust::refused && undo::batch_marked_reverted(private_copy)) {
      // Reverted whole by a revert killed while it removed the manifest's copies: nothing acts,
      // and the copies left go.
      host.append_log("\u2139\uFE0F The interrupted run was reverted before; the copies of its manifest that were "
                      "left are removed.");
      const std::set<std::string> removed = delete_manifest_copies(request);
      host.forget_manifests([&](const std::string& path) { return names_removed(path, removed); });
      undo::remove_emptied_output_roots(request.dst_root);
      library.leave_history_when_empty();  // after the lock's own file, when the lock goes
      return outcome;
    }
    if (read.state == JournalTrust::refused) {
      // Made up on the library drive, stripped of its record, or already reverted: nothing acts.
      const int lines = std::max(1, static_cast<int>(read.foreign_lines));
      outcome.refused = lines;
      outcome.errors = lines;
      write_stderr_line(undo::session_revert_policy().refused_head + read_path + "': the batch is " + read.reason);
      host.append_log("\u26A0\uFE0F " + std::to_string(lines) +
                      " line(s) of the manifest point outside the library, at a folder or at a link, or back to a "
                      "place outside the run's source folders, or were not written by this computer: left untouched "
                      "(the batch is " + read.reason + ").");
      host.append_log("\u2139\uFE0F The manifest is kept, so that the revert can be run again.");
      return outcome;
    }
    if (read.torn_last_line) {
      outcome.lines_left = 1;
      write_stderr_line("[SESSION REVERT MANIFEST WARNING] Torn last line of '" + request.manifest_path +
                        "' left out, the entries before it are reverted: " + *read.torn_last_line);
    }
    const undo::RestoreBounds& bounds = batch.bounds;
    undo::UndoOptions options;
    options.policy = &undo::session_revert_policy();
    options.bound_root = request.dst_root;
    options.restore_bounds = &bounds;
    options.stage_hook = request.stage_hook;
    options.progress = [&host](double c_pct, int, int) { host.progress(c_pct); };
    const undo::UndoRun run = undo::undo_manifest_entries(batch.entries, options);
    // Lines of the copy that this computer did not write act on nothing and keep the manifest.
    const int foreign = static_cast<int>(read.foreign_lines);
    for (const std::string& dst : read.foreign_dsts) {
      write_stderr_line(undo::session_revert_policy().refused_head + dst + "': " + FOREIGN_LINE_REASON);
    }
    outcome.reverted = run.reverted;
    outcome.refused = run.refused + foreign;
    outcome.missing = run.missing;
    outcome.errors = run.errors + outcome.lines_left + foreign;
    if (outcome.refused > 0) {
      host.append_log("\u26A0\uFE0F " + std::to_string(outcome.refused) +
                      " line(s) of the manifest point outside the library, at a folder or at a link, or back to a "
                      "place outside the run's source folders, or were not written by this computer: left untouched.");
    }
    if (run.missing > 0) {
      host.append_log("\u26A0\uFE0F " + std::to_string(run.missing) +
                      " file(s) of the manifest are neither in the library nor at their source: not undone.");
    }
    if (outcome.lines_left > 0) {
      host.append_log("\u26A0\uFE0F " + std::to_string(outcome.lines_left) +
                      " unreadable line(s) left in the manifest (a torn last line).");
    }
    if (outcome.refused + run.missing + outcome.lines_left > 0) {
      host.append_log("\u2139\uFE0F The manifest is kept, so that the revert can be run again.");
    }

    // Catalog rows of the destination root.
    update_catalogs_of_root(request.dst_root, run.catalog_steps);
    // Emptied folders.
    prune_affected_folders(run.affected_roots);
    // Manifest and mirror, only when every entry was undone.
    if (outcome.errors == 0) {
      const std::set<std::string> removed = delete_manifest_copies(request);
      host.forget_manifests([&](const std::string& path) { return names_removed(path, removed); });
      remove_emptied_run_output(request);
      library.leave_history_when_empty();  // after the lock's own file, when the lock goes
    }
    // Report refresh.
    if (!request.dst_root.empty()) host.refresh_report(request.dst_root);
    // A collection folder left with reports only.
    if (!request.dst_root.empty() && outcome.errors == 0) {
      try {
        remove_report_only_collection(request, host);
      } catch (const OSError&) {
        // the folder stays
      }
    }
  } catch (const std::exception& e) {
    fail_whole(e.what());
  } catch (...) {
    fail_whole("unknown failure");
  }
  return outcome;
}

}  // namespace kestrix::session_revert
