#pragma once
// The bound every revert of a journal keeps (the rollback window's batch revert, the session
// revert of an interrupted run, the duplicate finder's rollback): a journal line may act only on
// a regular file that lies strictly inside the destination folder its batch wrote into. A journal
// copy lies on the library drive, where anyone who can write there can add a line; without the
// bound one added line could delete or move any file of the user's (a home folder, a system
// file). Folders and links are never removed or renamed by a revert, and a link among the folders
// above the file that leads out of the destination counts as outside.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

// The first component of `key` below `root_key`, or empty when `key` is not strictly inside it
// by whole components ("/a/bc" is not inside "/a/b"; "/a/b" is not inside itself). Both are
// comparison keys of the same style; an empty root contains nothing.
std::string_view first_component_below(std::string_view key, std::string_view root_key, PathStyle style);
bool is_strictly_inside(std::string_view key, std::string_view root_key, PathStyle style);

enum class RevertTargetState {
  inside,   // a regular file strictly inside the destination: the revert may act on it
  missing,  // nothing stands there (the folder above it may be gone as well)
  refused,  // outside the destination, a folder, a link or another kind of entry: never touched
};

// What a refusal is about, so that a revert that speaks another language can say it in its own
// words (`folder` and `detail` of the check carry the names and texts the words need).
enum class RefusalKind {
  none,
  destination_unknown,      // the batch's destination folder is not known
  unreadable_path,          // the path cannot be read (detail: why)
  outside_destination,      // outside the batch's destination (folder: the destination)
  cannot_examine,           // the file cannot be examined (detail: the system's reason)
  is_link,
  is_folder,
  not_regular,
  folder_unresolved,        // the folder above the file cannot be resolved
  link_out_of_destination,  // a link among its folders leads out of the destination (folder)
  link_out_of_source,       // a link among the folders above the place leads out of `folder`
  outside_sources,          // the place's folder (`folder`) is not inside a source folder
  unusable_name,            // the place's last component is empty, "." or ".."
  folder_changed,           // the folder it goes into leads elsewhere than when it was checked
  unproven_line,            // the line is in no private copy and carries no valid proof
  record_unreadable,        // the record of the sources cannot be read (detail: why)
  no_private_folder,        // no private log folder was given: nothing can be proven
};

struct RevertTargetCheck {
  RevertTargetCheck() = default;
  RevertTargetCheck(RevertTargetState s, std::string why, RefusalKind k = RefusalKind::none, std::string in = {},
                    std::string more = {})
      : state(s), reason(std::move(why)), kind(k), folder(std::move(in)), detail(std::move(more)) {}

  RevertTargetState state = RevertTargetState::refused;
  // Why a refused target is refused, as a clause ("it lies outside the batch's destination
  // '/media/lib'").
  std::string reason;
  RefusalKind kind = RefusalKind::none;
  std::string folder;
  std::string detail;
};

// Checks the `final_dst` of a journal line (plain or file-system form) against `root_key`, the
// comparison key of the batch's destination folder (absolute, native style). An empty root key
// refuses every line: a batch whose destination is not known may touch nothing.
RevertTargetCheck check_revert_target(std::string_view final_dst, std::string_view root_key);

// ---------------------------------------------------------------- where a revert puts files
// A journal line also names where its file came from (`original_src`), and a revert puts the file
// back there, creating the folders above it. The library's journal copy can be forged, so that
// place is bounded too: by the folders the run read its files from, as the run recorded them
// when it started, in the user's private log folder, which the library drive cannot reach.

// One folder a run reads from, as it stood when the run started.
struct SourceFolder {
  std::string path;         // plain, absolute and normalised
  std::string real;         // its real path then (links resolved); "" when it could not be resolved
  std::uint64_t device = 0; // the device it was on then; 0 when unknown
};

// `folder` as it stands now (made absolute and normalised; real path and device when it exists).
// nullopt for an empty or unusable path.
std::optional<SourceFolder> describe_source_folder(std::string_view folder);
// Every usable folder of `folders`, each once.
std::vector<SourceFolder> describe_source_folders(const std::vector<std::string>& folders);

// The record of a run's source folders beside its journal `manifest_path` in the private log
// folder: "sources_", the journal's name without ".jsonl", then ".json" (no journal's name, and
// not one that a listing of journals by their "manifest_" start would take).
std::string source_record_path(std::string_view manifest_path);

// Writes the record atomically and forced to disk: {"manifest": <journal file name>, "sources":
// [{"path", "real", "device"}, ...], "line_proof": "hmac-sha256"}. Throws OSError.
// The record's folder (the per-user log folder) is made private when missing, and the unfinished
// records that killed runs left there are swept first (sweep_source_record_leftovers).
void write_source_record(const std::string& record_path, std::string_view manifest_name,
                         const std::vector<SourceFolder>& folders);

// Removes from `folder` the staging files of the atomic write of a record of sources
// ("sources_<journal>.json.staging_<pid>_<tid>.tmp") whose process is gone: a run killed inside
// that write leaves one. Only regular files of exactly that form go (never a link, never another
// name, never one of a running process): an unfinished record holds only the program's own text
// and was never a record. Returns how many went.
int sweep_source_record_leftovers(const std::string& folder);

struct SourceRecord {
  enum class State { none, ok, unreadable } state = State::none;
  std::vector<SourceFolder> folders;
  std::string error;  // why an unreadable record could not be read
  // The record says that its journal's lines carry their proof (journal_line_proof): a line of
  // that journal without a valid one is not this installation's. Records written before lines
  // carried a proof do not say so.
  bool line_proof = false;
};

// Reads the record at `record_path`. `manifest_name`, when given, must be the journal name the
// record was written for (a record of another journal is unreadable). The record's folder must be
// a folder of this user that no other user can write, and the record a regular file of this user
// that no other can write (private_log_files); otherwise it is unreadable, `error` saying why.
// Never throws.
SourceRecord read_source_record(const std::string& record_path, std::string_view manifest_name = {});
// The same from the record opened as `fd` (checked by the caller).
SourceRecord read_source_record(int fd, std::string_view manifest_name);

// Checks a place a revert would put a file (or re-create a folder) at: strictly inside one of
// `folders` by whole components, and the nearest folder above it that exists, with its links
// resolved and the missing folders below it added, at or below that folder's real path, so that
// no link leads the file out. Refused with a reason that names the folder the place lies in; an
// empty list refuses everything.
RevertTargetCheck check_restore_target(std::string_view target, const std::vector<SourceFolder>& folders);

// Refuses a place whose last component is empty, "." or ".." ("/src/lnk/", "/src/lnk/.",
// "/src/lnk/x/.."): its normalised form names a folder above the file it stands for, so the
// place checked and the place written would differ.
RevertTargetCheck check_restore_name(std::string_view target);

// The one form of a place a revert checks and writes: `target` made absolute and lexically
// normalised (plain form). Empty when it cannot be read.
std::string restore_place_form(std::string_view target);

// The real path of `w_folder` (links resolved), or "" when it cannot be resolved.
std::string real_folder_path(const std::string& w_folder);
// The real path of the nearest existing folder at or above `w_folder`, with the missing folders
// below it added; "" when it cannot be told (a file in the way, a "." or ".." among the missing).
std::string real_place_of(const std::string& w_folder);
// True when real_place_of(`w_folder`) lies at or below `real_root` (a real path). False when it
// cannot be told.
bool real_place_within(const std::string& w_folder, std::string_view real_root);

}  // namespace kestrix
