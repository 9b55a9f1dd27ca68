#pragma once
// The undo engine of a run manifest: walks the entries newest first and undoes each one. Generated
// files are deleted; a library copy whose original stands identical at its source is deleted;
// everything else is moved back, within a device by a rename that never replaces a file, across
// devices by a verified copy (digest while copying, flushed, size and SHA-256 checked, times
// kept). A restore target that is taken gives way to "<stem>_restored_NNN<ext>" beside it. A tag
// write into a library file (newer than the file's own line) is undone first: the file gets back
// the bytes the write replaced, checked against the original's SHA-256; a file that cannot be
// given them back exactly is reported and counted.
//
// The engine never touches the interface: progress goes to a callback, diagnostics to standard
// error. Every file-system call that tests must be able to fail goes through file_system_ops().

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/undo_engine/restore_bounds.hpp"
#include "kestrix/undo_engine/revert_policy.hpp"

namespace kestrix::undo {

// Actions whose entries are left alone.
bool is_skipped_action(std::string_view action);
// Actions whose destination is a file the run generated.
bool is_generated_action(std::string_view action);
// Actions whose destination is a copy of a file that stayed at its source.
bool is_copy_action(std::string_view action);
// Start of the line of a tag write whose file cannot be given back its original bytes; the file
// name, "': " and the reason follow.
inline constexpr std::string_view TAG_RESTORE_ERROR_HEAD = "[REVERT TAG RESTORE ERROR] Cannot put back the original bytes of '";

// Fixed values of the undo.
inline constexpr int UNDO_ATTEMPTS = 3;
inline constexpr double UNDO_FIRST_WAIT_SECONDS = 0.4;   // then doubled
inline constexpr int PARENT_WALK_MAX_FOLDERS = 12;
inline constexpr int PROGRESS_EVERY = 10;

struct UndoOptions {
  const RevertPolicy* policy = &rollback_revert_policy();
  // The batch's destination root, in plain or normalised form. An entry acts only on a regular
  // file strictly inside it (check_revert_target), and the parent walk stops below it. Empty: the
  // root inferred from the first entry that names a final_dst (_infer_manifest_dest_root), the
  // one key for every entry.
  std::string bound_root;
  // Where an entry may put its file back and whether it is a line this installation wrote
  // (restore_bounds.hpp), indexed like the entries; null: no entry may act, each is refused. An
  // entry refused is left untouched and counted as refused. The source is checked, moved to and
  // named beside in one form, absolute and normalised; a source whose last component is empty,
  // "." or ".." is refused; each name a file is written under is checked again just before.
  const RestoreBounds* restore_bounds = nullptr;
  // Called after the entries at positions 0, 10, 20, ... and the last (counted from 0 over the
  // newest-first list), except for skipped entries: percentage, 1-based position, entry count.
  std::function<void(double c_pct, int c_idx, int c_tot)> progress;
  // Test seam: called with a stage name at points a crash could hit ("committed" after a file
  // reached its restore target, "tags_restored" after a library file got back the bytes a tag
  // write replaced).
  std::function<void(std::string_view stage)> stage_hook;
};

// A catalog row that follows its file to where the revert put it, inside the library.
struct CatalogFollow {
  std::string old_dst;
  std::string new_dst;
  // The new place lies in a collection folder (the dated tree): the row becomes COMPLETED.
  bool into_dated_tree = false;
};

struct UndoRun {
  int total_ops = 0;
  int reverted = 0;
  int errors = 0;
  // Of the errors: entries refused by the bounds (outside the destination, a folder, a link, a
  // source outside the batch's source folders), and
  // entries whose file was found neither at its destination nor at its source.
  int refused = 0;
  int missing = 0;
  // Tag writes undone: library files given back the bytes a tag write replaced; and, of the
  // errors, tag writes whose file could not be given back its original bytes (changed since, a
  // record that cannot be read, a failure of the file system).
  int tags_restored = 0;
  int tags_unrestored = 0;
  // final_dst of every undone entry, as stored, in undo order.
  std::vector<std::string> reverted_dsts;
  // Rows to delete: undone entries whose file left the library, and entries whose destination
  // was already gone (a re-run after an interruption finishes their catalog step).
  std::vector<std::string> cleared_dsts;
  // Rows that stay: entries whose source lies in a "Kestrix ..." folder of the same root.
  std::vector<CatalogFollow> followed;
  // Both of the above in undo order, as the catalog must take them: a row deleted (new_dst
  // empty) or moved to where its file is now. A file that a curation pass moved after it was
  // filed has its row follow it back first, and the older entry that takes it out of the
  // library then deletes that row.
  std::vector<CatalogFollow> catalog_steps;
  // Folders of undone files (and of files already gone) and their ancestors strictly inside the
  // bound (plain form), at most PARENT_WALK_MAX_FOLDERS per entry.
  std::set<std::string> affected_roots;
  // Where to look for catalogs: affected_roots and the folders of entries whose destination
  // was gone.
  std::set<std::string> catalog_dirs;
};

// Undoes `entries` (JSON objects in file order, oldest first) newest first.
UndoRun undo_manifest_entries(const std::vector<JsonValue>& entries, const UndoOptions& options);

}  // namespace kestrix::undo
