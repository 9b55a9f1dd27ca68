// The main window as built: every control under its name with its translated text, the run bar in
// its idle state, the header in both brand layouts, the cards' controls wired to the operations
// of the application object, the tiles and the log tags in the colours of the theme.

#include <gtest/gtest.h>

#include <filesystem>

#include "kestrix/app_info.hpp"
#include "kestrix/text/cjk_text.hpp"
#include "layout_harness.hpp"
#include "support/pointer_click.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using test::LayoutHarness;

namespace {

// Clicks a rounded button the way the pointer does.
void click(tk::Interp& tk, RoundedButton& b) { test::click_rounded_button(tk, b); }

}  // namespace

// Goes through the widget record group by group and then checks what the builder did last. The
// harness starts in English with the photos profile, and the expected texts depend on both.
TEST(MainWindowLayout, EveryNamedControlExistsWithItsText) {
  LayoutHarness h;
  h.build();
  const MainWindowWidgets& w = h.w;
  // The name serves only the failure message, since a Tk path alone would not tell which member is
  // wrong.
  struct Named {
    const char* attr;
    std::string path;
  };
  for (const Named& n : std::vector<Named>{
           {"bottom_bar", w.bottom_bar}, {"row_rollback", w.row_rollback}, {"status_line", w.status_line},
           {"lbl_status", w.lbl_status}, {"lbl_footer", w.lbl_footer}, {"progress_bar", w.progress_bar},
           {"header", w.header}, {"brand_box", w.brand_box}, {"lbl_app_logo", w.lbl_app_logo},
           {"lbl_app_title", w.lbl_app_title}, {"top_ctrls", w.top_ctrls}, {"lbl_theme_title", w.lbl_theme_title},
           {"combo_theme", w.combo_theme}, {"lbl_lang_title", w.lbl_lang_title}, {"combo_lang", w.combo_lang},
           {"body", w.body}, {"left_col", w.left_col}, {"right_col", w.right_col}, {"row_src_lbl", w.row_src_lbl},
           {"lbl_src", w.lbl_src}, {"row_src", w.row_src}, {"list_src", w.list_src},
           {"src_btns_col", w.src_btns_col}, {"row_dst_lbl", w.row_dst_lbl}, {"lbl_dst", w.lbl_dst},
           {"row_dst", w.row_dst}, {"ent_dst", w.ent_dst}, {"row_calc", w.row_calc},
           {"lbl_client_name", w.lbl_client_name}, {"ent_client_name", w.ent_client_name},
           {"lbl_calc_info", w.lbl_calc_info}, {"row_opts", w.row_opts}, {"chk_copy", w.chk_copy},
           {"chk_dry", w.chk_dry}, {"chk_shutdown", w.chk_shutdown}, {"lbl_prof", w.lbl_prof},
           {"prof_btn_frame", w.prof_btn_frame}, {"row_media_types", w.row_media_types},
           {"chk_photos", w.chk_photos}, {"chk_videos", w.chk_videos}, {"row_cinema_opts", w.row_cinema_opts},
           {"chk_cinema_nfo", w.chk_cinema_nfo}, {"chk_cinema_online", w.chk_cinema_online},
           {"row_cinema_sub_key", w.row_cinema_sub_key}, {"lbl_opensub_key", w.lbl_opensub_key},
           {"ent_opensub_key", w.ent_opensub_key}, {"lbl_struct_dynamic", w.lbl_struct_dynamic},
           {"combo_struct", w.combo_struct}, {"lbl_cname", w.lbl_cname}, {"coll_row", w.coll_row},
           {"lbl_imm_root", w.lbl_imm_root}, {"ent_coll_suffix", w.ent_coll_suffix},
           {"row_p1_desc", w.row_p1_desc}, {"lbl_p1_desc", w.lbl_p1_desc}, {"chk_exec_p1", w.chk_exec_p1},
           {"chk_exec_p2", w.chk_exec_p2}, {"chk_exec_p3", w.chk_exec_p3}, {"row_pipe_desc", w.row_pipe_desc},
           {"lbl_curation_status", w.lbl_curation_status}, {"txt_log", w.txt_log}}) {
    // A member the builder never filled has an empty path and fails here as well. The brand
    // separator, subtitle and version pill are absent from the table because the header without a
    // logo leaves them empty.
    EXPECT_TRUE(h.exists(n.path)) << n.attr;
  }

  // Texts: captions, check boxes and labels carry their key's translation.
  struct Texted {
    std::string path;
    const char* key;
  };
  // The structure label is expected under struct_lbl_photos because the harness sets var_profile
  // to photos before the build.
  for (const Texted& x : std::vector<Texted>{{w.lbl_status, "status_ready"},   {w.lbl_footer, "footer_support"},
                                             {w.lbl_theme_title, "theme_lbl"},   {w.lbl_lang_title, "lang_lbl"},
                                             {w.lbl_src, "src_lbl"},             {w.lbl_dst, "dst_lbl"},
                                             {w.lbl_client_name, "client_name_lbl"},
                                             {w.chk_copy, "copy_only"},          {w.chk_dry, "dry_run"},
                                             {w.chk_shutdown, "shutdown_opt"},   {w.lbl_prof, "profile_lbl"},
                                             {w.chk_photos, "chk_include_photos"},
                                             {w.chk_videos, "chk_include_videos"},
                                             {w.chk_cinema_nfo, "chk_cinema_nfo"},
                                             {w.chk_cinema_online, "chk_cinema_online"},
                                             {w.lbl_opensub_key, "lbl_opensub_key"},
                                             {w.lbl_struct_dynamic, "struct_lbl_photos"},
                                             {w.lbl_cname, "collection_name_lbl"},
                                             {w.lbl_p1_desc, "phase1_desc"},     {w.chk_exec_p1, "chk_p1_exec"},
                                             {w.chk_exec_p2, "chk_p2_exec"},     {w.chk_exec_p3, "chk_p3_exec"},
                                             {w.lbl_curation_status, "curation_locked_msg"}}) {
    // The wrapped description keeps a number with the word after it in Chinese and Japanese.
    const bool kept = std::string(x.key) == "phase1_desc";
    // Only the Phase 1 description goes through keep_cjk_blanks on the expected side; the other
    // texts must equal their translation character for character.
    EXPECT_EQ(h.cget(x.path, "-text"), kept ? keep_cjk_blanks(h.t(x.key)) : h.t(x.key)) << x.key;
  }
  struct Button {
    const RoundedButton* b;
    const char* key;
  };
  for (const Button& x : std::vector<Button>{{w.btn_execute_org.get(), "btn_execute_org"},
                                             {w.btn_pause_resume.get(), "btn_pause"},
                                             {w.btn_cancel_exec.get(), "btn_cancel_exec"},
                                             {w.btn_resume_cancelled.get(), "btn_resume_cancelled"},
                                             {w.btn_rollback.get(), "rollback_btn"},
                                             {w.btn_history.get(), "history_btn"},
                                             {w.btn_dedup.get(), "dedup_btn"},
                                             {w.btn_manual.get(), "manual_btn"},
                                             {w.btn_updates.get(), "updates_btn"},
                                             {w.btn_add_src.get(), "add_folder_btn"},
                                             {w.btn_rem_src.get(), "remove_folder_btn"},
                                             {w.btn_brw_dst.get(), "browse"},
                                             {w.btn_calc.get(), "calc_btn"},
                                             {w.btn_prof_photos.get(), "prof_photos"},
                                             {w.btn_prof_movies.get(), "prof_movies"},
                                             {w.btn_prof_music.get(), "prof_music"},
                                             {w.btn_curate_p1.get(), "btn_curate_p1_lbl"},
                                             {w.btn_curate_lowres.get(), "btn_curate_lowres_lbl"},
                                             {w.btn_curate_p2.get(), "btn_curate_p2_lbl"},
                                             {w.btn_curate_p3.get(), "btn_curate_p3_lbl"},
                                             {w.btn_curator.get(), "btn_curator"},
                                             {w.btn_restructure.get(), "btn_restructure"},
                                             {w.btn_bitrot_audit.get(), "btn_bitrot_audit"}}) {
    // A null button would crash the next line, so the test stops here and names the key.
    ASSERT_NE(x.b, nullptr) << x.key;
    EXPECT_TRUE(x.b->exists()) << x.key;
    // A rounded button keeps its caption in its own field, so this is compared instead of a Tk
    // -text option.
    EXPECT_EQ(x.b->_text, h.t(x.key)) << x.key;
  }
  struct Card {
    const ModernCard* c;
    const char* key;
  };
  for (const Card& x : std::vector<Card>{{w.card_dirs.get(), "card_dirs"},
                                         {w.card_profile.get(), "card_profile"},
                                         {w.card_phase1.get(), "card_phase1"},
                                         {w.card_pipeline.get(), "card_pipeline"},
                                         {w.card_live_diag.get(), "card_live_diag"},
                                         {w.card_log.get(), "card_log"}}) {
    ASSERT_NE(x.c, nullptr) << x.key;
    EXPECT_TRUE(x.c->exists()) << x.key;
    EXPECT_EQ(x.c->_title_text, h.t(x.key)) << x.key;
  }

  // The six help badges, in order of creation, each " (?)" in bold with a hand cursor.
  const std::vector<std::string> badge_rows{w.row_src_lbl, w.row_dst_lbl, w.row_opts,
                                            w.row_opts,    w.row_p1_desc, w.row_pipe_desc};
  // The loop below indexes six badges, so a different number has to end the test first.
  ASSERT_EQ(h.w.help_icons.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const std::string& badge = h.w.help_icons[i];
    EXPECT_TRUE(h.exists(badge));
    // The parent shows which row a badge belongs to. The options row appears twice in the expected
    // list because it holds two badges, and a change in creation order would show up here.
    EXPECT_EQ(h.tk.eval("winfo", "parent", badge), badge_rows[i]);
    EXPECT_EQ(h.cget(badge, "-text"), " (?)");
    EXPECT_EQ(h.cget(badge, "-cursor"), "hand2");
    EXPECT_EQ(h.cget(badge, "-fg"), h.env.color("btn_accent_bg"));
  }

  // The closing steps: the profile buttons are painted, then the start line is written.
  EXPECT_EQ(h.calls, (std::vector<std::string>{"_refresh_combobox_options", "_refresh_profile_buttons"}));
  // Exactly one line may be written during the build, and it has to exist before it is read below.
  ASSERT_EQ(h.log_lines.size(), 1u);
  EXPECT_EQ(h.log_lines[0], "Kestrix initialized successfully in transactional safe mode. " + std::string(APP_VERSION));
}

