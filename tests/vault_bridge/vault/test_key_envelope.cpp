#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/platform/spawn.hpp"
#include "kestrix/vault_bridge/vault/key_envelope.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::vault;
namespace fs = std::filesystem;

namespace {

void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions options;
  options.timeout = std::chrono::milliseconds(120000);
  const platform::RunResult r = platform::run(argv, options);
  ASSERT_TRUE(r.status && r.status->success()) << "openssl " << args.at(0) << ": " << r.err;
}

const std::string kKeyPass = "k\xC3\xA9y pass";  // non-ASCII: its UTF-8 bytes are the passphrase

// Keys made with the openssl tool once per test process: RSA 2048 plain, the same key as
// encrypted PKCS #8 and as traditional encrypted PEM, a second RSA key, an EC P-256 key.
struct Keys {
  test::TempDir dir;
  std::string plain, pkcs8, traditional, other, ec, pub, other_pub;
  Keys() {
    plain = (dir / "lab_vault_private.pem").string();
    pkcs8 = (dir / "pkcs8.pem").string();
    traditional = (dir / "traditional.pem").string();
    other = (dir / "other.pem").string();
    ec = (dir / "ec.pem").string();
    pub = (dir / "pub.pem").string();
    other_pub = (dir / "other_pub.pem").string();
    openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", plain});
    openssl({"pkcs8", "-topk8", "-in", plain, "-out", pkcs8, "-v2", "aes-256-cbc", "-passout", "pass:" + kKeyPass});
    openssl({"rsa", "-in", plain, "-aes256", "-traditional", "-out", traditional, "-passout", "pass:" + kKeyPass});
    openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", other});
    openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", ec});
    openssl({"pkey", "-in", plain, "-pubout", "-out", pub});
    openssl({"pkey", "-in", other, "-pubout", "-out", other_pub});
  }
};

const Keys& keys() {
  static const Keys k;
  return k;
}

// An envelope of `payload` made with the openssl tool: RSA-OAEP, SHA-256, MGF1-SHA-256.
std::string make_envelope(const test::TempDir& tmp, const std::string& payload, const std::string& pub,
                          const std::string& name = std::string(KEY_ENVELOPE_FILE_NAME)) {
  const std::string in = (tmp / (name + ".payload")).string();
  const std::string out = (tmp / name).string();
  test::write_file(in, payload);
  openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", pub, "-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt",
           "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256", "-in", in, "-out", out});
  fs::remove(in);
  return out;
}

template <typename Error>
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("wrong kind: ") + e.what();
  }
  return "no error";
}

}  // namespace

TEST(KeyEnvelope, DecodePemPassword) {
  EXPECT_FALSE(_decode_pem_password(std::nullopt).has_value());
  EXPECT_FALSE(_decode_pem_password(std::string_view()).has_value());
  auto blanks = _decode_pem_password(std::string_view("   "));
  ASSERT_TRUE(blanks.has_value());
  EXPECT_EQ(blanks->view(), "   ");
  auto accented = _decode_pem_password(std::string_view("s\xC3\xA9same \xE6\x97\xA5"));
  ASSERT_TRUE(accented.has_value());
  EXPECT_EQ(accented->view(), "s\xC3\xA9same \xE6\x97\xA5");
}

