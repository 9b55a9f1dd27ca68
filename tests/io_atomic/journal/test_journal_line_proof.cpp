// The proof that a journal line is this installation's: HMAC-SHA-256 under the private log
// folder's key, bound to the journal's name, stored as the line's last member; the key file made
// once (mode 0600) and read back.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "kestrix/io_atomic/crypto/hmac.hpp"
#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// Checks the keyed proof on journal lines from the bottom up: first the HMAC and the constant-time
// compare against fixed answers, then the key file on disk, then whole lines. A key comes from a
// log folder, prove_journal_lines adds a proof member to each line of a text, and
// journal_line_proof judges a parsed line together with its raw text, journal name and key. The
// last test proves three lines, takes them apart again and alters the first in one respect after
// another to see which state comes back. Each test that touches the disk works in its own
// temporary folder.
std::string hex(const crypto::HmacSha256Tag& tag) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : tag) {
    // The high half of the byte goes first, so 0xb0 becomes "b0", the order the expected digests
    // are written in.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

// The span only borrows the characters, so the string must outlive it; a literal passed in a call
// does.
std::span<const unsigned char> bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(Hmac, TheKnownAnswersOfRfc4231) {
  const std::string key1(20, '\x0b');
  EXPECT_EQ(hex(crypto::hmac_sha256(bytes(key1), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hex(crypto::hmac_sha256(bytes("Jefe"), "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_TRUE(crypto::equal_in_constant_time(bytes("abc"), bytes("abc")));
  EXPECT_FALSE(crypto::equal_in_constant_time(bytes("abc"), bytes("abd")));
  EXPECT_FALSE(crypto::equal_in_constant_time(bytes("abc"), bytes("abcd")));
}

TEST(JournalKey, IsMadeOncePrivateAndReadBack) {
  test::TempDir tmp;
  const fs::path logs = tmp / "logs";
  EXPECT_EQ(JournalKey::read(logs.string()), nullptr);
  std::string why;
  const auto made = JournalKey::read_or_create(logs.string(), &why);
  ASSERT_NE(made, nullptr) << why;
  const fs::path file = logs / JOURNAL_KEY_FILE_NAME;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  const std::string before = test::read_file(file);
  const auto again = JournalKey::read_or_create(logs.string());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(test::read_file(file), before);  // never made anew
  // Equal proofs for the same name and text show that both objects hold the same key, which the
  // unchanged file alone would not.
  EXPECT_EQ(again->proof_of("j.jsonl", "{}"), made->proof_of("j.jsonl", "{}"));

  // A key of another folder proves nothing here.
  const auto other = JournalKey::read_or_create((tmp / "other").string());
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->proof_of("j.jsonl", "{}"), made->proof_of("j.jsonl", "{}"));

  // Something in the key's place that is no key is never replaced, and gives no key.
  fs::create_directories(tmp / "odd" / JOURNAL_KEY_FILE_NAME);
  // A folder stands at the key's name here, so no key can be read from it or written over it.
  EXPECT_EQ(JournalKey::read_or_create((tmp / "odd").string(), &why), nullptr);
  EXPECT_FALSE(why.empty());
  fs::create_directories(tmp / "link");
  // The link leads to the good key made above, so the refusal is due to the link and not to the
  // bytes behind it.
  fs::create_symlink(file, tmp / "link" / JOURNAL_KEY_FILE_NAME);
  EXPECT_EQ(JournalKey::read((tmp / "link").string()), nullptr);
}

TEST(JournalLineProof, OnlyTheLineAsWrittenInItsJournalUnderItsKeyProvesOut) {
  test::TempDir tmp;
  const auto key = JournalKey::read_or_create((tmp / "logs").string());
  const auto other_key = JournalKey::read_or_create((tmp / "elsewhere").string());
  // Both keys are dereferenced below, so the test has to stop here if either is missing.
  ASSERT_TRUE(key && other_key);
  const std::string name = "manifest_20240101_101010.jsonl";
  // The three lines cover a CR LF ending, an object with no members and a bare LF ending.
  const std::string lines =
      "{\"original_src\": \"/home/u/a.jpg\", \"final_dst\": \"/lib/a.jpg\"}\r\n{}\r\n{\"type\": \"rmdir\"}\n";
  const std::string proven = prove_journal_lines(lines, name, *key);

  std::vector<std::string> out;
  // The split relies on every line ending in '\n': without one, find gives npos, and npos + 1
  // wraps to 0, back to the start.
  for (std::size_t start = 0; start < proven.size();) {
    const std::size_t end = proven.find('\n', start);
    std::string line = proven.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    start = end + 1;
  }
  ASSERT_EQ(out.size(), 3u);
  // Line ends are kept; every line is still one JSON object with its members first.
  EXPECT_NE(proven.find("\"}\r\n"), std::string::npos);
  for (const std::string& line : out) {
    const JsonValue v = json_loads(line);
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(journal_line_proof(v, line, name, key.get()), LineProofState::valid) << line;
    // The raw line may still carry its CR, as a reader that splits at '\n' alone would pass it.
    EXPECT_EQ(journal_line_proof(v, line + "\r", name, key.get()), LineProofState::valid) << line;
  }
  EXPECT_EQ(json_loads(out[0])["original_src"], "/home/u/a.jpg");

  const std::string& good = out[0];
  const JsonValue v = json_loads(good);
  struct Case {
    const char* what;
    std::string line;
    std::string journal;
    // Borrowed from the smart pointers above; null stands for having no key.
    const JournalKey* key;
    LineProofState expected;
  };
  std::string changed = good;
  // Only the first "a.jpg" changes, the one in original_src; final_dst and the stored proof stay
  // as written.
  changed.replace(changed.find("a.jpg"), 5, "b.jpg");
  std::string forged = good;
  // The line ends in 64 hex digits, a quote and a brace, so the proof starts 66 characters from
  // the end. The forgery keeps the length and stays valid JSON.
  forged.replace(forged.size() - 66, 64, std::string(64, 'a'));
  const std::string unproven = "{\"original_src\": \"/home/u/a.jpg\", \"final_dst\": \"/lib/a.jpg\"}";
  // The proof is a real one, made over the unproven text, but it stands first. A proof member in
  // the wrong place must count as invalid, not as absent.
  const std::string moved_member =
      "{\"line_proof\": \"" + key->proof_of(name, unproven) + "\", \"original_src\": \"/home/u/a.jpg\"}";
  const std::vector<Case> cases = {
      {"as written", good, name, key.get(), LineProofState::valid},
      {"a path changed", changed, name, key.get(), LineProofState::invalid},
      {"a forged proof", forged, name, key.get(), LineProofState::invalid},
      {"copied into another journal", good, "manifest_20240202_101010.jsonl", key.get(), LineProofState::invalid},
      {"under another installation's key", good, name, other_key.get(), LineProofState::invalid},
      {"without a key", good, name, nullptr, LineProofState::invalid},
      {"no proof member", unproven, name, key.get(), LineProofState::absent},
      {"the member not last", moved_member, name, key.get(), LineProofState::invalid},
  };
  for (const Case& c : cases) {
    // Parsed from the very text that is passed beside it, so the object and the raw line always
    // agree.
    JsonValue parsed = json_loads(c.line);
    EXPECT_EQ(journal_line_proof(parsed, c.line, c.journal, c.key), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace kestrix