// The bar is built twice, without and with a saved session on disk. The file decides whether the
// resume button is packed; the button itself is created in both rounds.
TEST(MainWindowLayout, RunBarIdleStateAndOrder) {
  for (const bool with_checkpoint : {false, true}) {
    SCOPED_TRACE(with_checkpoint ? "checkpoint" : "no checkpoint");
    // Declared before the harness, so the folder outlives the window that was given a path inside
    // it.
    test::TempDir dir;
    LayoutHarness h;
    // Has to be set before build(), because the builder chooses the layout of the bar from it.
    h.env.incomplete_session_path = (dir / "incomplete_session.json").string();
    // An empty JSON object is enough, so the button does not depend on any field in the session
    // file.
    if (with_checkpoint) test::write_file(dir / "incomplete_session.json", "{}");
    h.build();
    const MainWindowWidgets& w = h.w;

    // Left group from the left edge, then the right group from the right edge; the buttons stay
    // children of the row, packed in its two groups.
    const std::string run_group = w.row_rollback + ".run_group";
    const std::string tool_group = w.row_rollback + ".tool_group";
    // Tk lists packed children in packing order, so comparing the lists checks the order as well
    // as the membership.
    EXPECT_EQ(h.pack_slaves(w.row_rollback), (std::vector<std::string>{run_group, tool_group}));
    std::vector<std::string> expected{w.btn_execute_org->path(), w.btn_pause_resume->path(),
                                      w.btn_cancel_exec->path()};
    // The resume button comes last in the left group, so its absence leaves no gap between the
    // others.
    if (with_checkpoint) expected.push_back(w.btn_resume_cancelled->path());
    EXPECT_EQ(h.pack_slaves(run_group), expected);
    expected.clear();
    // The loop runs over pointers because the owning smart pointers cannot be copied into the
    // list.
    for (const auto* b : {&w.btn_rollback, &w.btn_history, &w.btn_dedup}) {
      expected.push_back((*b)->path());
      EXPECT_EQ(h.tk.eval("winfo", "parent", (*b)->path()), w.row_rollback);
    }
    EXPECT_EQ(h.pack_slaves(tool_group), expected);
    // Checked in both rounds: without a checkpoint the button exists but is not packed, ready to
    // be shown later.
    EXPECT_TRUE(h.exists(w.btn_resume_cancelled->path()));
    if (with_checkpoint) {
      // Asked only when the button is packed, because Tk reports an error for the packing options
      // of an unpacked widget.
      EXPECT_EQ(h.pack_opt(w.btn_resume_cancelled->path(), "-padx"), "8 0");
    }
    for (const auto* b : {&w.btn_rollback, &w.btn_history, &w.btn_dedup}) {
      // Packing from the right reverses the visible order: the rollback button, packed first,
      // stands at the far right, with history and then dedup to its left.
      EXPECT_EQ(h.pack_opt((*b)->path(), "-side"), "right");
    }
    // The pair means 0 pixels on the left and 8 on the right, which is the gap between history and
    // the rollback button beside it.
    EXPECT_EQ(h.pack_opt(w.btn_history->path(), "-padx"), "0 8");

    EXPECT_EQ(w.btn_execute_org->_state, "normal");
    EXPECT_EQ(w.btn_pause_resume->_state, "disabled");
    EXPECT_EQ(w.btn_cancel_exec->_state, "disabled");
    EXPECT_EQ(w.btn_rollback->_state, "normal");
    EXPECT_EQ(w.btn_history->_state, "normal");
    EXPECT_EQ(w.btn_dedup->_state, "normal");
    // The start button is 4 pixels taller than the tool buttons, 36 against 32.
    EXPECT_EQ(w.btn_execute_org->_btn_h, 36);
    EXPECT_EQ(w.btn_rollback->_btn_h, 32);
    // Only Audit History and Dedup Backups have an outline.
    EXPECT_EQ(w.btn_rollback->_border_color, "");
    EXPECT_EQ(w.btn_history->_border_color, h.env.color("card_border"));
    EXPECT_EQ(w.btn_dedup->_border_color, h.env.color("card_border"));
    EXPECT_EQ(w.btn_dedup->_disabled_bg, "#0F111A");
    // Read as a number, so that "0" and "0.0" from Tk compare equal.
    EXPECT_EQ(h.tk.call({w.progress_bar, "cget", "-value"}).as_double(), 0.0);
    EXPECT_EQ(h.tk.call({w.progress_bar, "cget", "-maximum"}).as_double(), 100.0);

    // Disabled buttons ignore clicks; enabled ones call their operation.
    click(h.tk, *h.w.btn_pause_resume);
    click(h.tk, *h.w.btn_cancel_exec);
    h.take_calls();
    click(h.tk, *h.w.btn_execute_org);
    // Clicked only in the round where it is packed and therefore on screen; the expected list
    // below gets its entry under the same condition.
    if (with_checkpoint) click(h.tk, *h.w.btn_resume_cancelled);
    click(h.tk, *h.w.btn_rollback);
    click(h.tk, *h.w.btn_history);
    click(h.tk, *h.w.btn_dedup);
    std::vector<std::string> expected_calls{"_start_unified_execution_flow"};
    if (with_checkpoint) expected_calls.emplace_back("_resume_cancelled_button_clicked");
    for (const char* c : {"_open_rollback_center", "_open_audit_history", "_open_dedup_tool"}) {
      expected_calls.emplace_back(c);
    }
    // The whole list is compared, so a wrong order or an extra call would fail too.
    EXPECT_EQ(h.take_calls(), expected_calls);
  }
}

