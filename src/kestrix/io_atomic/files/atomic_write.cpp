/*
 * Both public writers end in write_whole, handing it a callback that produces the final bytes. It
 * prepares the folder, fills and syncs a staging file beside the target, refreshes the backup if
 * one is wanted, and commits with a retried rename. Temporary names carry the process and thread
 * ids, so writers running at the same time do not share a staging file. Errors in the write itself
 * are thrown after the staging file is removed, while an ordinary backup failure is only logged
 * and the write goes on.
 */
#include "kestrix/platform/unique_fd.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <string>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {

namespace {

std::string id_suffix(std::string_view kind) {
  std::string s(kind);
  s.append(std::to_string(static_cast<long long>(::getpid())));
  s.push_back('_');
  s.append(std::to_string(static_cast<long long>(::gettid())));
  s.append(".tmp");
  return s;
}

// w_dst + suffix, shortening the last component's own text when the whole name would pass the
// component limit.
std::string with_suffix(std::string_view w_dst, const std::string& suffix) {
  std::size_t slash = w_dst.rfind('/');
  std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view name = w_dst.substr(name_start);
  std::string out(w_dst.substr(0, name_start));
  // For example, a 250-byte name with a 22-byte suffix would make 272 bytes, so the name is cut to
  // at most 233. The suffix stays whole because it carries the ids that keep writers apart.
  if (name.size() + suffix.size() > NAME_MAX_BYTES && suffix.size() < NAME_MAX_BYTES) {
    name = utf8_prefix(name, std::string_view::npos, NAME_MAX_BYTES - suffix.size());
  }
  out.append(name).append(suffix);
  return out;
}

void require_no_nul(std::string_view path) {
  // The system calls take C strings and would stop at the NUL, acting on a different, shorter
  // path.
  if (path.find('\0') != std::string_view::npos) throw InvalidArgumentError("embedded null byte in path");
}

std::string error_text(int err) { return std::generic_category().message(err); }

using Fd = platform::UniqueFd;

void remove_leftover(const std::string& path, bool warn) {
  struct stat st {};
  // lstat also sees a dangling link, which stat would report as absent. After a successful rename
  // the name is normally gone and the function ends here.
  if (::lstat(path.c_str(), &st) != 0) return;
  int err = file_system_ops().unlink(path);
  if (err != 0 && warn) {
    get_app_logger()->warn("Cannot remove staging file '{}': {}", path, error_text(err));
  }
}

// Copies content, mode bits and access and modification times of `from` into a new file `to`;
// EFBIG when `from` holds more than `max_bytes` bytes (nothing past them is copied).
int copy_with_times(const std::string& from, const std::string& to, std::uint64_t max_bytes) {
  int in_fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) return errno;
  Fd in(in_fd);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno;
  int out_fd = create_fresh_file(to, 0600);
  if (out_fd < 0) return errno;
  Fd out(out_fd);
  const FileSystemOps& ops = file_system_ops();
  // On this or any later error the new file `to` is left behind, and the caller has to remove it.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return EFBIG;
  std::string buf(1 << 20, '\0');
  std::uint64_t copied = 0;
  while (true) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    // The size is counted again while reading because the file may have grown since fstat.
    if (copied > max_bytes) return EFBIG;
    if (int err = ops.write_all(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n)))) return err;
  }
  // Mode and times follow the last write: writing would move the modification time again and can
  // clear set-id bits.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return errno;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return errno;
  return out.close();
}

// Folds ASCII case and underscores so that common spellings meet: "UTF_8" and "UTF8" both give
// "utf-8", and "utf8_sig" gives "utf-8-sig". Other names pass through for the caller to refuse.
std::string normalize_encoding(std::string_view encoding) {
  std::string e;
  for (char c : encoding) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
    e.push_back(c);
  }
  if (e == "utf8") return "utf-8";
  if (e == "utf8-sig") return "utf-8-sig";
  return e;
}

