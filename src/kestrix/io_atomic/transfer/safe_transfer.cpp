#include "kestrix/io_atomic/transfer/safe_transfer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <exception>

#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/io_atomic/transfer/staged_transfer.hpp"
#include "kestrix/io_atomic/transfer/verified_staging_copy.hpp"
#include "kestrix/io_atomic/transfer/transfer_steps.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::transfer {

namespace {

const TransferResult NOT_TRANSFERRED{false, ""};

// One verified transfer of `src` to `dst`: read what the source is, then copy, verify and commit
// it, attempt after attempt (StagingCopy), and remove the source of a move last.
class FileTransfer {
 public:
  FileTransfer(FileTransferHost& host, const std::string& src, const std::string& dst, bool copy_only,
               const std::string& known_sha256, bool is_dry, std::string profile)
      : host_(host), src_(src), copy_only_(copy_only), is_dry_(is_dry), profile_(std::move(profile)),
        src_w_(win_extended_path(src)), src_disp_(clean_display_path(src)), actual_dst_(clean_display_path(dst)),
        dst_w_(win_extended_path(actual_dst_)), parent_dst_(path_parent(dst_w_)),
        copy_(host, src, copy_only, known_sha256, profile_) {}

  TransferResult run() {
    if (std::optional<TransferResult> early = prepare()) return *early;
    return run_attempts();
  }