TEST(MainWindowLayout, RootRegionsPackedBottomBarFirst) {
  LayoutHarness h;
  h.build();
  // Tk's packer serves children in packing order and lets the last ones run short when space is
  // tight. The bar is packed first for that reason; packed after the body, it would be squeezed
  // first.
  EXPECT_EQ(h.pack_slaves("."), (std::vector<std::string>{h.w.bottom_bar, h.w.header, h.w.body}));
  EXPECT_EQ(h.pack_opt(h.w.bottom_bar, "-side"), "bottom");
  EXPECT_EQ(h.pack_slaves(h.w.left_col), (std::vector<std::string>{h.w.card_dirs->path(), h.w.card_profile->path(),
                                                                    h.w.card_phase1->path()}));
  EXPECT_EQ(h.pack_slaves(h.w.right_col),
            (std::vector<std::string>{h.w.card_pipeline->path(), h.w.card_live_diag->path(), h.w.card_log->path()}));
  // The log card takes the height left over by the two cards above it.
  EXPECT_EQ(h.pack_opt(h.w.card_log->path(), "-expand"), "1");
  // The last card of the left column has no vertical gap around it.
  EXPECT_EQ(h.pack_opt(h.w.card_phase1->path(), "-pady"), "0");

  // Shrinking the window takes space from the body; the run bar stays whole.
  const int bar_h = static_cast<int>(h.tk.call({"winfo", "height", h.w.bottom_bar}).as_int());
  // The height drops from the 1000 pixels set by build() to 300, far less than the cards want.
  h.tk("wm", "geometry", ".", "1600x300");
  // The new size takes effect only once events are handled; measuring earlier would read the old
  // layout.
  h.tk.update();
  EXPECT_EQ(h.tk.call({"winfo", "height", h.w.bottom_bar}).as_int(), bar_h);
  // The packer unmaps children that get no space at all, so an equal bar height alone would not
  // prove that the progress bar is still visible.
  EXPECT_EQ(h.tk.call({"winfo", "ismapped", h.w.progress_bar}).as_int(), 1);
}

