#pragma once
// File-system primitives whose exact semantics the rest of the program relies on.

#include <string>
#include <system_error>

namespace kestrix::platform {

// Renames `from` to `to` without ever replacing an existing `to`. This is the only commit
// primitive for moves and renames: on a collision it fails with errc::file_exists and the caller
// chooses the next collision name. Uses renameat2(RENAME_NOREPLACE); where the file system does
// not support it, falls back to link + unlink (files only), which is equally non-replacing.
std::error_code rename_no_replace(const std::string& from, const std::string& to);

}  // namespace kestrix::platform
