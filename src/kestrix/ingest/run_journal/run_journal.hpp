#pragma once
// The run journal of the process: which manifest is current (its primary file in the private log
// folder and its mirror in the library's history folder), the one lock every manifest append of
// the process takes, the record of the run's source folders written before its first line, the
// manifest each phase of the run wrote, and the appends themselves (one line, a synced group, a
// tag write), each line carrying the proof that this computer wrote it (run_manifest:
// append_manifest_line). Its appends are private: only a JournalAppender (journal_appender.hpp),
// which the engines use and no window folder includes, reaches them. The window's feature class
// only holds the journal.
//
// Threads: every member function may be called from any thread; each takes the journal's lock,
// and none calls the log sink while holding it.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/files/library_lock.hpp"
#include "kestrix/io_atomic/files/replaced_bytes.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/journal/journal_entry.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"

namespace kestrix::run_journal {

// What one append of a manifest line gave (run_manifest.hpp): the journal's own writers, which
// code that only holds the journal does not see.
struct ManifestAppend;

// One manifest line's content and the bytes a placing line names (journal_entry.hpp): a line
// that puts a file in place cannot be written without its size and SHA-256.
using kestrix::JournalEntry;
using kestrix::PlacedBytes;

// A file a step is about to put in place (or has made), as it was opened once under its name
// (never through a link, never waiting on a FIFO): its status from that descriptor and the bytes
// read from it.
struct PlacedFile {
  struct stat status;
  PlacedBytes bytes;
  // The name `w_path` still holds this very file, unchanged since it was read.
  bool still_at(const std::string& w_path) const;
};
// Opens the regular file at `w_path` (file-system form) and reads its bytes from the descriptor;
// nullopt with `why` when it cannot be opened or read whole, or changed while it was read.
std::optional<PlacedFile> open_placed_file(const std::string& w_path, std::string* why = nullptr);

// Whether `action` is one of the lines that place no file of a source: a file the run made itself
// ("generated_poster", "generated_nfo", "downloaded_subtitle_opt_in", "xmp_rating_sidecar"),
// which a revert removes, or an in-place note a revert passes over ("exif_datetime_writeback",
// "dry_run"). Every other action moves, copies or renames a file and must name its bytes.
bool is_unplaced_action(std::string_view action);
// Whether `action` journals a file the run made itself (the first four above). Such a line names
// the bytes the file holds when it is written, read once from the file (open_placed_file).
bool is_made_file_action(std::string_view action);

// Thrown by RunJournal::start when the key of the lines' proof or the record of the run's source
// folders cannot be made in the log folder (a full or unwritable log folder, a key file that is
// not a key, a log folder of another user): the run must stop before its first change. The text
// names the log folder and says why.
class JournalNotReady : public std::runtime_error {
 public:
  JournalNotReady(const std::string& log_dir, const std::string& why);
  const std::string& log_dir() const { return log_dir_; }

 private:
  std::string log_dir_;
};

// Thrown at the start of a run whose library's lock cannot be had (library_lock.hpp: another run
// holds it, or it cannot be taken at all), before the run changes a file; the text is the refusal
// line, which hold_library_for_run has also written to standard error.
class LibraryInUse : public std::runtime_error {
 public:
  explicit LibraryInUse(const std::string& line) : std::runtime_error(line) {}
};

// The lock of the library `dst_root` for a run that is about to change it (an empty `dst_root`:
// no library, an empty handle). Throws LibraryInUse, after writing its line to standard error,
// when the lock cannot be had. `make` as LibraryLock::take has it.
LibraryLock hold_library_for_run(const std::string& dst_root, LibraryLock::Make make = LibraryLock::Make::library);

class RunJournal {
 public:
  // Where the journal's warnings go (the log pane); called without the journal's lock.
  using LogSink = std::function<void(const std::string& text)>;

