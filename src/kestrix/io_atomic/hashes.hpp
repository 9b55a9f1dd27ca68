#pragma once
// A file's identity for the rest of the program: the SHA-256 of the whole file, the SHA-256 of
// its first and last 16 MiB, and the MD5 of its first 8 KiB as a cheap pre-filter.
//
// None of them raises: on failure one diagnostic line naming only the file's base name goes to
// standard error and the result is "". Results are lower-case hexadecimal.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrix {

inline constexpr std::int64_t SHA256_BLOCK_SIZE = 1048576;
inline constexpr std::int64_t HEAD_TAIL_CHUNK_BYTES = 16777216;       // 16 MiB each end
inline constexpr std::int64_t HEAD_TAIL_WHOLE_MAX_BYTES = 33554432;   // up to this, the whole file
inline constexpr std::int64_t HEAD_TAIL_CALLER_MIN_BYTES = 157286400; // callers use head-tail above 150 MiB
inline constexpr std::int64_t PREHASH_BYTES = 8192;

// SHA-256 of everything the reads deliver, reading `block_size` bytes at a time.
std::string calc_sha256(std::string_view filepath, std::int64_t block_size = SHA256_BLOCK_SIZE);

// Fast extremities hash (initial 16MB + final 16MB) for giant 4K videos.
// Up to 32 MiB the whole file (equal to calc_sha256); "" without a diagnostic line when the file
// changed size while being read or a chunk came up short.
std::string calc_head_tail_hash_16mb(std::string_view filepath);

// MD5 of the first 8192 bytes (of the whole file when it is shorter).
std::string calc_prehash_8kb(std::string_view filepath);

}  // namespace kestrix
