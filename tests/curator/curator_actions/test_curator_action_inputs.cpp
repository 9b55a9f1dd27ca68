// What the corrective-action launchers read before an action starts.

#include <gtest/gtest.h>

#include "kestrix/curator/curator_actions/curator_action_inputs.hpp"

using namespace kestrix;

// Two rules meet in this table. Text that is not a whole number gives 0, and 0 hours is itself
// invalid, so 0 doubles as the failure value. "721" does parse, to 721, and is then refused
// because the range ends at 720 on both sides. The fourteen-digit text overflows to 0 instead of
// being clamped.
TEST(CuratorActionInputs, HourTable) {
  struct Case {
    const char* text;
    int parsed;
    bool valid;
  };
  const Case cases[] = {{"0", 0, false},     {"abc", 0, false},   {"1.5", 0, false},   {"721", 721, false},
                        {"-721", -721, false}, {"", 0, false},     {"720", 720, true},  {"-720", -720, true},
                        {" 12 ", 12, true},  {"+5", 5, true},     {"5", 5, true},      {"-3", -3, true},
                        {"+", 0, false},     {"- 3", 0, false},   {"99999999999999", 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(curator_parse_shift_hours(c.text), c.parsed) << c.text;
    EXPECT_EQ(curator_shift_hours_valid(curator_parse_shift_hours(c.text)), c.valid) << c.text;
  }
  EXPECT_EQ(curator_signed_hours(5), "+5");
  EXPECT_EQ(curator_signed_hours(-3), "-3");
}

// "/d/.jpg" comes after the photos because a name that is nothing but a dot and letters has no
// extension. "A.png" and "a.png" tie without case, and the upper-case byte sorts first.
TEST(CuratorActionInputs, PhotosFirstThenPathIgnoringCaseWithTheExactPathBreakingTies) {
  const std::set<std::string> sel = {"/d/b.JPG", "/d/a.mp4", "/d/A.png", "/d/a.png", "/d/.jpg", "/d/Z.HEIC"};
  EXPECT_EQ(curator_selection_order(sel), (std::vector<std::string>{"/d/A.png", "/d/a.png", "/d/b.JPG", "/d/Z.HEIC",
                                                                    "/d/.jpg", "/d/a.mp4"}));
}

// A relative root is joined to the third argument.
TEST(CuratorActionInputs, CollectionRootKeyIsAbsoluteNormalAndKeepsCase) {
  EXPECT_EQ(curator_collection_root_key("/Lib/./x/..", "Media", "/"), "/Lib/Kestrix Media");
  EXPECT_EQ(curator_collection_root_key("lib", "media", "/home/u"), "/home/u/lib/Kestrix media");
}
