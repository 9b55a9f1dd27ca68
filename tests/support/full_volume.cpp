/*
 * Charges file growth under one folder to a shared byte budget, by two routes that meet in
 * `FullVolume::take`. SQLite's files come through a wrapper VFS, whose `v_open` marks each file as
 * on the volume or not and whose `v_write` charges the marked ones. Other writes come through the
 * `write_all` that `ops` wraps. Everything else is passed to the real VFS or the base operations,
 * apart from memory mapping, which is turned off.
 */
#include "support/full_volume.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace kestrix::test {

namespace {

constexpr const char* VFS_NAME = "kestrix_test_full_volume";

// A file opened through the volume's VFS: SQLite's part first, the real VFS's file after it.
struct VolumeFile {
  // Must stay the first member: SQLite hands back a pointer to it, which `as_file` casts to the
  // whole struct.
  sqlite3_file base;
  FullVolume* volume;
  bool covered;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

VolumeFile* as_file(sqlite3_file* f) { return reinterpret_cast<VolumeFile*>(f); }
sqlite3_file* real_of(sqlite3_file* f) { return as_file(f)->real(); }

int v_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int v_read(sqlite3_file* f, void* buf, int amt, sqlite3_int64 off) {
  return real_of(f)->pMethods->xRead(real_of(f), buf, amt, off);
}
int v_write(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 off) {
  VolumeFile* vf = as_file(f);
  if (vf->covered) {
    sqlite3_int64 size = 0;
    if (int rc = real_of(f)->pMethods->xFileSize(real_of(f), &size); rc != SQLITE_OK) return rc;
    // Only bytes past the present end count: in a file of 4096 bytes, writing 4096 at offset 0
    // gives 0, at offset 4096 gives 4096, and at offset 8192 gives 8192, the gap included.
    const sqlite3_int64 growth = off + amt - size;
    if (growth > 0 && !vf->volume->take(growth)) return SQLITE_FULL;
  }
  return real_of(f)->pMethods->xWrite(real_of(f), buf, amt, off);
}
int v_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int v_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int v_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int v_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int v_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int v_check_reserved(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int v_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int v_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int v_device_characteristics(sqlite3_file* f) {
  return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
int v_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
}
int v_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void v_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int v_shm_unmap(sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); }
int v_fetch(sqlite3_file* f, sqlite3_int64 off, int amt, void** out) {
  // No memory-mapped reads: every page comes through xRead, so the file's size is what it says.
  (void)f;
  (void)off;
  (void)amt;
  *out = nullptr;
  // Success with a null pointer tells SQLite that no mapping is available, and it falls back to
  // xRead.
  return SQLITE_OK;
}
int v_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  (void)f;
  (void)off;
  (void)p;
  return SQLITE_OK;
}

// The entries follow the field order of sqlite3_io_methods. Version 3 is what lets SQLite use the
// shared-memory and fetch entries.
const sqlite3_io_methods VOLUME_METHODS = {
    3,          v_close,      v_read,           v_write,          v_truncate,  v_sync,
    v_file_size, v_lock,      v_unlock,         v_check_reserved, v_file_control, v_sector_size,
    v_device_characteristics, v_shm_map, v_shm_lock, v_shm_barrier, v_shm_unmap, v_fetch,
    v_unfetch,
};

int v_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  auto* volume = static_cast<FullVolume*>(vfs->pAppData);
  // Looked up by name, since the default VFS is now the wrapper itself and asking for that would
  // lead back here.
  sqlite3_vfs* real = sqlite3_vfs_find("unix");
  VolumeFile* vf = as_file(f);
  vf->base.pMethods = nullptr;
  vf->volume = volume;
  // SQLite passes a null name for temporary files, which therefore draw nothing from the budget.
  vf->covered = name != nullptr && volume->covers(name);
  // Gets `real` rather than `vfs`, because the copy's pAppData points to the volume instead of
  // what the real VFS keeps there.
  const int rc = real->xOpen(real, name, vf->real(), flags, out_flags);
  // SQLite calls xClose on a file whose pMethods is set, so it is set only once there is a real
  // file to close.
  if (rc == SQLITE_OK && vf->real()->pMethods != nullptr) vf->base.pMethods = &VOLUME_METHODS;
  return rc;
}

// The path of an open descriptor.
std::string path_of_fd(int fd) {
  // With the error code, a failed lookup gives an empty path instead of an exception.
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

}  // namespace

FullVolume::FullVolume(std::string folder, std::int64_t free_bytes) : folder_(std::move(folder)), free_(free_bytes) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  real_ = sqlite3_vfs_find("unix");
  if (real_ == nullptr) throw std::runtime_error("no unix VFS");
  // The copy takes over the real VFS's other functions, such as those that delete files or check
  // access; only opening is replaced.
  vfs_ = *real_;
  vfs_.iVersion = real_->iVersion;
  // SQLite allocates this many bytes for each file, so it must cover the wrapper and the real file
  // that `real()` finds behind it.
  vfs_.szOsFile = static_cast<int>(sizeof(VolumeFile)) + real_->szOsFile;
  vfs_.pNext = nullptr;
  vfs_.zName = VFS_NAME;
  vfs_.pAppData = this;
  vfs_.xOpen = &v_open;
  // The 1 makes it the default, so connections that name no VFS use it. SQLite keeps the pointer
  // to `vfs_`, which must stay in place until the destructor unregisters it.
  if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) throw std::runtime_error("cannot register the volume's VFS");
}

FullVolume::~FullVolume() { sqlite3_vfs_unregister(&vfs_); }

bool FullVolume::covers(const std::string& path) const {
  // The slash check keeps sibling names out: /lib covers /lib/a but not /library.
  return path == folder_ || (path.size() > folder_.size() && path.compare(0, folder_.size(), folder_) == 0 &&
                             path[folder_.size()] == '/');
}

bool FullVolume::take(std::int64_t bytes) {
  std::int64_t left = free_.load();
  while (left >= bytes) {
    // A failed exchange reloads `left`, so the loop tests the new balance and two writers cannot
    // spend the same bytes.
    if (free_.compare_exchange_weak(left, left - bytes)) return true;
  }
  // The write that did not fit filled the volume up to its last byte, as on a real disk.
  free_.store(0);
  refused_.fetch_add(1);
  // The exchange uses the refill up once: after `full_until_next_refusal(5000)` the next refusal
  // still returns false but leaves 5000 free, and later ones leave 0.
  if (const std::int64_t then = free_after_refusal_.exchange(-1); then >= 0) free_.store(then);
  return false;
}

FileSystemOps FullVolume::ops(FileSystemOps base) {
  // Copied before the member is replaced, or the wrapper would call itself. The wrapper also
  // captures `this`, so the returned operations must not be used after the volume is gone.
  auto write_all = base.write_all;
  base.write_all = [this, write_all](int fd, std::string_view data) {
    const std::string at = path_of_fd(fd);
    if (covers(at)) {
      struct stat st {};
      const std::int64_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
      // A descriptor opened for appending writes at the end, wherever its offset stands.
      const int flags = ::fcntl(fd, F_GETFL);
      const off_t pos = flags != -1 && (flags & O_APPEND) != 0 ? static_cast<off_t>(size) : ::lseek(fd, 0, SEEK_CUR);
      // With 100 bytes in the file, 50 bytes written at 80 end at 130 and cost 30.
      const std::int64_t growth = static_cast<std::int64_t>(pos) + static_cast<std::int64_t>(data.size()) - size;
      if (growth > 0 && !take(growth)) return ENOSPC;
    }
    return write_all(fd, data);
  };
  return base;
}

}  // namespace kestrix::test
