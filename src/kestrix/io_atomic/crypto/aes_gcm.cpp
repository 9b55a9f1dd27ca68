/*
 * Encrypts and decrypts messages in place with AES-256-GCM through one cipher context that the
 * object reuses. Both directions run the same path: start sets key, nonce and direction and feeds
 * the associated data, update transforms the content, and a final step produces or checks the tag.
 * The library needs these steps in this order, and a new start drops whatever state the previous
 * message left.
 */
#include "kestrix/io_atomic/crypto/aes_gcm.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix::crypto {

namespace {

// The library counts lengths in int; longer buffers go through in parts.
constexpr std::size_t MAX_PART = std::size_t{1} << 30;

[[noreturn]] void fail(const char* what) { throw CryptoError(std::string(what) + ": " + take_library_error()); }

}  // namespace

// The key is copied before its length is checked; if the check throws, the already built key_
// member is destroyed and wipes the copy.
AesGcm::AesGcm(std::span<const unsigned char> key) : key_(key.data(), key.size()) {
  if (key.size() != AES256_KEY_BYTES) throw InvalidArgumentError("AES-256-GCM needs a 32-byte key");
  clear_library_errors();
  cipher_.reset(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  if (!cipher_) fail("AES-256-GCM is not available");
  ctx_.reset(EVP_CIPHER_CTX_new());
  if (!ctx_) fail("Cannot create a cipher context");
}

void AesGcm::start(std::span<const unsigned char> nonce, std::span<const unsigned char> aad, bool encrypt) {
  if (nonce.size() != GCM_NONCE_BYTES) throw InvalidArgumentError("AES-GCM needs a 12-byte nonce");
  clear_library_errors();
  if (EVP_CipherInit_ex2(ctx_.get(), cipher_.get(), key_.data(), nonce.data(), encrypt ? 1 : 0, nullptr) != 1) {
    fail("Cannot start AES-GCM");
  }
  std::size_t done = 0;
  while (done < aad.size()) {
    const std::size_t part = std::min(aad.size() - done, MAX_PART);
    int len = 0;
    // The null output pointer marks these bytes as associated data: they count towards the tag but
    // yield no output.
    if (EVP_CipherUpdate(ctx_.get(), nullptr, &len, aad.data() + done, static_cast<int>(part)) != 1) {
      fail("Cannot pass associated data to AES-GCM");
    }
    done += part;
  }
}

void AesGcm::update(std::span<unsigned char> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // A buffer of 2.5 GiB goes through as parts of 1, 1 and 0.5 GiB, each small enough for int; an
    // empty one skips the loop.
    const std::size_t part = std::min(data.size() - done, MAX_PART);
    int len = 0;
    if (EVP_CipherUpdate(ctx_.get(), data.data() + done, &len, data.data() + done, static_cast<int>(part)) != 1 ||
        static_cast<std::size_t>(len) != part) {
      fail("AES-GCM failed");
    }
    done += part;
  }
}

void AesGcm::seal(std::span<const unsigned char> nonce, std::span<const unsigned char> aad,
                  std::span<unsigned char> data, std::span<unsigned char> tag) {
  if (tag.size() != GCM_TAG_BYTES) throw InvalidArgumentError("AES-GCM writes a 16-byte tag");
  start(nonce, aad, true);
  update(data);
  unsigned char rest[16];
  int len = 0;
  // GCM has no padding, so nothing lands in `rest`, but the tag can be read only after this call
  // has completed it.
  if (EVP_EncryptFinal_ex(ctx_.get(), rest, &len) != 1) fail("AES-GCM failed");
  if (EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(GCM_TAG_BYTES), tag.data()) != 1) {
    fail("Cannot read the AES-GCM tag");
  }
}

bool AesGcm::open(std::span<const unsigned char> nonce, std::span<const unsigned char> aad,
                  std::span<unsigned char> data, std::span<const unsigned char> tag) {
  if (tag.size() != GCM_TAG_BYTES) throw InvalidArgumentError("AES-GCM checks a 16-byte tag");
  // Outside the try block because `data` still holds untouched ciphertext here and needs no
  // wiping.
  start(nonce, aad, false);
  try {
    update(data);
    unsigned char expected[GCM_TAG_BYTES];
    // The control call takes a non-const pointer, hence the copy.
    std::copy(tag.begin(), tag.end(), expected);
    if (EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(GCM_TAG_BYTES), expected) != 1) {
      fail("Cannot set the AES-GCM tag");
    }
    unsigned char rest[16];
    int len = 0;
    // The library hands out plaintext before it checks the tag; only this call says whether the
    // bytes in `data` may be used.
    if (EVP_DecryptFinal_ex(ctx_.get(), rest, &len) != 1) {
      clear_library_errors();
      cleanse(data);
      return false;
    }
  } catch (...) {
    // A failure after some parts were decrypted would otherwise leave unchecked plaintext in the
    // caller's buffer.
    cleanse(data);
    throw;
  }
  return true;
}

}  // namespace kestrix::crypto
