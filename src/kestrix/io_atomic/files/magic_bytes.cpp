/*
 * Tests a file in steps of rising cost: its size from stat, then up to 32 header bytes, then the
 * signatures listed for its extension. The helpers throw IoFailure with the error number when a
 * system call fails, and the public method turns that into a diagnostic and false.
 */
#include "kestrix/io_atomic/files/magic_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

namespace {

// Not derived from std::exception, so it needs the handler of its own in is_valid_media_header.
struct IoFailure {
  int err;
};

std::string read_header(const std::string& w_path, std::size_t max_bytes) {
  int fd = ::open(w_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw IoFailure{errno};
  std::string header(max_bytes, '\0');
  std::size_t total = 0;
  int err = 0;
  // One read may return fewer bytes than asked for, so reading goes on until the header is full or
  // the file ends; an interrupted call is repeated.
  while (total < max_bytes) {
    ssize_t got = ::read(fd, header.data() + total, max_bytes - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno; the throw waits until the descriptor is
      // closed, so a failed read leaks none.
      err = errno;
      break;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (err != 0) throw IoFailure{err};
  // Drops the unused zero padding: a 20-byte file yields a 20-byte header.
  header.resize(total);
  return header;
}

bool check(std::string_view filepath) {
  const std::string ext = file_extension(filepath);
  if (filepath.find('\0') != std::string_view::npos) throw InvalidArgumentError("embedded null byte in path");
  const std::string w_path = win_extended_path(filepath);
  struct stat st {};
  if (int err = file_system_ops().stat(w_path, &st)) throw IoFailure{err};
  if (st.st_size < static_cast<off_t>(MagicByteValidator::MIN_FILE_BYTES)) return false;

  const std::string header = read_header(w_path, MagicByteValidator::HEADER_BYTES);
  // Comes before the extension lookup, so a zero-filled start also fails a file whose extension
  // has no entry. The header can still be empty if the file shrank after stat.
  if (header.empty() || std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) return false;

  auto entry = MagicByteValidator::SIGNATURES.find(ext);
  if (entry == MagicByteValidator::SIGNATURES.end()) return true;
  std::string_view h = header;
  if (ext == ".webp") return h.starts_with("RIFF") && h.substr(0, 16).find("WEBP") != std::string_view::npos;
  return std::any_of(entry->second.begin(), entry->second.end(),
                     [&](const std::string& sig) { return h.starts_with(sig); });
}

}  // namespace

bool MagicByteValidator::is_valid_media_header(std::string_view filepath) {
  try {
    return check(filepath);
  } catch (const IoFailure& f) {
    write_diagnostic("[HEADER I/O ERROR]", "Cannot validate header for",
                     path_file_name(path_without_trailing_slashes(filepath)), std::generic_category().message(f.err));
  } catch (const std::exception& e) {
    write_diagnostic("[HEADER LOGIC ERROR]", "Unexpected error on",
                     path_file_name(path_without_trailing_slashes(filepath)), e.what());
  }
  return false;
}

}  // namespace kestrix
