#pragma once
// Two rules that judge a path by its folders before any picture is decoded.
//
// The software-folder rule tells a folder of installed software, of a program's or web site's
// assets or of a developer package from a folder of personal media, and answers with the evidence
// that decided it (the trigger text):
//   ""                           no rule fired: the folder may be scanned
//   "folder_name:<name>"         the folder's own name, lower-cased, is a known software folder name
//   "folder_suffix:_files"       the lower-cased name ends with "_files" (a saved web page's folder)
//   "A.exe, b.dll, package.json" one to three entries of the folder that are executables, packed
//                                program data or package manifests, in their own case, in code
//                                point order, joined by ", "
// A folder that cannot be listed writes one line and counts as free of software:
//   "[SUBDIR SCAN WARNING] Cannot list '<dir_path as given>': <error>"
//
// The screenshot-folder rule tells whether a file lies inside a folder people use for screenshots
// (names in several languages, accents ignored); files inside the library's own output roots never
// match. It is text work only, for paths with either kind of separator.
//
// All functions keep no state and may run on many threads at once.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

// The 42 lower-case folder names of software, program assets and web assets.
const std::set<std::string, std::less<>>& LEGACY_SOFTWARE_DIR_NAMES();
// The 22 lower-case screenshot folder names, without accents.
const std::set<std::string, std::less<>>& SCREENSHOT_FOLDER_NAMES();

// The trigger text of the folder `dir_path` (any form, trailing separator or not). The two name
// rules decide without touching the disk; otherwise the folder's immediate entries are listed once
// (hidden ones included). Errors of the name rules (an unusable current folder) are raised.
std::string find_software_or_executable_trigger(const std::string& dir_path);

// The same rule for a caller that listed the folder itself: `entry_names` are the raw-byte names of
// the folder's immediate entries, hidden ones included, in any order. The name rules run first; the
// names are then sorted by code point and walked up to the third match. Writes nothing.
std::string find_software_or_executable_trigger(const std::string& dir_path, const std::vector<std::string>& entry_names);

// True exactly when the trigger text of `dir_path` is not empty.
bool _is_software_or_executable_subdir(const std::string& dir_path);

// True when a folder on the path of the file `filepath` (ordinary or long-path form, '\' or '/')
// is a screenshot folder and none is one of the library's output roots ("Kestrix Documents",
// "Kestrix Messengers", "Kestrix Quarantine"). The file's own name is never tested.
bool is_screenshot_folder_path(std::string_view filepath);

// Pieces of the rules, for their callers' tests.
// The extension rule of an entry name: true when the lower-cased name's extension (from its last
// dot; none when only dots come before it) is that of an executable or packed program data, or the
// whole lower-cased name is a package manifest.
bool is_software_entry_name(std::string_view entry_name);
// A folder segment brought to its comparison form: trimmed, lower-cased, compatibility-decomposed,
// combining marks dropped, trimmed again.
std::string fold_screenshot_segment(std::string_view segment);

}  // namespace kestrix
