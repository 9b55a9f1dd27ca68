#include "kestrix/io_atomic/transfer/staged_transfer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <exception>
#include <mutex>
#include <set>

#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/io_atomic/transfer/verified_staging_copy.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix::transfer {

namespace {

// The staging files of this process's staged copies that are neither committed nor discarded. A
// staging file is named after its destination and its thread, so a copy staged on one thread for
// a destination whose earlier staged copy there is still waiting would replace that copy's file
// (whose commit would then put these bytes under that copy's line): it takes the destination's
// next free name instead.
struct HeldStaging {
  std::mutex mutex;
  std::set<std::string> paths;
};

HeldStaging& held_staging() {
  static HeldStaging held;
  return held;
}

// The staging path of the destination `dst` (display form; `dst_w` its file-system form), held
// for the caller: `dst` and `dst_w` move on to the next collision name while the name is taken
// on disk or its staging path is held.
std::string hold_staging_path(std::string& dst, std::string& dst_w) {
  HeldStaging& held = held_staging();
  std::lock_guard<std::mutex> lock(held.mutex);
  const std::string asked = dst;
  for (long long n = 1;; ++n) {
    if (!name_taken(dst_w)) {
      std::string staging = staging_path_for(dst_w);
      if (held.paths.insert(staging).second) return staging;
    }
    dst = collision_candidate(asked, n);
    dst_w = win_extended_path(dst);
  }
}

void release_staging_path(const std::string& staging) {
  HeldStaging& held = held_staging();
  std::lock_guard<std::mutex> lock(held.mutex);
  held.paths.erase(staging);
}

std::optional<StagedFile> stage_one(FileTransferHost& host, const std::string& src, const std::string& dst,
                                    bool copy_only, const std::string& known_sha256, const std::string& profile) {
  StagedFile out;
  out.src = src;
  out.src_w = win_extended_path(src);
  out.copy_only = copy_only;
  out.profile = profile.empty() ? host.profile_setting() : profile;
  if (out.profile.empty()) out.profile = "photos";
  out.dst = clean_display_path(dst);
  std::string dst_w = win_extended_path(out.dst);

  const std::string parent_dst(path_parent(dst_w));
  if (!make_destination_folder(host, parent_dst, src, out.profile)) return std::nullopt;
  out.staging_path = hold_staging_path(out.dst, dst_w);
  // The staging path is given back unless the copy is staged.
  struct Hold {
    const std::string& path;
    bool keep = false;
    ~Hold() {
      if (!keep) release_staging_path(path);
    }
  } hold{out.staging_path};
  StagingCopy copy(host, src, copy_only, known_sha256, out.profile);
  if (!copy.read_source()) return std::nullopt;
  switch (copy.run_attempts(out.staging_path, [](StageTracker&) {})) {
    case StagingCopy::Outcome::verified: break;
    case StagingCopy::Outcome::ended: return std::nullopt;
    case StagingCopy::Outcome::exhausted:
      purge_staging(out.staging_path, "finally-guard");
      return std::nullopt;
  }
  out.sha = copy.verification_hash();
  out.size = copy.size();
  out.line_sha256 = copy.line_sha256();
  // The identity of the bytes read: what the removal of a moved source compares with.
  out.src_stat = copy.read_stat();
  hold.keep = true;
  return out;
}

}  // namespace

std::optional<StagedFile> stage_verified_copy(FileTransferHost& host, const std::string& src, const std::string& dst,
                                              bool copy_only, const std::string& known_sha256,
                                              const std::string& profile) {
  std::optional<StagedFile> staged = stage_one(host, src, dst, copy_only, known_sha256, profile);
  if (!staged) host.note_not_transferred();
  return staged;
}

