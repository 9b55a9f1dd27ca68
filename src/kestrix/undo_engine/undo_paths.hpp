#pragma once
// The path rules of a revert, as pure text functions under either path style (the Windows form
// keeps manifests written on Windows understood and is tested; the run-time calls use the native
// style): the destination root of a batch, the bound of the parent walk, the restore names and
// the same-volume test.

#include <string>
#include <string_view>

#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"

namespace kestrix::undo {

// The destination root of a batch, worked out from one `final_dst`: the plain absolute form of
// the path, cut before its first segment after the drive whose lower-cased name begins with
// "kestrix " (a collection folder or an output root); a bare drive or the POSIX root keeps its
// separator. Without such a segment, the folder of the path. The result is the style's
// comparison key (Windows: lower-cased, '/' as '\'; POSIX: case kept). Empty for an empty path.
std::string _infer_manifest_dest_root(std::string_view final_dst, PathStyle style, const CurrentDirs& cwd);
std::string _infer_manifest_dest_root(std::string_view final_dst);

// The comparison key of a folder: its plain form made absolute and normalised, then the style's
// comparison key. Empty for an empty path.
std::string folder_key(std::string_view folder, PathStyle style, const CurrentDirs& cwd);
std::string folder_key(std::string_view folder);

// Whole-component containment of comparison keys (shared with every revert's bound check).
using kestrix::first_component_below;
using kestrix::is_strictly_inside;

// True for a folder name that begins, ignoring case, with "kestrix " (the collection folders and
// the output roots of a destination).
bool is_kestrix_folder_name(std::string_view name);
// True for a collection folder name: a Kestrix folder name that is none of the four output roots
// "kestrix documents", "kestrix messengers", "kestrix history" and "kestrix quarantine".
bool is_collection_folder_name(std::string_view name);

// The restore name number `counter` (from 1) of `original_src` (plain): the path without its
// extension, "_restored_", the counter with at least three digits, the extension
// (photo.jpg -> photo_restored_001.jpg). The extension is the last dot of the file name and what
// follows, unless the name begins with that dot.
std::string restore_name(std::string_view original_src, int counter, PathStyle style = NATIVE_PATH_STYLE);

// The drive part of an absolute plain path: "C:" or "\\server\share" under Windows rules
// (upper-cased), always empty under POSIX rules.
std::string drive_part(std::string_view absolute_path, PathStyle style);
// Whether the two plain paths lie on one drive by their drive parts (POSIX: always true; a
// rename across devices then reports EXDEV, and the copy path takes over).
bool same_volume(std::string_view final_dst, std::string_view original_src, PathStyle style, const CurrentDirs& cwd);

}  // namespace kestrix::undo