TEST(KeyEnvelope, PasswordMemberTable) {
  test::TempDir tmp;
  struct Row {
    std::string payload;
    std::string password;  // empty: the empty-password error
  };
  const std::vector<Row> rows = {
      {R"({"password": "batch-pass"})", "batch-pass"},
      {R"({"password": "  spaced out  "})", "  spaced out  "},
      {R"({"token": "x", "password": "p\u00e9", "extra": [1, 2]})", "p\xC3\xA9"},
      {R"({"password": 5})", "5"},
      {R"({"password": 1.5})", "1.5"},
      {R"({"password": true})", "true"},
      {R"({"password": [1, "a"]})", R"([1,"a"])"},
      {R"({"password": {"a": 1}})", R"({"a":1})"},
      {R"({"password": "first", "password": "last"})", "last"},
      {R"({"password": ""})", ""},
      {R"({"password": null})", ""},
      {R"({"other": "x"})", ""},
      {R"({"password": false})", ""},
      {R"({"password": 0})", ""},
      {R"({"password": 0.0})", ""},
      {R"({"password": -0.0})", ""},
      {R"({"password": []})", ""},
      {R"({"password": {}})", ""},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.payload);
    const std::string env = make_envelope(tmp, r.payload, keys().pub, "env" + std::to_string(i));
    if (r.password.empty()) {
      EXPECT_EQ(error_of<InvalidArgumentError>([&] { decrypt_key_envelope_rsa(env, keys().plain); }),
                EMPTY_ENVELOPE_PASSWORD_MESSAGE);
    } else {
      EXPECT_EQ(decrypt_key_envelope_rsa(env, keys().plain), r.password);
    }
  }
}

TEST(KeyEnvelope, PayloadsThatAreNotAUtf8JsonObjectGetOneFixedText) {
  test::TempDir tmp;
  const std::vector<std::string> payloads = {
      R"(["password", "x"])",
      R"("password")",
      "\xEF\xBB\xBF{\"password\": \"bom-pass\"}",
      "{\"password\": \"bad\xFF\xFE utf8\"}",
      "{\"password\": \"surrogate \xED\xA0\x80\"}",
      R"({"password": "unterminated-secret-Q7x)",
      R"({"password": "trailing"} x)",
      R"({'password': 'single'})",
      "",
  };
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string env = make_envelope(tmp, payloads[i], keys().pub, "env" + std::to_string(i));
    EXPECT_EQ(error_of<InvalidArgumentError>([&] { decrypt_key_envelope_rsa(env, keys().plain); }),
              INVALID_ENVELOPE_PAYLOAD_MESSAGE);
  }
}

TEST(KeyEnvelope, PayloadCutInsideThePasswordShowsNoPasswordByte) {
  test::TempDir tmp;
  const std::string secret = "Zq8-wv3-batch-secret";
  const std::string env = make_envelope(tmp, "{\"password\": \"" + secret, keys().pub);
  test::CaptureStderr err;
  std::string text;
  try {
    decrypt_key_envelope_rsa(env, keys().plain);
  } catch (const std::exception& e) {
    text = e.what();
  }
  EXPECT_EQ(text, INVALID_ENVELOPE_PAYLOAD_MESSAGE);
  // Not even a fragment of it: no three consecutive password characters appear anywhere.
  const std::string out = err.text();
  for (std::size_t i = 0; i + 3 <= secret.size(); ++i) {
    EXPECT_EQ(text.find(secret.substr(i, 3)), std::string::npos) << secret.substr(i, 3);
  }
  EXPECT_EQ(out, "");
}

TEST(KeyEnvelope, ProtectedKeysOpenWithTheirPassphrase) {
  test::TempDir tmp;
  const std::string env = make_envelope(tmp, R"({"password": "from a protected key"})", keys().pub);
  EXPECT_EQ(decrypt_key_envelope_rsa(env, keys().pkcs8, kKeyPass), "from a protected key");
  EXPECT_EQ(decrypt_key_envelope_rsa(env, keys().traditional, kKeyPass), "from a protected key");
  // A passphrase given for a key that is not protected is ignored.
  EXPECT_EQ(decrypt_key_envelope_rsa(env, keys().plain, std::string_view("unused")), "from a protected key");
}

TEST(KeyEnvelope, WrongOrMissingPassphraseFailsAtOnceWithoutPrompting) {
  test::TempDir tmp;
  const std::string env = make_envelope(tmp, R"({"password": "x"})", keys().pub);
  // Standard input closed: a prompt would fail or hang; the call must not ask at all.
  const int saved = ::dup(0);
  ::close(0);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> texts;
  for (const std::string& key : {keys().pkcs8, keys().traditional}) {
    texts.push_back(error_of<CryptoError>([&] { decrypt_key_envelope_rsa(env, key); }));
    texts.push_back(error_of<CryptoError>([&] { decrypt_key_envelope_rsa(env, key, std::string_view()); }));
    texts.push_back(error_of<CryptoError>([&] { decrypt_key_envelope_rsa(env, key, std::string_view("Wq-bad-9")); }));
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(texts[i].rfind("Cannot load the private key", 0), 0u);
    EXPECT_EQ(texts[i].find("Wq-bad-9"), std::string::npos);
  }
  EXPECT_NE(texts[0].find("no passphrase was given"), std::string::npos);
  EXPECT_NE(texts[1].find("no passphrase was given"), std::string::npos);
}

