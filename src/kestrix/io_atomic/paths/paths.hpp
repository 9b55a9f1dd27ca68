#pragma once
// The two forms of a path: the plain form that is held, compared, shown and stored, and the form
// handed to each file-system call.
//
// Two path styles are implemented as pure text rules:
//  - Windows: drive and UNC paths, the "\\?\" long-path prefix, the per-drive current folder and
//    the invariant lower-case comparison of folder names. Kept so that paths written by the
//    Windows build (settings, manifests) are understood and the rules stay testable.
//  - POSIX: the style used at run time. The long form of a path is its absolute, lexically
//    normalised form; there is no prefix (Linux has no 260-character limit), and paths compare
//    case-sensitively (folding case would merge distinct folders).

#include <map>
#include <string>
#include <string_view>

namespace kestrix {

enum class PathStyle { posix, windows };

// The style of the running system; every real file-system call uses it.
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::posix;

inline constexpr std::string_view WIN_LONG_PATH_PREFIX = "\\\\?\\";          // \\?\ .
inline constexpr std::string_view WIN_LONG_UNC_PREFIX = "\\\\?\\UNC\\";      // \\?\UNC\ .

// The current folders against which relative paths are resolved.
struct CurrentDirs {
  // The process's current folder, absolute in the path style ("" when unknown).
  std::string current;
  // Windows only: the current folder of each other drive, keyed by the upper-case drive letter.
  // A drive without an entry has its root as current folder.
  std::map<char, std::string> drives;
};

// The process's current folder (POSIX). `current` is empty when the folder cannot be read
// (for example after it was removed).
CurrentDirs process_current_dirs();

// The absolute, lexically normalised form of `p` under the rules of `style`:
//  - Windows: '/' becomes '\'; repeated separators collapse (the two leading backslashes of a UNC
//    path stay); "." segments are dropped; ".." removes the segment before it and never climbs
//    above the drive root (C:\) or the share root (\\server\share); a trailing separator is
//    dropped unless it is the root separator of a drive or share; relative paths resolve against
//    `cwd.current`, drive-relative ones (C:name) against that drive's current folder. A path that
//    carries the long-path prefix is returned unchanged. Case is kept.
//  - POSIX: repeated '/' collapse, "." is dropped, ".." removes the segment before it and never
//    climbs above "/", a trailing '/' is dropped unless the path is "/"; relative paths resolve
//    against `cwd.current` (when that is empty the path stays relative, still normalised).
// Throws InvalidArgumentError when a relative path must be resolved against a current folder
// that is not absolute.
std::string full_path(std::string_view p, PathStyle style, const CurrentDirs& cwd);

// The form of `p` for a file-system call. Empty stays empty. Windows: the long-path form
// ("\\?\" + absolute path, or "\\?\UNC\" + the UNC path without its leading backslashes);
// idempotent. POSIX: the absolute, normalised path.
std::string win_extended_path(std::string_view p, PathStyle style, const CurrentDirs& cwd);

// The plain form of `p`. Windows: `p` without a leading "\\?\UNC\" (giving "\\" + rest) or
// "\\?\" prefix, otherwise unchanged; nothing is normalised. POSIX: `p` unchanged (a POSIX long
// form carries no prefix, and backslashes and '?' are ordinary name characters there).
std::string clean_display_path(std::string_view p, PathStyle style);

// Run-time forms: the native style and the process's current folder.
std::string win_extended_path(std::string_view p);
std::string clean_display_path(std::string_view p);

// The key under which two absolute plain paths name the same folder. Windows: the path
// lower-cased (invariant locale) with every '/' as '\'. POSIX: the path itself (case-sensitive).
std::string path_comparison_key(std::string_view absolute_path, PathStyle style);

// The last component of a plain path: the text after its last separator (any character of
// `separators`), the whole path when it has none. "a/b.jpg" -> "b.jpg", "a/" -> "", "/" -> "",
// "b.jpg" -> "b.jpg". A trailing separator is not skipped: the name of a folder that may be written
// with one is path_file_name(path_without_trailing_slashes(folder)) ("a/b/" -> "b").
std::string_view path_file_name(std::string_view path, std::string_view separators = "/");

// The extension of one file name in its own spelling: its last full stop and what follows; full
// stops at the very start of the name begin no extension, and no full stop gives "". ".bashrc" ->
// "", "IMG_1.HEIC" -> ".HEIC", "x.tar.gz" -> ".gz", "name." -> ".". Every extension rule of the
// program (file_extension, file_stem, splitext) is this one. A view into `name`.
std::string_view name_extension(std::string_view name);

// The extension of a file: the last full stop of its name (the last '/' separated component,
// trailing '/' skipped) and what follows, lower-cased (Unicode). Full stops at the very start of
// the name begin no extension; no full stop gives "". "a/IMG.JPG" -> ".jpg", "x.tar.gz" -> ".gz",
// ".hidden" -> "", "name." -> ".", "a.b/c" -> "".
std::string file_extension(std::string_view path_or_name);
// `name` without its extension (the file_extension rule): "a/IMG.JPG" -> "a/IMG".
std::string file_stem(std::string_view name);

// The folder part of a '/' separated plain path: the text before its last '/', without the '/'
// that end it unless it is made of '/' only (the root). `bare` when the path has no '/'.
// "/a/b" -> "/a", "/a" -> "/", "a//b" -> "a", "a/" -> "a", "/" -> "/", "//a" -> "//", "a" -> bare,
// "" -> bare. A view into `path`, or `bare`.
std::string_view path_parent(std::string_view path, std::string_view bare = {});

// `path` without the '/' that end it, one '/' kept when nothing else is left: "a/b/" -> "a/b",
// "//" -> "/", "" -> "". The parent of a folder written with a trailing '/' is
// path_parent(path_without_trailing_slashes(folder)).
std::string_view path_without_trailing_slashes(std::string_view path);

// Joins two path parts with the style's separator: none is added when `head` is empty, already
// ends with a separator, or (Windows) is a bare drive such as "D:".
std::string join_path(std::string_view head, std::string_view tail, PathStyle style = NATIVE_PATH_STYLE);

}  // namespace kestrix
