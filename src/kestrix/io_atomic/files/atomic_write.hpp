#pragma once
// Writing a file whole so that nobody ever sees it half written: the content goes into a staging
// file beside the target, is flushed to the device, and one atomic rename puts it in the target's
// place (retried with growing waits while the rename fails). Optionally the previous version is
// kept as "<target>.bak".
//
// The commit here is a replacing rename by design: the target is the same file in a new version.
// Moves of media files never replace anything and use platform::rename_no_replace instead.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

// Linux limit of one path component, in bytes.
inline constexpr std::size_t NAME_MAX_BYTES = 255;

// Temporary names beside a target, built from its file-system form `w_dst`:
//   staging file          w_dst + ".staging_<pid>_<tid>.tmp"
//   backup                w_dst + ".bak"
//   backup's temporary    w_dst + ".bak_<pid>_<tid>.tmp"
// <pid> is the process id and <tid> the calling thread's kernel id, in decimal. When the target's
// own name is so long that the suffix would pass NAME_MAX_BYTES, the name part before the suffix
// is shortened (on a UTF-8 boundary) so that the temporary file can still be created.
std::string staging_path_for(std::string_view w_dst);
std::string backup_path_for(std::string_view w_dst);
std::string backup_temp_path_for(std::string_view w_dst);

// Creates `path` as a new file open for writing with creation mode `mode`, never following a
// symbolic link: a stale entry of that name (a staging file left by a crash, a planted link) is
// removed first and the file is made with O_EXCL | O_NOFOLLOW. Returns the descriptor, or -1 with
// errno set.
int create_fresh_file(const std::string& path, mode_t mode);

// Flushes the open file `fd` to the device. A refusal with EINVAL, EOPNOTSUPP or ENOTSUP (volumes
// that cannot sync) counts as success; any other failure throws OSError.
void fsync_tolerant(int fd);

// Renames the finished staging file `src_path` over `dst_path` (atomically replacing it).
// max(1, retry_attempts) attempts; after failed attempt k (from 0) it waits 0.25 s * 2^k. The error
// of the last attempt is thrown as OSError. Both paths go through win_extended_path.
void atomic_replace_with_retry(const std::string& src_path, const std::string& dst_path, int retry_attempts = 3);

// Which previous version is worth keeping as the backup: one that its reader would take. A file
// of more than `max_bytes` bytes (the cap the reader reads it with) is not copied, nor one that
// `check` refuses (it throws, as the reader would; it is given the bytes that would become the
// backup). Either way the backup in place stays as it was, and the warning below says why.
struct BackupRule {
  std::uint64_t max_bytes = UINT64_MAX;
  std::function<void(std::string_view previous)> check;
};

// Refreshes "<w_dst>.bak" from the current `w_dst` (content, mode bits and file times) through a
// temporary copy and one atomic rename, when `rule` admits it. Does nothing when `w_dst` is not a
// regular file. Failures and refusals are logged as the warning "Could not refresh backup
// '<target_path>.bak': <reason>"; the previous backup then stays as it was.
void _refresh_backup_copy(const std::string& w_dst, const std::string& target_path, const BackupRule& rule = {});

// Writes `data` unchanged to `target_path`, creating missing folders. The replaced file keeps its
// permission bits; a new file gets 0666 less the umask. Throws OSError (and InvalidArgumentError
// for a path with a NUL byte); on any failure the target and its backup are untouched and no
// staging file is left.
void atomic_write_bytes(std::string_view target_path, std::string_view data, bool create_backup = false,
                        int retry_attempts = 3);
void atomic_write_bytes(std::string_view target_path, const std::vector<std::uint8_t>& data,
                        bool create_backup = false, int retry_attempts = 3);

struct TextWriteOptions {
  // "utf-8", or "utf-8-sig" (UTF-8 after the byte-order mark EF BB BF).
  std::string encoding = "utf-8";
  // nullopt: every line feed is written as the platform line separator (LF here); "" or "\n":
  // the text unchanged; "\r\n" or "\r": every line feed written as that.
  std::optional<std::string> newline;
  bool create_backup = false;
  // Which previous version the backup takes (with create_backup).
  BackupRule backup_rule;
  int retry_attempts = 3;
};

// Writes the UTF-8 text `content` like atomic_write_bytes, encoded and translated by `options`.
// Encoding is strict: malformed UTF-8 (for example a lone surrogate) throws EncodingError and the
// target stays untouched. An unknown encoding or newline throws InvalidArgumentError before
// anything is written.
void atomic_write_text(std::string_view target_path, std::string_view content, const TextWriteOptions& options = {});

}  // namespace kestrix
