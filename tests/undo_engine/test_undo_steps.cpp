// The decisions of the undo of a batch's entries, each through its own table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrix/undo_engine/undo_engine.hpp"
#include "kestrix/undo_engine/undo_paths.hpp"
#include "kestrix/undo_engine/undo_steps.hpp"

namespace kestrix::undo {
namespace {

// `source_top` is a single folder name, or empty.
struct FollowCase {
  std::string action;
  std::string source_top;
  bool follows;
};

class RowFollowsFile : public ::testing::TestWithParam<FollowCase> {};

// Two conditions must hold together: the action is a move (`moved_atomic` or `restructured`) and
// the folder name has the prefix followed by a blank, in whatever case. `Holidays`, the bare
// prefix and the empty name fail the second; copies and generated files fail the first even from a
// matching folder.
TEST_P(RowFollowsFile, OnlyAMoveOutOfAKestrixFolderStaysInTheLibrary) {
  const FollowCase& c = GetParam();
  EXPECT_EQ(row_follows_file(c.action, c.source_top), c.follows) << c.action << " from '" << c.source_top << "'";
}

INSTANTIATE_TEST_SUITE_P(Table, RowFollowsFile,
                         ::testing::Values(FollowCase{"moved_atomic", "Kestrix Photos", true},
                                           FollowCase{"moved_atomic", "kestrix quarantine", true},
                                           FollowCase{"restructured", "KESTRIX Music", true},
                                           FollowCase{"moved_atomic", "Holidays", false},
                                           FollowCase{"moved_atomic", "Kestrix", false},
                                           FollowCase{"moved_atomic", "", false},
                                           FollowCase{"copied", "Kestrix Photos", false},
                                           FollowCase{"copied_source_locked", "Kestrix Photos", false},
                                           FollowCase{"generated_nfo", "Kestrix Photos", false},
                                           FollowCase{"xmp_rating_sidecar", "Kestrix Photos", false}));

// `waits` is the expected verdict, `asks_source` whether reaching it may look at the source at
// all.
struct WaitCase {
  std::string action;
  bool held;
  bool source_exists;
  bool waits;
  bool asks_source;
};

class WaitsForTagWrite : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitsForTagWrite, AHeldFileStaysUnlessItIsACopyWhoseSourceIsThere) {
  const WaitCase& c = GetParam();
  bool asked = false;
  // The lookup is handed over as a callback that notes its own call, so the test pins when the
  // source is consulted as well as the answer.
  const auto source_exists = [&] {
    asked = true;
    return c.source_exists;
  };
  EXPECT_EQ(waits_for_tag_write(c.action, c.held, source_exists), c.waits);
  EXPECT_EQ(asked, c.asks_source);
}

// A file that is not held never waits, and a held move waits whether or not its source exists;
// neither asks. Only a held copy asks: source there gives false, source missing gives true.
INSTANTIATE_TEST_SUITE_P(Table, WaitsForTagWrite,
                         ::testing::Values(WaitCase{"moved_atomic", false, true, false, false},
                                           WaitCase{"copied", false, true, false, false},
                                           WaitCase{"moved_atomic", true, true, true, false},
                                           WaitCase{"moved_atomic", true, false, true, false},
                                           WaitCase{"copied", true, false, true, true},
                                           WaitCase{"copied", true, true, false, true},
                                           WaitCase{"copied_source_locked", true, true, false, true}));

// As in the table above, `asks_source` tells whether the callback must run.
struct GoneCase {
  std::string action;
  bool source_exists;
  GoneEntry verdict;
  bool asks_source;
};

class GoneEntryVerdict : public ::testing::TestWithParam<GoneCase> {};

TEST_P(GoneEntryVerdict, AFileGoneFromBothPlacesIsAnError) {
  const GoneCase& c = GetParam();
  bool asked = false;
  const auto source_exists = [&] {
    asked = true;
    return c.source_exists;
  };
  EXPECT_EQ(gone_entry_verdict(c.action, source_exists), c.verdict);
  EXPECT_EQ(asked, c.asks_source);
}

// For moves and copies the source decides: missing is `not_found`, and a move whose source is
// there counts as `undone_before`. The generated poster and the downloaded subtitle are
// `undone_before` without a lookup, so their `source_exists` value has no effect.
INSTANTIATE_TEST_SUITE_P(Table, GoneEntryVerdict,
                         ::testing::Values(GoneCase{"moved_atomic", false, GoneEntry::not_found, true},
                                           GoneCase{"moved_atomic", true, GoneEntry::undone_before, true},
                                           GoneCase{"copied", false, GoneEntry::not_found, true},
                                           GoneCase{"generated_poster", false, GoneEntry::undone_before, false},
                                           GoneCase{"downloaded_subtitle_opt_in", true, GoneEntry::undone_before,
                                                    false}));

struct WalkCase {
  std::string name;
  std::string file_folder;
  std::string bound_root;
  std::vector<std::string> folders;
};

class ParentWalkFolders : public ::testing::TestWithParam<WalkCase> {};

// The expected folders run from the deepest upwards and leave out the root itself.
TEST_P(ParentWalkFolders, FoldersStrictlyInsideTheRootAndNoMore) {
  const WalkCase& c = GetParam();
  const CurrentDirs cwd = process_current_dirs();
  // The root goes in as a key made by `folder_key`, so `/lib/` and `/lib` must bound the walk
  // alike, while the results keep the spelling of `file_folder`.
  EXPECT_EQ(parent_walk_folders(c.file_folder, folder_key(c.bound_root, NATIVE_PATH_STYLE, cwd), NATIVE_PATH_STYLE, cwd),
            c.folders);
}

// `deep_folder(2)` is `/lib/d0/d1`; a depth of zero or less gives `/lib`.
std::string deep_folder(int depth) {
  std::string folder = "/lib";
  for (int i = 0; i < depth; ++i) folder += "/d" + std::to_string(i);
  return folder;
}

// Each entry is one level shorter than the one before: `deepest(3, 2)` gives `/lib/d0/d1/d2`, then
// `/lib/d0/d1`. Keep `count` at or below `depth`, or `/lib` itself enters the list.
std::vector<std::string> deepest(int depth, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(deep_folder(depth - i));
  return out;
}

// The last case starts three levels deeper than the limit, so the walk must end at level 4 and
// leave levels 3, 2 and 1 out. The names become test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ParentWalkFolders,
    ::testing::Values(
        WalkCase{"three_levels", "/lib/Kestrix Photos/2024/05", "/lib",
                 {"/lib/Kestrix Photos/2024/05", "/lib/Kestrix Photos/2024", "/lib/Kestrix Photos"}},
        WalkCase{"root_itself", "/lib", "/lib", {}},
        WalkCase{"root_with_slash", "/lib/a", "/lib/", {"/lib/a"}},
        WalkCase{"outside_the_root", "/other/a/b", "/lib", {}},
        WalkCase{"a_sibling_with_the_root_as_prefix", "/library/a", "/lib", {}},
        WalkCase{"no_folder", "", "/lib", {}},
        WalkCase{"at_most_the_limit", deep_folder(PARENT_WALK_MAX_FOLDERS + 3), "/lib",
                 deepest(PARENT_WALK_MAX_FOLDERS + 3, PARENT_WALK_MAX_FOLDERS)}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestrix::undo
