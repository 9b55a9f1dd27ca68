#pragma once
// The run manifest: one line per action a run commits, so that the run can be undone. A line is
// one JSON object with the members timestamp, original_src, final_dst and action, in that order,
// written on one line with ", " and ": ", every character outside U+0020..U+007E escaped (bytes
// that are not UTF-8 as "\udcXX"), and ended by CR LF. The primary file lives in the per-user log
// folder; a mirror with the same name in the destination's history folder.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrix/io_atomic/formats/json_text.hpp"

namespace kestrix::run_journal {

inline constexpr std::string_view MANIFEST_LINE_END = "\r\n";

// "manifest_" + the local time "%Y%m%d_%H%M%S" of `started` + ".jsonl"; for `n` of 2 or more
// (a second journal started within the same second) "manifest_" + that time + "_" + n + ".jsonl".
std::string manifest_file_name(std::chrono::system_clock::time_point started, int n = 1);

// The text of one manifest line, line end included. The paths are stored in display form;
// `timestamp` is seconds since the Unix epoch, written in its shortest round-trip form with a
// fraction ("1700000000.0"). A line that puts a file in place also says which bytes it put
// there, when `size` and `sha256` (64 lower-case hex digits) are given: the members "size" and
// "sha256" after `action`, so that a step acting on the line later acts only while the file holds
// them (io_atomic/journal_reader: check_line_bytes).
std::string manifest_entry_line(double timestamp, std::string_view original_src, std::string_view final_dst,
                                std::string_view action, std::optional<std::int64_t> size = std::nullopt,
                                const std::optional<std::string>& sha256 = std::nullopt);

// The same line with one more member after `action` (a line kind of its own, such as a tag write
// with the record of the bytes it replaced). Readers that know only the four members skip it.
std::string manifest_entry_line(double timestamp, std::string_view original_src, std::string_view final_dst,
                                std::string_view action, std::string_view extra_key, const JsonValue& extra);

// The same line naming the bytes it put in place ("size" and "sha256", checked as above) and then
// one more member (a tag write's line: the edited bytes, then the record of the bytes it replaced).
std::string manifest_entry_line(double timestamp, std::string_view original_src, std::string_view final_dst,
                                std::string_view action, std::int64_t size, const std::string& sha256,
                                std::string_view extra_key, const JsonValue& extra);

// The wall-clock time now in seconds since the Unix epoch.
double manifest_time_now();

// The files of a newly started manifest.
struct ManifestFiles {
  std::string primary;                // in `log_dir`
  std::optional<std::string> mirror;  // in the history folder; none when there is no destination
                                      // or its history folder cannot be created
};

// The primary of a new manifest started at `started` in `log_dir`: the first name of
// manifest_file_name(started, 1, 2, ...) that neither a journal in `log_dir`, nor its copy in the
// history folder of `dst_root` (trimmed; "" for none), nor a record of sources holds, reserved by
// making its record file (empty, this user's only) with O_EXCL: two journals, of this process or
// another, never share a name, so neither's lines or record replace the other's. "" with `why`
// when no record can be made in `log_dir`.
std::string reserve_manifest_name(const std::string& log_dir, std::string_view dst_root,
                                  std::chrono::system_clock::time_point started, std::string* why);

// The files of the manifest whose primary is `primary` (reserve_manifest_name): the mirror of its
// name in the history folder of `dst_root`, made with its missing parents when possible.
ManifestFiles manifest_files_for(const std::string& primary, std::string_view dst_root);

// Chooses the files of a manifest started at `started`. `dst_root` is the destination already
// trimmed ("" for none). Creates the history folder with its missing parents (so the mirror has
// a place); creates no file.
ManifestFiles start_manifest_files(std::string_view log_dir, std::string_view dst_root,
                                   std::chrono::system_clock::time_point started);

// The library's copy of the existing manifest `primary` for a resumed run into `dst_root`
// (trimmed, not empty): the file of its name in the library's history folder, made with the
// folder when missing. A copy that holds a beginning of the primary's lines (or none) is given
// the rest, synced, so that it holds every line a clean run's copy would. Nullopt, with `why`,
// when the history folder or the copy cannot be made or written.
std::optional<std::string> resume_manifest_mirror(const std::string& primary, std::string_view dst_root,
                                                  std::string* why);

// Which copies of the manifest took an appended line.
struct ManifestAppend {
  bool primary = false;
  bool mirror = false;
  std::string primary_error;  // why the primary did not take it ("" when it did)
  std::string proof_error;    // why the lines went without their proof ("" when they carry it)
};

// Appends `line` (one or more whole lines) to the primary file, synced, then to the mirror, each
// line given its proof under the key of the primary's folder, the private log folder
// (journal_files: proven_journal_lines), the same bytes in both copies: not synced while the primary
// holds the line, synced when it is the only copy that does (a full or lost log volume). Either
// copy taking the line is enough; when neither does, the primary's failure is thrown (OSError).
// Neither file is ever left with part of the line. With `make_key` false (a run that read or made
// its key when it started) a key removed since is not made again (journal_files:
// proven_journal_lines): the lines go without proof and `proof_error` says the key is gone.
ManifestAppend append_manifest_line(const std::string& primary, const std::optional<std::string>& mirror,
                                    std::string_view line, bool make_key = true);

}  // namespace kestrix::run_journal
