/*
 * Turns secret texts into prefixed base64 tokens and back, sealing them with AES-256-GCM under a
 * key kept in a file. Encryption checks the text, reads or creates the key, seals a blob and
 * encodes it; decryption runs the same path backwards but never creates a key. The entropy is not
 * stored in the token, so the caller must give the same value both times. Encryption reports
 * failures by throwing, while text decryption logs the expected ones and returns an empty string.
 */
#include "kestrix/io_atomic/crypto/secret_wrap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>

#include "kestrix/io_atomic/formats/base64.hpp"
#include "kestrix/io_atomic/crypto/aes_gcm.hpp"
#include "kestrix/io_atomic/crypto/evp_handles.hpp"
#include "kestrix/io_atomic/crypto/secure_random.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/crypto/user_key_file.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/platform/home.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {

namespace {

constexpr std::size_t KEY_BYTES = crypto::AES256_KEY_BYTES;
constexpr std::size_t NONCE_BYTES = crypto::GCM_NONCE_BYTES;
constexpr std::size_t TAG_BYTES = crypto::GCM_TAG_BYTES;
// First byte of each blob. open_blob refuses any other value, so changing it makes existing tokens
// unreadable.
constexpr unsigned char BLOB_VERSION = 1;
// Bound into every blob besides the entropy, so a blob of this format is never confused with
// GCM output made under the same key for another purpose.
constexpr std::string_view AAD_LABEL{"kestrix-secret-wrap-v1\0", 23};

// A key held in memory only for one call; wiped when it goes.
struct Key {
  std::array<unsigned char, KEY_BYTES> bytes{};
  ~Key() { crypto::cleanse(bytes); }
};

[[noreturn]] void fail() { throw OSError(std::string(DPAPI_FAILED_MESSAGE)); }
[[noreturn]] void fail_errno(int err) { throw OSError(err, DPAPI_FAILED_MESSAGE); }

// Random bytes; a failing generator is a refused operation like any other.
void random_or_fail(std::span<unsigned char> out) {
  try {
    crypto::random_fill(out);
  } catch (const CryptoError&) {
    fail();
  }
}

// An empty key_dir means the log folder. Sealing and opening must resolve to the same folder, or
// the key will not be found or will not match.
std::string key_folder(const std::string& key_dir) { return key_dir.empty() ? get_log_dir() : key_dir; }

// Reads the key file: 0 on success, ENOENT when there is none, another errno otherwise.
int read_key(const std::string& path, Key& key) { return read_user_key_file(path, key.bytes); }

// Makes a new random key file (user_key_file: two callers racing both end with the same key).
void create_key(const std::string& folder, const std::string& path, Key& key) {
  std::string why;
  int err = 0;
  try {
    err = create_user_key_file(folder, path, key.bytes, &why);
  } catch (const CryptoError&) {
    fail();
  }
  // Here -1 is no errno: the reason is in `why` and goes into the message.
  if (err == -1) throw OSError(std::string(DPAPI_FAILED_MESSAGE) + ": " + why);
  if (err != 0) fail_errno(err);
}

std::string aad_for(std::string_view entropy) {
  // The label's explicit length of 23 includes its closing zero byte, which separates it from the
  // entropy. Entropy of 2 bytes gives 25 bytes in all.
  std::string aad(AAD_LABEL);
  aad.append(entropy);
  return aad;
}

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::string seal(const Key& key, std::string_view plain, std::string_view entropy) {
  std::array<unsigned char, NONCE_BYTES> nonce{};
  // All blobs share one key, and GCM loses its protection when a nonce repeats under a key, so
  // each blob gets a fresh one and carries it along.
  random_or_fail(nonce);
  const std::string aad = aad_for(entropy);
  // Layout: version, nonce, ciphertext, tag. A 5-byte text gives 1 + 12 + 5 + 16 = 34 bytes, with
  // the ciphertext at offset 13 and the tag at 18.
  std::string blob(1 + NONCE_BYTES + plain.size() + TAG_BYTES, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  out[0] = BLOB_VERSION;
  std::memcpy(out + 1, nonce.data(), NONCE_BYTES);
  unsigned char* ct = out + 1 + NONCE_BYTES;
  if (!plain.empty()) std::memcpy(ct, plain.data(), plain.size());
  try {
    crypto::AesGcm gcm(key.bytes);
    gcm.seal(nonce, bytes_of(aad), {ct, plain.size()}, {ct + plain.size(), TAG_BYTES});
  } catch (const KestrixError&) {
    // The blob may still hold plaintext, because sealing works in place and does not wipe on
    // failure.
    crypto::cleanse(blob);
    fail();
  }
  return blob;
}

std::string open_blob(const Key& key, std::string_view blob, std::string_view entropy) {
  // The minimum of 29 bytes, which is a sealed empty text, also keeps the subtraction for ct_len
  // from wrapping below zero.
  if (blob.size() < 1 + NONCE_BYTES + TAG_BYTES || static_cast<unsigned char>(blob[0]) != BLOB_VERSION) fail();
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  const std::size_t ct_len = blob.size() - 1 - NONCE_BYTES - TAG_BYTES;
  const unsigned char* ct = in + 1 + NONCE_BYTES;
  const std::string aad = aad_for(entropy);
  // Decryption works in place, so the ciphertext is copied out of the read-only blob first.
  std::string plain(reinterpret_cast<const char*>(ct), ct_len);
  bool ok = false;
  try {
    crypto::AesGcm gcm(key.bytes);
    ok = gcm.open({in + 1, NONCE_BYTES}, bytes_of(aad), {reinterpret_cast<unsigned char*>(plain.data()), ct_len},
                  {ct + ct_len, TAG_BYTES});
  } catch (const KestrixError&) {
    // A library failure ends like a tag mismatch, with the same error for the caller.
    ok = false;
  }
  if (!ok) {
    crypto::cleanse(plain);
    fail();
  }
  return plain;
}

}  // namespace

std::string _dpapi_run(std::string_view raw_bytes, std::string_view entropy, bool protect, const std::string& key_dir) {
  const std::string folder = key_folder(key_dir);
  const std::string path = folder + "/" + SECRET_KEY_FILE_NAME;
  Key key;
  if (protect) {
    int err = read_key(path, key);
    // Only a missing file leads to a new key. Any other error is reported, so an existing but
    // unreadable key is not taken for an absent one.
    if (err == ENOENT) {
      create_key(folder, path, key);
    } else if (err != 0) {
      fail_errno(err);
    }
    return seal(key, raw_bytes, entropy);
  }
  // A missing key is an error here, since a new random key could not open an existing blob.
  if (read_key(path, key) != 0) fail();
  return open_blob(key, raw_bytes, entropy);
}

std::string dpapi_encrypt_text(std::string_view plaintext, std::string_view entropy, const std::string& key_dir) {
  if (plaintext.empty()) return {};
  // Text that already carries the prefix is returned as it is, so passing a token in again does
  // not wrap it twice.
  if (plaintext.substr(0, DPAPI_V1_PREFIX.size()) == DPAPI_V1_PREFIX) return std::string(plaintext);
  if (utf8_invalid_offset(plaintext) != std::string_view::npos) throw InvalidArgumentError("secret text is not valid UTF-8");
  std::string token(DPAPI_V1_PREFIX);
  token += base64_encode(_dpapi_run(plaintext, entropy, true, key_dir));
  return token;
}

std::string dpapi_decrypt_text(std::string_view token, std::string_view entropy, const std::string& key_dir) {
  if (token.empty()) return {};
  // Text without the prefix is taken as plain and handed back unchanged.
  if (token.substr(0, DPAPI_V1_PREFIX.size()) != DPAPI_V1_PREFIX) return std::string(token);
  try {
    const std::string_view payload = token.substr(DPAPI_V1_PREFIX.size());
    for (char ch : payload) {
      // The cast matters where char is signed: a byte such as 0xC3 would compare as negative and
      // slip through.
      if (static_cast<unsigned char>(ch) >= 0x80)
        throw InvalidArgumentError("string argument should contain only ASCII characters");
    }
    const std::string blob = base64_decode_strict(payload);
    std::string plain = _dpapi_run(blob, entropy, false, key_dir);
    if (utf8_invalid_offset(plain) != std::string_view::npos) {
      // The string's destructor does not wipe, so this must happen before the throw.
      crypto::cleanse(plain);
      throw InvalidArgumentError("decrypted secret is not valid UTF-8");
    }
    return plain;
  } catch (const OSError& e) {
    get_app_logger()->warn("Failed to decrypt DPAPI_V1 secret: {}", e.what());
  } catch (const InvalidArgumentError& e) {
    get_app_logger()->warn("Failed to decrypt DPAPI_V1 secret: {}", e.what());
  }
  // The same result as for an empty token, so a caller can tell a failure only from the log.
  return {};
}

}  // namespace kestrix