TEST(KeyEnvelope, KeyOfAnotherTypeIsATypeError) {
  test::TempDir tmp;
  const std::string env = make_envelope(tmp, R"({"password": "x"})", keys().pub);
  EXPECT_EQ(error_of<WrongTypeError>([&] { decrypt_key_envelope_rsa(env, keys().ec); }), NOT_RSA_KEY_MESSAGE);
  // The key's error wins over a missing envelope.
  EXPECT_EQ(error_of<WrongTypeError>([&] { decrypt_key_envelope_rsa((tmp / "absent.bin").string(), keys().ec); }),
            NOT_RSA_KEY_MESSAGE);
}

TEST(KeyEnvelope, KeyErrorsComeBeforeEnvelopeErrors) {
  test::TempDir tmp;
  const std::string missing_env = (tmp / "absent.bin").string();
  test::write_file(tmp / "garbage.pem", "-----BEGIN PRIVATE KEY-----\nnot base64 at all\n-----END PRIVATE KEY-----\n");
  const std::string missing_key = error_of<OSError>([&] { decrypt_key_envelope_rsa(missing_env, (tmp / "absent.pem").string()); });
  EXPECT_NE(missing_key.find("absent.pem"), std::string::npos) << missing_key;
  EXPECT_EQ(missing_key.find("absent.bin"), std::string::npos) << missing_key;
  EXPECT_EQ(error_of<CryptoError>([&] { decrypt_key_envelope_rsa(missing_env, (tmp / "garbage.pem").string()); })
                .rfind("Cannot load the private key", 0),
            0u);
  // A key file over 1 MiB is refused without being loaded.
  std::string huge = test::read_file(keys().plain);
  huge += std::string(MAX_PRIVATE_KEY_FILE_BYTES, '\n');
  test::write_file(tmp / "huge.pem", huge);
  EXPECT_NE(error_of<CryptoError>([&] { decrypt_key_envelope_rsa(missing_env, (tmp / "huge.pem").string()); })
                .find("larger than 1 MiB"),
            std::string::npos);
  // With a good key, the missing envelope is reported.
  EXPECT_NE(error_of<OSError>([&] { decrypt_key_envelope_rsa(missing_env, keys().plain); }).find("absent.bin"),
            std::string::npos);
}

TEST(KeyEnvelope, EnvelopesOfOtherLengthOrKeyDoNotDecrypt) {
  test::TempDir tmp;
  const std::string env = make_envelope(tmp, R"({"password": "x"})", keys().pub);
  const std::string bytes = test::read_file(env);
  ASSERT_EQ(bytes.size(), 256u);
  struct Row {
    std::string name;
    std::string bytes;
  };
  std::string flipped = bytes;
  flipped[100] = static_cast<char>(flipped[100] ^ 0x40);
  const std::vector<Row> rows = {
      {"one byte longer", bytes + "x"},
      {"one byte shorter", bytes.substr(1)},
      {"much longer", bytes + std::string(10000, 'y')},
      {"empty", ""},
      {"altered", flipped},
      {"made for another key", test::read_file(make_envelope(tmp, R"({"password": "x"})", keys().other_pub, "o.bin"))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    test::write_file(tmp / "e.bin", r.bytes);
    EXPECT_EQ(error_of<CryptoError>([&] { decrypt_key_envelope_rsa((tmp / "e.bin").string(), keys().plain); })
                  .rfind("RSA-OAEP decryption failed", 0),
              0u);
  }
}
