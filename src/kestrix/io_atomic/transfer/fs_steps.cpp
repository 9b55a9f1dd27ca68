/*
 * Looks up, creates and cleans up names on disk for a transfer, and words the log lines for what
 * goes wrong. Errors from the file-system seam come back as numbers; make_folders passes them on,
 * with two of them standing for a lost library and a link leading out, while make_library_folder
 * turns them into OSError. A LibraryRoot snapshot is taken first, and later checks compare the
 * disk with its device. Nothing here reserves a name, so a free one can be taken before it is
 * used.
 */
#include "kestrix/io_atomic/transfer/fs_steps.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"

namespace kestrix::transfer {

bool name_taken(const std::string& w_path) {
  struct stat st {};
  return file_system_ops().lstat(w_path, &st) == 0;
}

std::optional<LibraryRoot> library_root_now(const std::string& dst_root) {
  if (dst_root.empty()) return std::nullopt;
  LibraryRoot root{win_extended_path(dst_root), 0};
  struct stat st {};
  if (file_system_ops().stat(root.w_root, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  root.device = st.st_dev;
  return root;
}

bool library_root_gone(const LibraryRoot& root) {
  struct stat st {};
  // An unmounted drive can leave its mount folder behind, which still passes as a folder; the
  // device number tells the two apart.
  return file_system_ops().stat(root.w_root, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != root.device;
}

namespace {

// Matches whole components: "/lib/a" is below "/lib", "/library" is not. The size test comes
// before the last one so that path[root.size()] stays in range.
bool at_or_below(std::string_view path, std::string_view root) {
  if (root.empty() || !path.starts_with(root)) return false;
  return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

// Climbs until it meets an existing folder or the root, then creates the missing levels on the way
// back down, so that mkdir finds the parent in place. For "/lib/2024/05" with only "/lib" there,
// "2024" is made first.
int make_folders_from(const std::string& w_folder, const LibraryRoot* root) {
  if (w_folder.empty()) return 0;
  const FileSystemOps& ops = file_system_ops();
  struct stat st {};
  if (root != nullptr && w_folder == root->w_root) {
    // The root is never made: it is there, on its device, or the library is gone.
    return library_root_gone(*root) ? LIBRARY_ROOT_GONE : 0;
  }
  if (ops.stat(w_folder, &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  std::string parent(path_parent(w_folder));
  if (!parent.empty() && parent != w_folder) {
    if (int err = make_folders_from(parent, root)) return err;
  }
  int err = ops.mkdir(w_folder, 0777);
  if (err == EEXIST) {
    // Made by someone else meanwhile, or a file of that name.
    if (ops.stat(w_folder, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return ENOTDIR;
  }
  return err;
}

}  // namespace

int make_folders(const std::string& w_folder, const std::optional<LibraryRoot>& root) {
  const bool bounded = root && at_or_below(w_folder, root->w_root);
  if (bounded) {
    // Checked first even when the folder exists: a library gone from under its mount point is
    // not written into, whatever is left of it.
    if (library_root_gone(*root)) return LIBRARY_ROOT_GONE;
    // The check a revert makes of every line: where the folders really are, inside the root.
    if (!real_place_within(w_folder, real_folder_path(root->w_root))) return LIBRARY_FOLDER_LINK_OUT;
  }
  return make_folders_from(w_folder, bounded ? &*root : nullptr);
}

void make_library_folder(const std::string& dst_root, const std::string& folder) {
  const std::optional<LibraryRoot> root = library_root_now(dst_root);
  if (!root) {
    throw OSError(LIBRARY_ROOT_GONE,
                  "Cannot create '" + folder + "': the library folder '" + clean_display_path(dst_root) + "' is gone");
  }
  const int err = make_folders(win_extended_path(folder), root);
  // Told apart from the general case below because ELOOP alone would read as a plain symbolic-link
  // loop.
  if (err == LIBRARY_FOLDER_LINK_OUT) {
    throw OSError(err, "Cannot create '" + folder + "': a link among the library's folders leads outside the library '" +
                           clean_display_path(dst_root) + "'");
  }
  if (err != 0) throw OSError(err, "Cannot create '" + folder + "'");
}

std::string library_link_folder(const std::string& w_folder, const LibraryRoot& root) {
  std::string folder = w_folder;
  // Filled deepest first and read backwards, so the link nearest the root is named: for root
  // "/lib" and folder "/lib/2024/05", "/lib/2024" is tested before "/lib/2024/05".
  std::vector<std::string> chain;  // w_folder and its parents strictly below the root
  while (at_or_below(folder, root.w_root) && folder != root.w_root) {
    chain.push_back(folder);
    const std::string parent(path_parent(folder));
    if (parent.empty() || parent == folder) break;
    folder = parent;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    struct stat st {};
    if (file_system_ops().lstat(*it, &st) == 0 && S_ISLNK(st.st_mode)) return clean_display_path(*it);
  }
  return clean_display_path(w_folder);
}

std::string library_link_refused_line(const std::string& folder, const std::string& library) {
  return "\u2716 [LIBRARY LINK REFUSED] The library folder '" + folder + "' is a link that leads outside the library '" +
         library + "': nothing is written through it, its files stay at their sources and the run ends with errors";
}

std::string library_gone_text(const LibraryRoot& root) {
  return "The library folder '" + clean_display_path(root.w_root) +
         "' is gone (its drive was removed or unmounted): nothing is written in its place and the sources stay";
}

std::string failure_text(const OSError& e) {
  if (e.error_number() != 0) return os_error_text(e.error_number());
  return e.what();
}

void purge_staging(const std::string& staging_path, const std::string& reason) {
  const FileSystemOps& ops = file_system_ops();
  struct stat st {};
  if (ops.lstat(staging_path, &st) != 0) return;
  // ENOENT means the entry went after the lstat, which is the wanted result. Other errors are
  // written out rather than thrown, as a destructor in the transfer calls this.
  if (int err = ops.unlink(staging_path); err != 0 && err != ENOENT) {
    write_stderr_line("[STAGING CLEANUP WARNING] (" + reason + ") Could not remove '" + staging_path +
                      "': " + os_error_text(err));
  }
}

// Suffixes are added to the name as given: called with "a_001.jpg" it tries "a_001_001.jpg" first,
// not "a_002.jpg". The commit must still use a rename that does not replace.
std::string next_free_name(const std::string& path) {
  for (long long n = 1;; ++n) {
    std::string candidate = collision_candidate(path, n);
    if (!name_taken(win_extended_path(candidate))) return candidate;
  }
}

// ctx must point to a live StageTracker; the cast is unchecked.
void track_stage(CopyStage s, void* ctx) { static_cast<StageTracker*>(ctx)->stage = copy_stage_name(s); }

}  // namespace kestrix::transfer