// The amber fill and its hover colour are the same in the three themes; only the text changes,
// white on Dark and #0F172A on the two light ones.
TEST(MainWindowLayout, PauseTextFollowsTheTheme) {
  for (const char* theme : {"Dark", "Metal", "Glacial"}) {
    LayoutHarness h(theme);
    h.build();
    EXPECT_EQ(h.w.btn_pause_resume->_fg_color, std::string(theme) == "Dark" ? "#FFFFFF" : "#0F172A") << theme;
    EXPECT_EQ(h.w.btn_pause_resume->_bg_color, "#F59E0B");
    EXPECT_EQ(h.w.btn_pause_resume->_hover_color, "#FBBF24");
  }
}

// The harness finds no resources, so the header falls back to text. The title then has to carry
// both the product name and the version, while the logo layout below shows only the version there.
TEST(MainWindowLayout, HeaderTextLayoutWithoutLogo) {
  LayoutHarness h;
  h.build();
  const MainWindowWidgets& w = h.w;
  EXPECT_FALSE(w.logo._has_header_logo);
  EXPECT_EQ(h.pack_slaves(w.brand_box), (std::vector<std::string>{w.lbl_app_title}));
  EXPECT_EQ(h.cget(w.lbl_app_title, "-text"), "Kestrix Media Curator " + std::string(APP_VERSION));
  // An empty path means that the part was not created, unlike the logo label below, which exists
  // but is not packed.
  EXPECT_TRUE(w.brand_sep.empty());
  EXPECT_TRUE(w.lbl_brand_sub.empty());
  EXPECT_TRUE(w.version_pill.empty());
  EXPECT_TRUE(h.exists(w.lbl_app_logo));
  EXPECT_FALSE(h.packed(w.lbl_app_logo));

  // The pickers list the themes and languages in table order, read-only, on the current choice.
  EXPECT_EQ(h.cget(w.combo_theme, "-values"), "Metal Glacial Dark");
  // Read as a Tcl list rather than as text, so a name containing a blank would still count as one
  // entry.
  EXPECT_EQ(h.tk.call({w.combo_lang, "cget", "-values"}).as_list().size(), 10u);
  EXPECT_EQ(h.tk.call({w.combo_lang, "cget", "-values"}).as_list()[7].str(), "日本語");
  EXPECT_EQ(h.cget(w.combo_theme, "-state"), "readonly");
  EXPECT_EQ(h.cget(w.combo_lang, "-state"), "readonly");
  // These are the harness defaults, so the pickers must have been set from the environment and not
  // to their first entries: "Metal" is first but "Dark" is shown.
  EXPECT_EQ(h.tk.eval(w.combo_theme, "get"), "Dark");
  EXPECT_EQ(h.tk.eval(w.combo_lang, "get"), "English");

  // Drops the calls recorded during the build, so that the comparison below sees only what
  // follows.
  h.take_calls();
  // Choosing an entry by command does not raise the selection event in Tk, which is why the event
  // is generated separately on the next line.
  h.tk(w.combo_theme, "current", 0);
  h.tk("event", "generate", w.combo_theme, "<<ComboboxSelected>>");
  h.tk("event", "generate", w.combo_lang, "<<ComboboxSelected>>");
  click(h.tk, *h.w.btn_manual);
  click(h.tk, *h.w.btn_updates);
  // The selection handlers are called without an argument, so a handler has to read the new choice
  // from elsewhere.
  EXPECT_EQ(h.take_calls(), (std::vector<std::string>{"_change_theme", "_change_language", "_open_manual",
                                                      "_open_update_checker"}));
}

