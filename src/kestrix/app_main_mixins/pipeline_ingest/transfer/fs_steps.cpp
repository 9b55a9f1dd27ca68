/*
 * Answers questions about names, creates folders and removes staging files through the table that
 * file_system_ops() returns. Folder creation climbs with parent_folder, and the search for a free
 * name repeats name_taken.
 */
#include "kestrix/app_main_mixins/pipeline_ingest/transfer/fs_steps.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "kestrix/app_main_mixins/pipeline_ingest/transfer/name_fit.hpp"
#include "kestrix/io_atomic/atomic_write.hpp"
#include "kestrix/io_atomic/errors.hpp"
#include "kestrix/io_atomic/file_system_ops.hpp"
#include "kestrix/io_atomic/paths.hpp"

namespace kestrix::transfer {

bool name_taken(const std::string& w_path) {
  struct stat st {};
  // lstat sees the link itself; stat would report a dangling link as missing.
  return file_system_ops().lstat(w_path, &st) == 0;
}

std::string parent_folder(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  // Without this case "/a" would give "", the answer for a bare name.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

int make_folders(const std::string& w_folder) {
  if (w_folder.empty()) return 0;
  const FileSystemOps& ops = file_system_ops();
  struct stat st {};
  if (ops.stat(w_folder, &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  std::string parent = parent_folder(w_folder);
  // "/" is its own parent, so the second test ends the recursion there. With only /a present,
  // /a/b/c first makes /a/b, then itself.
  if (!parent.empty() && parent != w_folder) {
    if (int err = make_folders(parent)) return err;
  }
  int err = ops.mkdir(w_folder, 0777);
  // A trailing slash also leads here: for "a/b/" the recursion has just made a/b.
  if (err == EEXIST) {
    // Made by someone else meanwhile, or a file of that name.
    if (ops.stat(w_folder, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return ENOTDIR;
  }
  return err;
}

std::string failure_text(const OSError& e) {
  if (e.error_number() != 0) return os_error_text(e.error_number());
  return e.what();
}

void purge_staging(const std::string& staging_path, const std::string& reason) {
  const FileSystemOps& ops = file_system_ops();
  struct stat st {};
  if (ops.lstat(staging_path, &st) != 0) return;
  // ENOENT means the file vanished after the lstat, which is the wanted outcome.
  if (int err = ops.unlink(staging_path); err != 0 && err != ENOENT) {
    write_stderr_line("[STAGING CLEANUP WARNING] (" + reason + ") Could not remove '" + staging_path +
                      "': " + os_error_text(err));
  }
}

std::string next_free_name(const std::string& path) {
  for (long long n = 1;; ++n) {
    std::string candidate = collision_candidate(path, n);
    // The extended form is only for the test; the caller gets the plain candidate.
    if (!name_taken(win_extended_path(candidate))) return candidate;
  }
}

// `ctx` must point to a StageTracker, which keeps only a view of the stage name.
void track_stage(CopyStage s, void* ctx) { static_cast<StageTracker*>(ctx)->stage = copy_stage_name(s); }

}  // namespace kestrix::transfer
