/*
 * Tests the wrapping of short secrets into text tokens, "DPAPI_V1:" followed by base64, with a key
 * kept in a file in a per-user folder. Wrapping creates that key on first use and throws when it
 * cannot; unwrapping creates nothing, and answers each failure with an empty string and a logged
 * warning. Each test uses its own folder, so its tokens open only with its own key. The last test
 * covers which key files are refused when they are read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/io_atomic/formats/base64.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/crypto/secret_wrap.hpp"
#include "kestrix/io_atomic/crypto/user_key_file.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "support/app_log_capture.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

using LogCapture = test::LogTextCapture;

const std::string kSecret = "sk-live-4f9a\xC3\xA7\xE6\x97\xA5\xE6\x9C\xAC";  // non-ASCII too

// A folder that does not exist yet, so the tests can see whether, and with which mode, it gets
// created.
std::string key_dir(const test::TempDir& tmp) { return (tmp / "per_user").string(); }

}  // namespace

TEST(SecretWrap, RoundTripMakesPrivateKeyFileAndWellFormedToken) {
  test::TempDir tmp;
  const std::string dir = key_dir(tmp);
  LogCapture log;
  const std::string token = dpapi_encrypt_text(kSecret, DPAPI_DEFAULT_ENTROPY, dir);

  // rfind with position 0 looks only at the start, so this means "begins with".
  ASSERT_EQ(token.rfind("DPAPI_V1:", 0), 0u);
  // 9 is the length of the prefix "DPAPI_V1:".
  const std::string payload = token.substr(9);
  // Finds where the padding starts: in "Zg==" the last character other than '=' is at 1, so
  // data_end is 2 and two padding characters remain.
  const std::size_t data_end = payload.find_last_not_of('=') + 1;
  EXPECT_EQ(payload.substr(0, data_end)
                .find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
            std::string::npos);
  EXPECT_LE(payload.size() - data_end, 2u);
  EXPECT_EQ(payload.size() % 4, 0u);
  EXPECT_EQ(token.find(kSecret), std::string::npos);

  EXPECT_EQ(dpapi_decrypt_text(token, DPAPI_DEFAULT_ENTROPY, dir), kSecret);
  // Two wrappings of one secret differ (fresh nonce) and both open.
  const std::string again = dpapi_encrypt_text(kSecret, DPAPI_DEFAULT_ENTROPY, dir);
  // The token cannot be used to tell whether two stored secrets are equal.
  EXPECT_NE(again, token);
  EXPECT_EQ(dpapi_decrypt_text(again, DPAPI_DEFAULT_ENTROPY, dir), kSecret);

  struct stat st {};
  ASSERT_EQ(::stat((fs::path(dir) / SECRET_KEY_FILE_NAME).c_str(), &st), 0);
  // The key is 32 raw bytes that only the owner may read or write, in a folder only the owner may
  // enter.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(log.text(), "");
}

TEST(SecretWrap, EmptyPrefixedAndLegacyValuesPassThrough) {
  test::TempDir tmp;
  const std::string dir = key_dir(tmp);
  LogCapture log;
  // An empty secret stays empty in both directions.
  EXPECT_EQ(dpapi_encrypt_text("", DPAPI_DEFAULT_ENTROPY, dir), "");
  EXPECT_FALSE(fs::exists(dir)) << "wrapping nothing must not make a key";
  EXPECT_EQ(dpapi_decrypt_text("", DPAPI_DEFAULT_ENTROPY, dir), "");
  // A value that already has the prefix is returned as it is, without checking its content, so
  // saving the same settings twice does not wrap them twice.
  EXPECT_EQ(dpapi_encrypt_text("DPAPI_V1:abcd", DPAPI_DEFAULT_ENTROPY, dir), "DPAPI_V1:abcd");
  // A value without the prefix is taken for a secret stored before wrapping and is handed back
  // with no warning.
  EXPECT_EQ(dpapi_decrypt_text("legacy-plain-key", DPAPI_DEFAULT_ENTROPY, dir), "legacy-plain-key");
  // The prefix is case sensitive, so this counts as such a plain value.
  EXPECT_EQ(dpapi_decrypt_text("dpapi_v1:QUJD", DPAPI_DEFAULT_ENTROPY, dir), "dpapi_v1:QUJD");
  EXPECT_EQ(log.text(), "");
}

TEST(SecretWrap, DamagedOrForeignTokensGiveEmptyAndOneWarning) {
  test::TempDir tmp;
  const std::string dir = key_dir(tmp);
  const std::string token = dpapi_encrypt_text(kSecret, DPAPI_DEFAULT_ENTROPY, dir);
  // The damage is done to the decoded bytes and encoded again, so these tokens pass the base64
  // step and fail only when they are opened.
  const std::string blob = base64_decode_strict(token.substr(9));

  std::vector<std::pair<std::string, std::string>> cases;  // token, expected reason fragment
  // One bit is flipped in the first byte, near the start, in the middle and in the last byte: no
  // part of the blob may go unchecked.
  for (std::size_t i : {std::size_t{0}, std::size_t{5}, blob.size() / 2, blob.size() - 1}) {
    std::string flipped = blob;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
    cases.emplace_back("DPAPI_V1:" + base64_encode(flipped), "Windows DPAPI operation failed");
  }
  cases.emplace_back("DPAPI_V1:" + base64_encode(blob.substr(0, blob.size() - 1)), "Windows DPAPI operation failed");
  // An empty payload is valid base64 for no bytes, so it is the unwrapping that refuses it.
  cases.emplace_back("DPAPI_V1:", "Windows DPAPI operation failed");
  // From here on the text itself is malformed: a space after 8 payload characters, a line end, the
  // URL-safe alphabet, missing or surplus padding, data after padding and a non-ASCII letter. A
  // lenient decoder would accept some of these.
  cases.emplace_back("DPAPI_V1:" + token.substr(9, 8) + " " + token.substr(17), "base64");
  cases.emplace_back("DPAPI_V1:" + token.substr(9) + "\n", "base64");
  cases.emplace_back("DPAPI_V1:QUJD-_==", "base64");
  cases.emplace_back("DPAPI_V1:QUI", "base64");
  cases.emplace_back("DPAPI_V1:QQ===", "base64");
  cases.emplace_back("DPAPI_V1:QQ==QUJD", "base64");
  cases.emplace_back("DPAPI_V1:QUJ\xC3\xA9", "ASCII");

  // A token made with another key (another user or machine).
  test::TempDir other;
  cases.emplace_back(dpapi_encrypt_text(kSecret, DPAPI_DEFAULT_ENTROPY, key_dir(other)),
                     "Windows DPAPI operation failed");

  for (const auto& [bad, reason] : cases) {
    // A new capture for each token, so the count of one line below is per token.
    LogCapture log;
    EXPECT_EQ(dpapi_decrypt_text(bad, DPAPI_DEFAULT_ENTROPY, dir), "") << bad;
    const std::string text = log.text();
    EXPECT_EQ(text.rfind("warning|Failed to decrypt DPAPI_V1 secret: ", 0), 0u) << text;
    EXPECT_NE(text.find(reason), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // Searching for an empty string always succeeds at 0, which would fail the case with no
    // payload; there, a byte that the message does not contain is searched for instead.
    EXPECT_EQ(text.find(bad.substr(9).empty() ? std::string("\x01") : bad.substr(9)), std::string::npos)
        << "the token must not be logged";
    EXPECT_EQ(text.find(kSecret), std::string::npos);
  }
}

// The entropy given when unwrapping must be the one used when wrapping. A mismatch looks just like
// a damaged token.
TEST(SecretWrap, EntropyBindsTheToken) {
  test::TempDir tmp;
  const std::string dir = key_dir(tmp);
  const std::string with_default = dpapi_encrypt_text(kSecret, DPAPI_DEFAULT_ENTROPY, dir);
  const std::string with_empty = dpapi_encrypt_text(kSecret, "", dir);
  EXPECT_EQ(dpapi_decrypt_text(with_empty, "", dir), kSecret);
  LogCapture log;
  EXPECT_EQ(dpapi_decrypt_text(with_empty, DPAPI_DEFAULT_ENTROPY, dir), "");
  EXPECT_EQ(dpapi_decrypt_text(with_default, "other entropy!!!", dir), "");
  EXPECT_NE(log.text().find("Failed to decrypt DPAPI_V1 secret: Windows DPAPI operation failed"), std::string::npos);
}

// The public wrapping call refuses text that is not UTF-8, so the blob is made one level below it.
// It opens correctly, and only the check of the result rejects it.
TEST(SecretWrap, DecryptedBytesThatAreNotUtf8GiveEmpty) {
  test::TempDir tmp;
  const std::string dir = key_dir(tmp);
  // A blob of our own format whose contents are not UTF-8 (made with the platform routine).
  const std::string token = "DPAPI_V1:" + base64_encode(_dpapi_run("\xFF\xFEkey", DPAPI_DEFAULT_ENTROPY, true, dir));
  LogCapture log;
  EXPECT_EQ(dpapi_decrypt_text(token, DPAPI_DEFAULT_ENTROPY, dir), "");
  EXPECT_NE(log.text().find("Failed to decrypt DPAPI_V1 secret: decrypted secret is not valid UTF-8"),
            std::string::npos);
}

TEST(SecretWrap, NoKeyFileMeansNoSecretAndNothingIsCreated) {
  test::TempDir tmp;
  const std::string dir = key_dir(tmp);
  const std::string token = dpapi_encrypt_text(kSecret, DPAPI_DEFAULT_ENTROPY, dir);
  // Without the key the token cannot be opened. Making a new key here would not help, and it would
  // hide the loss.
  fs::remove(fs::path(dir) / SECRET_KEY_FILE_NAME);
  LogCapture log;
  EXPECT_EQ(dpapi_decrypt_text(token, DPAPI_DEFAULT_ENTROPY, dir), "");
  EXPECT_FALSE(fs::exists(fs::path(dir) / SECRET_KEY_FILE_NAME));
  EXPECT_NE(log.text().find("Windows DPAPI operation failed"), std::string::npos);
}

TEST(SecretWrap, AFifoInTheKeysPlaceIsRefusedWithoutWaiting) {
  test::TempDir tmp;
  const std::string dir = key_dir(tmp);
  const std::string token = dpapi_encrypt_text(kSecret, DPAPI_DEFAULT_ENTROPY, dir);
  const fs::path key = fs::path(dir) / SECRET_KEY_FILE_NAME;
  fs::remove(key);
  ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);  // no writer: a plain open would wait for ever
  LogCapture log;
  EXPECT_EQ(dpapi_decrypt_text(token, DPAPI_DEFAULT_ENTROPY, dir), "");
  // symlink_status looks at the name without opening it, so this check cannot block either; the
  // FIFO is left in place.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(key)));
  EXPECT_NE(log.text().find("Windows DPAPI operation failed"), std::string::npos);
}

TEST(SecretWrap, WrappingFailsLoudlyWhenNoKeyCanBeMade) {
  test::TempDir tmp;
  // The key folder's place is taken by a file: no key can be stored, and the secret is not
  // returned in clear.
  test::write_file(tmp / "blocked", "x");
  // A file where the folder should be makes creation fail even for root, which a permission bit
  // would not do.
  const std::string dir = (tmp / "blocked").string();
  try {
    // Unlike unwrapping, this throws: an empty or unwrapped result might be stored as if it were
    // the token.
    dpapi_encrypt_text(kSecret, DPAPI_DEFAULT_ENTROPY, dir);
    FAIL() << "expected OSError";
  } catch (const OSError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Windows DPAPI operation failed", 0), 0u) << e.what();
    EXPECT_EQ(std::string(e.what()).find(kSecret), std::string::npos);
  }
}

TEST(SecretWrap, LooseKeyFileIsTightenedAndConcurrentFirstUseAgreesOnOneKey) {
  test::TempDir tmp;
  const std::string dir = key_dir(tmp);
  // Sized before the threads start, so each one writes its own element and no lock is needed.
  std::vector<std::string> tokens(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < tokens.size(); ++i)
    threads.emplace_back([&, i] { tokens[i] = dpapi_encrypt_text(kSecret, DPAPI_DEFAULT_ENTROPY, dir); });
  for (auto& t : threads) t.join();
  // A thread that had wrapped with a key of its own, later replaced by another thread's, would
  // have made a token that does not open here.
  for (const auto& t : tokens) EXPECT_EQ(dpapi_decrypt_text(t, DPAPI_DEFAULT_ENTROPY, dir), kSecret);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary key left";

  const fs::path key = fs::path(dir) / SECRET_KEY_FILE_NAME;
  // Others may read but not write under 0644, so the key is still the one that was stored. It is
  // used, and its mode is set back to 0600.
  fs::permissions(key, fs::perms(0644));
  EXPECT_EQ(dpapi_decrypt_text(tokens[0], DPAPI_DEFAULT_ENTROPY, dir), kSecret);
  EXPECT_EQ(static_cast<unsigned>(fs::status(key).permissions()) & 0777, 0600u);
}

TEST(SecretWrap, InvalidUtf8PlaintextIsRefused) {
  test::TempDir tmp;
  // 0xC3 starts a two-byte character whose second byte is missing.
  EXPECT_THROW(dpapi_encrypt_text("abc\xC3", DPAPI_DEFAULT_ENTROPY, key_dir(tmp)), InvalidArgumentError);
}

TEST(Base64, StrictDecodeAndEncode) {
  // The three lengths modulo 3 give two, one or no padding characters.
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_decode_strict("Zg=="), "f");
  EXPECT_EQ(base64_decode_strict("Zm8="), "fo");
  EXPECT_EQ(base64_decode_strict("Zm9vYmFy"), "foobar");
  EXPECT_EQ(base64_decode_strict(""), "");
  // Refused here are missing padding, too much of it, two encoded texts in a row, white space, the
  // URL-safe characters and '=' anywhere but at the end.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v YmFy", "Zm9v\nYmFy", "Zm-_", "=Zm8", "Zm=8"})
    EXPECT_THROW(base64_decode_strict(bad), InvalidArgumentError) << bad;
}

// A key file is opened once, never through a link, and checked and read through that descriptor:
// one that another user owns, that others could have written or that is a link is no key, and the
// secret it would open is not given out. A key file others can only read is tightened (above).
TEST(SecretWrap, AKeyFileOthersCouldHaveWrittenIsRefused) {
  struct Case {
    const char* name;
    // Turns the valid key that the test has just made into the case's bad one, so that the
    // ownership, mode or link is the only thing wrong with it.
    std::function<void(const fs::path& dir, const fs::path& key)> plant;
    // The errno value that read_user_key_file must return.
    int expect_error;
  };
  const std::vector<Case> cases = {
      {"another user's", [](const fs::path&, const fs::path& k) { ASSERT_EQ(::chown(k.c_str(), 65534, 65534), 0); },
       EINVAL},
      {"writable by others", [](const fs::path&, const fs::path& k) { ::chmod(k.c_str(), 0666); }, EINVAL},
      {"writable by the group", [](const fs::path&, const fs::path& k) { ::chmod(k.c_str(), 0620); }, EINVAL},
      {"a link to this user's key",
       [](const fs::path& d, const fs::path& k) {
         // The link leads to the right key with the right owner and mode, so it is refused only
         // for being a link. ELOOP is what open gives for a link under O_NOFOLLOW.
         fs::rename(k, d / "elsewhere.key");
         fs::create_symlink(d / "elsewhere.key", k);
       },
       ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's" && ::geteuid() != 0) continue;  // chown needs root
    test::TempDir tmp;
    const std::string dir = key_dir(tmp);
    const std::string token = dpapi_encrypt_text(kSecret, DPAPI_DEFAULT_ENTROPY, dir);
    const fs::path key = fs::path(dir) / SECRET_KEY_FILE_NAME;
    c.plant(dir, key);
    // Taken before the first read, so that any tightening of a refused file would show at the end.
    // symlink_status reports the link itself and not its target.
    const fs::perms planted = fs::symlink_status(key).permissions();
    std::array<unsigned char, 32> bytes{};
    EXPECT_EQ(read_user_key_file(key.string(), bytes), c.expect_error);
    LogCapture log;
    EXPECT_EQ(dpapi_decrypt_text(token, DPAPI_DEFAULT_ENTROPY, dir), "");
    EXPECT_NE(log.text().find("Windows DPAPI operation failed"), std::string::npos);
    EXPECT_EQ(fs::symlink_status(key).permissions(), planted) << "a refused key is left as it was";
  }
}
