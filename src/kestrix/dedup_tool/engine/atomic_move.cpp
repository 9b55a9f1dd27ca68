#include "kestrix/dedup_tool/engine/atomic_move.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/io_atomic/files/verified_copy.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix::dedup {

namespace {

constexpr int SOURCE_REMOVE_ATTEMPTS = 3;
constexpr int COMMIT_ATTEMPTS = 3;
// A name that keeps being taken between the test and the commit: give up after this many.
constexpr int MAX_COLLISION_RETRIES = 10000;

// A failure of the staged copy, carried to the one place that cleans up.
struct MoveFailure {
  std::string text;
};

std::string errno_text(int err, const std::string& path) {
  return transfer::os_error_text(err) + ": '" + path + "'";
}

bool taken(const std::string& w_path) { return transfer::name_taken(w_path); }

void remove_if_present(const std::string& w_path) {
  if (taken(w_path)) static_cast<void>(file_system_ops().unlink(w_path));
}

// Forces the folder's entries (the new name) to the device; a volume that cannot do so is fine.
int sync_folder(const std::string& w_folder) {
  const FileSystemOps& ops = file_system_ops();
  const int fd = ops.open(w_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return -fd;
  int err = ops.fsync(fd);
  ::close(fd);
  if (err == EINVAL || err == EOPNOTSUPP || err == ENOTSUP) err = 0;
  return err;
}

}  // namespace

std::string resolve_non_colliding_dst(const std::string& target_path) {
  const std::string plain = clean_display_path(target_path);
  if (!taken(win_extended_path(plain))) return plain;
  for (long long counter = 1;; ++counter) {
    std::string candidate = transfer::collision_candidate(plain, counter);
    if (!taken(win_extended_path(candidate))) return candidate;
  }
}

std::string dedup_staging_path(const std::string& w_dst) {
  const std::string suffix = ".staging_dedup_" + std::to_string(static_cast<long long>(::getpid())) + "_" +
                             std::to_string(static_cast<long long>(::gettid())) + ".tmp";
  const std::size_t slash = w_dst.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::string_view name = std::string_view(w_dst).substr(name_start);
  std::string out = w_dst.substr(0, name_start);
  if (name.size() + suffix.size() > transfer::COMPONENT_MAX_BYTES) {
    name = utf8_prefix(name, std::string_view::npos, transfer::COMPONENT_MAX_BYTES - suffix.size());
  }
  out.append(name).append(suffix);
  return out;
}

void _clear_windows_readonly_hidden(const std::string& path_w) {
  const FileSystemOps& ops = file_system_ops();
  struct stat st {};
  // Only the owner-write bit is added: never wider access than the file had.
  if (ops.lstat(path_w, &st) == 0 && !S_ISLNK(st.st_mode)) {
    static_cast<void>(ops.chmod(path_w, (st.st_mode & 07777) | S_IWUSR));
  }
  try {
    get_app_logger()->debug("Clear Windows attributes ignored for '{}': {}", path_w,
                            "no Windows file attributes on this platform");
  } catch (...) {
  }
}

DedupMoveResult atomic_move_file_p0(const std::string& src, const std::string& dst,
                                    const std::string& expected_sha256, const DedupMoveJournal& journal) {
  const FileSystemOps& ops = file_system_ops();
  const std::string plain_src = clean_display_path(src);
  std::string plain_dst = resolve_non_colliding_dst(dst);
  const std::string src_w = win_extended_path(plain_src);
  std::string dst_w = win_extended_path(plain_dst);
  const std::string folder_w(path_parent(dst_w));
  if (int err = transfer::make_folders(folder_w)) {
    throw OSError(err, "Cannot create the folder '" + clean_display_path(folder_w) + "'");
  }

  // The name the journal holds for this move ("" while none).
  std::string journalled_as;
  auto journal_as = [&](const std::string& name) {
    if (!journal || name == journalled_as) return true;
    if (!journal(name)) return false;
    journalled_as = name;
    return true;
  };

  // One step when the file system allows it (the source and the target folder on one device),
  // journalled first; a taken name (appeared since it was chosen) takes the next number. Any
  // other refusal takes the copy path.
  struct stat src_dev {}, folder_dev {};
  const bool one_device = ops.lstat(src_w, &src_dev) == 0 && ops.stat(folder_w, &folder_dev) == 0 &&
                          src_dev.st_dev == folder_dev.st_dev;
  for (int tries = 0; one_device && tries < MAX_COLLISION_RETRIES; ++tries) {
    if (!journal_as(plain_dst)) return {false, "", "the journal line could not be written", false};
    const int err = ops.rename_no_replace(src_w, dst_w);
    if (err == 0) return {true, plain_dst, "", false};
    if (err != EEXIST || !taken(dst_w)) break;
    plain_dst = resolve_non_colliding_dst(dst);
    dst_w = win_extended_path(plain_dst);
  }

  // The line before anything is made under the target's name: a copy cut short stands beside a
  // journalled name (the rollback's staging sweep finds it there), and a committed copy always
  // has its line, so that the next run and the rollback know it for the finder's own.
  if (!journal_as(plain_dst)) return {false, "", "the journal line could not be written", false};
  const std::string staging = dedup_staging_path(dst_w);
  bool committed = false;
  try {
    // A staging file of this process and thread left by a crash goes first.
    remove_if_present(staging);
    struct stat src_st {};
    if (int err = ops.lstat(src_w, &src_st)) throw MoveFailure{errno_text(err, plain_src)};
    if (!S_ISREG(src_st.st_mode)) throw MoveFailure{errno_text(EINVAL, plain_src)};

    CopyToNewOptions options;
    options.chunk_size = 1048576;
    options.hash_source = true;
    options.mode = 0600;
    options.source_regular_only = true;
    options.copy_source_stat = true;
    CopyToNewResult copied;
    try {
      copied = copy_to_new_file(src_w, staging, options);
    } catch (const OSError& e) {
      throw MoveFailure{e.what()};
    }

    struct stat staged {};
    if (int err = ops.stat(staging, &staged)) throw MoveFailure{errno_text(err, clean_display_path(staging))};
    if (staged.st_size != src_st.st_size || copied.source_size != src_st.st_size) {
      throw MoveFailure{"Staging size mismatch"};
    }
    if (!expected_sha256.empty()) {
      if (copied.source_sha256 != expected_sha256) throw MoveFailure{"Staging SHA-256 mismatch"};
    } else {
      // No other copy of this file exists: the bytes on the device are what counts.
      std::string on_device;
      try {
        on_device = device_sha256(staging);
      } catch (const OSError& e) {
        throw MoveFailure{e.what()};
      }
      if (on_device != copied.source_sha256) throw MoveFailure{"Staging SHA-256 mismatch"};
    }

    // Commit under the final name without ever replacing what is there.
    int attempt = 0;
    for (int tries = 0;; ++tries) {
      if (taken(dst_w)) {
        plain_dst = resolve_non_colliding_dst(dst);
        dst_w = win_extended_path(plain_dst);
      }
      if (!journal_as(plain_dst)) throw MoveFailure{"the journal line could not be written"};
      const int err = ops.rename_no_replace(staging, dst_w);
      if (err == 0) break;
      if (err == EEXIST && tries < MAX_COLLISION_RETRIES) continue;
      if (++attempt >= COMMIT_ATTEMPTS) throw MoveFailure{errno_text(err, plain_dst)};
      ops.sleep(std::chrono::duration<double>(0.25 * (1 << (attempt - 1))));
    }
    committed = true;

    // The new name reaches the device before the source goes, so that a crash leaves the file
    // under its final name, never only under the staging name or nowhere.
    if (int err = sync_folder(folder_w)) throw MoveFailure{errno_text(err, clean_display_path(folder_w))};

    // Removed only while it is the file that was read; the write bit this move adds is its own
    // change of the file's status.
    SourceRemovalSteps steps;
    steps.tries = SOURCE_REMOVE_ATTEMPTS;
    steps.before_try = _clear_windows_readonly_hidden;
    steps.owner_write_on_refusal = false;
    steps.missing_is_removed = true;
    steps.wait_after = [](int k) { return k < SOURCE_REMOVE_ATTEMPTS - 1 ? 0.25 * (1 << k) : 0.0; };
    const SourceRemovalResult removal = remove_unchanged_source(src_w, copied.source_stat, steps);
    if (removal.outcome == SourceRemoval::changed) {
      // Both stay: the source with its new bytes, the verified copy of the bytes read.
      return {false, plain_dst, "the file changed while it was moved; it stays, beside its verified copy", true};
    }
    if (removal.outcome == SourceRemoval::removed && !taken(src_w)) return {true, plain_dst, "", false};
    throw MoveFailure{errno_text(removal.error != 0 ? removal.error : EEXIST, plain_src)};
  } catch (const MoveFailure& failure) {
    // The file is to exist at its source only: the committed copy goes again (never while the
    // source is missing, which would leave no copy at all).
    if (committed && taken(src_w)) remove_if_present(dst_w);
    remove_if_present(staging);
    return {false, "", failure.text, false};
  } catch (const std::exception& e) {
    if (committed && taken(src_w)) remove_if_present(dst_w);
    remove_if_present(staging);
    return {false, "", e.what(), false};
  }
}

}  // namespace kestrix::dedup
