#pragma once
// Password-based key derivation: PBKDF2 with HMAC-SHA256 (RFC 8018).

#include <cstddef>
#include <span>
#include <string_view>

#include "kestrix/io_atomic/crypto/evp_handles.hpp"

namespace kestrix::crypto {

// The `length` key bytes that PBKDF2-HMAC-SHA256 derives from the password bytes (used exactly
// as given; an empty password is allowed), `salt` and `iterations` (at least 1). Throws
// CryptoError when the library refuses, InvalidArgumentError for an iteration count below 1.
SecretBytes pbkdf2_hmac_sha256(std::string_view password, std::span<const unsigned char> salt, int iterations,
                               std::size_t length);

}  // namespace kestrix::crypto
