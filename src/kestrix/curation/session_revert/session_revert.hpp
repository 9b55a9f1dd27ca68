#pragma once
// The session revert of an interrupted run: reads the run's manifest whole (every line checked
// before the first file is touched; the history folder's copy when it holds the log folder's and
// more lines after it), undoes its entries newest first on the undo engine with the
// session policy, then cleans up after it: the catalog rows of the destination root, the folders
// the undo emptied, the manifest and its mirror, the collection report and, when the collection
// folder holds nothing but reports, those reports and the folder.
//
// Plain C++ without Tk: the application object is reached through SessionRevertHost, whose
// operations are called on the revert's worker thread.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/undo_engine/undo_engine.hpp"

namespace kestrix::session_revert {

// The report files the clean-up may remove from a collection folder that holds nothing else
// (compared case-sensitively).
bool is_session_report_name(std::string_view name);

class SessionRevertHost {
 public:
  virtual ~SessionRevertHost() = default;
  // A line for the log pane.
  virtual void append_log(const std::string& text) = 0;
  // The progress bar's new value (percent); handed to the interface thread.
  virtual void progress(double pct) = 0;
  // Regenerates the collection report of `dst_root` (or removes it when the catalog is empty).
  virtual void refresh_report(const std::string& dst_root) = 0;
  // Forgets the current manifest, its mirror and the phases' manifests whose files `removed` says
  // the clean-up removed, under the lock every manifest writer takes.
  virtual void forget_manifests(const std::function<bool(const std::string& path)>& removed) = 0;
  // Forgets the last collection report (the clean-up removed it with its folder).
  virtual void forget_report() = 0;
};

struct SessionRevertRequest {
  // Plain path of the run manifest to undo.
  std::string manifest_path;
  // Plain destination root of the run; empty when none is known.
  std::string dst_root;
  // The collection suffix of the snapshot taken when the revert started ("media" when empty).
  std::string coll_suffix;
  // The private log folder, where the run's own copy of the manifest, the record of its source
  // folders and the key of its lines' proof lie; "": none is known, and every line is refused
  // (nothing can tell the run's lines from lines added on the library drive). The copy in the
  // destination's history folder is read instead when it holds the own copy's bytes and more
  // after them (lines the log folder could not take); wherever a line was read, it acts only when
  // it is this installation's, and its file goes back only where the run's sources allow
  // (restore_bounds.hpp).
  std::string log_dir;
  // The source folders of the settings. They bound nothing: a run without its own record of the
  // folders it read is refused whole (restore_bounds.hpp). For a run that journalled nothing, the
  // staging copies it left in the library are compared with the files below them.
  std::vector<std::string> settings_sources;
  // Test seam: called with a stage name at points a crash could hit ("committed").
  std::function<void(std::string_view stage)> stage_hook;
};

struct SessionRevertOutcome {
  int reverted = 0;
  int errors = 0;
  // Of the errors: entries refused by the bound, entries found neither in the library nor at
  // their source, and manifest lines left unread (a torn last line). Any of them keeps the manifest.
  int refused = 0;
  int missing = 0;
  int lines_left = 0;
  // The run journalled no line (no copy of its manifest exists): nothing was there to restore.
  bool nothing_journalled = false;
  // Staging copies that the run's killed process left in the library, removed.
  int staging_removed = 0;
  // Set when the revert failed as a whole (the manifest could not be read or parsed, or the
  // clean-up failed): the error's text, logged as "❌ [REVERT ERROR] " + text.
  std::optional<std::string> whole_revert_failure;
  // The revert was refused at its start because the destination's library could not be locked
  // (another run holds it, or its lock cannot be taken): nothing was touched, and the
  // interrupted run is still there to be reverted or resumed later.
  bool library_refused = false;
};

// True when the run whose manifest is `manifest_path` (into the destination root `dst_root`, with
// the private log folder `log_dir`) journalled nothing: its manifest is named and no copy of it
// exists (the file named, the run's own copy in the log folder, the copy in the destination's
// history folder). The journal makes a manifest's file with its first line, so a run killed
// before that (while it indexed) has none; nothing of it can be restored, and what it left in
// the library is its staging copies.
bool run_journalled_nothing(const std::string& manifest_path, const std::string& dst_root, const std::string& log_dir);

// The revert's whole work; called on the worker thread. Never throws. The destination's library
// is held for the whole revert (library_lock.hpp); one whose lock cannot be had refuses the revert
// before any change, its line in the log (library_refused). A run that journalled
// nothing restores nothing: the log says so, and its staging copies are swept from the library's
// folders of the run (the collection folder, the quarantine and the messengers roots of the
// destination): staging names of processes that are gone, whose bytes are those of a file below
// the source folders (nothing else is touched).
SessionRevertOutcome run_session_revert(const SessionRevertRequest& request, SessionRevertHost& host);

// The clean-up's parts, run by run_session_revert after the last entry.
// Applies the revert's catalog steps (UndoRun::catalog_steps: rows deleted or moved after their
// files, in undo order) to every catalog of `dst_root` itself (depth 1; a root that is a mount
// point is searched like any folder). Failures: "[SESSION REVERT DB WARNING] " lines.
void update_catalogs_of_root(const std::string& dst_root, const std::vector<undo::CatalogFollow>& steps);
// Removes every empty folder below each affected folder (longest path first), then the folder
// itself when it is empty; links are neither entered nor removed, and a folder with another volume
// mounted on it is not removed. Silent.
void prune_affected_folders(const std::set<std::string>& affected_roots);

}  // namespace kestrix::session_revert