TEST(MainWindowLayout, HeaderLogoLayoutWithTheShippedLogo) {
  LayoutHarness h;
  // Replaced after construction and before build(), because the header chooses its layout while it
  // is being built.
  h.env.resource_path = [](const std::string& name) { return std::string(KESTRIX_SOURCE_DIR) + "/resources/" + name; };
  h.build();
  const MainWindowWidgets& w = h.w;
  // The separator and the subtitle exist only in this layout, so the test stops here if the logo
  // was not loaded; the size queries below would otherwise run on empty paths.
  ASSERT_TRUE(w.logo._has_header_logo);
  // From left to right: logo, separator line, subtitle and version, as the packing order shows.
  EXPECT_EQ(h.pack_slaves(w.brand_box),
            (std::vector<std::string>{w.lbl_app_logo, w.brand_sep, w.lbl_brand_sub, w.lbl_app_title}));
  EXPECT_EQ(h.cget(w.lbl_app_title, "-text"), APP_VERSION);
  EXPECT_EQ(h.cget(w.lbl_brand_sub, "-text"), PRODUCT_SUBTITLE);
  // Measured from the laid-out window and not from the options, so the line must really appear as
  // 1 by 38 pixels and not be stretched by its neighbours.
  EXPECT_EQ(h.tk.call({"winfo", "width", w.brand_sep}).as_int(), 1);
  EXPECT_EQ(h.tk.call({"winfo", "height", w.brand_sep}).as_int(), 38);
  EXPECT_EQ(h.cget(w.brand_sep, "-bg"), h.env.color("card_border"));
  // The label stores only the name of its image, so the height has to be asked from the image
  // itself.
  EXPECT_EQ(h.tk.eval("image", "height", h.cget(w.lbl_app_logo, "-image")), "58");
  // The pill stays empty with the logo just as it does without it.
  EXPECT_TRUE(w.version_pill.empty());
}

