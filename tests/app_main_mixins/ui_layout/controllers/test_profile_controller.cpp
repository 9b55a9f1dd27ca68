// The profile switch in a real window: which rows are shown, what the structure list offers in
// the interface language, the Phase 2 box and curation button, the button looks, the media-type
// rule and the consent question of the online lookup.

#include <gtest/gtest.h>

#include "controller_window.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/profile_controller.hpp"

using namespace kestrix;

namespace {

// Calls the profile controller on a real window and reads back what it changes: the rows packed in
// each frame, the structure combobox, the suffix and Phase 2 variables, and the button looks. The
// window starts on photos with Phase 2 ticked, so choosing movies or music leaves photos, and
// choosing photos again is the way back. State is carried over that trip, as Phase 2 returns to
// what it was when photos was left. The processing and restoring flags decide whether a switch is
// refused and whether a suffix is proposed.
std::vector<std::string> combo_values(test::ControllerWindow& w) {
  std::vector<std::string> out;
  for (const tk::Obj& o : w.tk(w.widgets.at("combo_struct"), "cget", "-values").as_list()) out.push_back(o.str());
  return out;
}

}  // namespace

TEST(ProfileController, StructureOptionsFollowTheProfileInTheCurrentLanguage) {
  struct Case {
    const char* prof;
    const char* list_key;
    const char* label_key;
    std::size_t entries;
  };
  const std::vector<Case> cases = {
      {"movies", "struct_opts_movies", "struct_lbl_movies", 4},
      {"music", "struct_opts_audio", "struct_lbl_audio", 5},
      {"photos", "struct_opts_photos", "struct_lbl_photos", 4},
  };
  for (const char* lang : {"English", "日本語", "Português (BR/PT)"}) {
    test::ControllerWindow w;
    w.lang = lang;
    // One window goes through all three profiles, so each step also shows that the former list is
    // replaced and not added to.
    for (const Case& c : cases) {
      controllers::select_profile(w.env, c.prof);
      const std::vector<std::string> values = combo_values(w);
      // The count is checked apart from the texts, because a translation with an entry missing
      // would still equal its own t_list.
      EXPECT_EQ(values.size(), c.entries) << lang << " " << c.prof;
      EXPECT_EQ(values, t_list(lang, c.list_key)) << lang << " " << c.prof;
      // The switch also selects the first entry, so the box does not go on showing a text from the
      // former list.
      EXPECT_EQ(w.tk.eval(w.widgets.at("combo_struct"), "get"), values.at(0));
      EXPECT_EQ(w.text_of("lbl_struct_dynamic"), t_text(lang, c.label_key));
    }
  }
  test::ControllerWindow w;
  controllers::select_profile(w.env, "movies");
  // Literal texts, since in the loop above both sides come from the same tables and would agree
  // even on a wrong entry.
  EXPECT_EQ(w.text_of("lbl_struct_dynamic"), "Processing Scope (Movies & Series):");
  EXPECT_EQ(combo_values(w).at(0), "Movies and Series (Automatic — Title & Season Separation)");
}

