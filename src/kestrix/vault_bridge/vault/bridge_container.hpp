#pragma once
// The vault container (`BridgeContainer`): a password-sealed AES-256-GCM file in which client
// media travel between the vault and the lab station.
//
// Every variant starts with a 36-byte header: an 8-byte magic, a 16-byte salt and a 12-byte nonce,
// both fresh from the secure generator for every container. The key is PBKDF2-HMAC-SHA256 of the
// password and the salt (250000 iterations, 32 bytes).
//   "KESTRIX1"  one-shot: the whole plaintext sealed as one message (written below 32 MiB);
//   "KESTRIX3"  chunked: 16 MiB blocks on disk (the first holds the header), chunk i sealed under
//               the header nonce with bytes 8..11 XOR i and the associated data (i, is-last);
//   "KESTRIX2"  legacy chunked (read only): as KESTRIX3 without associated data.
//
// Neither operation writes its target in place: output goes to a staging file beside it, created
// fresh, forced to the device and moved over the target in one rename; on any failure the staging
// file is removed and the target is as it was. The reader writes a chunk only after its tag has
// verified, so no unverified plaintext ever reaches a file. Nothing here logs, and no password or
// plaintext byte reaches an error text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrix::vault {

inline constexpr std::size_t MAGIC_SIZE = 8;
inline constexpr std::size_t SALT_SIZE = 16;
inline constexpr std::size_t NONCE_SIZE = 12;
inline constexpr std::size_t HEADER_SIZE = MAGIC_SIZE + SALT_SIZE + NONCE_SIZE;  // 36
inline constexpr std::size_t GCM_TAG = 16;
inline constexpr std::size_t CHUNK_ENC_SIZE = 16777216;
inline constexpr std::size_t first_plain_cap = CHUNK_ENC_SIZE - HEADER_SIZE - GCM_TAG;  // 16777164
inline constexpr std::size_t std_plain_cap = CHUNK_ENC_SIZE - GCM_TAG;                  // 16777200
// Sources strictly smaller are written as "KESTRIX1".
inline constexpr std::uint64_t ONE_SHOT_THRESHOLD = 33554432;
// Largest "KESTRIX1" payload (ciphertext and tag) that the reader accepts.
inline constexpr std::size_t max_kestrix1_rest = 33558528;
// Chunk indexes are 32-bit: a stream holds at most this many chunks.
inline constexpr std::uint64_t MAX_CHUNK_COUNT = std::uint64_t{1} << 32;

inline constexpr std::string_view MAGIC_KESTRIX1 = "KESTRIX1";
inline constexpr std::string_view MAGIC_KESTRIX2 = "KESTRIX2";
inline constexpr std::string_view MAGIC_KESTRIX3 = "KESTRIX3";

// Texts of the format errors (VaultFormatError).
inline constexpr std::string_view HEADER_TOO_SHORT_MESSAGE = "File too short for Kestrix encrypted header.";
inline constexpr std::string_view EMPTY_KESTRIX1_MESSAGE = "Empty KESTRIX1 encrypted payload.";
inline constexpr std::string_view KESTRIX1_TOO_LONG_MESSAGE = "KESTRIX1 encrypted payload exceeds 32 MB limit.";
// "Empty or truncated " + magic + " encrypted stream."
std::string empty_stream_message(std::string_view magic);
// "Unknown encrypted magic header: " + the magic as a bytes literal.
std::string unknown_magic_message(std::string_view magic);
// Text of the authentication failure (VaultAuthError).
inline constexpr std::string_view AUTH_FAILED_MESSAGE =
    "Authentication failed: wrong password, or the Kestrix container was altered or damaged.";
// Text of the error at the 32-bit chunk-index limit (VaultFormatError).
inline constexpr std::string_view CHUNK_LIMIT_MESSAGE = "Kestrix encrypted stream exceeds 4294967296 chunks.";
// The source gave other bytes than its size promised: nothing for chunk 0 of a chunked
// container, or more than a one-shot container can hold (OSError).
inline constexpr std::string_view SOURCE_CHANGED_MESSAGE = "Source changed during encryption.";

// The nonce of chunk `index`: `base` with bytes 8..11 replaced by the big-endian value of
// (bytes 8..11 read big-endian) XOR index. Throws VaultFormatError (CHUNK_LIMIT_MESSAGE) for an
// index of 2^32 or more.
std::array<unsigned char, NONCE_SIZE> chunk_nonce(std::span<const unsigned char, NONCE_SIZE> base, std::uint64_t index);
// The associated data of a "KESTRIX3" chunk: the index big-endian in 4 bytes, then 0x01 for the
// last chunk and 0x00 otherwise.
std::array<unsigned char, 5> chunk_aad(std::uint32_t index, bool is_last);

// Seals the plain file `src_p` into the container `dst_p` (created or replaced; its folder is
// created first) under `password`. The variant follows from the source's size, taken once when
// it is opened. Throws OSError (file system; SOURCE_CHANGED_MESSAGE when the source shrank to
// nothing or grew past what a one-shot container holds), CryptoError, InvalidArgumentError.
void encrypt_file_bridge(const std::string& src_p, const std::string& dst_p, std::string_view password);

// Opens the container `src_p` of any variant into the plain file `dst_p` (created or replaced;
// its folder is created first). Throws VaultFormatError for a malformed container,
// VaultAuthError when a tag does not verify (wrong password; altered, cut, extended or reordered
// data), OSError for the file system.
void decrypt_file_bridge(const std::string& src_p, const std::string& dst_p, std::string_view password);

}  // namespace kestrix::vault
