/*
 * Checks how a JSON document becomes an ordered map from container names to relative paths, how
 * that map is written as text, and how it travels through an encrypted container. Loading is
 * lenient about members of the wrong kind, while reading from a container fails loudly. The
 * container tests also watch the plain copy on disk, which must be gone after success and after
 * failure alike.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/vault_bridge/batch_pipeline/path_map.hpp"
#include "kestrix/vault_bridge/vault/bridge_container.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::vault_bridge;
namespace fs = std::filesystem;

namespace {

// Encrypts arbitrary text under the map's container name, so tests can seal content that the map
// writer would not produce, such as broken JSON. The source is removed afterwards, and a second
// call in the same folder replaces the container.
std::string sealed(const test::TempDir& tmp, const std::string& text, const std::string& pwd) {
  const fs::path plain = tmp / "src.json";
  test::write_file(plain, text);
  const std::string enc = (tmp / BRIDGE_PATH_MAP_ENC_NAME).string();
  vault::encrypt_file_bridge(plain.string(), enc, pwd);
  fs::remove(plain);
  return enc;
}

}  // namespace

TEST(PathMap, DocumentAndBareObjectLoadTheSameMap) {
  const PathMap a = path_map_from_document(JsonValue::parse(R"({"version":1,"entries":{"p1.enc":"a/x.jpg","p2.enc":"b.jpg"}})"));
  const PathMap b = path_map_from_document(JsonValue::parse(R"({"p1.enc":"a/x.jpg","p2.enc":"b.jpg"})"));
  // Compares the entries in sequence, so a different order would fail as well.
  EXPECT_EQ(a.entries(), b.entries());
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(*a.find("p2.enc"), "b.jpg");
}

TEST(PathMap, WrongKindsAreSkippedWithoutError) {
  for (const char* doc : {"[1,2]", "3", "\"text\"", "null", R"({"entries":[1]})"}) {
    // An "entries" that is not an object leaves the document itself as the entries, whose one
    // member is not text: nothing is taken.
    EXPECT_TRUE(path_map_from_document(JsonValue::parse(doc)).empty()) << doc;
  }
  // Seven members leave two entries: the blank name, the blank value, the number and the null are
  // dropped, and the two "f" members merge into one with the later value. The doubled backslash is
  // JSON's escape for a single one, which the loader turns into "/".
  const PathMap m = path_map_from_document(JsonValue::parse(
      R"({"entries":{" ":"x","a":" ","b":3,"c":null,"d\\e.enc":"ok/p.jpg","f":"v1","f":"v2"}})"));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.entries()[0].first, "d/e.enc");
  EXPECT_EQ(m.entries()[0].second, "ok/p.jpg");
  EXPECT_EQ(*m.find("f"), "v2");
}

TEST(PathMap, ManyEntriesKeepTheirOrderAndALaterNameReplacesTheValueInPlace) {
  const std::size_t n = 20000;
  std::vector<std::pair<std::string, std::string>> written;
  // Names go in with a backslash and are expected back with a slash; entry i stays at position i,
  // which the checks below rely on.
  for (std::size_t i = 0; i < n; ++i) written.emplace_back("d\\p" + std::to_string(i) + ".enc", "f/" + std::to_string(i));
  // The same name again, once with "/" where the first had "\": both replace the first value.
  written.emplace_back("d\\p7.enc", "again");
  written.emplace_back("d/p9000.enc", "slash");
  const PathMap map = path_map_from_document(json_loads(path_map_text(written)));
  ASSERT_EQ(map.size(), n);
  // A step of 997 samples positions across the whole range without 20000 separate checks.
  for (std::size_t i = 0; i < n; i += 997) EXPECT_EQ(map.entries()[i].first, "d/p" + std::to_string(i) + ".enc");
  EXPECT_EQ(*map.find("d/p7.enc"), "again");
  EXPECT_EQ(map.entries()[7].second, "again");
  EXPECT_EQ(*map.find("d/p9000.enc"), "slash");
  EXPECT_EQ(map.entries()[9000].second, "slash");
  // Lookup does not convert separators: only the stored "/" spelling is found.
  EXPECT_EQ(map.find("d\\p7.enc"), nullptr);
  // The last name written is number 19999, so this one is just past the end.
  EXPECT_EQ(map.find("d/p20000.enc"), nullptr);
  // A copy and a moved map find their own entries.
  PathMap copy = map;
  // If the copy's lookup still led to the source's entries, this change would show up in the first
  // map.
  copy.set("d/p1.enc", "changed");
  EXPECT_EQ(*copy.find("d/p1.enc"), "changed");
  EXPECT_EQ(*map.find("d/p1.enc"), "f/1");
  const PathMap moved = std::move(copy);
  EXPECT_EQ(*moved.find("d/p19999.enc"), "f/19999");
}

TEST(PathMap, WrittenMapKeepsOrderSlashesAndCharacters) {
  // The names are given out of alphabetical order to show that nothing sorts them. The accented
  // letter must come out as its raw bytes, not as an escape, and no newline ends the text.
  const std::string text = path_map_text({{"pkg_000002_b.jpg.enc", "z/b.jpg"}, {"pkg_000001_a.jpg.enc", "f\xC3\xA9rias/a.jpg"}});
  EXPECT_EQ(text,
            "{\n  \"version\": 1,\n  \"entries\": {\n    \"pkg_000002_b.jpg.enc\": \"z/b.jpg\",\n"
            "    \"pkg_000001_a.jpg.enc\": \"f\xC3\xA9rias/a.jpg\"\n  }\n}");
}

TEST(PathMap, RoundTripThroughTheContainerLeavesNoPlainFile) {
  test::TempDir tmp;
  const std::string plain = (tmp / BRIDGE_PATH_MAP_NAME).string();
  // The test does not create "out", so the writer has to.
  const std::string enc = (tmp / "out" / BRIDGE_PATH_MAP_ENC_NAME).string();
  // A Linux name that is not UTF-8 survives through the "\udcXX" rule.
  const std::string latin1 = "caf\xE9.jpg";
  write_path_map({{"p1.enc", "a/" + latin1}, {"p2.enc", "b/\xE6\x97\xA5.jpg"}}, plain, enc, "pw-123456");
  EXPECT_FALSE(fs::exists(plain));
  ASSERT_TRUE(fs::exists(enc));
  const PathMap m = read_path_map(enc, plain, "pw-123456");
  EXPECT_FALSE(fs::exists(plain));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.entries()[0].second, "a/" + latin1);
  EXPECT_EQ(m.entries()[1].second, "b/\xE6\x97\xA5.jpg");
}

TEST(PathMap, PlainFileNeverRemainsWhenReadingFails) {
  test::TempDir tmp;
  const std::string plain = (tmp / BRIDGE_PATH_MAP_NAME).string();
  // Wrong password: the decryption fails.
  std::string enc = sealed(tmp, R"({"entries":{"a":"b"}})", "right-pass");
  // Only the password differs from the sealing call, so the error must come from authentication
  // and not from the JSON reader.
  EXPECT_THROW(read_path_map(enc, plain, "wrong-pass"), VaultAuthError);
  EXPECT_FALSE(fs::exists(plain));
  // Not JSON: it decrypts, the reader fails, the plain copy is shredded.
  enc = sealed(tmp, "not json {", "right-pass");
  EXPECT_THROW(read_path_map(enc, plain, "right-pass"), JsonParseError);
  EXPECT_FALSE(fs::exists(plain));
  // A byte-order mark is refused.
  enc = sealed(tmp, "\xEF\xBB\xBF{}", "right-pass");
  // Without the mark, "{}" would load as an empty map, so the three leading bytes alone cause the
  // error. The test leaves its kind open.
  EXPECT_ANY_THROW(read_path_map(enc, plain, "right-pass"));
  EXPECT_FALSE(fs::exists(plain));
}
