/*
 * Builds and opens vault containers directly on OpenSSL's AES-256-GCM, as a second opinion for the
 * tests. Both directions derive a key from the password and the salt, then handle the body either
 * in one piece or as chunks whose nonce comes from the base nonce and the chunk index. Sealing
 * yields ciphertext followed by its tag, and opening hands plaintext on only after that tag has
 * verified. A separate generator supplies repeatable plaintext bytes.
 */
#include "reference_codec.hpp"

#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

namespace kestrix::test {

namespace {

// Size of a full block as stored, with its tag and, for block 0, the header counted in.
constexpr std::size_t kBlock = 16u * 1024u * 1024u;
// Magic, salt and base nonce, 36 bytes in all; the salt therefore starts at offset 8 and the nonce
// at 24.
constexpr std::size_t kHeader = 8 + 16 + 12;
constexpr std::size_t kTag = 16;

// PBKDF2 with HMAC-SHA-256 gives the 32 bytes that AES-256 needs. The salt pointer must have 16
// readable bytes behind it.
std::vector<unsigned char> derive(std::string_view password, const unsigned char* salt, int iterations) {
  std::vector<unsigned char> key(32);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, 16, iterations, EVP_sha256(), 32,
                        key.data()) != 1) {
    throw std::runtime_error("reference PBKDF2 failed");
  }
  return key;
}

// Chunk i's nonce, byte by byte: XOR-ing the big-endian index into bytes 8..11 one byte at a
// time is the same as XOR-ing the 32-bit numbers, and nothing can carry into byte 7.
Nonce nonce_for(const unsigned char* base, std::uint64_t i) {
  Nonce n{};
  for (int k = 0; k < 12; ++k) n[k] = base[k];
  // The shift runs 24, 16, 8, 0, so index 1 changes only the lowest bit of byte 11. Bits of the
  // index above the low 32 do not enter.
  for (int k = 0; k < 4; ++k) n[8 + k] ^= static_cast<unsigned char>((i >> (8 * (3 - k))) & 0xFF);
  return n;
}

std::string seal(const std::vector<unsigned char>& key, const Nonce& nonce, const std::string& aad,
                 std::string_view plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(plain.size() + kTag, '\0');
  int len = 0;
  // The cipher is chosen first without a key, so that the nonce length is set before key and nonce
  // are loaded. The && chain stops at the first failure, and the context is still freed before the
  // throw.
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1;
  if (ok && !aad.empty()) {
    // A null output pointer tells GCM that these bytes are authenticated but not encrypted.
    ok = EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                           static_cast<int>(aad.size())) == 1;
  }
  // Empty plaintext skips the update, and the result is the 16-byte tag alone.
  if (ok && !plain.empty()) {
    ok = EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                           reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1;
  }
  // The tag exists only after the final call; it is written directly behind the ciphertext.
  ok = ok && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + plain.size(), &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("reference seal failed");
  return out;
}

// Decrypts into a local buffer and appends to the caller's string only once the tag has verified,
// so a failing chunk adds nothing.
bool open(const std::vector<unsigned char>& key, const Nonce& nonce, const std::string& aad, std::string_view sealed,
          std::string& plain) {
  // Without this check the subtraction below would wrap around for input shorter than a tag.
  if (sealed.size() < kTag) return false;
  const std::size_t n = sealed.size() - kTag;
  std::string out(n, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  std::string tag(sealed.substr(n));
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1;
  if (ok && !aad.empty()) {
    ok = EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                           static_cast<int>(aad.size())) == 1;
  }
  if (ok && n > 0) {
    ok = EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                           reinterpret_cast<const unsigned char*>(sealed.data()), static_cast<int>(n)) == 1;
  }
  // The expected tag has to be set before the final call, because that call does the comparison.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (ok) plain.append(out);
  return ok;
}

// Four big-endian index bytes and a flag for the last chunk: index 1 as the last chunk gives 0 0 0
// 1 1. This ties each chunk to its position and to the end of the stream.
std::string aad_for(std::uint64_t i, bool last) {
  std::string a(5, '\0');
  a[0] = static_cast<char>((i >> 24) & 0xFF);
  a[1] = static_cast<char>((i >> 16) & 0xFF);
  a[2] = static_cast<char>((i >> 8) & 0xFF);
  a[3] = static_cast<char>(i & 0xFF);
  a[4] = last ? 1 : 0;
  return a;
}

}  // namespace