TEST(ProfileController, RowsPhaseTwoAndCurationButtonPerProfile) {
  test::ControllerWindow w;
  controllers::select_profile(w.env, "movies");
  // packed lists the rows in their packing order, so a row that is shown in the wrong place fails
  // as well as one that is missing.
  EXPECT_EQ(w.packed(".profile"), (std::vector<std::string>{"prof_btn_frame", "row_cinema_opts", "row_cinema_sub_key",
                                                            "lbl_struct_dynamic", "combo_struct", "lbl_cname"}));
  EXPECT_EQ(w.packed(".phases"), (std::vector<std::string>{"chk_exec_p1", "chk_exec_p3"}));
  EXPECT_EQ(w.packed(".curation"), (std::vector<std::string>{"lbl_curation_status", "btn_curate_p1",
                                                             "btn_curate_lowres", "btn_curate_p3", "btn_curator"}));
  EXPECT_FALSE(w.var_bool("var_exec_p2"));
  // The suffix follows the profile while it still holds a proposed value: cinema here, then audio,
  // then media.
  EXPECT_EQ(w.tk.get_var("var_coll_suffix"), "cinema");

  controllers::select_profile(w.env, "music");
  EXPECT_EQ(w.packed(".profile"),
            (std::vector<std::string>{"prof_btn_frame", "lbl_struct_dynamic", "combo_struct", "lbl_cname"}));
  EXPECT_EQ(w.tk.get_var("var_coll_suffix"), "audio");

  controllers::select_profile(w.env, "photos");
  EXPECT_EQ(w.packed(".profile"), (std::vector<std::string>{"prof_btn_frame", "row_media_types", "lbl_struct_dynamic",
                                                            "combo_struct", "lbl_cname"}));
  // chk_exec_p2 has to return between its neighbours. A plain pack would put it after chk_exec_p3,
  // at the end of the frame; the same goes for btn_curate_p2 below.
  EXPECT_EQ(w.packed(".phases"), (std::vector<std::string>{"chk_exec_p1", "chk_exec_p2", "chk_exec_p3"}));
  EXPECT_EQ(w.packed(".curation"),
            (std::vector<std::string>{"lbl_curation_status", "btn_curate_p1", "btn_curate_lowres", "btn_curate_p2",
                                      "btn_curate_p3", "btn_curator"}));
  EXPECT_TRUE(w.var_bool("var_exec_p2"));  // Phase 2 was on when photos was left
  EXPECT_EQ(w.tk.get_var("var_coll_suffix"), "media");
  EXPECT_EQ(w.saves, 3);
  // The curation button keeps its state while hidden and shown again.
  EXPECT_EQ(w.buttons.at("btn_curate_p2")->_state, "disabled");
}

TEST(ProfileController, PhaseTwoOffStaysOffAfterATripAndCustomSuffixStays) {
  test::ControllerWindow w;
  // Unticked before photos is left, so the way back must restore off. A switch that simply turned
  // Phase 2 on for photos would fail here.
  w.tk.set_var("var_exec_p2", 0);
  // Family is none of the proposed suffixes, so it counts as the user's own and survives both
  // switches.
  w.tk.set_var("var_coll_suffix", "Family");
  controllers::select_profile(w.env, "movies");
  controllers::select_profile(w.env, "photos");
  EXPECT_FALSE(w.var_bool("var_exec_p2"));
  EXPECT_EQ(w.tk.get_var("var_coll_suffix"), "Family");
}

