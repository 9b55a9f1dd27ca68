#pragma once
// The program's one layer over the cryptographic library (OpenSSL 3, EVP interface only). Every
// part of the program that needs a cipher, a key derivation, a key or random bytes goes through
// the files of this folder and calls no OpenSSL function for that itself.
//
// This file: owning handles for the library's objects, a byte buffer for secrets that is wiped
// when it goes, and the reading of the library's error queue.

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kestrix::crypto {

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct CipherDeleter {
  void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};

using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, CipherDeleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// Bytes that must not outlive their use (keys, passphrases, decrypted secrets): wiped with
// OPENSSL_cleanse when destroyed, moved from, or cleared. Not copyable.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  SecretBytes(const void* data, std::size_t size);
  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  unsigned char* data() { return data_.get(); }
  const unsigned char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const unsigned char> span() const { return {data_.get(), size_}; }
  std::span<unsigned char> span() { return {data_.get(), size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }
  // Shortens the buffer to its first `size` bytes (the rest wiped); `size` above size() is ignored.
  void shrink(std::size_t size);
  // Wipes and drops the content.
  void clear();

 private:
  std::unique_ptr<unsigned char[]> data_;
  std::size_t size_ = 0;
};

// Wipes `bytes` in a way the compiler does not optimise away.
void cleanse(std::span<unsigned char> bytes);
void cleanse(std::string& text);

// The reason of the library's most recent failure on this thread ("unknown reason" when the
// queue is empty), and the queue emptied, so no stale entry is read by a later call.
std::string take_library_error();
// Empties this thread's error queue before an operation whose failure is read afterwards.
void clear_library_errors();

}  // namespace kestrix::crypto
