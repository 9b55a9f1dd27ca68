#include "kestrix/io_atomic/crypto/digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace kestrix::crypto {

struct Digest::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

namespace {

// The algorithm looked up once for the process. Starting a digest from EVP_sha256() looks the
// implementation up again under a library-wide lock on every start, which for many small files
// costs about as much as hashing them and serialises the hashing threads.
const EVP_MD* fetched_md(DigestKind kind) {
  static const EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static const EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  if (kind == DigestKind::Sha256) return sha256 != nullptr ? sha256 : EVP_sha256();
  return md5 != nullptr ? md5 : EVP_md5();
}

}  // namespace

Digest::Digest(DigestKind kind) : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  const EVP_MD* md = fetched_md(kind);
  if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, md, nullptr) != 1) {
    throw std::runtime_error("cannot start the digest");
  }
}

Digest::~Digest() = default;

void Digest::update(const void* data, std::size_t n) {
  if (n > 0 && EVP_DigestUpdate(ctx_->md, data, n) != 1) throw std::runtime_error("digest update failed");
}

std::string Digest::hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_->md, out, &len) != 1) throw std::runtime_error("digest final failed");
  static constexpr char digits[] = "0123456789abcdef";
  std::string s(len * 2, '0');
  for (unsigned int i = 0; i < len; ++i) {
    s[2 * i] = digits[out[i] >> 4];
    s[2 * i + 1] = digits[out[i] & 0xF];
  }
  return s;
}

}  // namespace kestrix::crypto
