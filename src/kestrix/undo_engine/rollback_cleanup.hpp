#pragma once
// Tidying up after a batch revert: the empty folders the revert left, and the reports of
// collection folders that lost all their files. Problems become one diagnostic line on standard
// error; nothing is shown to the user.

#include <set>
#include <string>
#include <string_view>

namespace kestrix::undo {

// Removes every empty folder under `target_dir` (plain form), bottom-up, then `target_dir` itself
// when it has become empty. Never enters or removes a symbolic link or a mount point, and does
// nothing when `target_dir` is missing or is one. A subfolder that cannot be listed or removed is
// passed over quietly; any other file-system error ends the call with one
// "[ROLLBACK RMDIR WARNING] Could not clean '<target_dir>': <error>" line.
void _cleanup_empty_dirs_recursive(const std::string& target_dir);

// The seven report names (lower case) that the purge deletes from an otherwise empty collection.
bool is_rollback_report_name(std::string_view lower_name);

// For each candidate folder and up to five of its ancestors: a collection folder ("kestrix "
// followed by a name, none of the four output roots) that holds nothing but rollback reports and
// leftover staging files loses those reports, and then the folder itself when it is empty. Each
// collection is examined once per call. A failure while deleting writes one
// "[ROLLBACK REPORT CLEANUP WARNING] '<folder>': <error>" line.
void _purge_empty_collection_reports(const std::set<std::string>& candidate_dirs);

inline constexpr int REPORT_PURGE_CLIMB = 6;

// After a clean revert removed its batch's manifest copies: when the history folder of
// `dst_root` holds no batch any more (nothing but the library's lock file: every run into the
// destination reverted), the folders those
// runs made and left empty go: the history folder when it is empty, and the output roots
// ("Kestrix Documents", "Kestrix Quarantine", "Kestrix Messengers") when nothing but empty
// folders is left in them (_cleanup_empty_dirs_recursive), and the empty folders inside each
// collection folder ("Kestrix " and a name that is no output root; the folder itself stays). A
// history folder that still holds anything keeps all of them. Returns true when the history
// folder held no batch (it is gone or empty), false when it kept the folders.
bool remove_emptied_output_roots(const std::string& dst_root);

// After remove_emptied_output_roots found no batch left in the destination: the catalog file at
// `db_path` (plain form) goes when it holds nothing: a regular file (never a link) that opens as
// a catalog, has no table but the catalog's own and no row in it, and leaves neither write-ahead
// log nor shared-memory file beside it once closed (a file another connection holds stays).
// Returns true when it was removed. A catalog that cannot be opened or read stays; a failure to
// remove it is one "[ROLLBACK CATALOG CLEANUP WARNING] '<file>': <error>" line.
bool remove_rowless_catalog(const std::string& db_path);

}  // namespace kestrix::undo
