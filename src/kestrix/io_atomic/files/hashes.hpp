#pragma once
// A file's identity for the rest of the program: the SHA-256 of the whole file, the SHA-256 of
// its first and last 16 MiB, and the MD5 of its first 8 KiB as a cheap pre-filter.
//
// None of them raises: on failure one diagnostic line naming only the file's base name goes to
// standard error and the result is "". Results are lower-case hexadecimal.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

namespace platform {
class DeviceReadGate;
}

inline constexpr std::int64_t SHA256_BLOCK_SIZE = 1048576;
inline constexpr std::int64_t HEAD_TAIL_CHUNK_BYTES = 16777216;       // 16 MiB each end
inline constexpr std::int64_t HEAD_TAIL_WHOLE_MAX_BYTES = 33554432;   // up to this, the whole file
inline constexpr std::int64_t HEAD_TAIL_CALLER_MIN_BYTES = 157286400; // callers use head-tail above 150 MiB
inline constexpr std::int64_t PREHASH_BYTES = 8192;

// SHA-256 of everything the reads deliver, reading `block_size` bytes at a time. When `stop` is
// given and becomes true, the read ends at the next block and the result is "" (no diagnostic
// line: the caller asked for it). With `gate`, each block that must wait for the disk waits for
// a slot of its device first.
std::string calc_sha256(std::string_view filepath, std::int64_t block_size = SHA256_BLOCK_SIZE,
                        const std::atomic<bool>* stop = nullptr, platform::DeviceReadGate* gate = nullptr);

// The SHA-256 of the regular file at `filepath`, read through one descriptor opened without
// following a link and without waiting (a FIFO or device under the name is never read), with the
// identity of what was read: the descriptor's status before the first read (`state`), and whether
// it was still so after the last read (`one_version`; false when the file was written while it
// was read, and the bytes may mix two versions). nullopt, without a diagnostic line, when the
// name is not a regular file or it cannot be opened or read whole. The reads go through
// file_system_ops().
struct OpenedFileDigest {
  struct stat state {};
  std::string sha256;
  bool one_version = false;
};
std::optional<OpenedFileDigest> sha256_of_regular_file(std::string_view filepath);

// SHA-256 of the whole file open on `fd`, read from its first byte to its end by positioned
// reads (the descriptor's offset stays): the bytes of the very file a step opened, whatever its
// name leads to meanwhile. Raises OSError (naming `name`) when a read fails.
std::string calc_sha256_of_descriptor(int fd, std::string_view name);

// Fast extremities hash (initial 16MB + final 16MB) for giant 4K videos.
// Up to 32 MiB the whole file (equal to calc_sha256); "" without a diagnostic line when the file
// changed size while being read or a chunk came up short.
std::string calc_head_tail_hash_16mb(std::string_view filepath);

// MD5 of the first 8192 bytes (of the whole file when it is shorter).
std::string calc_prehash_8kb(std::string_view filepath);

inline constexpr std::int64_t PREHASH_16KB_WHOLE_MAX_BYTES = 16384;
inline constexpr std::int64_t PREHASH_16KB_CHUNK_BYTES = 8192;

// SHA-256 of a file's first and last 8192 bytes (of the whole file up to 16384 bytes); the size
// is not part of it. One open that neither follows a link nor waits (a FIFO or device under
// the name is refused, never read), the size from that open file, two positioned reads. Unlike
// the routines above it raises: OSError when the file cannot be opened, sized or read, or is
// not a regular file.
std::string calc_prehash_16kb(std::string_view filepath, platform::DeviceReadGate* gate = nullptr);

}  // namespace kestrix
