#pragma once
// The one reader of a journal for every step that acts on its lines (the reverts, the library
// reconcile of a resume or a re-run, the duplicate finder's settling, the resume's "already
// processed"). A journal has a copy on the library drive, which anyone who can write there can
// change; this reader gives back only the lines this computer wrote, each once:
//  - the batch must have this computer's record (the record of its source folders beside its
//    private copy in the per-user log folder, revert_bounds: source_record_path). Without it the
//    batch is refused whole: it was made up on the library drive, stripped of its record, or
//    already reverted (a clean revert removes the record, so its lines never act again);
//  - a line is this computer's when the private copy holds it (as often as it holds it), or when
//    it carries a valid proof under the private log folder's key (journal_line_proof), and then
//    once however often a copy repeats it. Every other line is left out and counted.
// A line that puts a file in place may also say what it put there ("size" and "sha256", before
// its "line_proof"): a step that moves, removes or restores that file acts only while the file
// still holds those bytes (check_line_bytes).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/journal/journal_entry.hpp"
#include "kestrix/io_atomic/journal/journal_read_status.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"

namespace kestrix {

// Members of a journal line that say which bytes the line put in place.
inline constexpr const char* LINE_SIZE_MEMBER = "size";
inline constexpr const char* LINE_SHA256_MEMBER = "sha256";

// The clause of a batch refused for want of this computer's record.
inline constexpr const char* NOT_OURS_REASON = "not written by this computer, or already reverted";
// The clause of one line left out of a batch that is this computer's.
inline constexpr const char* FOREIGN_LINE_REASON =
    "the line is neither in the log folder's copy of the manifest nor proven to be written by this computer";

// One line of a journal that this computer wrote.
struct JournalLine {
  std::size_t index = 0;               // its position among the entries of the copy that was read
  JsonValue entry;                     // the line parsed
  std::string text;                    // the line's text without its line end
  // "size" and "sha256": the bytes the line put in place, when the line names both in their
  // stored form.
  std::optional<PlacedBytes> bytes;
};

enum class JournalTrust {
  ours,        // this computer's record of the batch exists: `lines` may act
  refused,     // no record of this computer (made up, stripped, or already reverted): nothing acts
  unreadable,  // the copy cannot be read or parsed (reason says why): nothing acts
};

struct TrustedJournal {
  JournalTrust state = JournalTrust::refused;
  // For refused and unreadable, a clause for the caller's refusal line (NOT_OURS_REASON, or why
  // the record or the copy cannot be read).
  std::string reason;
  // For unreadable: whether the copy could not be read (io_error) or parsed (parse_error).
  ManifestReadStatus read_status = ManifestReadStatus::ok;
  // Only lines this computer wrote, each line's text once (or as often as the private copy holds
  // it), in file order. Empty unless state is ours.
  std::vector<JournalLine> lines;
  // Lines read that were not this computer's (left out); for a refused batch, every line read.
  std::size_t foreign_lines = 0;
  // For the refusal lines of a batch that is ours: the "final_dst" each left-out line names ("" for
  // none), in file order. Never acted on.
  std::vector<std::string> foreign_dsts;
  // The batch's record (state ok whenever state is ours).
  SourceRecord record;
  // The copy's last line had no line end and did not parse (a torn append): left out.
  std::optional<std::string> torn_last_line;
  // With BrokenLines::leave_out, the lines of a batch that is ours that are no JSON object (a
  // torn last line included): each left out like a line of another writer, by its number (every
  // line counts, blank ones too, from 1) and why. Never acted on, never read another way.
  struct BrokenLine {
    std::size_t line_number = 0;
    std::string error;
  };
  std::vector<BrokenLine> broken_lines;
};

// What a line that is no JSON object does to a batch that is ours: the batch cannot be read
// (unreadable, parse_error: nothing acts), or the line is left out, counted in `broken_lines`,
// and the other lines act. A line longer than JOURNAL_MAX_LINE_BYTES makes the batch unreadable
// either way, and a refused batch stays refused whatever its lines hold.
enum class BrokenLines { refuse_batch, leave_out };

// Reads a journal for a step that acts on it. `private_manifest` is the batch's journal in the
// private log folder (plain path; its record and the key lie beside it); `copy_path` is the copy
// to read the lines from (the private manifest itself or a copy on the library drive). No
// private folder, no record: refused whole. No key: only the private copy's lines.
// Each file is opened once without following a link (a copy that is a link is unreadable), and
// every decision comes from those descriptors: the copy is the private copy only when both are
// the same file by device and inode. The log folder must be a folder of this user that no group
// or other user can write, and the record and the private copy regular files of this user that
// no group or other user can write (private_log_files); otherwise the batch is refused whole,
// `reason` (and the record's `error`) naming the file and its fault. The copy is read line by
// line, none longer than JOURNAL_MAX_LINE_BYTES (a longer one makes it unreadable), and only the
// lines that are this computer's are held. A batch refused for its folder, its record or its
// private copy is refused (never unreadable) whatever its lines hold: the refusal names its fault.
TrustedJournal read_trusted_journal(const std::string& private_manifest, const std::string& copy_path,
                                    BrokenLines broken = BrokenLines::refuse_batch);

// Whether the regular file at `path` (plain form; never through a link) holds exactly the bytes
// `line` names. `unnamed` for a line that names none (an older line: the caller keeps its other
// checks); `why` says what differs or why the file cannot be read.
enum class BytesCheck { match, differ, unnamed, unreadable };
BytesCheck check_line_bytes(const std::string& path, const JournalLine& line, std::string* why = nullptr);
// Whether the file open as `fd` is a regular file of exactly `size` bytes whose SHA-256 is
// `sha256` (read with positioned reads: the file position is left as it was). For a step that
// opened the file it acts on and must act on what it checked.
BytesCheck check_open_file_bytes(int fd, std::int64_t size, const std::string& sha256, std::string* why = nullptr);

// The "size" and "sha256" members of `entry` when it carries both in their stored form (a
// non-negative integer, 64 lower-case hex digits); nullopt otherwise.
std::optional<PlacedBytes> named_line_bytes(const JsonValue& entry);

}  // namespace kestrix
