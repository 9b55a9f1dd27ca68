#pragma once
// File steps shared by the vault's readers and writers: opening a source, exact-count reads,
// staging files created fresh beside their target, committing and removing them.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kestrix/platform/unique_fd.hpp"

namespace kestrix::vault {

// Throws InvalidArgumentError for a path with a NUL byte (the system call would see a shorter
// path than the one asked for).
void require_no_nul(std::string_view path);

// Creates the folder part of the file-system path `w_path` with every missing parent; an existing
// folder is fine. Throws OSError.
void make_parent_folder(const std::string& w_path);

// An open regular file and its size when it was opened.
struct SourceFile {
  platform::UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens `w_path` for reading. A path that is not a regular file (a folder, a pipe, a device) is
// refused without blocking. Throws OSError.
SourceFile open_source(const std::string& w_path);

// Test seam: called by the container writer right after it has opened its source and taken its
// size, before the first byte is read, with the source's file-system path; a test changes the
// file there to act as another program writing to it meanwhile. Not for concurrent installation.
class ScopedSourceSizedHook {
 public:
  using Hook = std::function<void(const std::string& w_src)>;
  explicit ScopedSourceSizedHook(Hook hook);
  ~ScopedSourceSizedHook();
  ScopedSourceSizedHook(const ScopedSourceSizedHook&) = delete;
  ScopedSourceSizedHook& operator=(const ScopedSourceSizedHook&) = delete;
  // Runs the hook in effect, if any.
  static void run(const std::string& w_src);

 private:
  Hook hook_;
  const Hook* previous_;
};

// Reads `count` bytes into `out`, repeating short reads; fewer only at the end of the file.
// Throws OSError for a failing read.
std::size_t read_exact(int fd, unsigned char* out, std::size_t count);

// Reads at most `limit` bytes into `buf` from offset `offset` on (buf ends up offset + count
// bytes long) and returns the count. `size_hint` (the size the file had) sizes the buffer first;
// it grows only when the file turns out longer, so memory follows what is read.
std::size_t read_up_to(int fd, std::string& buf, std::size_t offset, std::uint64_t size_hint, std::size_t limit);

// The reader's staging name beside a target: w_dst + ".dec_<pid>_<tid>.tmp", the name part
// shortened (on a UTF-8 boundary) when the whole would pass the 255-byte component limit.
std::string decrypt_staging_path_for(std::string_view w_dst);

// A staging file created by this call: fresh (O_CREAT | O_EXCL | O_NOFOLLOW), mode 0600, never a
// file or link that was there (a leftover of an earlier process with the same ids is removed
// first). Removed when it goes out of scope unless commit() moved it onto its target.
class StagingFile {
 public:
  // Throws OSError when it cannot be created.
  explicit StagingFile(std::string path);
  ~StagingFile();
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;

  const std::string& path() const { return path_; }
  // Appends bytes through the file-system seam. Throws OSError.
  void write(const unsigned char* data, std::size_t size);
  // Gives the staging file the mode bits of the file it will replace (when `w_dst` is a regular
  // file), forces it to the device, closes it and moves it onto `w_dst` with the replace
  // attempts of atomic_replace_with_retry. Throws OSError.
  void commit(const std::string& w_dst);

 private:
  std::string path_;
  platform::UniqueFd fd_;
  bool committed_ = false;
};

}  // namespace kestrix::vault
