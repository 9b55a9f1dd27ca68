#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kestrix/io_atomic/errors.hpp"
#include "kestrix/ui_modals/vault_bridge/batch_pipeline/path_map.hpp"
#include "kestrix/ui_modals/vault_bridge/vault/bridge_container.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::lab;
namespace fs = std::filesystem;

namespace {

std::string sealed(const test::TempDir& tmp, const std::string& text, const std::string& pwd) {
  const fs::path plain = tmp / "src.json";
  test::write_file(plain, text);
  const std::string enc = (tmp / _BRIDGE_PATH_MAP_ENC_NAME).string();
  vault::encrypt_file_bridge(plain.string(), enc, pwd);
  fs::remove(plain);
  return enc;
}

}  // namespace

TEST(PathMap, DocumentAndBareObjectLoadTheSameMap) {
  const PathMap a = path_map_from_document(JsonValue::parse(R"({"version":1,"entries":{"p1.enc":"a/x.jpg","p2.enc":"b.jpg"}})"));
  const PathMap b = path_map_from_document(JsonValue::parse(R"({"p1.enc":"a/x.jpg","p2.enc":"b.jpg"})"));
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
  const PathMap m = path_map_from_document(JsonValue::parse(
      R"({"entries":{" ":"x","a":" ","b":3,"c":null,"d\\e.enc":"ok/p.jpg","f":"v1","f":"v2"}})"));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.entries()[0].first, "d/e.enc");
  EXPECT_EQ(m.entries()[0].second, "ok/p.jpg");
  EXPECT_EQ(*m.find("f"), "v2");
}

TEST(PathMap, WrittenMapKeepsOrderSlashesAndCharacters) {
  const std::string text = path_map_text({{"pkg_000002_b.jpg.enc", "z/b.jpg"}, {"pkg_000001_a.jpg.enc", "f\xC3\xA9rias/a.jpg"}});
  EXPECT_EQ(text,
            "{\n  \"version\": 1,\n  \"entries\": {\n    \"pkg_000002_b.jpg.enc\": \"z/b.jpg\",\n"
            "    \"pkg_000001_a.jpg.enc\": \"f\xC3\xA9rias/a.jpg\"\n  }\n}");
}

TEST(PathMap, RoundTripThroughTheContainerLeavesNoPlainFile) {
  test::TempDir tmp;
  const std::string plain = (tmp / _BRIDGE_PATH_MAP_NAME).string();
  const std::string enc = (tmp / "out" / _BRIDGE_PATH_MAP_ENC_NAME).string();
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
  const std::string plain = (tmp / _BRIDGE_PATH_MAP_NAME).string();
  // Wrong password: the decryption fails.
  std::string enc = sealed(tmp, R"({"entries":{"a":"b"}})", "right-pass");
  EXPECT_THROW(read_path_map(enc, plain, "wrong-pass"), VaultAuthError);
  EXPECT_FALSE(fs::exists(plain));
  // Not JSON: it decrypts, the reader fails, the plain copy is shredded.
  enc = sealed(tmp, "not json {", "right-pass");
  EXPECT_THROW(read_path_map(enc, plain, "right-pass"), JsonParseError);
  EXPECT_FALSE(fs::exists(plain));
  // A byte-order mark is refused.
  enc = sealed(tmp, "\xEF\xBB\xBF{}", "right-pass");
  EXPECT_ANY_THROW(read_path_map(enc, plain, "right-pass"));
  EXPECT_FALSE(fs::exists(plain));
}
