#pragma once
// Keyed message authentication: HMAC-SHA-256 (RFC 2104) and the comparison of two tags in a time
// that does not depend on where they differ.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace kestrix::crypto {

inline constexpr std::size_t HMAC_SHA256_BYTES = 32;

using HmacSha256Tag = std::array<unsigned char, HMAC_SHA256_BYTES>;

// The HMAC-SHA-256 of `data` under `key`. Throws CryptoError when the library refuses.
HmacSha256Tag hmac_sha256(std::span<const unsigned char> key, std::string_view data);

// True when the two byte runs are of one length and equal, compared in constant time.
bool equal_in_constant_time(std::span<const unsigned char> a, std::span<const unsigned char> b);

}  // namespace kestrix::crypto
