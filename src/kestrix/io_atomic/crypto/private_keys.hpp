#pragma once
// Private keys from PEM text, and RSA-OAEP decryption with them.

#include <cstddef>
#include <span>
#include <string_view>

#include "kestrix/io_atomic/crypto/evp_handles.hpp"

namespace kestrix::crypto {

// Loads the first PEM private key of `pem`: unencrypted, encrypted PKCS #8 or a traditional
// encrypted block. The library always gets an explicit passphrase callback, so it never asks on
// a terminal: `passphrase` null means "no passphrase" and a protected key then fails at once. A
// passphrase given for a key that is not protected is not used. Throws CryptoError (the text
// names the reason, never the passphrase).
PkeyPtr load_private_key_pem(std::string_view pem, const SecretBytes* passphrase);

// True for an RSA key (not RSA-PSS, elliptic-curve, DSA, Ed25519, ...).
bool is_rsa_key(const EVP_PKEY& key);

// The key's size in bytes as the library reports it: for RSA, the length of its modulus (the
// length of every ciphertext it makes).
std::size_t key_size_bytes(const EVP_PKEY& key);

// Decrypts one RSA-OAEP ciphertext (PKCS #1 v2.2) with hash SHA-256, mask generation MGF1 with
// SHA-256 and an empty label. Throws CryptoError when it does not decrypt (wrong length, another
// key pair, altered bytes).
SecretBytes rsa_oaep_sha256_decrypt(EVP_PKEY& key, std::span<const unsigned char> ciphertext);

}  // namespace kestrix::crypto
