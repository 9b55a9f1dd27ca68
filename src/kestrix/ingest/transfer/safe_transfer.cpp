#include "kestrix/ingest/transfer/safe_transfer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <exception>

#include "kestrix/ingest/transfer/fs_steps.hpp"
#include "kestrix/ingest/transfer/name_fit.hpp"
#include "kestrix/ingest/transfer/staged_transfer.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::transfer {

namespace {

TransferResult transfer_one(TransferHost& host, const std::string& src, const std::string& dst, bool copy_only,
                            const std::string& known_sha256, std::optional<bool> dry_run, const std::string& profile) {
  const FileSystemOps& ops = file_system_ops();
  // A dry run commits nothing and tests nothing.
  const bool is_dry = dry_run.has_value() ? *dry_run : host.dry_run_setting();
  if (is_dry) return {true, clean_display_path(dst)};

  std::string eff_profile = profile;
  if (eff_profile.empty()) eff_profile = host.profile_setting();
  if (eff_profile.empty()) eff_profile = "photos";
  const std::string src_w = win_extended_path(src);
  std::string actual_dst = clean_display_path(dst);
  std::string dst_w = win_extended_path(actual_dst);

  // One file under two names (the same path, or a hard link): nothing to do. Names that differ
  // only in letter case are different files here.
  {
    struct stat a {}, b {};
    if (ops.lstat(src_w, &a) == 0 && ops.lstat(dst_w, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
      return {true, actual_dst};
    }
  }

  // Never below a library root that is gone: that would re-create the library on whatever
  // disk holds its mount point.
  const std::string parent_dst(path_parent(dst_w));
  if (!make_destination_folder(host, parent_dst, src, eff_profile)) return {false, ""};

  // First collision check, without the lock.
  if (name_taken(dst_w)) {
    actual_dst = next_free_name(actual_dst);
    dst_w = win_extended_path(actual_dst);
  }

  const std::string src_disp = clean_display_path(src);
  struct stat orig_stat {};
  if (int err = ops.stat(src_w, &orig_stat)) {
    host.log("✖ [I/O ERROR] Failed to access metadata for '" + src_disp + "': " + os_error_text(err));
    return {false, ""};
  }
  std::int64_t file_size = orig_stat.st_size;
  // The source as the copy read it (its descriptor's status): what a move compares it with
  // before removing it.
  struct stat read_stat = orig_stat;

  bool require_full_hash = !copy_only || file_size <= FULL_HASH_MAX_BYTES;
  std::string orig_hash = known_sha256;
  if (orig_hash.empty() && !require_full_hash) {
    orig_hash = calc_head_tail_hash_16mb(src_w);
    if (orig_hash.empty()) {
      host.log("✖ [HASH ERROR] Failed to compute 16MB verification hash for '" + src_disp + "'");
      return {false, ""};
    }
  }

  // A staging file of this process and thread left by an interrupted run goes first.
  const std::string staging_path = staging_path_for(dst_w);
  purge_staging(staging_path, "pre-write");

  // Whatever way the attempts end, no staging file stays behind.
  struct FinallyGuard {
    const std::string& path;
    ~FinallyGuard() { purge_staging(path, "finally-guard"); }
  } guard{staging_path};

  const std::int64_t chunk = host.chunk_size() > 0 ? host.chunk_size() : DEFAULT_CHUNK_BYTES;
  for (int attempt = 0; attempt < TRANSFER_ATTEMPTS; ++attempt) {
    StageTracker tracker;
    try {
      tracker.stage = "init";
      CopyToNewOptions options;
      options.chunk_size = static_cast<std::size_t>(chunk);
      // The digest verification compares with, streamed from the bytes read when the caller gave
      // none; a copy verified by its head and tail streams its whole digest as well, for its line.
      const bool streams_verification_hash = require_full_hash && orig_hash.empty();
      options.hash_source = streams_verification_hash || !require_full_hash;
      options.mode = 0666;
      // The library copy keeps the source's permission bits (a private 0600 file stays private),
      // so that a revert puts back the bits the source had.
      options.copy_source_stat = true;
      CopyToNewResult copied = copy_to_new_file(src_w, staging_path, options, track_stage, &tracker);
      // A file saved while it was read may have given part old, part new bytes: such a copy is
      // never verified against itself and committed.
      if (!read_as_seen(src_w, orig_stat, copied)) {
        purge_staging(staging_path, "source-changed");
        if (!look_again_at_changed_source(host, src_w, eff_profile, attempt, copy_only, !known_sha256.empty(),
                                          orig_stat, file_size, require_full_hash, orig_hash)) {
          return {false, ""};
        }
        continue;
      }
      // The streamed digest serves the later attempts too.
      if (streams_verification_hash) orig_hash = copied.source_sha256;
      read_stat = copied.source_stat;

      tracker.stage = "verify_size";
      struct stat staged {};
      if (int err = ops.stat(staging_path, &staged)) {
        throw CopyStepError(CopyStage::verify_size, err, "Cannot read the size of '" + staging_path + "'");
      }
      if (staged.st_size != file_size) {
        purge_staging(staging_path, "size-mismatch");
        throw CopyStepError(CopyStage::verify_size, "Byte count mismatch: expected " + std::to_string(file_size) +
                                                        "b, found " + std::to_string(staged.st_size) + "b on disk");
      }

      // The staging file as the device holds it.
      tracker.stage = "verify_hash";
      std::string staged_hash;
      try {
        staged_hash = require_full_hash ? device_sha256(staging_path, host.read_back_method(), options.chunk_size)
                                        : device_head_tail_sha256(staging_path, host.read_back_method());
      } catch (const OSError& e) {
        write_stderr_line("[SHA256 I/O ERROR] Failed computing SHA-256 for '" + staging_path + "': " + failure_text(e));
      }
      if (staged_hash.empty() || staged_hash != orig_hash) {
        purge_staging(staging_path, "hash-mismatch");
        host.log("✖ [CORRUPTION DETECTED] Hash mismatch on '" + src_disp + "'. Staging aborted.");
        return {false, ""};
      }

      // The source's times go onto the staging file after the read-back (which moved its access
      // time) and before its commit: a file under its library name always has them, wherever
      // the run is stopped. The permission bits came with the copy.
      const struct timespec times[2] = {read_stat.st_atim, read_stat.st_mtim};
      if (int err = ops.set_times(staging_path, times)) {
        host.log("⚠️ [TIMESTAMP WARNING] Failed to apply os.utime to '" + actual_dst + "': " + os_error_text(err));
      }

      // Commit: the line first, then the rename. Under the lock the free name is chosen, its line
      // made durable, and only then is the copy renamed to it without ever replacing. A run
      // stopped between the two leaves a line whose library file is missing while its source is
      // present (an interrupted commit: nothing to undo, the source filed again under that name),
      // never a library file that no line names. A move whose source is no longer the file that
      // was read keeps it: the verified copy then stands as a copy.
      tracker.stage = "replace_dst";
      const bool changed = !copy_only && !source_is_as_read(src_w, read_stat);
      const char* action = copy_only ? "copied" : changed ? "copied_source_locked" : "moved_atomic";
      // What the line puts in place: the bytes verified, so that whatever later acts on the line
      // acts only on them (never on another file that came to stand under its name).
      const LineBytes bytes{file_size, require_full_hash ? orig_hash : copied.source_sha256};
      {
        std::lock_guard<std::mutex> lock(host.dest_lock());
        std::string journalled_as;
        int tries = 0;
        for (;;) {
          if (name_taken(dst_w)) {
            actual_dst = next_free_name(actual_dst);
            dst_w = win_extended_path(actual_dst);
          }
          // Each name the copy may take has its line before the copy takes it. A line whose name
          // another writer took first names the bytes of this copy, which the other file does not
          // hold: nothing that acts on lines touches that file for it.
          if (actual_dst != journalled_as) {
            if (!journal_before_commit(host, src, actual_dst, action, is_dry, bytes)) return {false, ""};
            journalled_as = actual_dst;
          }
          int err = ops.rename_no_replace(staging_path, dst_w);
          if (err == 0) break;
          // Something outside this process took the name between the test and the rename: the
          // next suffix on the current name.
          if (err == EEXIST && name_taken(dst_w)) continue;
          if (++tries >= COMMIT_TRIES) throw OSError(err, "Cannot commit '" + dst_w + "'");
          ops.sleep(std::chrono::duration<double>(0.25 * std::pow(2.0, tries - 1)));
        }
      }
      if (copy_only) return {true, actual_dst};
      if (changed) {
        log_changed_source(host, src, actual_dst);
        return {false, ""};
      }

      // The new name reaches the device before the source goes.
      if (int err = sync_folder(parent_dst)) {
        write_stderr_line("[FOLDER SYNC WARNING] Cannot sync '" + clean_display_path(parent_dst) +
                          "': " + os_error_text(err));
        host.log("⚠️ [SOURCE KEPT] '" + src_disp + "' is copied to '" + actual_dst +
                 "', but its folder cannot be made durable: the source stays");
        return {false, ""};
      }

      // Source removal of a move.
      switch (remove_read_source(host, src, src_w, read_stat)) {
        case SourceRemoval::removed:
        case SourceRemoval::refused: return {true, actual_dst};
        case SourceRemoval::changed: return {false, ""};
      }
      return {false, ""};
    } catch (const OSError& e) {
      // Input/output failures: EACCES/EPERM and every other error number alike.
      std::string_view stage = tracker.stage;
      if (const auto* step = dynamic_cast<const CopyStepError*>(&e)) {
        if (tracker.stage != "replace_dst") stage = copy_stage_name(step->stage());
      }
      const std::string text = failure_text(e);
      purge_staging(staging_path, "retry-" + std::to_string(attempt + 1));
      const bool unreadable = (stage == "open_src" || stage == "read_src") &&
                              (e.error_number() == EINVAL || is_cloud_only_placeholder(src_w));
      if (unreadable) {
        host.log("☁️ [CLOUD/UNREADABLE SOURCE] Skipped '" + src_disp + "' [" + std::string(stage) + "]: " + text);
        host.skipped_item("FILE", eff_profile, "cloud_or_unreadable_source", src_disp,
                          std::string(stage) + ": " + text, is_dry);
        return {false, ""};
      }
      if (attempt == TRANSFER_ATTEMPTS - 1) {
        host.log("✖ [I/O ERROR] Transfer failed after 3 attempts [" + std::string(stage) + "] on '" + src_disp +
                 "': " + text);
        host.skipped_item("FILE", eff_profile, "io_transfer_error", src_disp, std::string(stage) + ": " + text, is_dry);
        return {false, ""};
      }
      ops.sleep(std::chrono::duration<double>(0.5 * std::pow(2.0, attempt)));
    } catch (const std::exception& e) {
      // A fault, not an input/output condition: no retry.
      purge_staging(staging_path, "logic-error");
      host.log("✖ [LOGIC ERROR] Unexpected failure transferring '" + src_disp + "': " + e.what());
      return {false, ""};
    }
  }
  return {false, ""};
}

}  // namespace

TransferResult safe_transfer_file(TransferHost& host, const std::string& src, const std::string& dst, bool copy_only,
                                  const std::string& known_sha256, std::optional<bool> dry_run,
                                  const std::string& profile) {
  TransferResult result = transfer_one(host, src, dst, copy_only, known_sha256, dry_run, profile);
  if (!result.first) host.note_not_transferred();
  return result;
}

}  // namespace kestrix::transfer
