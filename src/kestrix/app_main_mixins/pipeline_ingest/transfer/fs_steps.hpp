#pragma once
// Small file-system steps of the engine, each through the file-system seam.

#include <string>
#include <string_view>

#include "kestrix/io_atomic/verified_copy.hpp"

namespace kestrix {
class OSError;
}

namespace kestrix::transfer {

// True when anything (file, folder, link, even a dangling one) has this name.
bool name_taken(const std::string& w_path);

// The folder part of a path ("/" for a file at the root, "" for a bare name).
std::string parent_folder(std::string_view path);

// Creates `w_folder` and every missing parent (mode 0777 less the umask); an existing folder is
// fine. 0, or the error number (ENOTDIR when a part is not a folder).
int make_folders(const std::string& w_folder);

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