namespace {

std::string commit_one(FileTransferHost& host, StagedFile& staged) {
  const FileSystemOps& ops = file_system_ops();
  std::string dst_w = win_extended_path(staged.dst);
  // The source's times go onto the staging file right before its commit (the read-back moved its
  // access time), so that a file under its library name always has them, wherever the run is
  // stopped. The permission bits came with the copy.
  const struct timespec times[2] = {staged.src_stat.st_atim, staged.src_stat.st_mtim};
  if (int err = ops.set_times(staged.staging_path, times)) {
    host.log("⚠️ [TIMESTAMP WARNING] Failed to apply os.utime to '" + staged.dst + "': " + os_error_text(err));
  }
  try {
    std::lock_guard<std::mutex> lock(host.dest_lock());
    int tries = 0;
    for (;;) {
      if (name_taken(dst_w)) {
        staged.dst = next_free_name(staged.dst);
        dst_w = win_extended_path(staged.dst);
      }
      const int err = ops.rename_no_replace(staged.staging_path, dst_w);
      if (err == 0) break;
      if (err == EEXIST && name_taken(dst_w)) continue;
      if (++tries >= COMMIT_TRIES) throw OSError(err, "Cannot commit '" + dst_w + "'");
      ops.sleep(std::chrono::duration<double>(0.25 * std::pow(2.0, tries - 1)));
    }
  } catch (const OSError& e) {
    const std::string src_disp = clean_display_path(staged.src);
    const std::string text = failure_text(e);
    purge_staging(staged.staging_path, "commit-failed");
    host.log("✖ [I/O ERROR] Transfer failed after 3 attempts [replace_dst] on '" + src_disp + "': " + text);
    host.skipped_item("FILE", staged.profile, "io_transfer_error", src_disp, "replace_dst: " + text, false);
    return "";
  }
  return staged.dst;
}

}  // namespace

std::string commit_staged_name(FileTransferHost& host, StagedFile& staged) {
  std::string committed = commit_one(host, staged);
  release_staging_path(staged.staging_path);
  if (committed.empty()) host.note_not_transferred();
  return committed;
}

void discard_staged(const StagedFile& staged) {
  purge_staging(staged.staging_path, "not-committed");
  release_staging_path(staged.staging_path);
}

