/*
 * Runs fixed tables of inputs through the JSON value conversions, the UTF-8 text helpers and the
 * guards that join an untrusted name to a staging root. Refusals are compared by message: each
 * guarded call goes through one helper that turns the outcome into a string. The join tests need
 * no files, but one of them changes the working directory for the whole process. The last test
 * builds real symbolic links, since the link check has to look at the disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/vault_bridge/batch_pipeline/lab_values.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/vault_bridge/batch_pipeline/path_guards.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::vault_bridge;
namespace fs = std::filesystem;

namespace {

// The outcome becomes text, so a table row can compare it with EXPECT_EQ. An exception of another
// kind gets a prefix, so it fails the comparison even when its message is the expected one.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const StagingGuardError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("wrong kind: ") + e.what();
  }
  return "no error";
}

}  // namespace

TEST(LabValues, TruthAndConversionTable) {
  for (const char* falsy : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) {
    EXPECT_FALSE(json_truthy(JsonValue::parse(falsy))) << falsy;
  }
  // Text counts by being non-empty, so "false" and "0" are true. Containers count by having a
  // member, whatever its value: [0] and {"a":null} are true.
  for (const char* truthy : {"true", "1", "-0.5", "\"false\"", "\"0\"", "[0]", "{\"a\":null}"}) {
    EXPECT_TRUE(json_truthy(JsonValue::parse(truthy))) << truthy;
  }
  struct Case {
    const char* json;
    std::optional<long long> expected;
  };
  // Numbers are cut toward zero (-2.9 gives -2, not -3). Text must be a whole integer once outer
  // spaces are dropped, so "2.5" yields no value although the number 2.9 yields 2.
  for (const Case& c : std::vector<Case>{{"2", 2},
                                         {"2.9", 2},
                                         {"-2.9", -2},
                                         {"\"2\"", 2},
                                         {"\" 42 \"", 42},
                                         {"\"-7\"", -7},
                                         {"\"2.5\"", std::nullopt},
                                         {"\"\"", std::nullopt},
                                         {"\"x1\"", std::nullopt},
                                         {"null", std::nullopt},
                                         {"[1]", std::nullopt},
                                         {"true", 1},
                                         {"false", 0}}) {
    EXPECT_EQ(integer_of(JsonValue::parse(c.json)), c.expected) << c.json;
  }
  // With the flag off, true has no integer value; in the table above it gives 1.
  EXPECT_EQ(integer_of(JsonValue(true), /*allow_bool=*/false), std::nullopt);
  EXPECT_EQ(python_text_of(JsonValue(true)), "True");
  EXPECT_EQ(python_text_of(JsonValue(1.0)), "1.0");
  EXPECT_EQ(python_text_of(JsonValue(nullptr)), "None");
  EXPECT_EQ(python_text_of(JsonValue("x")), "x");
  EXPECT_STREQ(python_bool_text(false), "False");
}