// Runs the whole write discipline; `encode` produces the bytes once the staging file is open.
template <typename Encode>
void write_whole(std::string_view target_path, const BackupRule* backup, int retry_attempts, Encode&& encode) {
  require_no_nul(target_path);
  const std::string target(target_path);
  const std::string w_dst = win_extended_path(target_path);

  std::size_t slash = w_dst.rfind('/');
  // A slash at position 0 means the parent is the root folder, and no slash means the current
  // folder; neither has to be created.
  if (slash != std::string::npos && slash > 0) {
    std::error_code ec;
    std::filesystem::create_directories(w_dst.substr(0, slash), ec);
    if (ec) throw OSError(ec, "Cannot create folder '" + w_dst.substr(0, slash) + "'");
  }

  const std::string staging = staging_path_for(w_dst);
  try {
    // The replaced file keeps its permission bits. The staging file is private until it has them.
    struct stat target_st {};
    bool keep_mode = ::stat(w_dst.c_str(), &target_st) == 0 && S_ISREG(target_st.st_mode);
    int fd = create_fresh_file(staging, keep_mode ? 0600 : 0666);
    if (fd < 0) throw OSError(errno, "Cannot create staging file '" + staging + "'");
    Fd file(fd);
    // Encoding runs inside the try block, so a text refused as malformed also takes the still
    // empty staging file with it.
    const std::string bytes = encode();
    if (int err = file_system_ops().write_all(file.get(), bytes)) {
      throw OSError(err, "Cannot write staging file '" + staging + "'");
    }
    if (keep_mode && ::fchmod(file.get(), target_st.st_mode & 07777) != 0) {
      throw OSError(errno, "Cannot set the mode of staging file '" + staging + "'");
    }
    // The data must reach the device before the rename; otherwise a crash could leave the target's
    // name on a file whose content was never stored.
    fsync_tolerant(file.get());
    if (int err = file.close()) throw OSError(err, "Cannot close staging file '" + staging + "'");

    // This has to come before the rename, while w_dst still holds the previous version.
    if (backup != nullptr) _refresh_backup_copy(w_dst, target, *backup);
    atomic_replace_with_retry(staging, w_dst, retry_attempts);
  } catch (...) {
    remove_leftover(staging, true);
    throw;
  }
  remove_leftover(staging, true);
}

}  // namespace

int create_fresh_file(const std::string& path, mode_t mode) {
  // The first round may find a stale entry, which is unlinked before the second try. ENOENT from
  // unlink is fine, as someone else removed the entry first. If the name is taken again by then,
  // the call gives up with EEXIST instead of competing for it.
  for (int round = 0; round < 2; ++round) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST || round == 1) return -1;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  return -1;
}

std::string staging_path_for(std::string_view w_dst) { return with_suffix(w_dst, id_suffix(".staging_")); }

std::string backup_path_for(std::string_view w_dst) { return std::string(w_dst) + ".bak"; }

std::string backup_temp_path_for(std::string_view w_dst) { return with_suffix(w_dst, id_suffix(".bak_")); }

void fsync_tolerant(int fd) {
  int err = file_system_ops().fsync(fd);
  if (err == 0 || err == EINVAL || err == EOPNOTSUPP || err == ENOTSUP) return;
  throw OSError(err, "Cannot flush file to the device");
}

void atomic_replace_with_retry(const std::string& src_path, const std::string& dst_path, int retry_attempts) {
  require_no_nul(src_path);
  require_no_nul(dst_path);
  const std::string w_src = win_extended_path(src_path);
  const std::string w_dst = win_extended_path(dst_path);
  const int attempts = retry_attempts > 1 ? retry_attempts : 1;
  const FileSystemOps& ops = file_system_ops();
  // With three attempts the waits are 0.25 s and 0.5 s; the third failure throws at once, without
  // a further wait. Values of zero or below still give one attempt.
  for (int attempt = 0; attempt < attempts; ++attempt) {
    int err = ops.replace(w_src, w_dst);
    if (err == 0) return;
    if (attempt >= attempts - 1) throw OSError(err, "Cannot replace '" + w_dst + "' with '" + w_src + "'");
    ops.sleep(std::chrono::duration<double>(0.25 * std::ldexp(1.0, attempt)));
  }
}

