#pragma once
// Name rules for files that travel together: splitting a name into its stem and extension, and
// finding a companion file (sidecar, live-photo clip) of a moved file in its folder.
//
// Companion names are written in one letter case by the program ("IMG_1.aae") but phones and
// editors write their own ("IMG_1.AAE"). On a file system that tells case apart the lookup
// therefore takes the exact name when it exists, and otherwise the first file whose name equals
// it ignoring case, in UTF-8 byte order of the folder's names, so the choice is reproducible.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

// A path split before the extension of its last component: `root` + `ext` is the path.
struct SplitExt {
  std::string root;
  // The last full stop of the base name and what follows, in its own spelling; "" when the
  // base name has no full stop after its leading full stops (".bashrc", "README", "..").
  std::string ext;
};

// Splits `path` at the extension of its base name ('/' separated): "a/IMG_1.HEIC" gives
// ("a/IMG_1", ".HEIC"), "a.b/c" gives ("a.b/c", ""), "x.tar.gz" gives ("x.tar", ".gz").
SplitExt splitext(std::string_view path);

// The extension of the path's file name as splitext gives it, with its dot, ASCII letters
// lower-cased: "a/IMG_1.HEIC" gives ".heic", ".xmp" and "README" give "".
std::string lower_ext(std::string_view path);

// The form in which two names are compared ignoring letter case: the Unicode lower case of a
// UTF-8 name; a name that is not UTF-8 has only its ASCII letters lowered and keeps every other
// byte, so two distinct undecodable names ("Caf\xe9", "Caf\xe8") never fold into one.
std::string name_case_fold(std::string_view name);

// The name among `names` that stands for `wanted`: `wanted` itself when it is there, else the
// first name in UTF-8 byte order whose name_case_fold equals that of `wanted`; none when no name
// fits. `names` need not be sorted.
std::optional<std::string> pick_name_ignoring_case(const std::vector<std::string>& names, std::string_view wanted);

// The path of the entry `name` in the folder `dir` (plain form): `dir` joined with `name` when
// an entry of exactly that name exists (any kind of entry, a link not followed); otherwise `dir`
// joined with the first file (not a folder) of the folder's listing whose name equals `name`
// ignoring case, in byte order. None when there is neither, or the folder cannot be listed.
// File-system calls use the long form of each path.
std::optional<std::string> find_companion_ignoring_case(std::string_view dir, std::string_view name);

}  // namespace kestrix
