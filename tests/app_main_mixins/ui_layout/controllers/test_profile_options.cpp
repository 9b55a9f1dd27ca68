// The profile rules: automatic suffixes, the Phase 2 choice across switches, and the button looks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrix/app_main_mixins/ui_layout/controllers/profile_options.hpp"

using namespace kestrix;

// A suffix counts as automatic when, after blanks around it are dropped, it equals one of the
// built-in words exactly. So "  media " and "\taudio" pass, while "Media" fails on letter case and
// "media2" on the extra character; both of those are the user's own text and must survive a
// profile switch.
TEST(ProfileOptions, AutomaticSuffixesAreExactAfterTrimming) {
  for (const char* s : {"", "media", "cinema", "audio", "  media ", "\taudio"}) {
    EXPECT_TRUE(is_automatic_suffix(s)) << '"' << s << '"';
  }
  for (const char* s : {"Media", "holiday", "media2", "AUDIO"}) EXPECT_FALSE(is_automatic_suffix(s)) << s;
}

// The key is not simply the profile name glued to a prefix: "music" gives struct_opts_audio, and a
// name the function does not know, such as "other", ends up on that same list.
TEST(ProfileOptions, StructureListOfEachProfile) {
  EXPECT_EQ(struct_options_key("photos"), "struct_opts_photos");
  EXPECT_EQ(struct_options_key("movies"), "struct_opts_movies");
  EXPECT_EQ(struct_options_key("music"), "struct_opts_audio");
  EXPECT_EQ(struct_options_key("other"), "struct_opts_audio");
}

// The state returned by one step is the input of the next, so a chain shows what is carried along.
// With Phase 2 on in photos, going to movies turns it off and coming back turns it on again; with
// it off at the start, the same trip ends with it off.
TEST(ProfileOptions, SwitchSequences) {
  struct Step {
    std::string prof;
    bool restoring;
    bool exec_p2;        // after the step
    std::string suffix;  // after the step
  };
  struct Case {
    const char* name;
    ProfileSettings start;
    std::vector<Step> steps;
  };
  // The start values are, in order, the profile, the Phase 2 switch, the remembered Phase 2 choice
  // (nothing yet) and the collection suffix. Expected suffixes follow the profile, media, cinema
  // or audio, unless the text is custom or the step is a restore.
  const std::vector<Case> cases = {
      {"phase 2 off survives a trip to movies",
       {"photos", false, std::nullopt, "media"},
       {{"movies", false, false, "cinema"}, {"photos", false, false, "media"}}},
      {"phase 2 on survives a trip to movies",
       {"photos", true, std::nullopt, "media"},
       {{"movies", false, false, "cinema"}, {"photos", false, true, "media"}}},
      {"movies to music keeps the remembered choice",
       {"photos", false, std::nullopt, "media"},
       {{"movies", false, false, "cinema"}, {"music", false, false, "audio"}, {"photos", false, false, "media"}}},
      {"started in movies: first return to photos turns phase 2 on",
       {"photos", true, std::nullopt, "media"},
       {{"movies", true, false, "media"}, {"photos", false, true, "media"}}},
      {"restoring keeps suffix and phase 2",
       {"movies", false, false, "cinema"},
       {{"photos", true, false, "cinema"}}},
      {"same profile again keeps phase 2, fixes an automatic suffix",
       {"photos", false, std::nullopt, ""},
       {{"photos", false, false, "media"}}},
      {"custom suffix stays",
       {"photos", true, std::nullopt, "Media"},
       {{"movies", false, false, "Media"}, {"music", false, false, "Media"}, {"photos", false, true, "Media"}}},
      {"automatic suffix with blanks is replaced",
       {"photos", true, std::nullopt, " media "},
       {{"music", false, false, "audio"}}},
  };
  for (const Case& c : cases) {
    // A copy is needed because the case is const and the steps overwrite the state as they go.
    ProfileSettings s = c.start;
    int i = 0;
    for (const Step& step : c.steps) {
      s = apply_profile_switch(s, step.prof, step.restoring);
      // The remembered choice is not compared here; it shows itself when a later step returns to
      // photos.
      EXPECT_EQ(s.profile, step.prof) << c.name << " step " << i;
      EXPECT_EQ(s.exec_p2, step.exec_p2) << c.name << " step " << i;
      EXPECT_EQ(s.coll_suffix, step.suffix) << c.name << " step " << i;
      ++i;
    }
  }
}

TEST(ProfileOptions, WithoutThePhase2BoxPhase2IsLeftAlone) {
  // The last argument says there is no Phase 2 box. The same switch with the box turns Phase 2
  // off; here it stays on, yet the choice made in photos is still remembered.
  const ProfileSettings s = apply_profile_switch({"photos", true, std::nullopt, "media"}, "movies", false, false);
  EXPECT_TRUE(s.exec_p2);
  // Comparing an optional with true also fails when it holds nothing, so this proves both that a
  // choice was stored and what it is.
  EXPECT_EQ(s.photos_exec_p2_pref, true);
}

TEST(ProfileOptions, ButtonLooksPerTheme) {
  struct Case {
    std::string_view theme;
    const char* pressed_fill;  // shown as the hover colour of a sunken button
    const char* raised_fill;
    const char* raised_text;
    const char* raised_hover;
    // The outline is not always a colour of its own: in Glacial it equals the hover colour
    // #BAE6FD, and in Dark it equals the fill #1E293B, so there the border blends into the button.
    const char* raised_outline;
    const char* around;
  };
  const std::vector<Case> cases = {
      {"Metal", "#2563EB", "#E2E8F0", "#0F172A", "#CBD5E1", "#94A3B8", "#F8FAFC"},
      {"Glacial", "#0EA5E9", "#E0F2FE", "#0C4A6E", "#BAE6FD", "#BAE6FD", "#FFFFFF"},
      {"Dark", "#38BDF8", "#1E293B", "#E2E8F0", "#334155", "#1E293B", "#151926"},
  };
  for (const Case& c : cases) {
    const Palette* palette = nullptr;
    for (const Theme& t : PALETTES) {
      // The pointer refers to the table's entry itself, so the loop must bind by reference; a copy
      // would be gone after the loop.
      if (t.name == c.theme) palette = &t.palette;
    }
    // An unknown theme name leaves the pointer null, and the test has to stop before it is
    // dereferenced below.
    ASSERT_NE(palette, nullptr);
    const ProfileButtonLook pressed = profile_button_look(*palette, true);
    EXPECT_EQ(pressed.hover_bg, c.pressed_fill) << c.theme;
    EXPECT_EQ(pressed.border_color, c.pressed_fill) << c.theme;
    EXPECT_EQ(pressed.fg, "#FFFFFF");
    EXPECT_EQ(pressed.relief, "sunken");
    EXPECT_EQ(pressed.parent_bg, c.around);
    const ProfileButtonLook raised = profile_button_look(*palette, false);
    EXPECT_EQ(raised.bg, c.raised_fill) << c.theme;
    EXPECT_EQ(raised.fg, c.raised_text) << c.theme;
    EXPECT_EQ(raised.hover_bg, c.raised_hover) << c.theme;
    EXPECT_EQ(raised.border_color, c.raised_outline) << c.theme;
    EXPECT_EQ(raised.relief, "raised");
  }
}
