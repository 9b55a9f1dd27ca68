// The decisions of a rollback of the finder's manifest, each through its own table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrix/dedup_tool/engine/dedup_rollback_steps.hpp"

namespace kestrix::dedup {
namespace {

// One row of the table: a manifest line, whether it counts as the run's own, and the step that
// must come out.
struct StepCase {
  std::string name;
  // JSON text, parsed only in the test body, so each row has to hold valid JSON even where a field
  // is absent or of the wrong type.
  std::string entry;
  bool ours;
  RollbackStep step;
};

class RollbackStepOf : public ::testing::TestWithParam<StepCase> {};

TEST_P(RollbackStepOf, OnlyOwnLinesThatNameTheirPathsAct) {
  const StepCase& c = GetParam();
  EXPECT_EQ(rollback_step_of(json_loads(c.entry), c.ours), c.step);
}

// Refused rows sit next to an accepted one and differ from it in one respect, which shows what
// decided. "folder_of_another" has the same entry as "folder"; only ours turns false, and
// recreate_folder becomes pass_over. The row names become part of the test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RollbackStepOf,
    ::testing::Values(
        StepCase{"folder", R"({"type":"rmdir","dir_path":"/s/a"})", true, RollbackStep::recreate_folder},
        StepCase{"folder_of_another", R"({"type":"rmdir","dir_path":"/s/a"})", false, RollbackStep::pass_over},
        StepCase{"folder_without_path", R"({"type":"rmdir","dir_path":""})", true, RollbackStep::pass_over},
        StepCase{"folder_path_not_text", R"({"type":"rmdir","dir_path":7})", true, RollbackStep::pass_over},
        StepCase{"move", R"({"type":"move","original_src":"/s/a.jpg","final_dst":"/d/x/a.jpg"})", true,
                 RollbackStep::move_back},
        StepCase{"move_of_another", R"({"type":"move","original_src":"/s/a.jpg","final_dst":"/d/x/a.jpg"})", false,
                 RollbackStep::pass_over},
        StepCase{"move_without_source", R"({"type":"move","final_dst":"/d/x/a.jpg"})", true, RollbackStep::pass_over},
        StepCase{"move_without_destination", R"({"type":"move","original_src":"/s/a.jpg","final_dst":""})", true,
                 RollbackStep::pass_over},
        StepCase{"unknown_type", R"({"type":"copy","original_src":"/s/a.jpg","final_dst":"/d/x/a.jpg"})", true,
                 RollbackStep::pass_over},
        StepCase{"no_type", R"({"original_src":"/s/a.jpg","final_dst":"/d/x/a.jpg"})", true, RollbackStep::pass_over}),
    [](const auto& info) { return info.param.name; });

struct BytesCase {
  BytesCheck bytes;
  bool refused;
  // A piece of the refusal's text, not the whole of it. Rows without a refusal leave it empty and
  // it is not read.
  std::string words;
};

class LineBytesRefusal : public ::testing::TestWithParam<BytesCase> {};

TEST_P(LineBytesRefusal, AFileWithOtherOrUnreadableBytesStays) {
  const BytesCase& c = GetParam();
  const auto why = line_bytes_refusal(c.bytes);
  // ASSERT ends the case when the refusal itself is missing or unexpected, so the text below is
  // searched only where one was due.
  ASSERT_EQ(why.has_value(), c.refused);
  if (why) {
    EXPECT_NE(why->find(c.words), std::string::npos) << *why;
  }
}

// BytesCheck::unnamed passes just as match does: only bytes found to differ, or that could not be
// read, hold a file back.
INSTANTIATE_TEST_SUITE_P(Table, LineBytesRefusal,
                         ::testing::Values(BytesCase{BytesCheck::match, false, ""},
                                           BytesCase{BytesCheck::unnamed, false, ""},
                                           BytesCase{BytesCheck::differ, true, "bytes que a linha registrou"},
                                           BytesCase{BytesCheck::unreadable, true, "lido por inteiro"}));

}  // namespace
}  // namespace kestrix::dedup