void _refresh_backup_copy(const std::string& w_dst, const std::string& target_path, const BackupRule& rule) {
  struct stat st {};
  if (file_system_ops().stat(w_dst, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const std::string temp = backup_temp_path_for(w_dst);
  // Every refusal or error after this point ends here: one warning, and the partial temporary copy
  // removed without a second warning.
  auto give_up = [&](const std::string& reason) {
    get_app_logger()->warn("Could not refresh backup '{}.bak': {}", target_path, reason);
    remove_leftover(temp, false);
  };
  // A file over its reader's cap is not even copied (a huge or sparse one would be written out
  // whole).
  if (static_cast<std::uint64_t>(st.st_size) > rule.max_bytes) return give_up(error_text(EFBIG));
  int err = copy_with_times(w_dst, temp, rule.max_bytes);
  if (err == 0 && rule.check) {
    // The check sees exactly the bytes that would become the backup.
    try {
      // The copy is read back, not w_dst, so a change to the target after copying cannot slip
      // unchecked bytes into the backup.
      rule.check(read_file_bytes(temp, rule.max_bytes));
    } catch (const std::exception& e) {
      return give_up(e.what());
    }
  }
  if (err == 0) err = file_system_ops().replace(temp, backup_path_for(w_dst));
  if (err != 0) give_up(error_text(err));
}

void atomic_write_bytes(std::string_view target_path, std::string_view data, bool create_backup, int retry_attempts) {
  // A default rule has no practical size cap and no check, so any regular previous file qualifies
  // for the backup.
  const BackupRule rule;
  write_whole(target_path, create_backup ? &rule : nullptr, retry_attempts, [&] { return std::string(data); });
}

void atomic_write_bytes(std::string_view target_path, const std::vector<std::uint8_t>& data, bool create_backup,
                        int retry_attempts) {
  std::string_view view(reinterpret_cast<const char*>(data.data()), data.size());
  atomic_write_bytes(target_path, view, create_backup, retry_attempts);
}

void atomic_write_text(std::string_view target_path, std::string_view content, const TextWriteOptions& options) {
  // Encoding and newline are settled before write_whole runs, so a bad option creates neither a
  // folder nor a staging file.
  const std::string encoding = normalize_encoding(options.encoding);
  if (encoding != "utf-8" && encoding != "utf-8-sig") {
    throw InvalidArgumentError("unknown encoding: " + options.encoding);
  }
  // The platform line separator is LF.
  std::string line_end = options.newline.value_or("\n");
  if (line_end.empty()) line_end = "\n";
  if (line_end != "\n" && line_end != "\r\n" && line_end != "\r") {
    // Only a value given by the caller can fail the test above, since the default is a line feed,
    // so the optional holds a value here.
    throw InvalidArgumentError("illegal newline value: " + *options.newline);
  }
  write_whole(target_path, options.create_backup ? &options.backup_rule : nullptr, options.retry_attempts, [&] {
    std::size_t bad = utf8_invalid_offset(content);
    if (bad != std::string_view::npos) {
      throw EncodingError("'" + encoding + "' codec can't encode the text: malformed UTF-8 at byte " +
                          std::to_string(bad));
    }
    std::string out;
    // The three extra bytes leave room for the byte-order mark; carriage returns added below may
    // still make the string grow.
    out.reserve(content.size() + 3);
    if (encoding == "utf-8-sig") out.append("\xEF\xBB\xBF");
    if (line_end == "\n") {
      out.append(content);
    } else {
      // Only line feeds are translated and existing carriage returns are kept: with "\r\n" chosen,
      // "a\n" becomes "a\r\n", but "a\r\n" becomes "a\r\r\n". Going byte by byte cannot split a
      // character, because no byte of a multi-byte UTF-8 sequence equals a line feed.
      for (char c : content) {
        if (c == '\n') {
          out.append(line_end);
        } else {
          out.push_back(c);
        }
      }
    }
    return out;
  });
}

}  // namespace kestrix
