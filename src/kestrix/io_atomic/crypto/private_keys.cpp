/*
 * Loads a PEM private key through an in-memory reader and decrypts RSA-OAEP ciphertexts with such
 * keys. While loading, the passphrase callback records what happened in a request object, from
 * which the loader picks the error text after a failure.
 */
#include "kestrix/io_atomic/crypto/private_keys.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstring>
#include <memory>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix::crypto {

namespace {

struct BioDeleter {
  void operator()(BIO* p) const { BIO_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// Passed to the callback as its user pointer; it must outlive the PEM read, which it does as a
// local of the loader.
struct PassphraseRequest {
  const SecretBytes* passphrase = nullptr;
  bool asked = false;
  bool too_long = false;
};

// The library calls this only for a protected key. Returning -1 refuses (no passphrase), so the
// library's own prompt on the terminal is never reached.
int passphrase_callback(char* buf, int size, int /*rwflag*/, void* user) {
  auto* request = static_cast<PassphraseRequest*>(user);
  request->asked = true;
  if (request->passphrase == nullptr || buf == nullptr || size <= 0) return -1;
  // A passphrase of exactly `size` bytes still fits, since its length is returned and no
  // terminator is written. A longer one is refused rather than cut short.
  if (request->passphrase->size() > static_cast<std::size_t>(size)) {
    request->too_long = true;
    return -1;
  }
  if (!request->passphrase->empty()) std::memcpy(buf, request->passphrase->data(), request->passphrase->size());
  return static_cast<int>(request->passphrase->size());
}

}  // namespace

PkeyPtr load_private_key_pem(std::string_view pem, const SecretBytes* passphrase) {
  if (pem.size() > INT_MAX) throw CryptoError("Cannot load the private key: the key text is too large");
  clear_library_errors();
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw CryptoError("Cannot load the private key: " + take_library_error());
  PassphraseRequest request{passphrase};
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, passphrase_callback, &request));
  if (!key) {
    // Read once and kept, because reading empties the queue.
    const std::string reason = take_library_error();
    // The callback sets `asked` in every refused case too, so the specific causes are tested
    // before the general wrong passphrase message.
    if (request.asked && passphrase == nullptr) {
      throw CryptoError("Cannot load the private key: it is protected and no passphrase was given");
    }
    if (request.too_long) throw CryptoError("Cannot load the private key: the passphrase is too long");
    if (request.asked) throw CryptoError("Cannot load the private key: wrong passphrase or damaged key (" + reason + ")");
    throw CryptoError("Cannot load the private key: " + reason);
  }
  // Decoders that were tried and did not match leave entries behind.
  clear_library_errors();
  return key;
}

bool is_rsa_key(const EVP_PKEY& key) { return EVP_PKEY_get_base_id(&key) == EVP_PKEY_RSA; }

std::size_t key_size_bytes(const EVP_PKEY& key) {
  const int size = EVP_PKEY_get_size(&key);
  // A size the library cannot tell becomes 0 instead of wrapping to a huge unsigned value.
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

SecretBytes rsa_oaep_sha256_decrypt(EVP_PKEY& key, std::span<const unsigned char> ciphertext) {
  clear_library_errors();
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, &key, nullptr));
  // The digests are set explicitly because the library's default for OAEP is SHA-1, which would
  // not open ciphertexts made with SHA-256.
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1) {
    throw CryptoError("Cannot prepare RSA-OAEP decryption: " + take_library_error());
  }
  static const unsigned char empty = 0;
  const unsigned char* in = ciphertext.empty() ? &empty : ciphertext.data();
  std::size_t out_len = 0;
  // With a null output this only asks for the largest possible result size.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &out_len, in, ciphertext.size()) != 1) {
    throw CryptoError("RSA-OAEP decryption failed: " + take_library_error());
  }
  SecretBytes out(out_len);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &out_len, in, ciphertext.size()) != 1) {
    throw CryptoError("RSA-OAEP decryption failed: " + take_library_error());
  }
  // The second call has set out_len to the real length. For a 4096-bit key and a 32-byte secret it
  // goes from 512 to 32, and the other 480 bytes are wiped.
  out.shrink(out_len);
  return out;
}

}  // namespace kestrix::crypto
