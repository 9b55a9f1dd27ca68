/*
 * Tests whether names and files are taken or identical, removes library files, and moves one back
 * across devices by copy, check, commit and delete, in that order. The library file is removed
 * only once its copy stands under the target name, so a failure before then leaves it in place.
 * Existence tests look at the entry itself rather than through a link. Failures surface as
 * OSError, except that a failed timestamp only logs a warning and staging cleanup ignores errors.
 */
#include "kestrix/undo_engine/undo_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/verified_copy.hpp"
#include "kestrix/platform/file_info.hpp"
#include "kestrix/undo_engine/undo_paths.hpp"

namespace kestrix::undo {

bool entry_exists(const std::string& w_path) {
  struct stat st {};
  if (::lstat(w_path.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

bool name_taken(const std::string& w_path) {
  struct stat st {};
  if (::lstat(w_path.c_str(), &st) == 0) return true;
  // ENOENT alone means free; unlike in entry_exists, ENOTDIR throws here, since no name below a
  // non-folder could ever be used.
  if (errno == ENOENT) return false;
  throw OSError(errno, "Cannot examine '" + clean_display_path(w_path) + "'");
}

bool is_same_entry(const std::string& w_a, const std::string& w_b) {
  if (w_a == w_b) return true;
  // Inodes of the files themselves would not do: two hard links share one, yet are separate
  // entries. So the names must match exactly and the parent folders must be the same; a parent
  // without an identity gives false.
  if (path_file_name(w_a, "/\\") != path_file_name(w_b, "/\\")) return false;
  const auto parent_a = platform::identity_of(catalog::parent_folder(w_a, NATIVE_PATH_STYLE));
  const auto parent_b = platform::identity_of(catalog::parent_folder(w_b, NATIVE_PATH_STYLE));
  return parent_a && parent_b && *parent_a == *parent_b;
}

bool is_identical_file(const std::string& w_candidate, const std::string& w_dst) {
  if (is_same_entry(w_candidate, w_dst)) return false;
  struct stat cand {}, dst {};
  // A link at the candidate path fails the regular-file test, so a link pointing to w_dst never
  // counts as a surviving original.
  if (::lstat(w_candidate.c_str(), &cand) != 0 || !S_ISREG(cand.st_mode)) return false;
  if (file_system_ops().stat(w_dst, &dst) != 0 || !S_ISREG(dst.st_mode)) return false;
  if (cand.st_dev == dst.st_dev && cand.st_ino == dst.st_ino) return true;
  if (cand.st_size != dst.st_size) return false;
  const std::string a = calc_sha256(w_candidate);
  // Two empty digests would compare equal, so an empty one must end the comparison as "not
  // identical".
  if (a.empty()) return false;
  return a == calc_sha256(w_dst);
}

void remove_with_owner_write(const std::string& w_path) {
  const FileSystemOps& ops = file_system_ops();
  int err = ops.unlink(w_path);
  if (err == 0) return;
  if (err == EACCES || err == EPERM) {
    struct stat st {};
    // chmod follows links, so a link is left out; otherwise the mode of its target would change.
    if (::lstat(w_path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      ::chmod(w_path.c_str(), (st.st_mode & 07777) | S_IWUSR);
    }
    err = ops.unlink(w_path);
    if (err == 0) return;
  }
  throw OSError(err, "Cannot remove '" + clean_display_path(w_path) + "'");
}

// For "a.txt" the first call gives "a_restored_001.txt" and the next 002; a number is used up even
// if its name is taken.
std::string RestoreNames::next() { return win_extended_path(restore_name(original_src_, counter_++)); }

std::string RestoreNames::next_free() {
  for (;;) {
    std::string w = next();
    if (!name_taken(w)) return w;
  }
}

namespace {

void remove_staging_quietly(const std::string& staging) noexcept {
  struct stat st {};
  if (file_system_ops().lstat(staging, &st) == 0) file_system_ops().unlink(staging);
}

}  // namespace

void verified_copy_back(const std::string& w_dst, std::string& target, RestoreNames& names, const RevertPolicy& policy,
                        bool& restored, const std::function<void(std::string_view)>& stage_hook,
                        const std::function<void(const std::string&)>& check_target) {
  const FileSystemOps& ops = file_system_ops();
  struct stat st {};
  // Taken before the copy reads the file, so size, mode and both times are those from before the
  // undo touched it.
  if (int err = ops.stat(w_dst, &st)) throw OSError(err, "Cannot read '" + clean_display_path(w_dst) + "'");
  if (check_target) check_target(target);
  const std::string staging = staging_path_for(target);
  try {
    // A staging file of this name can only be a leftover of a killed process of the same ids.
    remove_staging_quietly(staging);
    CopyToNewOptions options;
    options.chunk_size = UNDO_COPY_BLOCK;
    options.mode = 0600;
    const CopyToNewResult copied = copy_to_new_file(w_dst, staging, options);

    struct stat staged {};
    if (int err = ops.stat(staging, &staged)) throw OSError(err, "Cannot read '" + clean_display_path(staging) + "'");
    // Comparing with the earlier size also catches a source that grew or shrank during the copy.
    if (staged.st_size != st.st_size || copied.bytes != st.st_size ||
        device_sha256(staging) != copied.source_sha256) {
      throw OSError(policy.verify_failed_text);
    }
    // The restored file keeps the permission bits and the times the library file had; both are
    // given before the commit, so that a file under its restored name always has them.
    ops.chmod(staging, st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (int err = ops.set_times(staging, times)) {
      write_stderr_line("[ROLLBACK TIMESTAMP WARNING] '" + std::string(path_file_name(target, "/\\")) +
                        "': " + std::strerror(err));
    }

    const int attempts = policy.commit_attempts > 1 ? policy.commit_attempts : 1;
    // Only errors other than EEXIST use up attempts. With three attempts the waits are 0.25 s and
    // 0.5 s, and the third failure throws. A taken target moves on to the next free name at once,
    // which is checked again before its rename.
    for (int failed = 0;;) {
      if (check_target) check_target(target);
      const int err = ops.rename_no_replace(staging, target);
      if (err == 0) break;
      if (err == EEXIST) {
        target = names.next_free();
        continue;
      }
      if (++failed >= attempts) throw OSError(err, "Cannot commit '" + clean_display_path(target) + "'");
      ops.sleep(std::chrono::duration<double>(0.25 * std::pow(2.0, failed - 1)));
    }
    // Set before the removal, so that if removing w_dst throws, the caller can still tell that the
    // file reached its target.
    restored = true;
    if (stage_hook) stage_hook("committed");
    remove_with_owner_write(w_dst);
  } catch (...) {
    // After a commit the staging name is gone, so this leaves the restored file alone.
    remove_staging_quietly(staging);
    throw;
  }
  remove_staging_quietly(staging);
}

}  // namespace kestrix::undo
