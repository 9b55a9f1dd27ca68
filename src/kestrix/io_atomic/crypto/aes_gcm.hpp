#pragma once
// AES-256-GCM (NIST SP 800-38D) with a 12-byte nonce, a 16-byte tag and optional associated
// data, working in place on the caller's buffer.

#include <cstddef>
#include <span>

#include "kestrix/io_atomic/crypto/evp_handles.hpp"

namespace kestrix::crypto {

inline constexpr std::size_t AES256_KEY_BYTES = 32;
inline constexpr std::size_t GCM_NONCE_BYTES = 12;
inline constexpr std::size_t GCM_TAG_BYTES = 16;

// One key, any number of messages (each under its own nonce). The object keeps a copy of the key,
// wiped when it goes. One thread at a time.
class AesGcm {
 public:
  // Throws InvalidArgumentError for a key that is not 32 bytes, CryptoError when the library
  // cannot provide the cipher.
  explicit AesGcm(std::span<const unsigned char> key);
  AesGcm(const AesGcm&) = delete;
  AesGcm& operator=(const AesGcm&) = delete;

  // Encrypts `data` in place under `nonce` (12 bytes) with the associated data `aad` (may be
  // empty: the same as none) and writes the tag into `tag` (16 bytes). Throws CryptoError.
  void seal(std::span<const unsigned char> nonce, std::span<const unsigned char> aad, std::span<unsigned char> data,
            std::span<unsigned char> tag);

  // Decrypts `data` in place and checks `tag`. Returns false when the tag does not verify: the
  // content is then wiped, so no unverified plaintext is ever left for a caller to use. Throws
  // CryptoError when the library fails otherwise.
  [[nodiscard]] bool open(std::span<const unsigned char> nonce, std::span<const unsigned char> aad,
                          std::span<unsigned char> data, std::span<const unsigned char> tag);

 private:
  void start(std::span<const unsigned char> nonce, std::span<const unsigned char> aad, bool encrypt);
  void update(std::span<unsigned char> data);

  SecretBytes key_;
  CipherPtr cipher_;
  CipherCtxPtr ctx_;
};

}  // namespace kestrix::crypto