int sync_folder(const std::string& w_dir) {
  platform::UniqueFd fd(::open(w_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  const int err = file_system_ops().fsync(fd.get());
  if (err == EINVAL || err == EOPNOTSUPP || err == ENOTSUP) return 0;
  return err;
}

bool remove_moved_source(FileTransferHost& host, const StagedFile& staged) {
  return remove_read_source(host, staged.src, staged.src_w, staged.src_stat) == SourceRemoval::removed;
}

bool make_destination_folder(FileTransferHost& host, const std::string& w_folder, const std::string& src,
                             const std::string& profile) {
  const std::optional<LibraryRoot> root = host.library_root();
  const int err = make_folders(w_folder, root);
  if (err == 0) return true;
  if (err == LIBRARY_FOLDER_LINK_OUT && root) {
    const std::string folder = library_link_folder(w_folder, *root);
    if (host.refuse_library_folder(folder)) {
      host.log(library_link_refused_line(folder, clean_display_path(root->w_root)));
    }
    if (!src.empty()) {
      host.skipped_item("FILE", profile.empty() ? host.profile_setting() : profile, "library_folder_link_out",
                        clean_display_path(src), "a link among the library's folders leads outside it: " + folder,
                        false);
    }
    return false;
  }
  if (err == LIBRARY_ROOT_GONE && root) {
    const std::string text = library_gone_text(*root);
    host.log("✖ [LIBRARY GONE] " + text);
    host.stop_run(text);
    return false;
  }
  host.log("✖ [I/O ERROR] Could not create destination directory '" + w_folder + "': " + os_error_text(err));
  return false;
}

bool source_is_as_read(const std::string& w_src, const struct stat& read_stat) {
  struct stat now {};
  return file_system_ops().stat(w_src, &now) == 0 && same_file_state(read_stat, now);
}

bool read_as_seen(const std::string& w_src, const struct stat& seen, const CopyToNewResult& copied) {
  return same_file_state(seen, copied.source_stat) && copy_read_one_version(w_src, copied);
}

bool look_again_at_changed_source(FileTransferHost& host, const std::string& src_w, const std::string& profile,
                                  int attempt, bool copy_only, bool hash_was_given, struct stat& seen,
                                  std::int64_t& size, bool& full_hash, std::string& hash) {
  const FileSystemOps& ops = file_system_ops();
  const std::string src_disp = clean_display_path(src_w);
  if (hash_was_given || attempt + 1 >= TRANSFER_ATTEMPTS) {
    const std::string why = hash_was_given ? "it is no longer the file that was examined"
                                           : "it kept changing (" + std::to_string(TRANSFER_ATTEMPTS) + " tries)";
    host.log("✖ [SOURCE CHANGED] '" + src_disp + "' changed while it was copied: " + why +
             "; it is not copied and stays where it is, with its new content");
    host.skipped_item("FILE", profile, "io_transfer_error", src_disp, "read_src: the file changed while it was read",
                      false);
    return false;
  }
  host.log("⚠️ [SOURCE CHANGED] '" + src_disp +
           "' changed while it was copied: that copy is discarded and the file is copied again");
  // A program saving the file gets a moment to finish before the file is looked at again.
  ops.sleep(std::chrono::duration<double>(0.5 * std::pow(2.0, attempt)));
  if (int err = ops.stat(src_w, &seen)) {
    host.log("✖ [I/O ERROR] Failed to access metadata for '" + src_disp + "': " + os_error_text(err));
    return false;
  }
  size = seen.st_size;
  full_hash = !copy_only || size <= FULL_HASH_MAX_BYTES;
  hash.clear();
  if (!full_hash) {
    hash = calc_head_tail_hash_16mb(src_w);
    if (hash.empty()) {
      host.log("✖ [HASH ERROR] Failed to compute 16MB verification hash for '" + src_disp + "'");
      return false;
    }
  }
  return true;
}

JournalEntry filing_entry(const std::string& src, const std::string& final_dst, const std::string& action,
                          const CopiedBytes& bytes) {
  // A commit's line always names the whole digest of what it puts in place: without one
  // (InvalidArgumentError) nothing is journalled and nothing is renamed.
  return JournalEntry{src, final_dst, action, PlacedBytes(bytes.size, bytes.sha256)};
}

bool journal_before_commit(FileTransferHost& host, const std::string& src, const std::string& actual_dst,
                           const std::string& action, std::optional<bool> dry_run, const CopiedBytes& bytes) {
  try {
    host.manifest_entries({filing_entry(src, actual_dst, action, bytes)}, dry_run);
    return true;
  } catch (const std::exception& e) {
    // Nothing is under the name yet and the source is untouched: the run stops there.
    const std::string reason = std::string("The run manifest cannot be written (") + e.what() +
                               "): the run stops, every source not yet journalled stays where it is";
    host.log("✖ [MANIFEST ERROR] Could not journal '" + clean_display_path(src) + "'; the source stays. " + reason);
    host.stop_run(reason);
    return false;
  }
}

void log_changed_source(FileTransferHost& host, const std::string& src, const std::string& kept_copy) {
  host.log("✖ [SOURCE CHANGED] '" + clean_display_path(src) +
           "' changed while it was moved: it stays where it is, with its new content; the verified copy of the "
           "bytes read is kept as '" + clean_display_path(kept_copy) + "'");
}

SourceRemoval remove_read_source(FileTransferHost& host, const std::string& src, const std::string& src_w,
                                 const struct stat& read_stat) {
  SourceRemovalSteps steps;
  steps.tries = SOURCE_REMOVE_TRIES;
  steps.missing_is_removed = true;
  steps.wait_after = [](int k) { return 0.3 * (k + 1); };
  const SourceRemovalResult removal = remove_unchanged_source(src_w, read_stat, steps);
  if (removal.outcome == SourceRemoval::changed) {
    host.log("✖ [SOURCE CHANGED] '" + clean_display_path(src) +
             "' changed while it was moved: it stays where it is, with its new content, beside its verified copy");
  } else if (removal.outcome == SourceRemoval::refused) {
    const std::string name(path_file_name(path_without_trailing_slashes(src)));
    write_stderr_line("[SOURCE DELETE LOCK] Locked source '" + name + "': " + os_error_text(removal.error));
    host.log("⚠️ [SOURCE LOCKED] Copied safely, could not remove locked source '" + name +
             "': " + os_error_text(removal.error));
  }
  return removal.outcome;
}

}  // namespace kestrix::transfer
