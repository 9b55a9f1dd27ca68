/*
 * Tests the crypto building blocks: key derivation and AES-GCM against published vectors, then
 * random bytes, the secret buffer and private key loading. The failure cases matter as much as the
 * values, since a failed call must leave neither unverified plaintext nor half-made random data in
 * the caller's buffer. AES-GCM works in place, so the tests that need the ciphertext again copy it
 * first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrix/io_atomic/crypto/aes_gcm.hpp"
#include "kestrix/io_atomic/crypto/evp_handles.hpp"
#include "kestrix/io_atomic/crypto/pbkdf2.hpp"
#include "kestrix/io_atomic/crypto/private_keys.hpp"
#include "kestrix/io_atomic/crypto/secure_random.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "support/temp_dir.hpp"
#include "io_atomic/tool_run.hpp"

using namespace kestrix;
using namespace kestrix::crypto;

namespace {

// Reads two digits at a time, "0a0b" giving the bytes 0x0a and 0x0b. A single digit left at the
// end is ignored, and std::stoi throws on a pair that does not start with a hex digit.
std::vector<unsigned char> unhex(const std::string& hex) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes the high four bits first, in lower case, to match the expected strings.
std::string hex(std::span<const unsigned char> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace

TEST(CryptoLayer, Pbkdf2HmacSha256KnownValues) {
  // RFC 7914, section 11.
  const std::string salt = "salt";
  // 64 bytes are two SHA-256 outputs, so the vector covers the second derived block as well as the
  // first.
  const SecretBytes key = pbkdf2_hmac_sha256(
      "passwd", {reinterpret_cast<const unsigned char*>(salt.data()), salt.size()}, 1, 64);
  EXPECT_EQ(hex(key.span()),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  // Zero iterations are refused.
  EXPECT_THROW(pbkdf2_hmac_sha256("p", {}, 0, 32), InvalidArgumentError);
  // An empty password and salt are allowed.
  EXPECT_EQ(pbkdf2_hmac_sha256("", {}, 2, 32).size(), 32u);
}

TEST(CryptoLayer, AesGcmKnownValuesInPlace) {
  // NIST GCM test cases 13 and 14 (256-bit zero key, zero nonce).
  const std::vector<unsigned char> key(32, 0), nonce(12, 0);
  AesGcm gcm(key);
  std::vector<unsigned char> tag(16);
  std::vector<unsigned char> empty;
  // With no data the tag is the whole result.
  gcm.seal(nonce, {}, empty, tag);
  EXPECT_EQ(hex(tag), "530f8afbc74536b9a963b4f1c4cb738b");
  std::vector<unsigned char> data(16, 0);
  gcm.seal(nonce, {}, data, tag);
  EXPECT_EQ(hex(data), "cea7403d4d606b6e074ec5d3baf39d18");
  EXPECT_EQ(hex(tag), "d0d1c8a799996bf0265b98b5d48ab919");
  // Opening turns the same buffer back into the 16 bytes that were sealed.
  EXPECT_TRUE(gcm.open(nonce, {}, data, tag));
  EXPECT_EQ(data, std::vector<unsigned char>(16, 0));
}

TEST(CryptoLayer, AesGcmFailedTagWipesTheUnverifiedPlaintext) {
  const std::vector<unsigned char> key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const std::vector<unsigned char> nonce = unhex("0a0b0c0d0e0f101112131415");
  const std::vector<unsigned char> aad = {0, 0, 0, 1, 1};
  AesGcm gcm(key);
  std::vector<unsigned char> data(100, 0x41);
  std::vector<unsigned char> tag(16);
  gcm.seal(nonce, aad, data, tag);
  // open overwrites its buffer whether it succeeds or fails, so each attempt starts from a new
  // copy of the ciphertext.
  std::vector<unsigned char> copy = data;
  // Only the last byte of the additional data differs; ciphertext and tag are intact.
  EXPECT_FALSE(gcm.open(nonce, std::vector<unsigned char>{0, 0, 0, 1, 0}, copy, tag));
  EXPECT_EQ(copy, std::vector<unsigned char>(100, 0));
  copy = data;
  // Flips one bit of the tag. The same XOR further down restores it, and the final open then
  // proves that nothing else had changed.
  tag[15] ^= 1;
  EXPECT_FALSE(gcm.open(nonce, aad, copy, tag));
  tag[15] ^= 1;
  copy = data;
  EXPECT_TRUE(gcm.open(nonce, aad, copy, tag));
  EXPECT_EQ(copy, std::vector<unsigned char>(100, 0x41));
  // A 16-byte key, valid for AES-128, is refused.
  EXPECT_THROW(AesGcm(std::vector<unsigned char>(16, 0)), InvalidArgumentError);
}

TEST(CryptoLayer, RandomFillAndItsFailure) {
  std::vector<unsigned char> a(32), b(32);
  random_fill(a);
  random_fill(b);
  // Two 32-byte draws are equal by chance once in 2^256, so a match means that the source is not
  // random.
  EXPECT_NE(a, b);
  {
    // This source writes bytes and then reports failure, so the zeros expected below can only come
    // from random_fill wiping what it was given.
    ScopedRandomSource failing([](std::span<unsigned char> out) {
      std::fill(out.begin(), out.end(), 0x55);
      return false;
    });
    EXPECT_THROW(random_fill(a), CryptoError);
    EXPECT_EQ(a, std::vector<unsigned char>(32, 0));
  }
  // The replaced source ends with the block above, and filling works again.
  random_fill(a);
  EXPECT_NE(a, std::vector<unsigned char>(32, 0));
}

TEST(CryptoLayer, SecretBytesMoveShrinkClear) {
  SecretBytes s("abcdef", 6);
  SecretBytes t(std::move(s));
  // Reading s after the move is deliberate: the source must give up its bytes and not keep a
  // second copy.
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(t.view(), "abcdef");
  t.shrink(3);
  EXPECT_EQ(t.view(), "abc");
  // shrink can only shorten, so 10 leaves the 3 bytes as they are.
  t.shrink(10);
  EXPECT_EQ(t.size(), 3u);
  t.clear();
  EXPECT_TRUE(t.empty());
}

// Without a passphrase callback OpenSSL asks on the terminal, which would hang a program without
// one. A protected key with no passphrase must give an error at once.
TEST(CryptoLayer, PrivateKeyLoadingNeverPrompts) {
  test::TempDir tmp;
  const std::string plain = (tmp / "k.pem").string(), enc = (tmp / "e.pem").string();
  // Needs the openssl command, which makes one plain key and one protected copy of it.
  ASSERT_TRUE(test::run_tool({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", plain}).ok);
  ASSERT_TRUE(test::run_tool({"openssl", "pkcs8", "-topk8", "-in", plain, "-out", enc, "-v2", "aes-256-cbc", "-passout", "pass:pw"}).ok);
  const std::string plain_pem = test::read_file(plain), enc_pem = test::read_file(enc);
  // Both have the same length, so only the content tells them apart.
  const SecretBytes pass("pw", 2), wrong("px", 2);
  EXPECT_TRUE(load_private_key_pem(plain_pem, nullptr));
  // A passphrase given for an unprotected key is ignored.
  EXPECT_TRUE(load_private_key_pem(plain_pem, &wrong));
  const PkeyPtr key = load_private_key_pem(enc_pem, &pass);
  ASSERT_TRUE(key);
  EXPECT_FALSE(is_rsa_key(*key));
  try {
    load_private_key_pem(enc_pem, nullptr);
    FAIL();
  } catch (const CryptoError& e) {
    EXPECT_STREQ(e.what(), "Cannot load the private key: it is protected and no passphrase was given");
  }
  EXPECT_THROW(load_private_key_pem(enc_pem, &wrong), CryptoError);
  EXPECT_THROW(load_private_key_pem("not a key", nullptr), CryptoError);
}