TEST(MainWindowLayout, FolderCardControlsAndTheirOperations) {
  LayoutHarness h;
  h.build();
  const MainWindowWidgets& w = h.w;
  EXPECT_EQ(h.cget(w.list_src, "-selectmode"), "single");
  EXPECT_EQ(h.cget(w.list_src, "-height"), "3");
  EXPECT_EQ(h.cget(w.lbl_calc_info, "-text"), "");
  EXPECT_EQ(h.cget(w.lbl_calc_info, "-wraplength"), "500");
  // The entry is tied to the variable by name, so setting var_dst changes the shown text and
  // typing changes the variable.
  EXPECT_EQ(h.cget(w.ent_dst, "-textvariable"), "var_dst");
  EXPECT_EQ(h.cget(w.chk_shutdown, "-fg"), h.env.color("warning"));
  // The shutdown box sits directly in the card and not in the options row with the other check
  // boxes.
  EXPECT_EQ(h.tk.eval("winfo", "parent", w.chk_shutdown), w.card_dirs->inner);
  // The layout's widths line the buttons up; a longer text widens its button.
  EXPECT_EQ(w.btn_add_src->_min_width, 155);
  EXPECT_EQ(w.btn_rem_src->_min_width, 155);
  EXPECT_EQ(w.btn_brw_dst->_min_width, 96);
  EXPECT_EQ(w.btn_calc->_min_width, 215);
  for (const auto* b : {w.btn_add_src.get(), w.btn_rem_src.get(), w.btn_brw_dst.get(), w.btn_calc.get()}) {
    EXPECT_FALSE(b->_explicit_width) << b->path();
    // The layout's width is a lower limit, not a fixed size: the browse button is at least 96
    // pixels wide and grows when a translation needs more. A fixed width would cut such a text
    // off, which is why _explicit_width has to be false.
    EXPECT_GE(std::stoi(b->cget("width")), *b->_min_width) << b->path();
  }

  // The list scrolls with its scrollbar both ways.
  const std::string scr = h.cget(w.list_src, "-yscrollcommand");
  // The list's scroll command reads "<scrollbar> set", so the text before the first blank is the
  // scrollbar's path. Its own command must point back to the list; with one direction missing,
  // either dragging the bar or scrolling the list would leave the other behind.
  EXPECT_EQ(h.cget(scr.substr(0, scr.find(' ')), "-command"), w.list_src + " yview");

  h.take_calls();
  click(h.tk, *h.w.btn_add_src);
  click(h.tk, *h.w.btn_rem_src);
  click(h.tk, *h.w.btn_brw_dst);
  click(h.tk, *h.w.btn_calc);
  // Leaving an entry saves the state, so each of the two events adds one _save_app_state to the
  // expected list.
  h.tk("event", "generate", w.ent_dst, "<FocusOut>");
  h.tk("event", "generate", w.ent_client_name, "<FocusOut>");
  // Ticking an option only changes its variable.
  h.tk(w.chk_copy, "invoke");
  h.tk(w.chk_dry, "invoke");
  h.tk(w.chk_shutdown, "invoke");
  // Six calls for nine actions: four buttons and two entries. The three ticks add nothing.
  EXPECT_EQ(h.take_calls(), (std::vector<std::string>{"_add_source_folder", "_remove_source_folder", "_browse_dst",
                                                      "_calculate_preflight_metrics", "_save_app_state",
                                                      "_save_app_state"}));
  // The variable started at 0 in the harness, so a single invoke makes it 1.
  EXPECT_EQ(h.tk.get_var("var_copy_only"), "1");
  EXPECT_EQ(h.tk.get_var("var_shutdown"), "1");
}

