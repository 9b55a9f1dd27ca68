#pragma once
// A copy that is known to be on the device and to hold the source's bytes: the source is read
// once, through large page-aligned buffers, its SHA-256 computed from the very bytes that are
// written; the copy goes into a new file (never an existing entry, never through a link), is
// forced to disk, and is then read back from the device (its cached pages dropped first, or
// read with O_DIRECT) and hashed again. Every file-system call goes through file_system_ops(),
// so tests can inject failures at each step.
//
// Used by the verified transfer of the ingest, the rollback's revert and the duplicate finder.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix {

// Smallest buffer of a verified copy; a larger chunk size asks for a larger one.
inline constexpr std::size_t VERIFIED_COPY_MIN_BUFFER = 8388608;  // 8 MiB
// Size of each end that the head-and-tail digest reads.
inline constexpr std::int64_t VERIFIED_HEAD_TAIL_BYTES = 16777216;  // 16 MiB

// The steps of a copy, named as the transfer reports them.
enum class CopyStage { open_src, open_dst, read_src, write_dst, flush_dst, fsync_dst, verify_size, verify_hash };
std::string_view copy_stage_name(CopyStage stage);

// An operating-system failure at one step. code() carries the error number (0 for the byte-count
// mismatch, which has none).
class CopyStepError : public OSError {
 public:
  CopyStepError(CopyStage stage, int err, const std::string& what) : OSError(err, what), stage_(stage) {}
  CopyStepError(CopyStage stage, const std::string& what) : OSError(what), stage_(stage) {}
  CopyStage stage() const { return stage_; }

 private:
  CopyStage stage_;
};

// How the copy is read back after it was forced to disk.
enum class ReadBack {
  drop_cache,  // POSIX_FADV_DONTNEED on the whole file, then ordinary reads
  direct,      // O_DIRECT reads; where the file system refuses them, as drop_cache
};

struct CopyToNewOptions {
  // Bytes per read at least (the buffer is the larger of this and VERIFIED_COPY_MIN_BUFFER,
  // rounded up to whole pages).
  std::size_t chunk_size = 1048576;
  // Whether the source's SHA-256 is computed while copying.
  bool hash_source = true;
  // Permission bits of the new file, less the process's umask.
  mode_t mode = 0666;
  // Open the source without following a link and without blocking (O_NOFOLLOW | O_NONBLOCK) and
  // refuse anything but a regular file (stage open_src, EINVAL): a FIFO or device planted under
  // the source's name is never read.
  bool source_regular_only = false;
  // Give the new file the source's permission bits and its access and modification times (to
  // the nanosecond) through the new file's descriptor, before it is forced to disk. Failures of
  // these two calls are ignored.
  bool copy_source_stat = false;
};

struct CopyToNewResult {
  std::int64_t bytes = 0;       // bytes copied (the copy runs to the end of the source)
  std::string source_sha256;    // lower-case hex of the bytes read; "" when not hashed
  // The source's size when it was opened; -1 unless source_regular_only or copy_source_stat.
  std::int64_t source_size = -1;
  // The status of the source's descriptor, taken right after the open and before the first
  // read: the identity a move compares its source with before removing it.
  struct stat source_stat {};
  // The status of the same descriptor after the last read: a file written while it was read
  // (saved in place by an editor) differs from source_stat here, and the bytes read may then
  // mix its old and new content.
  struct stat source_stat_after {};
  double copy_seconds = 0.0;    // reading, hashing and writing
  double sync_seconds = 0.0;    // forcing the copy to disk
};

// Called between steps, with the step about to begin (tests and progress).
using CopyStageHook = void (*)(CopyStage stage, void* context);

// Copies `w_src` into the new file `w_new` (created O_CREAT | O_EXCL | O_NOFOLLOW: an existing
// entry there is an error, EEXIST), until a read returns nothing, then forces it to disk (a volume
// that cannot do so, EINVAL / ENOTSUP, is tolerated) and closes both files. The new file is left
// in place on failure (the caller owns its name and removes it). Throws CopyStepError.
CopyToNewResult copy_to_new_file(const std::string& w_src, const std::string& w_new, const CopyToNewOptions& options,
                                 CopyStageHook hook = nullptr, void* hook_context = nullptr);

// The SHA-256 of `w_path` as the device holds it (see ReadBack), lower-case hex. The caller has
// forced the file to disk first. Throws CopyStepError (stage verify_hash).
std::string device_sha256(const std::string& w_path, ReadBack method = ReadBack::drop_cache,
                          std::size_t chunk_size = VERIFIED_COPY_MIN_BUFFER);

// The head-and-tail digest of calc_head_tail_hash_16mb (the whole file up to 32 MiB, else its
// first and last 16 MiB), read from the device as device_sha256 reads. Throws CopyStepError.
std::string device_head_tail_sha256(const std::string& w_path, ReadBack method = ReadBack::drop_cache);

struct VerifiedCopyResult {
  std::int64_t bytes = 0;
  std::string sha256;          // of the source bytes, equal to the read-back digest
  double copy_seconds = 0.0;
  double sync_seconds = 0.0;
  double verify_seconds = 0.0;
};

// copy_to_new_file, then the copy's size compared with the bytes read (verify_size), then its
// read-back digest compared with the source's (verify_hash; a mismatch is a CopyStepError whose
// text begins "Hash mismatch"). On any failure the new file is removed before the error goes on;
// on success it stays, complete and verified, under `w_new`.
VerifiedCopyResult verified_copy(const std::string& w_src, const std::string& w_new, std::size_t chunk_size = 1048576,
                                 ReadBack method = ReadBack::drop_cache, mode_t mode = 0666);

// Whether the bytes a copy read are one version of its source: the descriptor's status did not
// change from the open to the last read, and the path `w_src` still names that file as it was.
bool copy_read_one_version(const std::string& w_src, const CopyToNewResult& copied);

// Whether `now` describes the file `read` described, unchanged: the same device and inode, the
// same size, and the same modification and status-change times to the nanosecond. A tag editor
// saving in place, a sync tool replacing the file, a chmod: any of them makes the two differ.
bool same_file_state(const struct stat& read, const struct stat& now);

// How the removal of a moved source ended.
enum class SourceRemoval {
  removed,  // the file is gone
  changed,  // the file is no longer the one that was read: it stays, untouched
  refused,  // the file system refused every try (error in SourceRemovalResult)
};
struct SourceRemovalResult {
  SourceRemoval outcome = SourceRemoval::refused;
  int error = 0;  // the last error of a refused removal
};

struct SourceRemovalSteps {
  int tries = 3;
  // An attribute change the move makes itself before each try (the duplicate finder's owner-write
  // bit); the status taken after it becomes the reference when nothing but the status-change time
  // moved.
  std::function<void(const std::string& w_src)> before_try;
  // A refusal (EACCES, EPERM) adds the owner-write bit and tries again at once.
  bool owner_write_on_refusal = true;
  // A source already gone counts as removed (else as refused with ENOENT).
  bool missing_is_removed = false;
  // Seconds slept (through the seam) after the failed try k, counted from 0; none when <= 0.
  std::function<double(int k)> wait_after;
};

// Removes `w_src`, the source of a move whose copy is committed, verified and journalled, only
// while it is still the file the copy read: `read_stat` is the status of the descriptor the copy
// read from (CopyToNewResult::source_stat). The path's status is compared (same_file_state) right
// before every unlink; on a difference nothing is removed and the answer is `changed`.
SourceRemovalResult remove_unchanged_source(const std::string& w_src, const struct stat& read_stat,
                                            const SourceRemovalSteps& steps);

}  // namespace kestrix
