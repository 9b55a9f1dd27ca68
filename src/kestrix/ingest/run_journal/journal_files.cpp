#include "kestrix/ingest/run_journal/journal_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix::run_journal {

void append_whole(const std::string& path, std::string_view data, bool sync) {
  if (path.find('\0') != std::string::npos) throw InvalidArgumentError("embedded null byte in path");
  const std::string w_path = win_extended_path(path);
  // Never through a link: a journal's copy on the library drive may have been replaced by one
  // leading to another file, which must not take the lines.
  constexpr int APPEND = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  platform::UniqueFd fd(::open(w_path.c_str(), APPEND));
  bool created = false;
  if (!fd.valid() && errno == ENOENT) {
    // Never writable by the group or others, whatever the umask: the journal reader trusts a
    // private copy only while nobody else could have written it.
    fd = platform::UniqueFd(::open(w_path.c_str(), APPEND | O_CREAT | O_EXCL, 0644));
    created = fd.valid();
    if (!fd.valid() && errno == EEXIST) fd = platform::UniqueFd(::open(w_path.c_str(), APPEND));
  }
  if (!fd.valid()) throw OSError(errno, "Cannot open '" + path + "' for appending");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw OSError(errno, "Cannot read the size of '" + path + "'");
  if (!S_ISREG(st.st_mode)) throw OSError(EINVAL, "'" + path + "' is not a regular file");
  if (int err = file_system_ops().write_all(fd.get(), data)) {
    // A part of the line may have reached the file: take it back out, so the file keeps whole
    // lines only. When even that fails, the write's own error is the one to report.
    const bool cut_back = ::ftruncate(fd.get(), st.st_size) == 0;
    static_cast<void>(cut_back);
    throw OSError(err, "Cannot write to '" + path + "'");
  }
  if (sync) fsync_tolerant(fd.get());
  if (int err = fd.close()) throw OSError(err, "Cannot close '" + path + "'");
  if (created) {
    // The new journal's name is durable with its first line.
    const std::string w_folder(path_parent(w_path, "."));
    platform::UniqueFd dir(::open(w_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The line is in the file already: a folder that cannot be synced does not make it fail.
    if (dir.valid()) static_cast<void>(::fsync(dir.get()));
  }
}

std::string proven_journal_lines(std::string_view lines, std::string_view journal_name, const std::string& key_folder,
                                 std::string* why, bool make_key) {
  std::shared_ptr<const JournalKey> key = make_key ? JournalKey::read_or_create(key_folder, why)
                                                   : JournalKey::read(key_folder);
  if (!key && !make_key) {
    struct stat st {};
    const std::string key_path = join_path(key_folder, JOURNAL_KEY_FILE_NAME);
    if (::lstat(win_extended_path(key_path).c_str(), &st) != 0 && errno == ENOENT) {
      if (why) {
        *why = "the journal key '" + key_path + "' was removed while the run ran; no new key is made, since the " +
               "lines the removed key proved would no longer verify";
      }
    } else {
      // There is a key file that is no key (the reason is the key's own).
      key = JournalKey::read_or_create(key_folder, why);
    }
  }
  if (!key) return std::string(lines);
  try {
    return prove_journal_lines(lines, journal_name, *key);
  } catch (const std::exception& e) {
    if (why) *why = e.what();
    return std::string(lines);
  }
}

void append_journal_lines(const std::string& path, std::string_view lines, bool sync, const std::string& key_folder) {
  const std::string plain = clean_display_path(path);
  append_whole(path, proven_journal_lines(lines, path_file_name(plain), key_folder), sync);
}

}  // namespace kestrix::run_journal