TEST(MainWindowLayout, ProfileCardPhotosLayoutAndBindings) {
  LayoutHarness h;
  h.build();
  const MainWindowWidgets& w = h.w;
  const std::string inner = w.card_profile->inner;
  // The two cinema rows are missing from this list because the photos profile does not show them;
  // the music and movies layouts are not built here.
  EXPECT_EQ(h.pack_slaves(inner), (std::vector<std::string>{w.lbl_prof, w.prof_btn_frame, w.row_media_types,
                                                             w.lbl_struct_dynamic, w.combo_struct, w.lbl_cname,
                                                             w.coll_row}));
  EXPECT_FALSE(h.packed(w.row_cinema_opts));
  EXPECT_FALSE(h.packed(w.row_cinema_sub_key));
  // packed() looks only at the widget's own manager, so a check box can be packed while the cinema
  // rows are not, and showing a row later brings its content with it.
  EXPECT_TRUE(h.packed(w.chk_cinema_nfo));
  EXPECT_EQ(h.cget(w.ent_opensub_key, "-show"), "*");
  // The trailing blank separates the fixed first word from the suffix that is typed after it.
  EXPECT_EQ(h.cget(w.lbl_imm_root, "-text"), "Kestrix ");
  EXPECT_EQ(h.cget(w.combo_struct, "-state"), "readonly");
  EXPECT_EQ(h.cget(w.chk_cinema_online, "-fg"), h.env.color("btn_accent_hover"));

  h.take_calls();
  // The recorder does not switch the profile, so the card keeps its photos layout through these
  // three clicks.
  click(h.tk, *h.w.btn_prof_movies);
  click(h.tk, *h.w.btn_prof_music);
  click(h.tk, *h.w.btn_prof_photos);
  h.tk(w.chk_photos, "invoke");
  h.tk(w.chk_videos, "invoke");
  h.tk(w.chk_cinema_nfo, "invoke");
  h.tk(w.chk_cinema_online, "invoke");
  // The key row is shown by the profile switch; shown here by hand to reach the entry.
  h.tk("pack", w.row_cinema_sub_key, "-before", w.lbl_struct_dynamic);
  // The row has to be laid out before its entry receives the event below.
  h.tk.update();
  h.tk("event", "generate", w.ent_opensub_key, "<FocusOut>");
  h.tk("event", "generate", w.combo_struct, "<<ComboboxSelected>>");
  h.tk("event", "generate", w.ent_coll_suffix, "<FocusOut>");
  // Both media boxes go to the validation and the online box to its own handler, so none of the
  // three saves by itself. The four saves come from the NFO box, the key entry, the structure
  // picker and the suffix entry.
  EXPECT_EQ(h.take_calls(),
            (std::vector<std::string>{"_select_profile(movies)", "_select_profile(music)", "_select_profile(photos)",
                                      "_validate_media_checkboxes", "_validate_media_checkboxes", "_save_app_state",
                                      "_on_toggle_cinema_online_assist", "_save_app_state", "_save_app_state",
                                      "_save_app_state"}));
}

TEST(MainWindowLayout, PhaseCardSavesOnEveryToggle) {
  LayoutHarness h;
  h.build();
  const MainWindowWidgets& w = h.w;
  EXPECT_EQ(h.pack_slaves(w.card_phase1->inner),
            (std::vector<std::string>{w.row_p1_desc, w.chk_exec_p1, w.chk_exec_p2, w.chk_exec_p3}));
  EXPECT_EQ(h.cget(w.lbl_p1_desc, "-wraplength"), "480");
  h.take_calls();
  for (const auto* c : {&w.chk_exec_p1, &w.chk_exec_p2, &w.chk_exec_p3}) h.tk(*c, "invoke");
  // One save for each of the three boxes. The list constructor here means three copies of the same
  // name.
  EXPECT_EQ(h.take_calls(), std::vector<std::string>(3, "_save_app_state"));
  // The variables start at 1, so one invoke turns them off.
  EXPECT_EQ(h.tk.get_var("var_exec_p1"), "0");
  EXPECT_EQ(h.tk.get_var("var_exec_p3"), "0");
}

// The curation buttons start locked and the three tools below them are usable at once. The test
// clicks the locked buttons first and then unlocks them through their state alone, which shows
// that their operations are already attached while they are disabled.
TEST(MainWindowLayout, CurationCardLockedButtonsAndTools) {
  LayoutHarness h;
  h.build();
  const MainWindowWidgets& w = h.w;
  for (const auto* b : {&w.btn_curate_p1, &w.btn_curate_lowres, &w.btn_curate_p2, &w.btn_curate_p3}) {
    EXPECT_EQ((*b)->_state, "disabled");
    EXPECT_EQ((*b)->_anchor, "w");
  }
  EXPECT_EQ(w.btn_curate_p1->_btn_h, 30);
  EXPECT_EQ(w.btn_curate_p2->_btn_h, 32);
  EXPECT_EQ(w.btn_curate_p3->_bg_color, h.env.color("success"));
  EXPECT_EQ(h.cget(w.lbl_curation_status, "-fg"), h.env.color("text_body"));

  h.take_calls();
  for (const auto* b : {&w.btn_curate_p1, &w.btn_curate_lowres, &w.btn_curate_p2, &w.btn_curate_p3}) {
    click(h.tk, **b);
  }
  // The list was emptied just before the clicks, so anything in it now would come from a locked
  // button.
  EXPECT_TRUE(h.take_calls().empty());
  // Unlocked, each opens its own view.
  for (const auto* b : {&w.btn_curate_p1, &w.btn_curate_lowres, &w.btn_curate_p2, &w.btn_curate_p3}) {
    (*b)->config({{"state", "normal"}});
    click(h.tk, **b);
  }
  click(h.tk, *h.w.btn_curator);
  click(h.tk, *h.w.btn_restructure);
  click(h.tk, *h.w.btn_bitrot_audit);
  // The low-resolution button and the general curator share one operation and differ in the view
  // name they pass, hygiene_faces and catalog_all.
  EXPECT_EQ(h.take_calls(),
            (std::vector<std::string>{"_open_phase1_curator", "_open_curator_window(hygiene_faces)",
                                      "_open_phase2_curator", "_open_phase3_curator",
                                      "_open_curator_window(catalog_all)", "_open_restructure_folders_modal",
                                      "_start_bitrot_integrity_audit"}));
}

