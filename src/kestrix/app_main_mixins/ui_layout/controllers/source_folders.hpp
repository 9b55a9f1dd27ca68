#pragma once
// The rules behind the source list and the destination of the main window, as pure functions of
// texts: adding a chosen folder to the list (one entry per folder, none inside another, at most
// ten), the folder a chooser starts in, and the check of sources against the destination before
// a run. Each takes a path style so that the Windows rules stay testable; the program uses the
// native (POSIX) style, where folders compare exactly, letter case included.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/source_dedup.hpp"

namespace kestrix {

// The most source folders the list holds.
inline constexpr int SOURCE_FOLDER_LIMIT = MAX_SOURCE_FOLDERS;

// Translation keys of the refusals.
inline constexpr std::string_view MSG_MAX_FOLDERS = "max_folders_warn";
inline constexpr std::string_view MSG_SELECT_SRC = "msg_select_src";
inline constexpr std::string_view MSG_SELECT_DST = "msg_select_dst";
inline constexpr std::string_view MSG_SAME_DIR = "msg_same_dir";
inline constexpr std::string_view MSG_DEST_IN_SRC = "msg_dest_in_src";

// The log line for a folder left out of the list: "ℹ️ Source skipped (<reason>): <path>".
std::string source_skipped_log_line(std::string_view path, std::string_view reason);
// The log line for a removed folder: "ℹ️ Removed source folder: <path>".
std::string source_removed_log_line(std::string_view path);

// `dirs` (already normalised) with `chosen` added at the end, normalised again with the limit:
// a duplicate or a folder inside a listed one is skipped, listed folders inside the chosen one
// are skipped and the chosen folder takes the last place.
SourceDedupResult add_source_folder_to_list(const std::vector<std::string>& dirs, std::string_view chosen,
                                            PathStyle style, const CurrentDirs& cwd);
SourceDedupResult add_source_folder_to_list(const std::vector<std::string>& dirs, std::string_view chosen);

// The folder the source chooser opens in: the parent of the last listed folder; `home` when the
// list is empty.
std::string source_chooser_initial_dir(const std::vector<std::string>& dirs, const std::string& home,
                                       PathStyle style = NATIVE_PATH_STYLE);

// The parent folder of an absolute plain path; a root is its own parent.
std::string parent_folder(std::string_view path, PathStyle style = NATIVE_PATH_STYLE);

// True when `inner` is `outer` or lies inside it, by whole path components, both made absolute
// and compared by their comparison keys. Different drives or shares never nest.
bool path_within(std::string_view inner, std::string_view outer, PathStyle style, const CurrentDirs& cwd);

// The check before a run. `existing_sources` are the listed sources whose folder exists, in list
// order; `dst_text` the destination as typed (surrounding blanks are ignored). Returns the
// translation key of the first problem, or "" when the run may start:
//   no existing source while `require_src`     -> msg_select_src
//   an empty destination                        -> msg_select_dst (its existence plays no part)
//   a source equal to the destination           -> msg_same_dir
//   the destination inside a source             -> msg_dest_in_src
// A source inside the destination passes. This form compares texts only.
std::string_view check_sources_and_destination(const std::vector<std::string>& existing_sources,
                                               std::string_view dst_text, bool require_src, PathStyle style,
                                               const CurrentDirs& cwd);
// The check the program runs: the text check in the native style, then the same two refusals by
// file identity, so that a destination reached through a symbolic link or a bind mount into a
// source is refused as its plain path would be: the destination folder itself (when it exists)
// being a source gives msg_same_dir, one of the folders above it (or its deepest existing
// folder) being a source gives msg_dest_in_src.
std::string_view check_sources_and_destination(const std::vector<std::string>& existing_sources,
                                               std::string_view dst_text, bool require_src);

}  // namespace kestrix
