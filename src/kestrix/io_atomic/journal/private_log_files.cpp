/*
 * Opens the per-user log folder and the files in it, checking type, owner and mode on the
 * descriptor that was opened and not on a path that could be swapped in between. A reader opens
 * the folder first and passes its descriptor to the file opener, so both steps concern the same
 * folder. Preparing is the other side: it makes the folder when needed, narrows its mode to 0700
 * and then sweeps key files left by dead processes. Both openers empty the output descriptor first
 * and fill it only on success.
 */
#include "kestrix/io_atomic/journal/private_log_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "kestrix/io_atomic/files/staging_leftovers.hpp"
#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/platform/home.hpp"

namespace kestrix {

namespace {

bool fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

// The mask keeps the permission bits with setuid, setgid and sticky, at most four octal digits
// such as "0775", which fit the buffer.
std::string mode_text(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

PrivateFileOpen refuse(std::string* why, std::string text) {
  fail(why, std::move(text));
  return PrivateFileOpen::refused;
}

// The name a key maker writes its key under before committing it ("kestrix_journal.key.tmp_<pid>_<tid>"),
// and the maker's process id.
std::optional<long long> key_maker_pid(std::string_view name) {
  // For "kestrix_journal.key.tmp_412_7" the rest is "412_7", which splits at the first underscore
  // into 412 and 7 and gives 412. "412_7_1" is turned down because "7_1" is not all digits.
  const std::string head = std::string(JOURNAL_KEY_FILE_NAME) + ".tmp_";
  if (!name.starts_with(head)) return std::nullopt;
  const std::string_view ids = name.substr(head.size());
  const std::size_t us = ids.find('_');
  auto digits = [](std::string_view d) {
    // Eighteen digits stay below the largest signed 64-bit value, so std::stoll below cannot
    // overflow.
    if (d.empty() || d.size() > 18) return false;
    for (const char c : d) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  if (us == std::string_view::npos || !digits(ids.substr(0, us)) || !digits(ids.substr(us + 1))) return std::nullopt;
  return std::stoll(std::string(ids.substr(0, us)));
}

}  // namespace

PrivateFileOpen open_private_log_folder(const std::string& folder, platform::UniqueFd& out, std::string* why) {
  out = platform::UniqueFd();
  // An embedded NUL would end the C string early, and the open would then reach a different path
  // from the one named in the texts.
  if (folder.empty() || folder.find('\0') != std::string::npos) return refuse(why, "no private log folder");
  const std::string w_folder = win_extended_path(folder);
  platform::UniqueFd fd(::open(w_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    // Saved at once, since the lstat calls below may overwrite errno.
    const int err = errno;
    struct stat st {};
    // With O_DIRECTORY and O_NOFOLLOW together, a link can show up as ENOTDIR instead of ELOOP, so
    // lstat tells it from a plain file. This only picks the wording: both cases are refused.
    if (err == ELOOP || (err == ENOTDIR && ::lstat(w_folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
      return refuse(why, "the log folder '" + folder + "' is a link, not a folder");
    }
    if (err == ENOTDIR && ::lstat(w_folder.c_str(), &st) == 0) {
      return refuse(why, "the log folder '" + folder + "' is " + entry_kind_text(st.st_mode) + ", not a folder");
    }
    if (err == ENOENT) {
      // Called for its text alone; the result is dropped so that the caller gets `missing`
      // together with a reason.
      refuse(why, "the log folder '" + folder + "' does not exist");
      return PrivateFileOpen::missing;
    }
    return refuse(why, "the log folder '" + folder + "' cannot be opened: " + std::strerror(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return refuse(why, "the log folder '" + folder + "' cannot be examined: " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return refuse(why, "the log folder '" + folder + "' is not a folder");
  if (st.st_uid != ::geteuid()) {
    return refuse(why, "the log folder '" + folder + "' belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  }
  // Only write bits count here: a folder of mode 0755 passes, although prepare_private_log_folder
  // would narrow it.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refuse(why, "the log folder '" + folder + "' can be written by other users (mode " + mode_text(st.st_mode) +
                         "), so nothing in it is trusted");
  }
  out = std::move(fd);
  return PrivateFileOpen::ok;
}

PrivateFileOpen open_private_log_file(int dir_fd, const std::string& folder, std::string_view name,
                                      platform::UniqueFd& out, struct stat& st, std::string* why) {
  out = platform::UniqueFd();
  const std::string shown = "'" + join_path(folder, name) + "'";
  const std::string c_name(name);
  // The name has to be a single component: with a slash openat could walk into another folder, and
  // an absolute path would ignore `dir_fd` altogether.
  if (c_name.empty() || c_name.find('/') != std::string::npos || c_name.find('\0') != std::string::npos) {
    fail(why, shown + " is no file name of the log folder");
    return PrivateFileOpen::refused;
  }
  platform::UniqueFd fd(::openat(dir_fd, c_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    const int err = errno;
    // Unlike the folder opener, this leaves `why` untouched for a missing file.
    if (err == ENOENT) return PrivateFileOpen::missing;
    if (err == ELOOP) {
      fail(why, shown + " is a link, not a regular file");
    } else {
      fail(why, shown + " cannot be opened: " + std::strerror(err));
    }
    return PrivateFileOpen::refused;
  }
  if (::fstat(fd.get(), &st) != 0) {
    fail(why, shown + " cannot be examined: " + std::strerror(errno));
    return PrivateFileOpen::refused;
  }
  // Judged from the open descriptor's fstat, so the file checked is the very one handed to the
  // caller.
  if (const std::string fault = private_file_fault(st); !fault.empty()) {
    fail(why, shown + " " + fault);
    return PrivateFileOpen::refused;
  }
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  out = std::move(fd);
  return PrivateFileOpen::ok;
}

int sweep_dead_key_makers(const std::string& folder) {
  platform::Listing listing;
  const std::string w_folder = win_extended_path(folder);
  // A folder that cannot be listed counts as nothing to sweep, not as a failure.
  if (folder.empty() || platform::list_folder(w_folder, listing)) return 0;
  int removed = 0;
  for (const platform::DirEntry& e : listing.files) {
    if (e.is_link) continue;
    const std::optional<long long> pid = key_maker_pid(e.name);
    if (!pid || staging_owner_alive(*pid)) continue;
    const std::string w_path = join_path(w_folder, e.name);
    // Only a regular file goes: its maker was killed before it committed, so it never was the key.
    if (!regular_file_size(w_path)) continue;
    // ENOENT means that something else removed the file first; it is no error and still adds to
    // the count.
    if (const int err = file_system_ops().unlink(w_path); err != 0 && err != ENOENT) {
      write_stderr_line("[MANIFEST WARNING] Could not remove the unfinished key file '" + clean_display_path(w_path) +
                        "': " + std::strerror(err));
      continue;
    }
    ++removed;
  }
  return removed;
}

// Works from the path to the descriptor: a link is ruled out first, the folder is made if missing,
// then it is opened, and its owner is checked before its mode is changed.
bool prepare_private_log_folder(const std::string& folder, std::string* notice, std::string* why, mode_t* found_mode) {
  auto fail = [&](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  if (folder.empty() || folder.find('\0') != std::string::npos) return fail("no private log folder");
  const std::string w_folder = win_extended_path(folder);
  std::string made_why;
  struct stat st {};
  // A link in the folder's place is never followed, made or changed: it is named as a link.
  if (::lstat(w_folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return fail("'" + folder + "' is a link, not a folder: nothing in it is trusted; move the link aside and a "
                "private folder is made in its place");
  }
  if (!platform::ensure_private_dir(w_folder, &made_why)) return fail(made_why);
  // The checks and the change of mode go through one descriptor of the folder itself.
  platform::UniqueFd dir(::open(w_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) {
    const int err = errno;
    if (err == ELOOP) return fail("'" + folder + "' is a link, not a folder: nothing in it is trusted");
    if (err == ENOTDIR && ::lstat(w_folder.c_str(), &st) == 0) {
      return fail("'" + folder + "' is " + entry_kind_text(st.st_mode) + ", not a folder");
    }
    return fail("'" + folder + "' cannot be opened: " + std::strerror(err));
  }
  if (::fstat(dir.get(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail("'" + folder + "' is not a folder");
  if (st.st_uid != ::geteuid()) {
    return fail("'" + folder + "' belongs to another user (uid " + std::to_string(st.st_uid) +
                "): nothing in it is trusted");
  }
  if (found_mode) *found_mode = st.st_mode & 07777;
  // Read bits count too: 0755 & 077 leaves 055, so the folder is narrowed and a notice given,
  // while 0700 leaves 0 and passes unchanged.
  if ((st.st_mode & 077) != 0) {
    if (::fchmod(dir.get(), 0700) != 0) {
      return fail("'" + folder + "' could be read or written by others and cannot be made private: " +
                  std::strerror(errno));
    }
    if (notice) {
      *notice = "\u26A0\uFE0F [MANIFEST WARNING] The log folder '" + folder +
                "' could be read or written by other users; it was made private (0700)";
    }
  }
  // Runs once the folder is known to be this user's and private. Its count is ignored, so a
  // leftover that cannot be removed does not make the preparation fail.
  sweep_dead_key_makers(folder);
  return true;
}

}  // namespace kestrix