TEST(MainWindowLayout, LiveDiagnosticsTilesInTheirPlacesAndColours) {
  for (const char* theme : {"Dark", "Glacial"}) {
    SCOPED_TRACE(theme);
    LayoutHarness h(theme);
    h.build();
    const MainWindowWidgets& w = h.w;
    // Both counts are checked before the loop, which looks up its entries by key.
    ASSERT_EQ(w._diag_tile_widgets.size(), 10u);
    ASSERT_EQ(w._live_diag_stats.size(), 10u);
    int i = 0;
    for (const auto& spec : LIVE_DIAG_TILES) {
      // A missing key throws and fails the test, whereas the index operator would not work on a
      // const map.
      const DiagTileRecord& rec = w._diag_tile_widgets.at(std::string(spec.key));
      EXPECT_EQ(w._live_diag_stats.at(std::string(spec.key)).count, 0);
      const auto info = h.tk.call({"grid", "info", rec.frame}).as_list();
      std::map<std::string, std::string> opts;
      // The grid options come as a flat list of names and values. An option missing from it would
      // read as an empty string below and fail the comparison.
      for (std::size_t k = 0; k + 1 < info.size(); k += 2) opts[info[k].str()] = info[k + 1].str();
      // Ten tiles fill two rows of five in table order: the tile with index 7 is in row 7 / 5 = 1
      // and column 7 % 5 = 2.
      EXPECT_EQ(opts["-row"], std::to_string(i / 5)) << spec.key;
      EXPECT_EQ(opts["-column"], std::to_string(i % 5)) << spec.key;
      EXPECT_EQ(h.cget(rec.lbl_title, "-text"), h.t(spec.title_key));
      EXPECT_EQ(h.cget(rec.lbl_cnt, "-text"), "0");
      EXPECT_EQ(h.cget(rec.lbl_sz, "-text"), "0 B");
      // The count takes the tile's own colour, which has a dark and a light variant, while the
      // size below it uses the title colour of the theme.
      EXPECT_EQ(h.cget(rec.lbl_cnt, "-fg"), std::string(theme) == "Dark" ? spec.dark_color : spec.light_color);
      EXPECT_EQ(h.cget(rec.lbl_sz, "-fg"), h.env.color("text_title"));
      ++i;
    }
    EXPECT_EQ(h.cget(w._diag_tile_widgets.at("total").lbl_cnt, "-fg"),
              std::string(theme) == "Dark" ? "#38BDF8" : "#0284C7");
    // Columns in the same uniform group share one width, so a long title cannot make its tile
    // wider than the others. Column 3 is checked as a sample.
    EXPECT_EQ(h.tk.eval("grid", "columnconfigure", w.card_live_diag->inner, 3, "-uniform"), "diag_col");
  }
}

TEST(MainWindowLayout, LogPaneIsReadOnlyWithThemeTags) {
  for (const char* theme : {"Dark", "Metal"}) {
    SCOPED_TRACE(theme);
    LayoutHarness h(theme);
    h.build();
    const std::string& txt = h.w.txt_log;
    const bool dark = std::string(theme) == "Dark";
    EXPECT_EQ(h.cget(txt, "-state"), "disabled");
    EXPECT_EQ(h.cget(txt, "-height"), "10");
    EXPECT_EQ(h.cget(txt, "-wrap"), "word");
    // Tk provides the "sel" tag itself and lists tags from lowest to highest priority, so where
    // two log tags overlap the later one decides the colour.
    EXPECT_EQ(h.tk.eval(txt, "tag", "names"), "sel log_success log_error log_warn");
    EXPECT_EQ(h.tk.eval(txt, "tag", "cget", "log_success", "-foreground"), dark ? "#00FF66" : "#059669");
    EXPECT_EQ(h.tk.eval(txt, "tag", "cget", "log_error", "-foreground"), dark ? "#FF4D4D" : "#DC2626");
    EXPECT_EQ(h.tk.eval(txt, "tag", "cget", "log_warn", "-foreground"), dark ? "#FFD60A" : "#B45309");
    // Typing changes nothing.
    h.tk("focus", "-force", txt);
    // A disabled text widget ignores inserts from code as well as from the keyboard. Code that
    // writes to the log therefore has to enable the widget for the moment of writing.
    h.tk(txt, "insert", "end", "typed");
    // Tk keeps a newline at the end of every text widget; leaving out that last character makes an
    // untouched pane compare as empty.
    EXPECT_EQ(h.tk.eval(txt, "get", "1.0", "end-1c"), "");
    const std::string scr = h.cget(txt, "-yscrollcommand");
    EXPECT_EQ(h.cget(scr.substr(0, scr.find(' ')), "-command"), txt + " yview");
  }
}
