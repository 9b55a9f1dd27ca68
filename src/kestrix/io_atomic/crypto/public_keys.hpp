#pragma once
// Public keys from PEM text, and RSA-PSS signature checks with them (the update manifest's
// signature).

#include <span>
#include <string>
#include <string_view>

#include "kestrix/io_atomic/crypto/evp_handles.hpp"

namespace kestrix::crypto {

// Loads the first PEM public key (SubjectPublicKeyInfo) of `pem`. The library gets a passphrase
// callback that refuses, so it never asks on a terminal. Throws CryptoError naming the reason.
PkeyPtr load_public_key_pem(std::string_view pem);

// Checks `signature` over `message` with RSA-PSS: SHA-256 digest, MGF1 with SHA-256, and the salt
// length fixed at the largest the key allows (modulus bytes - 32 - 2; 478 for 4096 bits), so a
// signature made with another salt length fails. Returns true on a match. A mismatch gives false
// with `error` empty; a failure of the library while checking gives false with its reason in
// `error`. `key` must be an RSA key (is_rsa_key).
bool rsa_pss_sha256_max_salt_verify(EVP_PKEY& key, std::string_view message, std::span<const unsigned char> signature,
                                    std::string* error);

}  // namespace kestrix::crypto
