/*
 * Computes HMAC-SHA-256 tags and compares byte runs without revealing where they differ. Each call
 * builds its own context from one shared algorithm object, so calls share no message state.
 */
#include "kestrix/io_atomic/crypto/hmac.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

#include "kestrix/io_atomic/crypto/evp_handles.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix::crypto {

namespace {

struct MacDeleter {
  void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
};
struct MacCtxDeleter {
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};

// The algorithm fetched once for the process, like the digests: a fetch per line would take the
// library's lock for every journal line.
EVP_MAC* fetched_hmac() {
  // Set up by the first caller, with other threads waiting for it. A failed fetch is kept too, so
  // later calls then also get null.
  static const std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  return mac.get();
}

[[noreturn]] void refuse(const char* what) { throw CryptoError(std::string(what) + ": " + take_library_error()); }

}  // namespace

HmacSha256Tag hmac_sha256(std::span<const unsigned char> key, std::string_view data) {
  clear_library_errors();
  EVP_MAC* mac = fetched_hmac();
  if (mac == nullptr) refuse("HMAC is not available");
  const std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> ctx(EVP_MAC_CTX_new(mac));
  if (!ctx) refuse("cannot start the HMAC");
  // A writable array because the parameter constructor takes a non-const pointer; the length 0
  // below tells it to measure the string.
  char digest_name[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1) refuse("cannot start the HMAC");
  if (!data.empty() &&
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    refuse("HMAC update failed");
  }
  HmacSha256Tag tag{};
  std::size_t len = 0;
  // A tag of any length but 32 bytes counts as a failure, so a partly filled array is never
  // returned.
  if (EVP_MAC_final(ctx.get(), tag.data(), &len, tag.size()) != 1 || len != tag.size()) refuse("HMAC final failed");
  return tag;
}

bool equal_in_constant_time(std::span<const unsigned char> a, std::span<const unsigned char> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // Looks at every byte, even after a difference; only unequal lengths return early.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kestrix::crypto