std::string ref_encrypt(std::string_view plain, std::string_view password, char variant, const Salt& salt,
                        const Nonce& base_nonce, int iterations) {
  std::string out = std::string("KESTRIX") + variant;
  out.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  out.append(reinterpret_cast<const char*>(base_nonce.data()), base_nonce.size());
  const auto key = derive(password, salt.data(), iterations);
  if (variant == '1') return out + seal(key, base_nonce, "", plain);
  // Plaintext chunk sizes: the first block also holds the header and every block a tag.
  const std::size_t first = kBlock - kHeader - kTag;
  // 16777200 bytes, against 16777164 for the first chunk, which gives up another 36 to the header.
  const std::size_t later = kBlock - kTag;
  std::size_t pos = 0;
  // Empty plaintext never enters the loop, so a chunked variant would be a bare header, which the
  // decoder reports as a format error.
  for (std::uint64_t i = 0; pos < plain.size(); ++i) {
    const std::size_t cap = i == 0 ? first : later;
    const std::size_t take = std::min(cap, plain.size() - pos);
    // The flag is set when the plaintext ends exactly at this chunk, so a full final chunk is
    // marked last and no empty one follows.
    const bool last = pos + take == plain.size();
    out += seal(key, nonce_for(base_nonce.data(), i), variant == '3' ? aad_for(i, last) : "", plain.substr(pos, take));
    pos += take;
  }
  return out;
}

RefOutcome ref_decrypt(std::string_view container, std::string_view password, std::string& plain, int iterations) {
  plain.clear();
  // Must come first: the salt and nonce are read from fixed offsets just below.
  if (container.size() < kHeader) return RefOutcome::format_error;
  const auto* bytes = reinterpret_cast<const unsigned char*>(container.data());
  const std::string_view magic = container.substr(0, 8);
  const auto key = derive(password, bytes + 8, iterations);
  const unsigned char* base = bytes + 24;
  const std::string_view body = container.substr(kHeader);
  if (magic == "KESTRIX1") {
    if (body.empty() || body.size() > 33558528) return RefOutcome::format_error;
    // Index 0 leaves the base nonce unchanged, which matches the encoder's direct use of it.
    return open(key, nonce_for(base, 0), "", body, plain) ? RefOutcome::ok : RefOutcome::auth_error;
  }
  if (magic != "KESTRIX2" && magic != "KESTRIX3") return RefOutcome::format_error;
  if (body.empty()) return RefOutcome::format_error;
  // Chunk boundaries are fixed file positions: the first block ends at kBlock, then every kBlock.
  std::size_t start = kHeader;
  for (std::uint64_t i = 0; start < container.size(); ++i) {
    const std::size_t end = std::min(container.size(), (i + 1) * kBlock);
    // Whether a chunk is last is judged from the container's length. A cut or an extension
    // therefore changes the associated data, and a KESTRIX3 tag stops matching.
    const bool last = end == container.size();
    if (!open(key, nonce_for(base, i), magic == "KESTRIX3" ? aad_for(i, last) : "",
              container.substr(start, end - start), plain)) {
      // Earlier chunks have already been appended, so they are dropped; a failure leaves the
      // output empty.
      plain.clear();
      return RefOutcome::auth_error;
    }
    start = end;
  }
  return RefOutcome::ok;
}

std::string pattern_bytes(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  // A state of zero would stay zero through every shift below; the added 1 makes seed 0 start from
  // 1.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Low byte first by explicit shifts, so the bytes are the same on any machine.
    for (int k = 0; k < 8; ++k) out[i + k] = static_cast<char>((x >> (8 * k)) & 0xFF);
  }
  // The tail takes one step per byte instead of one per eight. Bytes from the same seed can thus
  // differ between sizes: 10 and 16 share bytes 0 to 8 but part ways from byte 9.
  for (; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x & 0xFF);
  }
  return out;
}

}  // namespace kestrix::test
