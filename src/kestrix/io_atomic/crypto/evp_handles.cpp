/*
 * Implements the wiping byte buffer and the access to the library's per-thread error queue. The
 * buffer keeps its pointer and size in step, so that each wipe covers exactly the bytes still
 * held.
 */
#include "kestrix/io_atomic/crypto/evp_handles.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstring>
#include <utility>

namespace kestrix::crypto {

// The array form of make_unique sets the bytes to zero.
SecretBytes::SecretBytes(std::size_t size) : data_(std::make_unique<unsigned char[]>(size)), size_(size) {}

SecretBytes::SecretBytes(const void* data, std::size_t size) : SecretBytes(size) {
  if (size > 0) std::memcpy(data_.get(), data, size);
}

SecretBytes::~SecretBytes() { clear(); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // The old content must be wiped before the assignment below frees it.
    clear();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecretBytes::shrink(std::size_t size) {
  if (size >= size_) return;
  // The tail is wiped now because clear() later covers only the first size_ bytes. The allocation
  // itself stays as it was.
  OPENSSL_cleanse(data_.get() + size, size_ - size);
  size_ = size;
}

void SecretBytes::clear() {
  if (data_ && size_ > 0) OPENSSL_cleanse(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

void cleanse(std::span<unsigned char> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

void cleanse(std::string& text) {
  // The text keeps its length; only its characters are overwritten.
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

std::string take_library_error() {
  // The last entry is the one closest to the failing call; earlier ones are its causes.
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return "unknown reason";
  const char* reason = ERR_reason_error_string(last);
  if (reason != nullptr) return reason;
  // Used when the library has no reason text for the code.
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

void clear_library_errors() { ERR_clear_error(); }

}  // namespace kestrix::crypto
