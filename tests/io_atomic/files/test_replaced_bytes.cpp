// The record of what an in-place edit replaced, and its undo: the original comes back byte for
// byte over the very file the edit made, and over nothing else.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/replaced_bytes.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// Two seeds give bytes that differ by 7 times the seed difference, modulo 256, at each offset.
// Blocks made with seeds 1, 2 and 3 therefore never agree at the same position, which fixes where
// a shared head ends.
std::string pattern(std::size_t n, int seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 31 + std::size_t(seed) * 7 + i / 97) & 0xFF);
  return s;
}

struct Edit {
  const char* name;
  std::string original, edited;
  std::uint64_t middle;  // bytes of the original kept in the record
};

// The record needs only the original bytes lying between the head and the tail that both files
// share. Adding 600 bytes in front thus costs 0, since the whole original is still the tail, while
// removing them costs 600.
std::vector<Edit> edits() {
  const std::string body = pattern(3 * 1048576 + 17, 1);  // spans several read blocks
  const std::string tag = pattern(600, 2), bigger_tag = pattern(2000, 3);
  std::string in_place = tag + body;
  // One bit flips at offset 600 + 1048576 + 5 = 1049181. Everything before it is shared head and
  // everything after it is shared tail, which leaves one byte for the record.
  in_place[tag.size() + 1048576 + 5] ^= 0x40;
  return {
      {"a tag block at the start grows", tag + body, bigger_tag + body, tag.size()},
      {"a block at the end changes", body + tag, body + bigger_tag, tag.size()},
      {"a byte deep inside changes", tag + body, in_place, 1},
      {"a block is added at the start", body, tag + body, 0},
      {"the file shrinks", tag + body, body, tag.size()},
      {"nothing changes", body, body, 0},
  };
}

class ReplacedBytesTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  std::string file(const char* name, const std::string& bytes) {
    const std::string p = (dir_ / name).string();
    test::write_file(p, bytes);
    return p;
  }
  // Counting the entries catches a leftover file under any name, so the check does not depend on
  // how a staging copy is called.
  bool only(const std::string& name) const {
    return std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()) == 1 &&
           fs::exists(dir_ / name);
  }
};

}  // namespace

TEST_F(ReplacedBytesTest, TheRecordTravelsAsJsonAndPutsTheOriginalBack) {
  for (const Edit& e : edits()) {
    SCOPED_TRACE(e.name);
    const std::string original = file("original", e.original);
    const std::string edited = file("edited", e.edited);
    const auto record = replaced_bytes_of(original, edited);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->middle.size(), e.middle);
    EXPECT_EQ(record->original_size, e.original.size());
    EXPECT_EQ(record->edited_size, e.edited.size());
    // With the original gone, the undo can draw only on the record and the edited file.
    fs::remove(original);
    // The edited file as it lies in the library, with times of its own.
    const std::string lib = file("track", e.edited);
    fs::remove(edited);
    // Thirty hours back is far from the time of the test run, so an undo that rewrote the file
    // without putting its modification time back would be noticed.
    const fs::file_time_type when = fs::last_write_time(lib) - std::chrono::hours(30);
    fs::last_write_time(lib, when);
    // The record goes through actual JSON text and back, so the undo works from what a stored
    // record would hold and not from the object in memory.
    const ReplacedBytes back = replaced_bytes_from_json(json_loads(json_dumps(replaced_bytes_json(*record))));
    const ReplacedBytesUndo first = undo_replaced_bytes(lib, back);
    EXPECT_EQ(first, e.original == e.edited ? ReplacedBytesUndo::already_original : ReplacedBytesUndo::restored);
    EXPECT_TRUE(test::read_file(lib) == e.original);
    EXPECT_EQ(fs::last_write_time(lib), when);
    EXPECT_TRUE(only("track"));  // no staging copy left
    // An undo run again finds the original and leaves it.
    EXPECT_EQ(undo_replaced_bytes(lib, back), ReplacedBytesUndo::already_original);
    fs::remove(lib);
  }
}

TEST_F(ReplacedBytesTest, AFileChangedSinceTheEditIsLeftAlone) {
  const Edit e = edits().front();
  const std::string original = file("original", e.original);
  const std::string edited = file("edited", e.edited);
  const auto record = replaced_bytes_of(original, edited);
  ASSERT_TRUE(record);
  std::string changed = e.edited;
  // The flipped byte lies in the part both versions share, which the record does not hold, and the
  // size still fits. Only a comparison of contents can notice it, and without one the undo would
  // carry the changed byte into the restored file.
  changed[changed.size() / 2] ^= 1;  // same size, other bytes
  for (const std::string& now : {changed, e.edited + "more"}) {
    test::write_file(edited, now);
    EXPECT_EQ(undo_replaced_bytes(edited, *record), ReplacedBytesUndo::changed_since);
    EXPECT_TRUE(test::read_file(edited) == now);
  }
}

TEST_F(ReplacedBytesTest, AnEditThatChangesTooMuchHasNoRecord) {
  const std::string a = file("a", pattern(5000, 1));
  const std::string b = file("b", pattern(5000, 2));
  // The two patterns differ at all 5000 offsets, so nothing is shared and the record would need
  // 5000 bytes. A limit of 4096 refuses it, and a limit of exactly 5000 still allows it.
  EXPECT_FALSE(replaced_bytes_of(a, b, 4096));
  EXPECT_TRUE(replaced_bytes_of(a, b, 5000));
}

TEST_F(ReplacedBytesTest, RecordsThatDoNotAddUpAreRefused) {
  // The shared head is "ab" and the shared tail "ef", so the record keeps "cd" with sizes 6 and 7.
  // A head of 5 then gives 5 + 2 + 2 = 9, which contradicts the original size of 6.
  const std::string a = file("a", "abcdef"), b = file("b", "abXYZef");
  const JsonValue good = replaced_bytes_json(*replaced_bytes_of(a, b));
  EXPECT_NO_THROW(replaced_bytes_from_json(good));
  struct Bad {
    const char* key;
    JsonValue value;
  };
  const Bad bads[] = {{"head", 5}, {"original_size", 99}, {"middle", "not base64!"}, {"original_sha256", "abc"},
                      {"tail", "two"}, {"edited_size", -1}};
  for (const Bad& bad : bads) {
    SCOPED_TRACE(bad.key);
    // Each round spoils one field in a fresh copy of the good record, so the exception can be laid
    // to that field alone.
    JsonValue v = good;
    v[bad.key] = bad.value;
    EXPECT_THROW(replaced_bytes_from_json(v), std::runtime_error);
  }
  JsonValue missing = good;
  missing.erase("middle");
  EXPECT_THROW(replaced_bytes_from_json(missing), std::runtime_error);
  EXPECT_THROW(replaced_bytes_from_json(JsonValue::array()), std::runtime_error);
}
