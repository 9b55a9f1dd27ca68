#pragma once
// A library volume that fills up, for tests that may not mount one: a budget of free bytes
// shared by every writer under one folder. File writes through the file-system seam and the
// SQLite files (catalogs and their journals) opened while the volume lives both draw on it:
// SQLite through a VFS over the default one, registered as the default while the object lives.
// A write that would grow a file by more than the bytes left fails, as on a full disk: ENOSPC
// through the seam, SQLITE_FULL for SQLite, and it leaves the volume with no byte free (the
// part that fitted was written); writes within a file's size always pass, as they need no new
// blocks. Removing files gives nothing back.
//
// One volume at a time; connections opened through it must be closed before it goes.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "kestrix/io_atomic/paths/file_system_ops.hpp"

namespace kestrix::test {

class FullVolume {
 public:
  FullVolume(std::string folder, std::int64_t free_bytes);
  ~FullVolume();
  FullVolume(const FullVolume&) = delete;
  FullVolume& operator=(const FullVolume&) = delete;

  // Whether `path` (a plain or file-system path) lies on the volume.
  bool covers(const std::string& path) const;
  // Takes `bytes` of the free space; false (and nothing taken) when fewer are left.
  bool take(std::int64_t bytes);
  std::int64_t free_bytes() const { return free_.load(); }
  void set_free_bytes(std::int64_t bytes) { free_.store(bytes); }
  // Writes that the volume refused (seam and SQLite together).
  std::int64_t refused_writes() const { return refused_.load(); }
  // The volume is full now and gets `bytes` free again right after it refused its next write (a
  // program elsewhere that removes a file at that moment).
  void full_until_next_refusal(std::int64_t bytes) {
    free_.store(0);
    free_after_refusal_.store(bytes);
  }

  // `base` with its write_all drawing on the volume for files on it.
  FileSystemOps ops(FileSystemOps base = real_file_system_ops());

 private:
  std::string folder_;
  std::atomic<std::int64_t> free_;
  std::atomic<std::int64_t> refused_{0};
  std::atomic<std::int64_t> free_after_refusal_{-1};
  sqlite3_vfs vfs_{};
  sqlite3_vfs* real_ = nullptr;
};

}  // namespace kestrix::test
