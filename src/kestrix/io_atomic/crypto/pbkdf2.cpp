/*
 * Derives key bytes from a password by checking the ranges first and then making a single library
 * call that writes straight into a wiping buffer.
 */
#include "kestrix/io_atomic/crypto/pbkdf2.hpp"

#include <openssl/evp.h>

#include <climits>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix::crypto {

SecretBytes pbkdf2_hmac_sha256(std::string_view password, std::span<const unsigned char> salt, int iterations,
                               std::size_t length) {
  if (iterations < 1) throw InvalidArgumentError("PBKDF2 needs at least one iteration");
  // The library takes these sizes as int, so the checks must come before the casts below. An
  // output of zero bytes is refused, while an empty password or salt passes.
  if (password.size() > INT_MAX || salt.size() > INT_MAX || length > INT_MAX || length == 0) {
    throw InvalidArgumentError("PBKDF2 input or output size out of range");
  }
  // If the derivation throws, this buffer is wiped on the way out.
  SecretBytes key(length);
  clear_library_errors();
  // A non-null pointer even for an empty password or salt: the library reads nothing then.
  static const char empty = '\0';
  const char* pass = password.empty() ? &empty : password.data();
  const unsigned char* salt_bytes = salt.empty() ? reinterpret_cast<const unsigned char*>(&empty) : salt.data();
  if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt_bytes, static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(length), key.data()) != 1) {
    throw CryptoError("Key derivation failed: " + take_library_error());
  }
  return key;
}

}  // namespace kestrix::crypto
