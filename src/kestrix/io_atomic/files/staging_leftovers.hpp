#pragma once
// Staging files left behind by a process of this program that was killed while it copied a file:
// "<name><tag><pid>_<tid>.tmp" beside the final name, renamed to it only once complete. One is
// removed only when
//   - its name has exactly that form and it is a regular file (never a link or a folder),
//   - the process it names is not running (nor is it this process, whose own staging files belong
//     to copies in progress),
//   - and what it holds is still elsewhere: its bytes are the beginning (or the whole) of a file
//     the caller names for it (the file it was copied from).
// Anything else stays untouched, with one line on standard error: a user's file is never removed.
// One more kind may go: a staging file of a gone process that stands for a file the program
// writes itself and writes again on its next run (a report page, the audit trail CSV, a .nfo, a
// grabbed poster) and holds nothing but the opening of such a file (is_generated_file_leftover).
//
// The photo ingest's sweep of its library (photo_ingest/staging_sweep.cpp) applies the same rule
// through the pieces below with a walk and an index of its own.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix {

// The final name and the process id of a staging name "<name><tag><pid>_<tid>.tmp" (tag such as
// ".staging_" or ".staging_dedup_"); none for any other name.
std::optional<std::pair<std::string, long long>> parse_staging_leftover_name(std::string_view name,
                                                                             std::string_view tag);

// True when the process a staging name names may still be copying: it runs (or cannot be
// signalled for lack of rights), or it is this process.
bool staging_owner_alive(long long pid);

// The size of the regular file (not a link) at `w_path`; none for anything else.
std::optional<std::uint64_t> regular_file_size(const std::string& w_path);

// The first `n` bytes of the file at `w_path` (fewer when it is shorter; "" when it cannot be read).
std::string file_head(const std::string& w_path, std::size_t n);

// True when the first `n` bytes of the files `w_a` and `w_b` are equal (both readable that far);
// read through the calling thread's page buffer.
bool files_share_prefix(const std::string& w_a, const std::string& w_b, std::uint64_t n);

// True when the regular file `w_leftover` (not a link) holds the first bytes, or all, of the
// regular file `w_source`, which is not the same file.
bool leftover_is_prefix_of(const std::string& w_leftover, const std::string& w_source);

// True when a staging leftover that stands for the file named `final_name` and begins with
// `head` (its first bytes, "" for an empty file) holds only what the program generates: the
// final name is one the program gives its own generated files ("Collection_General_Report.html",
// "Kestrix_Cinema_Catalog.html", "Kestrix_Audio_Catalog.html", "Kestrix_Audit_Trail.csv", a
// "<video>.nfo", "poster.jpg") and the bytes are the opening every such file begins with (or a
// beginning of it, for a write killed early). Removing it loses nothing: its run wrote it from
// the catalog or the video, and the next one writes it again.
bool is_generated_file_leftover(std::string_view final_name, std::string_view head);

struct StagingSweepCounts {
  int removed = 0;
  int kept = 0;
};

// Looks at the files of each folder of `w_folders` (and of every folder below them when
// `recursive`; links are not followed) for staging names with `tag` of processes that are gone,
// and removes each whose bytes are a prefix of one of the files `sources_of` names for it. The
// callback gets the file-system form of the final name the leftover stages and returns the
// file-system forms of the files it may have been copied from. Missing folders are passed over.
StagingSweepCounts sweep_staging_leftovers(
    const std::vector<std::string>& w_folders, std::string_view tag, bool recursive,
    const std::function<std::vector<std::string>(const std::string& w_target)>& sources_of);

// The sweep beside the files a process was putting back: `sources_by_target` maps each target
// (file-system form) to the file it was copied from. The folders of the targets are looked at (not
// below them); a leftover staging target t is compared with the sources under t, or, when there
// are none, under `base_target(t)` (the target a collision name such as "a_001.jpg" stands for).
StagingSweepCounts sweep_staging_beside_targets(const std::multimap<std::string, std::string>& sources_by_target,
                                                std::string_view tag,
                                                const std::function<std::string(const std::string&)>& base_target);

}  // namespace kestrix
