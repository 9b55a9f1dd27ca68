#pragma once
// Small file-system steps of the engine, each through the file-system seam.

#include <sys/types.h>

#include <cerrno>

#include <optional>
#include <string>
#include <string_view>

#include "kestrix/io_atomic/files/verified_copy.hpp"

namespace kestrix {
class OSError;
}

namespace kestrix::transfer {

// True when anything (file, folder, link, even a dangling one) has this name.
bool name_taken(const std::string& w_path);

// The library folder of the run under way (file-system form) and the device it was on when the
// run started.
struct LibraryRoot {
  std::string w_root;
  dev_t device = 0;
};

// The library root `dst_root` as it is now; none when it is not an existing folder.
std::optional<LibraryRoot> library_root_now(const std::string& dst_root);

// Whether the library root is gone: no folder at its path any more, or a folder of another
// device (its drive taken off the mount point).
bool library_root_gone(const LibraryRoot& root);

// The answer of make_folders for a folder inside a library root that is gone (or that is now a
// folder of another device: a drive taken off its mount point).
inline constexpr int LIBRARY_ROOT_GONE = ENODEV;

// The answer of make_folders for a folder inside a library root whose real place lies outside
// the root's real place: a link among the library's folders (a year folder, the quarantine
// folder) leads to another drive. A revert refuses every line journalled through such a folder,
// so nothing is written through it.
inline constexpr int LIBRARY_FOLDER_LINK_OUT = ELOOP;

// Creates `w_folder` and every missing parent (mode 0777 less the umask); an existing folder is
// fine. 0, or the error number (ENOTDIR when a part is not a folder). With a `root`, a folder at or
// below it is made only while the root is still the folder it was (same device): nothing is ever
// made in its place (LIBRARY_ROOT_GONE); and only while the nearest existing folder at or above
// it lies, links resolved, inside the root's real place (LIBRARY_FOLDER_LINK_OUT).
int make_folders(const std::string& w_folder, const std::optional<LibraryRoot>& root = std::nullopt);

// Makes `folder` (plain path) and its parents inside the library `dst_root` for a pass that
// writes into the library, with make_folders' checks: never through a link among the library's
// folders that leads out of it, never in place of a library that is gone. Throws OSError, with a
// text naming the cause, when the folder cannot be made.
void make_library_folder(const std::string& dst_root, const std::string& folder);

// The log line and the run's stop reason for a library root that is gone.
std::string library_gone_text(const LibraryRoot& root);

// The folder to name for LIBRARY_FOLDER_LINK_OUT (plain path): the first folder below the root
// on the way to `w_folder` that is a link, else `w_folder` itself.
std::string library_link_folder(const std::string& w_folder, const LibraryRoot& root);

// The log line of a library folder refused because it is a link that leads outside the library
// `library` (plain paths).
std::string library_link_refused_line(const std::string& folder, const std::string& library);

// The text of a failure for log lines and report rows: the platform's code and message, or the
// failure's own text where it has no error number (the byte-count mismatch).
std::string failure_text(const OSError& e);

// Removes the staging file when something is there; a failure leaves one warning line.
void purge_staging(const std::string& staging_path, const std::string& reason);

// The first free collision candidate of `path`, counting from 1.
std::string next_free_name(const std::string& path);

// The copy stage a verified copy reached, for its failure lines (`track_stage` is the copy's
// stage callback, its context a StageTracker).
struct StageTracker {
  std::string_view stage = "init";
};
void track_stage(CopyStage s, void* ctx);

}  // namespace kestrix::transfer