TEST(LabValues, StripCountAndCutByCharacters) {
  EXPECT_EQ(unicode_strip("  a b \t\n"), "a b");
  EXPECT_EQ(unicode_strip("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(unicode_strip(" \t "), "");
  // Six bytes but three characters: one of one byte, one of two and one of three.
  EXPECT_EQ(char_count("a\xC3\xA9\xE6\x97\xA5"), 3u);
  // Two characters are four bytes here; a cut by bytes would return only the first one.
  EXPECT_EQ(first_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(first_chars("ab", 5), "ab");
}

TEST(StagingGuards, JoinUnderAcceptsPlainNames) {
  EXPECT_EQ(_safe_join_under(std::string_view("/stage/01_incoming_enc"), "pkg_000001_IMG.JPG.enc"),
            "/stage/01_incoming_enc/pkg_000001_IMG.JPG.enc");
  // The root is normalised, dropping the doubled slash and the "." part, while the space in the
  // name stays.
  EXPECT_EQ(_safe_join_under(std::string_view("/stage//x/./"), "a b.enc"), "/stage/x/a b.enc");
  // Two leading dots are refused only when they are the whole name.
  EXPECT_EQ(_safe_join_under(std::string_view("/Stage"), "..x"), "/Stage/..x");
}

TEST(StagingGuards, JoinUnderRefusalTable) {
  // The explicit length 3 keeps the NUL inside the string; without it the row would shrink to the
  // acceptable name "a".
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "../x", "a\\b", "C:x", "C:", "c:file",
                                                          "1:x", "a\tb", "a\nb", std::string("a\0b", 3), "a\x7f",
                                                          "\xC3\xA9:x"}) {
    EXPECT_EQ(error_of([&] { _safe_join_under(std::string_view("/stage"), name); }), REMOTE_NAME_INVALID_MESSAGE) << name;
  }
  // Values that are not text are refused rather than converted: 12 would otherwise become the
  // plain name "12".
  EXPECT_EQ(error_of([&] { _safe_join_under_json("/stage", JsonValue()); }), REMOTE_NAME_INVALID_MESSAGE);
  EXPECT_EQ(error_of([&] { _safe_join_under_json("/stage", JsonValue(12)); }), REMOTE_NAME_INVALID_MESSAGE);
}

TEST(StagingGuards, RelativeJoinAcceptsMixedSeparators) {
  EXPECT_EQ(_safe_relative_join(std::string_view("/stage/02"), "a\\b/c.jpg"), "/stage/02/a/b/c.jpg");
  EXPECT_EQ(_safe_relative_join(std::string_view("/stage/02"), "f\xC3\xA9rias/x.jpg"), "/stage/02/f\xC3\xA9rias/x.jpg");
}

TEST(StagingGuards, RelativeJoinRefusalTable) {
  // "a/../b" is refused although it would normalise to a path inside the root: parts are judged
  // one by one, before any folding.
  for (const std::string& rel : std::vector<std::string>{"", "/a", "a/", "a//b", "./a", "a/./b", "..", "a/../b",
                                                         "..\\a", "C:/a", "a/C:b", "a/b\tc", "\\\\share\\a",
                                                         "a/\x1f"}) {
    EXPECT_EQ(error_of([&] { _safe_relative_join(std::string_view("/stage"), rel); }), RELATIVE_NAME_INVALID_MESSAGE) << rel;
  }
  EXPECT_EQ(error_of([&] { _safe_relative_join_json("/stage", JsonValue(3)); }), RELATIVE_NAME_INVALID_MESSAGE);
}

TEST(StagingGuards, RelativeRootResolvesAgainstTheCurrentFolderAndCaseIsKept) {
  test::TempDir tmp;
  const fs::path old = fs::current_path();
  fs::current_path(tmp.path());
  // Read back from the process, because the path it reports can differ from the temp folder's own
  // spelling when a link lies on the way.
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(_safe_join_under(std::string_view("stage"), "x.enc"), cwd + "/stage/x.enc");
  EXPECT_EQ(_safe_relative_join(std::string_view("./stage/../st"), "a/b"), cwd + "/st/a/b");
  // The working directory belongs to the whole process, so it is put back before later tests run.
  fs::current_path(old);
  // Case-sensitive: the root's letters are kept; the guards never look at the disk.
  EXPECT_EQ(_safe_join_under(std::string_view("/STAGE"), "X"), "/STAGE/X");
  EXPECT_TRUE(path_within("/a/b", "/a/b"));
  EXPECT_TRUE(path_within("/a/b", "/a/b/c"));
  // "/a/b" is a string prefix of "/a/bc" but not a parent folder; the comparison has to stop at a
  // separator.
  EXPECT_FALSE(path_within("/a/b", "/a/bc"));
  EXPECT_FALSE(path_within("/a/b", "/A/b/c"));
  EXPECT_EQ(normalise_absolute("/.."), "/");
}

TEST(StagingGuards, LinksBetweenRootAndTargetAreRefused) {
  test::TempDir tmp;
  const fs::path root = tmp / "root";
  fs::create_directories(root / "real");
  // The link sits in the middle of the checked path, so looking only at the last part would miss
  // it.
  fs::create_directory_symlink(tmp.path(), root / "link");
  EXPECT_EQ(error_of([&] { refuse_links_between(root.string(), (root / "link" / "x").string(), "out"); }), "out");
  // The link's target does not exist. A check that followed links would see nothing there and let
  // it pass.
  fs::create_symlink(tmp / "elsewhere", root / "file.enc");
  EXPECT_EQ(error_of([&] { refuse_links_between(root.string(), (root / "file.enc").string(), "out"); }), "out");
  // A last part that does not exist yet is accepted, as output files are checked before they are
  // made.
  EXPECT_EQ(error_of([&] { refuse_links_between(root.string(), (root / "real" / "new").string(), "out"); }),
            "no error");
}