 private:
  // Reads what the transfer starts from: whether it has anything to do, its destination folder
  // and first free name, the source's status and, for a copy verified by its head and tail,
  // that digest. A result when the transfer ends there.
  std::optional<TransferResult> prepare() {
    const FileSystemOps& ops = file_system_ops();
    // One file under two names (the same path, or a hard link): nothing to do. Names that differ
    // only in letter case are different files here.
    {
      struct stat a {}, b {};
      if (ops.lstat(src_w_, &a) == 0 && ops.lstat(dst_w_, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
        return TransferResult{true, actual_dst_};
      }
    }
    // Never below a library root that is gone: that would re-create the library on whatever
    // disk holds its mount point.
    if (!make_destination_folder(host_, parent_dst_, src_, profile_)) return NOT_TRANSFERRED;
    // First collision check, without the lock.
    if (name_taken(dst_w_)) take_next_free_name();
    if (!copy_.read_source()) return NOT_TRANSFERRED;
    staging_path_ = staging_path_for(dst_w_);
    return std::nullopt;
  }

  TransferResult run_attempts() {
    // Whatever way the attempts end, no staging file stays behind.
    struct FinallyGuard {
      const std::string& path;
      ~FinallyGuard() { purge_staging(path, "finally-guard"); }
    } guard{staging_path_};
    TransferResult result = NOT_TRANSFERRED;
    copy_.run_attempts(staging_path_, [&](StageTracker& tracker) { result = journal_and_finish(tracker); });
    return result;
  }

  // After the copy is verified: the source's times, the journalled commit, then the rest of a
  // move. Throws OSError on input/output failures (the copy is then made again).
  TransferResult journal_and_finish(StageTracker& tracker) {
    apply_source_times();
    tracker.stage = "replace_dst";
    const bool changed = !copy_only_ && !source_is_as_read(src_w_, copy_.read_stat());
    // What the line puts in place: the bytes verified, so that whatever later acts on the line
    // acts only on them (never on another file that came to stand under its name).
    const CopiedBytes bytes{copy_.size(), copy_.line_sha256()};
    if (!journal_and_commit(commit_action(copy_only_, changed), bytes)) return NOT_TRANSFERRED;
    if (copy_only_) return TransferResult{true, actual_dst_};
    if (changed) {
      log_changed_source(host_, src_, actual_dst_);
      return NOT_TRANSFERRED;
    }
    return finish_move();
  }

  // The source's times go onto the staging file after the read-back (which moved its access
  // time) and before its commit: a file under its library name always has them, wherever the
  // run is stopped. The permission bits came with the copy.
  void apply_source_times() {
    const struct stat& read = copy_.read_stat();
    const struct timespec times[2] = {read.st_atim, read.st_mtim};
    if (int err = file_system_ops().set_times(staging_path_, times)) {
      host_.log("⚠️ [TIMESTAMP WARNING] Failed to apply os.utime to '" + actual_dst_ + "': " + os_error_text(err));
    }
  }

  // Commit: the line first, then the rename. Under the lock the free name is chosen, its line
  // made durable, and only then is the copy renamed to it without ever replacing. A run stopped
  // between the two leaves a line whose library file is missing while its source is present (an
  // interrupted commit: nothing to undo, the source filed again under that name), never a
  // library file that no line names. False when the line cannot be journalled (nothing renamed).
  bool journal_and_commit(const char* action, const CopiedBytes& bytes) {
    const FileSystemOps& ops = file_system_ops();
    std::lock_guard<std::mutex> lock(host_.dest_lock());
    std::string journalled_as;
    int tries = 0;
    for (;;) {
      if (name_taken(dst_w_)) take_next_free_name();
      // Each name the copy may take has its line before the copy takes it. A line whose name
      // another writer took first names the bytes of this copy, which the other file does not
      // hold: nothing that acts on lines touches that file for it.
      if (actual_dst_ != journalled_as) {
        if (!journal_before_commit(host_, src_, actual_dst_, action, is_dry_, bytes)) return false;
        journalled_as = actual_dst_;
      }
      int err = ops.rename_no_replace(staging_path_, dst_w_);
      if (err == 0) return true;
      // Something outside this process took the name between the test and the rename: the
      // next suffix on the current name.
      if (err == EEXIST && name_taken(dst_w_)) continue;
      if (++tries >= COMMIT_TRIES) throw OSError(err, "Cannot commit '" + dst_w_ + "'");
      ops.sleep(std::chrono::duration<double>(0.25 * std::pow(2.0, tries - 1)));
    }
  }

  // The last steps of a committed move: the new name reaches the device, then the source goes
  // while it is the file that was read.
  TransferResult finish_move() {
    if (int err = sync_folder(parent_dst_)) {
      write_stderr_line("[FOLDER SYNC WARNING] Cannot sync '" + clean_display_path(parent_dst_) +
                        "': " + os_error_text(err));
      host_.log("⚠️ [SOURCE KEPT] '" + src_disp_ + "' is copied to '" + actual_dst_ +
                "', but its folder cannot be made durable: the source stays");
      return NOT_TRANSFERRED;
    }
    switch (remove_read_source(host_, src_, src_w_, copy_.read_stat())) {
      case SourceRemoval::removed:
      case SourceRemoval::refused: return TransferResult{true, actual_dst_};
      case SourceRemoval::changed: return NOT_TRANSFERRED;
    }
    return NOT_TRANSFERRED;
  }

  void take_next_free_name() {
    actual_dst_ = next_free_name(actual_dst_);
    dst_w_ = win_extended_path(actual_dst_);
  }

  FileTransferHost& host_;
  const std::string& src_;
  const bool copy_only_;
  const bool is_dry_;
  const std::string profile_;
  const std::string src_w_;
  const std::string src_disp_;
  std::string actual_dst_;
  std::string dst_w_;
  const std::string parent_dst_;
  std::string staging_path_;
  StagingCopy copy_;
};

// The profile named in skipped-items rows: the given one, else the host's, else "photos".
std::string effective_profile(FileTransferHost& host, const std::string& profile) {
  std::string eff_profile = profile;
  if (eff_profile.empty()) eff_profile = host.profile_setting();
  if (eff_profile.empty()) eff_profile = "photos";
  return eff_profile;
}

TransferResult transfer_one(FileTransferHost& host, const std::string& src, const std::string& dst, bool copy_only,
                            const std::string& known_sha256, std::optional<bool> dry_run, const std::string& profile) {
  // A dry run commits nothing and tests nothing.
  const bool is_dry = dry_run.has_value() ? *dry_run : host.dry_run_setting();
  if (is_dry) return {true, clean_display_path(dst)};
  return FileTransfer(host, src, dst, copy_only, known_sha256, is_dry, effective_profile(host, profile)).run();
}

}  // namespace

TransferResult safe_transfer_file(FileTransferHost& host, const std::string& src, const std::string& dst, bool copy_only,
                                  const std::string& known_sha256, std::optional<bool> dry_run,
                                  const std::string& profile) {
  TransferResult result = transfer_one(host, src, dst, copy_only, known_sha256, dry_run, profile);
  if (!result.first) host.note_not_transferred();
  return result;
}

}  // namespace kestrix::transfer