TEST(ProfileController, SwitchDuringARunIsRefusedUnlessRestoring) {
  test::ControllerWindow w;
  w.processing = true;
  controllers::select_profile(w.env, "music");
  EXPECT_EQ(w.tk.get_var("var_profile"), "photos");
  EXPECT_EQ(w.saves, 0);
  const auto warnings = w.dialogs.shown("warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].title, "Warning");
  // The refusal shows the confirm_abort text; it has no message of its own.
  EXPECT_EQ(warnings[0].text, t_text("English", "confirm_abort"));

  // processing is still true, so restoring has to override the refusal.
  w.restoring = true;  // the settings load applies a stored profile
  // media is what photos proposes, and an ordinary switch to music would turn it into audio; that
  // it stays is due to restoring alone.
  w.tk.set_var("var_coll_suffix", "media");
  controllers::select_profile(w.env, "music");
  EXPECT_EQ(w.tk.get_var("var_profile"), "music");
  EXPECT_EQ(w.tk.get_var("var_coll_suffix"), "media");  // no proposal while restoring
  EXPECT_FALSE(w.var_bool("var_exec_p2"));
  EXPECT_EQ(w.dialogs.shown("warning").size(), 1u);
}

TEST(ProfileController, SameProfileAgainFallsBackToTheFirstStructure) {
  test::ControllerWindow w;
  // The list has to be filled first, as Tk refuses an index outside it. Entry 2 is then chosen so
  // that the 0 below can only come from the reset.
  controllers::refresh_combobox_options(w.env);
  w.tk(w.widgets.at("combo_struct"), "current", 2);
  // An empty suffix counts as not customised, so photos proposes media again, where Family was
  // left alone.
  w.tk.set_var("var_coll_suffix", "");
  controllers::select_profile(w.env, "photos");
  EXPECT_EQ(w.tk.eval(w.widgets.at("combo_struct"), "current"), "0");
  EXPECT_EQ(w.tk.get_var("var_coll_suffix"), "media");
  // Going from photos to photos is no departure, so Phase 2 keeps its tick.
  EXPECT_TRUE(w.var_bool("var_exec_p2"));
}

TEST(ProfileController, ButtonsShowThePressedProfileInEachTheme) {
  for (const Theme& theme : PALETTES) {
    test::ControllerWindow w;
    // Swapped in after the window is built, so the buttons match each theme only if select_profile
    // styles them from the palette in force at the call.
    w.palette = theme.palette;
    controllers::select_profile(w.env, "movies");
    const RoundedButton& pressed = *w.buttons.at("btn_prof_movies");
    EXPECT_TRUE(pressed._sunken) << theme.name;
    EXPECT_EQ(pressed._hover_color, theme.palette.at("btn_accent_hover"));
    // The text of the pressed button is white in each theme, whereas the other colours checked
    // here come from the palette.
    EXPECT_EQ(pressed._fg_color, "#FFFFFF");
    for (const char* other : {"btn_prof_photos", "btn_prof_music"}) {
      const RoundedButton& b = *w.buttons.at(other);
      EXPECT_FALSE(b._sunken) << theme.name << " " << other;
      EXPECT_EQ(b._bg_color, theme.palette.at("btn_primary_bg"));
      EXPECT_EQ(b._border_color, theme.palette.at("card_border"));
    }
  }
}

TEST(ProfileController, OneMediaTypeStaysTicked) {
  struct Case {
    bool photos, videos, photos_after, videos_after;
  };
  // Only the first row changes anything: with both boxes clear, photos is ticked again. The call
  // is not told which box was cleared last, so photos is the fallback either way.
  for (const Case& c : std::vector<Case>{{false, false, true, false}, {true, false, true, false},
                                         {false, true, false, true}, {true, true, true, true}}) {
    test::ControllerWindow w;
    w.tk.set_var("var_include_photos", c.photos ? 1 : 0);
    w.tk.set_var("var_include_videos", c.videos ? 1 : 0);
    controllers::validate_media_checkboxes(w.env);
    EXPECT_EQ(w.var_bool("var_include_photos"), c.photos_after);
    EXPECT_EQ(w.var_bool("var_include_videos"), c.videos_after);
    EXPECT_EQ(w.saves, 0);
  }
}

TEST(ProfileController, OnlineLookupNeedsConsent) {
  const std::string box = ".profile.row_cinema_opts.chk_cinema_online";
  {
    test::ControllerWindow w;
    // The handler is bound as the box's command so that Tk's own order applies: invoke flips the
    // variable first and then runs the command. The controller therefore finds the box ticked and
    // has to clear it when the answer is no.
    w.tk(box, "configure", "-command", w.tk.create_command([&w] { controllers::on_toggle_cinema_online_assist(w.env); }));
    w.dialogs.answer_yes_no(false);
    w.tk(box, "invoke");  // ticks the box, then asks
    EXPECT_FALSE(w.var_bool("var_cinema_online_assist"));
    EXPECT_EQ(w.saves, 0);
    const auto asked = w.dialogs.shown("yesno");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Optional Online Series & Subtitle Lookup");
    EXPECT_EQ(asked[0].text, t_text("English", "cinema_online_consent_msg"));
  }
  {
    test::ControllerWindow w;
    w.tk(box, "configure", "-command", w.tk.create_command([&w] { controllers::on_toggle_cinema_online_assist(w.env); }));
    w.dialogs.answer_yes_no(true);
    w.tk(box, "invoke");
    EXPECT_TRUE(w.var_bool("var_cinema_online_assist"));
    EXPECT_EQ(w.saves, 1);
    // The variable is already false when the command runs, which is how the handler can tell that
    // no consent is needed.
    w.tk(box, "invoke");  // unticking asks nothing and saves
    EXPECT_FALSE(w.var_bool("var_cinema_online_assist"));
    EXPECT_EQ(w.saves, 2);
    EXPECT_EQ(w.dialogs.shown("yesno").size(), 1u);
  }
}
