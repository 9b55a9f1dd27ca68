#pragma once
// The verified transfer of one file cut into its steps, so that a caller can copy several files
// at once and commit them in its own order and in groups:
//   1. stage_verified_copy (any thread): the bytes go into a staging file beside the destination,
//      read once from the source, forced to disk, checked by size and read back from the device
//      against the source's hash; up to three attempts, failures reported as the whole transfer
//      reports them;
//   2. commit_staged_name (the committing thread): one no-replace rename under the host's commit
//      lock gives the staged file its collision-free name, then the source's times;
//   3. the caller makes the group durable (sync_folder on each destination folder) and journals
//      it (FileTransferHost::manifest_entries, one synced append);
//   4. remove_moved_source: only then a move removes its source.
// A staged file that is not committed is removed with discard_staged. The staging file is named
// after the destination and the staging thread; a destination whose staging name on this thread
// is held by a staged file not yet committed or discarded is numbered on, as a taken name is.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "kestrix/io_atomic/transfer/file_transfer_host.hpp"
#include "kestrix/io_atomic/files/verified_copy.hpp"

namespace kestrix::transfer {

// The bytes a verified copy holds, as the copy hands them to its commit's line: their size and
// SHA-256 (64 lower-case hex digits). Not checked here: the line's PlacedBytes refuses a pair that
// is not whole, and nothing is journalled or renamed then.
struct CopiedBytes {
  std::int64_t size = 0;
  std::string sha256;
};

struct StagedFile {
  std::string src;           // as given
  std::string src_w;         // its file-system form
  std::string dst;           // the name to commit under (display form), free when it was staged
  std::string staging_path;  // complete, verified and synced
  std::string sha;           // the verification hash the staged bytes matched
  std::int64_t size = 0;
  // The whole SHA-256 of the staged bytes (`sha` itself, unless the copy is verified by its head
  // and tail): what the commit's line says it put in place.
  std::string line_sha256;
  CopiedBytes line_bytes() const { return {size, line_sha256}; }
  struct stat src_stat {};
  bool copy_only = false;
  std::string profile;       // for report rows
};

// The verified copy into a staging file, the first step of a transfer; nullopt when the file
// cannot be staged (reported; nothing left behind).
// `known_sha256`, when not empty, is the source's hash as the transfer would compute it.
std::optional<StagedFile> stage_verified_copy(FileTransferHost& host, const std::string& src, const std::string& dst,
                                              bool copy_only, const std::string& known_sha256,
                                              const std::string& profile);

// Commits a staged copy under its name: the committed destination (display form), or "" when
// every rename failed (reported, the staging file removed, the source untouched).
std::string commit_staged_name(FileTransferHost& host, StagedFile& staged);

// Removes the staging file of a staged copy that is not committed.
void discard_staged(const StagedFile& staged);

// Forces the entries of the folder `w_dir` (renames into it) to disk. 0 or the error number; a
// volume that cannot sync a folder counts as success.
int sync_folder(const std::string& w_dir);

// The last step of a move whose commit is journalled: removes the source (adding the owner's
// write bit when refused) while it is still the file the copy read. False when it stays (logged:
// a locked source, or one that changed since it was read).
bool remove_moved_source(FileTransferHost& host, const StagedFile& staged);

// ---- The steps every verified transfer shares ----

// Makes the destination folder `w_folder`, never below a library root that is gone (the host's
// library_root), and never through a link among the library's folders that leads out of the
// library. False when it cannot be made: logged, and for a gone library the run stopped; a
// folder that leads out is named once per run (FileTransferHost::refuse_library_folder) and the file
// `src` (of `profile`) stays at its source as a skipped item.
bool make_destination_folder(FileTransferHost& host, const std::string& w_folder, const std::string& src = "",
                             const std::string& profile = "");

// Whether the source at `w_src` is still the file whose descriptor status is `read_stat`.
bool source_is_as_read(const std::string& w_src, const struct stat& read_stat);

// Whether the bytes `copied` read from `w_src` are the one version of the file the transfer looked
// at before copying (`seen`): the same status then, at the open, after the last read and at the
// path afterwards.
bool read_as_seen(const std::string& w_src, const struct stat& seen, const CopyToNewResult& copied);

// What a transfer does after its copy read a source that changed meanwhile (its staged copy
// already removed), at attempt `attempt` (from 0). True: the source was looked at again (`seen`,
// `size`, `full_hash` and `hash` renewed; `hash` empty when the copy streams it) and it is copied
// again. False: the file is given up, the source untouched, logged and reported as not copied:
// after the last attempt, and at once when the caller gave its digest (`hash_was_given`), which
// describes a version that is gone.
bool look_again_at_changed_source(FileTransferHost& host, const std::string& src_w, const std::string& profile,
                                  int attempt, bool copy_only, bool hash_was_given, struct stat& seen,
                                  std::int64_t& size, bool& full_hash, std::string& hash);

// Journals one transfer (one line, made durable) before its copy is renamed to `actual_dst`: a
// line whose file is missing while its source is present is an interrupted commit, never a copy
// to undo. When no copy of the journal takes it, the failure is logged and the run stopped: false
// (nothing is renamed then, and the source stays).
// `bytes` are what the line says it puts in place.
bool journal_before_commit(FileTransferHost& host, const std::string& src, const std::string& actual_dst,
                           const std::string& action, std::optional<bool> dry_run, const CopiedBytes& bytes);

// The journal entry of a commit that puts `bytes` in place; InvalidArgumentError when `bytes`
// are not a size and a whole SHA-256.
JournalEntry filing_entry(const std::string& src, const std::string& final_dst, const std::string& action,
                          const CopiedBytes& bytes);

// The line of a moved source that is kept because it changed since it was read.
void log_changed_source(FileTransferHost& host, const std::string& src, const std::string& kept_copy);

// Removes the source of a journalled move while it is the file that was read (see
// remove_unchanged_source): three tries, 0.3 s, 0.6 s and 0.9 s apart; a refusal is logged as a
// locked source, a change as a changed source.
SourceRemoval remove_read_source(FileTransferHost& host, const std::string& src, const std::string& src_w,
                                 const struct stat& read_stat);

}  // namespace kestrix::transfer
