/*
 * Pins down how read_manifest_entries turns a manifest's bytes into entries, a status and a
 * possible torn last line. Each test writes its file in a temporary folder and reads it back by
 * path. Blank lines are skipped, and a bad line fails the whole read unless it is the last one and
 * has no line end.
 */
#include <gtest/gtest.h>

#include "kestrix/io_atomic/journal/manifest_reading.hpp"
#include "undo_test_util.hpp"

namespace kestrix::undo {
namespace {

using test::TempDir;

TEST(ManifestReading, JournalLinesReadBackWithTheirBytes) {
  TempDir tmp;
  // The lone byte E9 is not valid UTF-8, so this path cannot stand in JSON as it is.
  const std::string latin1 = (tmp / "src").string() + "/f\xe9rias.jpg";  // Latin-1 e-acute
  test::journal(tmp / "m.jsonl", {{latin1, "/d/Kestrix media/a.jpg", "moved_atomic"}, {"/s/b", "/d/b", "copied"}});
  const std::string text = test::read_file(tmp / "m.jsonl");
  // The byte is journalled as the escape DC00 + E9 = DCE9, and the reader must turn it back into
  // the one byte.
  ASSERT_NE(text.find("\\udce9"), std::string::npos);
  ASSERT_NE(text.find("\r\n"), std::string::npos);

  const ManifestRead read = read_manifest_entries((tmp / "m.jsonl").string());
  // Stops here on failure, since the checks below index into entries.
  ASSERT_EQ(read.status, ManifestReadStatus::ok) << read.error;
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0]["original_src"].get<std::string>(), latin1);
  EXPECT_EQ(read.entries[1]["action"].get<std::string>(), "copied");
  EXPECT_FALSE(read.torn_last_line);
}

TEST(ManifestReading, TableOfFileContents) {
  const std::string good = R"({"original_src": "/s/a", "final_dst": "/d/a", "action": "moved_atomic"})";
  struct Case {
    const char* name;
    std::string content;
    ManifestReadStatus status;
    // A parse error gives 0 even when good lines come before the broken one.
    std::size_t entries;
    // The 30-byte cut ends inside the key "final_dst": without a line end it is torn and the entry
    // before it is kept, but with "\r\n" after it the same bytes are a parse error.
    bool torn;
  } cases[] = {
      {"empty", "", ManifestReadStatus::ok, 0, false},
      {"blank lines", "\r\n  \n\t\r\n", ManifestReadStatus::ok, 0, false},
      {"crlf and lf", good + "\r\n" + good + "\n", ManifestReadStatus::ok, 2, false},
      {"last line without end parses", good + "\n" + good, ManifestReadStatus::ok, 2, false},
      {"torn last line", good + "\n" + good.substr(0, 30), ManifestReadStatus::ok, 1, true},
      {"torn last line not an object", good + "\n12", ManifestReadStatus::ok, 1, true},
      {"broken line in the middle", good + "\n{\"x\": \n" + good + "\n", ManifestReadStatus::parse_error, 0, false},
      {"broken last line with its end", good + "\n" + good.substr(0, 30) + "\r\n", ManifestReadStatus::parse_error, 0,
       false},
      {"a number line", good + "\n42\n", ManifestReadStatus::parse_error, 0, false},
      {"a list line", "[1, 2]\n" + good + "\n", ManifestReadStatus::parse_error, 0, false},
      {"not utf-8", good + "\n{\"original_src\": \"\xe9\"}\n", ManifestReadStatus::parse_error, 0, false},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    test::write_file(tmp / "m.jsonl", c.content);
    const ManifestRead read = read_manifest_entries((tmp / "m.jsonl").string());
    EXPECT_EQ(read.status, c.status) << c.name;
    EXPECT_EQ(read.entries.size(), c.entries) << c.name;
    EXPECT_EQ(read.torn_last_line.has_value(), c.torn) << c.name;
    if (c.status != ManifestReadStatus::ok) {
      EXPECT_FALSE(read.error.empty()) << c.name;
    }
  }
}

TEST(ManifestReading, MissingFileOrFolderIsAnIoError) {
  TempDir tmp;
  ManifestRead read = read_manifest_entries((tmp / "none.jsonl").string());
  EXPECT_EQ(read.status, ManifestReadStatus::io_error);
  EXPECT_NE(read.error.find("No such file"), std::string::npos) << read.error;
  // A folder given as the manifest must fail too, not read as an empty one, which would be ok.
  read = read_manifest_entries(tmp.str());
  EXPECT_EQ(read.status, ManifestReadStatus::io_error);
}

}  // namespace
}  // namespace kestrix::undo
