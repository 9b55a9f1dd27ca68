#include "kestrix/io_atomic/crypto/user_key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "kestrix/io_atomic/crypto/secure_random.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/platform/file_info.hpp"
#include "kestrix/platform/file_ops.hpp"
#include "kestrix/platform/home.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix {

int read_user_key_file(const std::string& path, std::span<unsigned char> out, ReadableKeyFile readable,
                       struct stat* opened) {
  // Opened without waiting: a FIFO in the key's place would hold the open until a writer came.
  platform::UniqueFd f(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!f.valid()) return errno;
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return errno;
  if (opened) *opened = st;
  // A key another user owns, or one others could have written, may be a key they know.
  if (!platform::private_file_fault(st).empty() || st.st_size != static_cast<off_t>(out.size())) return EINVAL;
  if ((st.st_mode & 077) != 0 && readable == ReadableKeyFile::refuse) return EINVAL;
  if (const int flags = ::fcntl(f.get(), F_GETFL); flags >= 0) ::fcntl(f.get(), F_SETFL, flags & ~O_NONBLOCK);
  if ((st.st_mode & 077) != 0) ::fchmod(f.get(), 0600);
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(f.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EINVAL;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

int create_user_key_file(const std::string& folder, const std::string& path, std::span<unsigned char> out,
                         std::string* why) {
  if (!platform::ensure_private_dir(folder, why)) return -1;
  crypto::random_fill(out);
  const std::string tmp = path + ".tmp_" + std::to_string(::getpid()) + "_" + std::to_string(::gettid());
  {
    platform::UniqueFd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!f.valid()) return errno;
    ::fchmod(f.get(), 0600);
    // Through the file-system seam, so that a full log volume can be shown in tests.
    if (const int err = file_system_ops().write_all(
            f.get(), std::string_view(reinterpret_cast<const char*>(out.data()), out.size()))) {
      ::unlink(tmp.c_str());
      return err;
    }
    if (::fsync(f.get()) != 0 && errno != EINVAL && errno != EOPNOTSUPP) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return err;
    }
  }
  const std::error_code ec = platform::rename_no_replace(tmp, path);
  if (!ec) {
    // The key's name is durable before any line is proven under it.
    platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid() && ::fsync(dir.get()) != 0 && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    return 0;
  }
  ::unlink(tmp.c_str());
  if (ec != std::errc::file_exists) return ec.value();
  return read_user_key_file(path, out);
}

}  // namespace kestrix
