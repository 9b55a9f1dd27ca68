#include "kestrix/io_atomic/crypto/public_keys.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>
#include <memory>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix::crypto {

namespace {

struct BioDeleter {
  void operator()(BIO* p) const { BIO_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// A public key is never protected: any request for a passphrase is refused.
int refuse_passphrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*user*/) { return -1; }

}  // namespace

PkeyPtr load_public_key_pem(std::string_view pem) {
  if (pem.size() > INT_MAX) throw CryptoError("Cannot load the public key: the key text is too large");
  clear_library_errors();
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw CryptoError("Cannot load the public key: " + take_library_error());
  PkeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, refuse_passphrase, nullptr));
  if (!key) throw CryptoError("Cannot load the public key: " + take_library_error());
  return key;
}

bool rsa_pss_sha256_max_salt_verify(EVP_PKEY& key, std::string_view message, std::span<const unsigned char> signature,
                                    std::string* error) {
  if (error != nullptr) error->clear();
  clear_library_errors();
  auto fail = [error] {
    if (error != nullptr) *error = take_library_error();
    return false;
  };
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return fail();
  EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
  if (EVP_DigestVerifyInit_ex(ctx.get(), &pctx, "SHA256", nullptr, nullptr, &key, nullptr) != 1) return fail();
  if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1) return fail();
  if (EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, "SHA256", nullptr) != 1) return fail();
  if (EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_MAX) != 1) return fail();
  const int rc = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (rc == 1) return true;
  // 0 is a plain mismatch (also a wrong salt length or padding); the library's queue then holds
  // details nobody needs. Anything else is a failure of the check itself.
  if (rc == 0) {
    clear_library_errors();
    return false;
  }
  return fail();
}

}  // namespace kestrix::crypto
