/*
 * Makes keys and signed manifests for the updater tests with OpenSSL. A payload is parsed, brought
 * to its canonical form, signed with the one RSA key of the process and wrapped with the base64 of
 * that signature. The EC key is handed out as a public PEM only, so nothing here can sign with it.
 */
#include "signing_key.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>
#include <vector>

namespace kestrix::test {

namespace {

std::string public_pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the copy must be made before `BIO_free`.
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

}  // namespace

const TestSigner& rsa4096_signer() {
  // Built on the first call and shared afterwards, so the PEM and later signatures belong to the
  // same pair.
  static const TestSigner signer = [] {
    TestSigner s;
    EVP_PKEY* key = EVP_RSA_gen(4096);
    if (key == nullptr) throw std::runtime_error("cannot make a test RSA key");
    s.pkey = key;  // kept for the whole process
    s.public_pem = public_pem_of(key);
    return s;
  }();
  return signer;
}

std::string ec_public_pem() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  std::string pem = public_pem_of(key);
  EVP_PKEY_free(key);
  return pem;
}

std::string base64(const std::string& bytes) {
  // Four characters per started group of three bytes, plus the NUL that `EVP_EncodeBlock` writes
  // but does not count: 512 bytes need 685, and `n` is 684.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(n));
}

std::string sign_pss_b64(const TestSigner& signer, const std::string& message, int salt_len) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  EVP_DigestSignInit_ex(ctx, &pctx, "SHA256", nullptr, nullptr, static_cast<EVP_PKEY*>(signer.pkey), nullptr);
  EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
  EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, "SHA256", nullptr);
  EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, salt_len < 0 ? RSA_PSS_SALTLEN_MAX : salt_len);
  std::size_t len = 0;
  // With no buffer this call only reports the size needed; the second one signs and sets the real
  // length.
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    EVP_MD_CTX_free(ctx);
    throw std::runtime_error("cannot sign");
  }
  EVP_MD_CTX_free(ctx);
  sig.resize(len);
  return base64(sig);
}

std::string signed_manifest(const std::string& payload_json, int salt_len) {
  // The signature covers the canonical bytes, while the envelope carries the payload text exactly
  // as given.
  const std::string canonical = canonical_json(parse_manifest_json(payload_json));
  return "{\"payload\": " + payload_json + ", \"signature_b64\": \"" + sign_pss_b64(rsa4096_signer(), canonical, salt_len) +
         "\"}";
}

}  // namespace kestrix::test
