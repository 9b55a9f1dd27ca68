// The decisions of the reconcile of the catalog with the library's journals, each through its own
// table.

#include <gtest/gtest.h>

#include <string>

#include "kestrix/ingest/run_journal/library_reconcile_steps.hpp"

namespace kestrix::run_journal {
namespace {

// A call counter for the questions a decision must ask only when it needs the answer.
struct Asked {
  bool answer = false;
  bool asked = false;
  std::function<bool()> fn() {
    return [this] {
      asked = true;
      return answer;
    };
  }
};

struct FilingCase {
  std::string name;
  std::string src_key;
  std::string dst_key;
  std::string root;  // "collection", "dups", "better" or "none"
};

class FiledInto : public ::testing::TestWithParam<FilingCase> {};

TEST_P(FiledInto, LinesFileFromOutsideOrSetALibraryFileAsideIntoARootThatTakesIt) {
  static const ReconcileProfile::SetAsideRoot dups{"/lib/Dups", "duplicate", false};
  static const ReconcileProfile::SetAsideRoot better{"/lib/Replaced", "replaced", true};
  FilingRoots roots;
  roots.library = "/lib/Coll";
  roots.set_aside = {"/lib/Kestrix Quarantine", "/lib/Kestrix History"};
  roots.kept_aside = {{"/lib/Dups", &dups}, {"/lib/Replaced", &better}};
  const FilingCase& c = GetParam();
  const ReconcileProfile::SetAsideRoot* root = roots.filed_into(c.src_key, c.dst_key);
  const std::string got = root == nullptr              ? "none"
                          : root == &collection_root() ? "collection"
                          : root == &dups              ? "dups"
                          : root == &better            ? "better"
                                                       : "other";
  EXPECT_EQ(got, c.root) << c.src_key << " -> " << c.dst_key;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FiledInto,
    ::testing::Values(FilingCase{"into_the_collection", "/in/a.jpg", "/lib/Coll/2024/a.jpg", "collection"},
                      FilingCase{"into_a_set_aside_root", "/in/a.jpg", "/lib/Dups/a.jpg", "dups"},
                      FilingCase{"into_a_root_that_takes_library_files", "/in/a.jpg", "/lib/Replaced/a.jpg", "better"},
                      FilingCase{"elsewhere", "/in/a.jpg", "/other/a.jpg", "none"},
                      FilingCase{"onto_the_collection_folder_itself", "/in/a.jpg", "/lib/Coll", "none"},
                      FilingCase{"library_file_set_aside", "/lib/Coll/a.mp3", "/lib/Replaced/a.mp3", "better"},
                      FilingCase{"library_file_into_a_root_that_takes_none", "/lib/Coll/a.mp3", "/lib/Dups/a.mp3",
                                 "none"},
                      FilingCase{"library_file_within_the_library", "/lib/Coll/a.mp3", "/lib/Coll/b/a.mp3", "none"},
                      FilingCase{"from_the_collection_folder_itself", "/lib/Coll", "/lib/Coll/a.jpg", "none"},
                      FilingCase{"from_quarantine", "/lib/Kestrix Quarantine/x/a.jpg", "/lib/Coll/a.jpg", "none"},
                      FilingCase{"from_the_history_folder", "/lib/Kestrix History/a.jpg", "/lib/Coll/a.jpg", "none"},
                      FilingCase{"from_a_sibling_named_alike", "/lib/Collection/a.jpg", "/lib/Coll/a.jpg",
                                 "collection"}),
    [](const auto& info) { return info.param.name; });

struct TiesCase {
  ManifestTies ties;
  bool belongs;
};

class BelongsToThisCatalog : public ::testing::TestWithParam<TiesCase> {};

TEST_P(BelongsToThisCatalog, AnyOneTieIsEnough) {
  const TiesCase& c = GetParam();
  EXPECT_EQ(belongs_to_this_catalog(c.ties), c.belongs);
}

INSTANTIATE_TEST_SUITE_P(Table, BelongsToThisCatalog,
                         ::testing::Values(TiesCase{{false, false, false, false}, false},
                                           TiesCase{{true, false, false, false}, true},
                                           TiesCase{{false, true, false, false}, true},
                                           TiesCase{{false, false, true, false}, true},
                                           TiesCase{{false, false, false, true}, true}));

struct WantsCase {
  std::string ext;
  bool clips_follow_photos;
  bool is_clip;
  bool wanted;
  bool asks_clip;
};

class ProfileWantsRow : public ::testing::TestWithParam<WantsCase> {};

TEST_P(ProfileWantsRow, AMotionClipOfAPhotoHasNoRowOfItsOwn) {
  const WantsCase& c = GetParam();
  ReconcileProfile profile;
  profile.has_row = [](const std::string& ext) { return ext == ".jpg" || ext == ".mov"; };
  profile.clips_follow_photos = c.clips_follow_photos;
  Asked clip{c.is_clip};
  EXPECT_EQ(profile_wants_row(profile, c.ext, clip.fn()), c.wanted) << c.ext;
  EXPECT_EQ(clip.asked, c.asks_clip);
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileWantsRow,
                         ::testing::Values(WantsCase{".jpg", true, true, true, false},
                                           WantsCase{".xmp", true, false, false, false},
                                           WantsCase{".mov", false, true, true, false},
                                           WantsCase{".mov", true, false, true, true},
                                           WantsCase{".mov", true, true, false, true}));

TEST(ProfileWantsRow, AProfileWithoutRowsWantsNone) {
  Asked clip{false};
  EXPECT_FALSE(profile_wants_row(ReconcileProfile{}, ".jpg", clip.fn()));
  EXPECT_FALSE(clip.asked);
}

struct VouchCase {
  bool ours;
  bool holds;
  bool collected;
  bool same;
  bool vouched;
  bool asks_holds;
  bool asks_same;
};

class RowIsVouched : public ::testing::TestWithParam<VouchCase> {};

TEST_P(RowIsVouched, OwnLinesByTheirBytesOthersOnlyForSourcesNotCollectedOrWithTheSameBytes) {
  const VouchCase& c = GetParam();
  Asked holds{c.holds}, same{c.same};
  EXPECT_EQ(row_is_vouched(c.ours, holds.fn(), c.collected, same.fn()), c.vouched);
  EXPECT_EQ(holds.asked, c.asks_holds);
  EXPECT_EQ(same.asked, c.asks_same);
}

INSTANTIATE_TEST_SUITE_P(Table, RowIsVouched,
                         ::testing::Values(VouchCase{true, true, true, false, true, true, false},
                                           VouchCase{true, false, false, true, false, true, false},
                                           VouchCase{false, false, false, false, true, false, false},
                                           VouchCase{false, true, true, false, false, false, true},
                                           VouchCase{false, false, true, true, true, false, true}));

struct RowCase {
  bool has_row;
  bool wanted;
  bool present;
  bool can_write;
  bool vouched;
  bool gets;
  bool asks;
};

class GetsRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(GetsRow, OnlyAFileWithoutARowThatTheProfileWantsAndTheLineVouchesFor) {
  const RowCase& c = GetParam();
  Asked vouched{c.vouched};
  EXPECT_EQ(gets_row(c.has_row, c.wanted, c.present, c.can_write, vouched.fn()), c.gets);
  EXPECT_EQ(vouched.asked, c.asks);
}

INSTANTIATE_TEST_SUITE_P(Table, GetsRow,
                         ::testing::Values(RowCase{false, true, true, true, true, true, true},
                                           RowCase{false, true, true, true, false, false, true},
                                           RowCase{true, true, true, true, true, false, false},
                                           RowCase{false, false, true, true, true, false, false},
                                           RowCase{false, true, false, true, true, false, false},
                                           RowCase{false, true, true, false, true, false, false}));

struct MoveCase {
  std::string name;
  CollectedMove move;
  bool holds;
  bool finishes;
  bool asks;
};

class FinishesCollectedMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(FinishesCollectedMove, OnlyAMovingRunForItsOwnMoveWhileTheFileHoldsTheLinesBytes) {
  const MoveCase& c = GetParam();
  Asked holds{c.holds};
  EXPECT_EQ(finishes_collected_move(c.move, holds.fn()), c.finishes);
  EXPECT_EQ(holds.asked, c.asks);
}

constexpr CollectedMove ALL{true, true, true, true, true, true, true};
CollectedMove without(bool CollectedMove::*field) {
  CollectedMove m = ALL;
  m.*field = false;
  return m;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FinishesCollectedMove,
    ::testing::Values(MoveCase{"all_hold", ALL, true, true, true},
                      MoveCase{"bytes_differ", ALL, false, false, true},
                      MoveCase{"not_finishing", without(&CollectedMove::finish_moves), true, false, false},
                      MoveCase{"copying_run", without(&CollectedMove::removes_sources), true, false, false},
                      MoveCase{"line_of_another", without(&CollectedMove::ours), true, false, false},
                      MoveCase{"no_library_file", without(&CollectedMove::file_present), true, false, false},
                      MoveCase{"a_copy", without(&CollectedMove::moved), true, false, false},
                      MoveCase{"not_collected", without(&CollectedMove::collected), true, false, false},
                      MoveCase{"no_row", without(&CollectedMove::has_row), true, false, false}),
    [](const auto& info) { return info.param.name; });

struct AsideCase {
  bool ours;
  bool finish_moves;
  bool moved;
  bool copy_has_row;
  bool gives_row;
  bool may;
  bool asks;
};

class MayFinishSetAside : public ::testing::TestWithParam<AsideCase> {};

TEST_P(MayFinishSetAside, OnlyAnOwnMoveOfAFileWithoutARowThatTheProfileCatalogues) {
  const AsideCase& c = GetParam();
  Asked gives{c.gives_row};
  EXPECT_EQ(may_finish_set_aside(c.ours, c.finish_moves, c.moved, c.copy_has_row, gives.fn()), c.may);
  EXPECT_EQ(gives.asked, c.asks);
}

INSTANTIATE_TEST_SUITE_P(Table, MayFinishSetAside,
                         ::testing::Values(AsideCase{true, true, true, false, true, true, true},
                                           AsideCase{true, true, true, false, false, false, true},
                                           AsideCase{false, true, true, false, true, false, false},
                                           AsideCase{true, false, true, false, true, false, false},
                                           AsideCase{true, true, false, false, true, false, false},
                                           AsideCase{true, true, true, true, true, false, false}));

}  // namespace
}  // namespace kestrix::run_journal