  RunJournal() = default;
  explicit RunJournal(LogSink log) : log_(std::move(log)) {}
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Makes a new manifest current and returns its primary file in `log_dir`; its mirror goes to
  // the history folder of `dst_root` (already trimmed; "" for none). Before anything else, the
  // log folder is made private (a folder of this user that others could read or write is made
  // 0700, and the log sink says so), the key of the lines' proof is read or made there, and the
  // folders the run reads (`source_dirs` that are not blank, then `dst_root`), with their real
  // paths and devices as they are now, are recorded beside the primary, where a revert takes them
  // as this computer's record of the batch and the only places it may put files back. The
  // manifest's name is its own (run_manifest: reserve_manifest_name; a second start within the
  // same second takes the next "_N" form). When any of that fails, JournalNotReady is thrown and
  // nothing is made in the library. Creates no manifest file. The key read or made here is not
  // made again by the run's appends: one removed mid-run leaves the later lines without proof,
  // which the log says once.
  // Once the log folder, the key and the record are ready, and before anything is made in the
  // library, the lock of the library `dst_root` is taken (hold_library_for_run) and held while
  // this journal's run goes on (until release_library, close, reset, or a start or resume into
  // another library); a library whose lock cannot be had throws LibraryInUse, the log sink and
  // standard error saying so, and nothing of the run is left (its record goes again).
  std::string start(const std::string& log_dir, const std::string& dst_root,
                    const std::vector<std::string>& source_dirs);
  // No manifest is current any more (a dry run starts none); a pending record of sources goes.
  void close();
  // Makes the existing manifest `primary` current (a resumed run's). The mirror stays when
  // `primary` is already the current manifest: a mirror belongs to the manifest it was made
  // with, and must not take another run's lines. Otherwise, with the run's destination
  // `dst_root` (trimmed; "" for none), the mirror is the manifest's own copy of the same name in
  // that library's history folder, as a clean run writes it: made (with the folder) when missing,
  // given the lines of `primary` it lacks when it holds a beginning of them, then taking every
  // further line. Without `dst_root` no mirror. With `dst_root`, its library's lock is taken
  // first, as start takes it (LibraryInUse when another run holds it; nothing changes then).
  void resume(const std::string& primary, const std::string& dst_root = "");
  // The lock of the library `dst_root` (trimmed, not empty) for a run that goes on journalling
  // into the current manifest without a start or a resume: taken and held as start holds it
  // (LibraryInUse when it cannot be had; nothing changes then).
  void keep_library(const std::string& dst_root);
  // The run ended (done, failed or cancelled): the journal lets go of the library's lock, so that
  // another user's run may file into the library while this application stands idle. The manifest
  // stays current (a later step of the session that journals into it takes the lock again).
  void release_library();
  // Makes the given files current as they are, without a record of sources (a window that
  // restores a journal it knows of, tests).
  void set_files(std::optional<std::string> primary, std::optional<std::string> mirror);
  // Forgets the current manifest, its mirror and the phases' manifests (a new session).
  void reset();
  // When `names_current(primary)` is true, no manifest is current any more (its files were
  // removed by a revert): the journal writes no further line into them.
  void close_if(const std::function<bool(const std::optional<std::string>& primary)>& names_current);
  // Forgets, under the journal's lock, the current manifest, its mirror and the phases' manifests
  // whose files `removed` says are gone (the clean-up of a revert that removed them): the journal
  // writes no further line into them. Nothing else of the journal is handed out.
  void forget_files(const std::function<bool(const std::string& path)>& removed);

  std::optional<std::string> primary() const;
  std::optional<std::string> mirror() const;
  // A manifest is current and names a file.
  bool is_open() const;

  // Records `path` as the manifest of the run's phase `phase`.
  void set_phase_manifest(const std::string& phase, const std::string& path);
  std::map<std::string, std::string> phase_manifests() const;

 private:
  friend class JournalAppender;

  // Appends one line to the current manifest and its mirror; nothing when `dry_run` or while no
  // manifest is current. A failure of both copies is reported through the log sink, never to
  // the caller. `bytes` are what the line put in place; none only for an unplaced action
  // (is_unplaced_action; any other action without them throws InvalidArgumentError).
  void append_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                    bool dry_run, const std::optional<PlacedBytes>& bytes);
  // Appends the lines of `entries`, in their order and with one time stamp, to the current
  // manifest in one synced write (the mirror after it), under the rules of append_entry, except
  // that a write no copy took throws to the caller: a grouped commit then keeps the sources of
  // lines that are not durable.
  void append_group(const std::vector<JournalEntry>& entries, bool dry_run);
  // Journals a tag write into the library file `final_dst` before it is made: one synced line
  // whose source and destination both name the file, that names the edited bytes the write puts
  // in place ("size" and "sha256": the record's edited size and SHA-256) and holds the record of
  // the bytes it replaces. True once a copy of the manifest holds the line; false while no
  // manifest is current or when neither copy took it (reported through the log sink).
  bool append_tag_write(const std::string& final_dst, const ReplacedBytes& record);

  struct PendingSourceRecord {
    std::string for_manifest;
    std::vector<SourceFolder> folders;
  };
  // What one append under the lock leaves to say once the lock is released.
  struct AppendNotes {
    std::string record_warning;
    std::string warning;
  };
  // Holding the lock: appends `lines` (with the pending record first, when `with_record`) to the
  // current manifest; the warnings go into `notes`; a write no copy took throws.
  void append_locked(std::string_view lines, bool with_record, AppendNotes& notes);
  // Appends `line` (with the pending record first, when `with_record`) while a manifest is
  // current; a failure of both copies is said through the log sink. True once a copy holds it.
  bool append_or_say(std::string_view line, bool with_record);
  // Holding the lock: writes the pending record when the current manifest is its own; the warning
  // for a record that could not be written ("" when none).
  std::string write_pending_source_record();
  // Holding the lock: the warning for a line only the mirror took, and for lines that went without
  // their proof, each once per manifest.
  std::string refusal_warning(const ManifestAppend& append);
  void say(const std::string& text) const;

  // Takes the lock of `dst_root` for this journal, keeping the one it holds when it is of the same
  // library; throws LibraryInUse (said through the log sink) when another run holds it.
  LibraryLock hold_library(const std::string& dst_root);

  LogSink log_;
  mutable std::mutex lock_;
  // The lock of the library the current manifest files into.
  LibraryLock library_lock_;
  std::optional<std::string> primary_;
  std::optional<std::string> mirror_;
  std::map<std::string, std::string> phase_manifests_;
  std::optional<PendingSourceRecord> pending_record_;
  bool primary_reported_ = false;
  bool proof_reported_ = false;
  // The current manifest's run read or made the key of its lines' proof when it started.
  bool started_with_key_ = false;
};

}  // namespace kestrix::run_journal
