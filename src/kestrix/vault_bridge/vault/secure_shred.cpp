#include "kestrix/vault_bridge/vault/secure_shred.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>

#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/crypto/secure_random.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/unique_fd.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/vault_bridge/vault/vault_files.hpp"
#include "kestrix/vault_bridge/vault/vault_walk.hpp"

namespace kestrix::vault {

namespace {

void refuse_link_file(std::string_view filepath) {
  write_stderr_line("[SHRED SKIPPED] Refused to shred symlink/reparse file '" + std::string(path_file_name(filepath)) +
                    "'");
}

// Adds the owner-write bit without following a link; 0 or the error number.
int add_owner_write(const std::string& w_p) {
  struct stat st {};
  if (int err = file_system_ops().lstat(w_p, &st)) return err;
  if (::fchmodat(AT_FDCWD, w_p.c_str(), (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return 0;
}

void overwrite(int fd, const std::string& w_p, std::uint64_t size, int passes) {
  std::vector<unsigned char> block(static_cast<std::size_t>(std::min<std::uint64_t>(size, SHRED_BLOCK_SIZE)));
  for (const ShredPass& pass : shred_pass_patterns(passes)) {
    if (::lseek(fd, 0, SEEK_SET) != 0) throw OSError(errno, "Cannot position in '" + w_p + "'");
    std::uint64_t rem = size;
    while (rem > 0) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(rem, SHRED_BLOCK_SIZE));
      const std::span<unsigned char> part(block.data(), take);
      if (pass.random) {
        crypto::random_fill(part);
      } else {
        std::memset(part.data(), pass.fill, take);
      }
      if (int err = file_system_ops().write_all(fd, std::string_view(reinterpret_cast<const char*>(part.data()), take))) {
        throw OSError(err, "Cannot overwrite '" + w_p + "'");
      }
      rem -= take;
    }
    fsync_tolerant(fd);
  }
}

void remove_shredded(std::string_view filepath, const std::string& w_p) {
  if (file_system_ops().unlink(w_p) == 0) return;
  int err = add_owner_write(w_p);
  if (err == 0) err = file_system_ops().unlink(w_p);
  if (err == 0) return;
  const std::string reason = std::generic_category().message(err);
  get_app_logger()->error(fmt::format("Failed to remove shredded file '{}': {}", filepath, reason));
  write_stderr_line("[SHRED REMOVE ERROR] Cannot delete '" + std::string(path_file_name(filepath)) + "': " + reason);
  throw OSError(err, "Cannot delete '" + std::string(filepath) + "'");
}

// Regular files and unlistable folders left in the tree at `w_d` (links are not counted).
std::size_t count_residue(const std::string& w_d) {
  std::size_t count = 0;
  platform::WalkVisitor visitor;
  visitor.before = [&count](platform::WalkFolder& folder) {
    for (const platform::DirEntry& entry : folder.files()) {
      platform::WalkStatus st;
      if (entry.is_link) continue;
      if (folder.stat(entry, st)) continue;  // gone meanwhile
      if (st.is_regular) ++count;
    }
    return platform::WalkAction::proceed;
  };
  visitor.on_error = [&count](const std::string&, std::error_code ec) {
    if (ec != std::errc::no_such_file_or_directory) ++count;
  };
  platform::walk_directory(w_d, visitor, vault_walk_options(false));
  return count;
}

}  // namespace

std::vector<ShredPass> shred_pass_patterns(int passes) {
  const int total = std::max(1, passes);
  if (total == 1) return {ShredPass{true, 0}};
  if (total == 2) return {ShredPass{false, 0x00}, ShredPass{true, 0}};
  std::vector<ShredPass> out{ShredPass{false, 0x00}, ShredPass{false, 0xFF}};
  out.insert(out.end(), static_cast<std::size_t>(total - 2), ShredPass{true, 0});
  return out;
}

ShredResidueError::ShredResidueError(std::size_t count, std::string_view leaf)
    : OSError(fmt::format("{} item(s) remain under '{}'", count, leaf)), count_(count) {}

void secure_shred_file(std::string_view filepath, int passes) {
  require_no_nul(filepath);
  if (is_reparse_or_symlink_file(filepath)) {
    refuse_link_file(filepath);
    return;
  }
  const std::string w_p = win_extended_path(filepath);
  struct stat st {};
  if (file_system_ops().lstat(w_p, &st) != 0 || S_ISDIR(st.st_mode)) return;
  if (S_ISLNK(st.st_mode)) {
    refuse_link_file(filepath);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    write_stderr_line("[SHRED SKIPPED] Refused to shred non-regular file '" + std::string(path_file_name(filepath)) +
                      "'");
    return;
  }
  add_owner_write(w_p);  // a refusal is no reason to stop; the open below tells

  // One descriptor for every pass and the truncation; a link put in the file's place since the
  // test above is refused here (ELOOP), and a pipe or device never blocks the open.
  const int opened = file_system_ops().open(w_p, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (opened < 0) {
    if (-opened == ELOOP) {
      refuse_link_file(filepath);
      return;
    }
    throw OSError(-opened, "Cannot open '" + w_p + "'");
  }
  platform::UniqueFd fd(opened);
  if (::fstat(fd.get(), &st) != 0) throw OSError(errno, "Cannot measure '" + w_p + "'");
  if (!S_ISREG(st.st_mode)) {
    write_stderr_line("[SHRED SKIPPED] Refused to shred non-regular file '" + std::string(path_file_name(filepath)) +
                      "'");
    return;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > 0) overwrite(fd.get(), w_p, size, passes);
  if (::ftruncate(fd.get(), 0) != 0) throw OSError(errno, "Cannot truncate '" + w_p + "'");
  fsync_tolerant(fd.get());
  if (int err = fd.close()) throw OSError(err, "Cannot close '" + w_p + "'");
  remove_shredded(filepath, w_p);
}

void secure_shred_tree(std::string_view dirpath) {
  require_no_nul(dirpath);
  if (is_reparse_or_symlink_dir(dirpath)) {
    write_stderr_line("[SHRED SKIPPED] Refused to traverse symlink/junction dir '" +
                      std::string(path_file_name(dirpath)) + "'");
    return;
  }
  const std::string w_d = win_extended_path(dirpath);
  struct stat st {};
  if (::stat(w_d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;

  std::vector<std::string> visited_dirs;
  platform::WalkVisitor visitor;
  visitor.before = [&visited_dirs](platform::WalkFolder& folder) {
    const std::string clean_root = clean_display_path(folder.path());
    std::erase_if(folder.subfolders(), [&clean_root](const platform::DirEntry& d) {
      return d.is_link || is_reparse_or_symlink_dir(join_path(clean_root, d.name));
    });
    for (const platform::DirEntry& f : folder.files()) secure_shred_file(join_path(clean_root, f.name));
    if (folder.depth() > 0) visited_dirs.push_back(folder.path());
    return platform::WalkAction::proceed;
  };
  // Folders that cannot be listed are counted below, from what is left.
  platform::walk_directory(w_d, visitor, vault_walk_options(false));

  for (auto it = visited_dirs.rbegin(); it != visited_dirs.rend(); ++it) ::rmdir(it->c_str());
  ::rmdir(w_d.c_str());

  if (::lstat(w_d.c_str(), &st) != 0) return;
  if (const std::size_t left = count_residue(w_d)) throw ShredResidueError(left, std::string(path_file_name(dirpath)));
}

}  // namespace kestrix::vault
