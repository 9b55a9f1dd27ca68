// Widget styles, theme switching, language switching and interface fonts, on the main window as
// the layout builds it.

#include <gtest/gtest.h>

#include "kestrix/app_main_mixins/display_state/display_fonts.hpp"
#include "kestrix/app_main_mixins/display_state/display_language.hpp"
#include "kestrix/app_main_mixins/display_state/display_theme.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_build.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_styles.hpp"
#include "kestrix/text/cjk_text.hpp"
#include "kestrix/constants_i18n/fonts.hpp"
#include "app_main_mixins/ui_layout/layout_harness.hpp"
#include "support/cjk_line_breaks.hpp"

using namespace kestrix;
using test::LayoutHarness;
using test::palette_named;

namespace {

// Tk's "font actual" names the family the font resolves to on this system, not the one asked for.
// That is why the tests below request "Yu Gothic UI" for a control but read "Noto Sans CJK JP"
// from a widget.
std::string family_of(tk::Interp& tk, const tk::Obj& font) { return tk.eval("font", "actual", font, "-family"); }
// The option value is handed on as a Tcl object, so a font given as a list of family, size and
// styles needs no quoting.
std::string widget_family(tk::Interp& tk, const std::string& w) { return family_of(tk, tk.call({w, "cget", "-font"})); }

// A language pass over the harness's window in the harness's current language.
void retext(LayoutHarness& h, LanguagePassEnv* out_env = nullptr, const std::string& profile = "photos") {
  // A fresh environment for each pass; its callbacks hold h by reference and are used only before
  // this function returns.
  LanguagePassEnv env(h.tk);
  env.t = [&h](std::string_view key) { return h.t(key); };
  env.profile = profile;
  // Refilling selects entry 0, so a choice that survives the language pass was put back by the
  // pass after this callback ran.
  env.refresh_combobox_options = [&h, profile] {
    // Every profile other than "photos" and "movies" gets the audio list; the "music" pass further
    // down takes this branch.
    const std::string key = profile == "photos" ? "struct_opts_photos" : profile == "movies" ? "struct_opts_movies"
                                                                                              : "struct_opts_audio";
    std::vector<tk::Obj> values;
    for (const auto& v : t_list(h.env.current_lang, key)) values.emplace_back(v);
    h.tk(h.w.combo_struct, "configure", "-values", tk::Obj::list(values));
    h.tk(h.w.combo_struct, "current", 0);
  };
  // Only the three state flags are taken over. The translator, the profile and the callback are
  // those set above, so a caller can pass an environment that holds nothing but flags.
  if (out_env != nullptr) {
    env.is_paused = out_env->is_paused;
    env.is_processing = out_env->is_processing;
    env.curations_unlocked = out_env->curations_unlocked;
  }
  apply_language_texts(env, h.w);
}

}  // namespace

// ---------------------------------------------------------------------------------- styles

TEST(WidgetStyles, PaletteColoursGoIntoTheNamedStylesAndTheDropDownLists) {
  tk::Interp tk;
  for (const char* theme : {"Dark", "Metal", "Glacial"}) {
    SCOPED_TRACE(theme);
    const Palette& p = palette_named(theme);
    // Returns a std::string, so that the value can be appended to a literal as in "selected " +
    // c("btn_accent_bg").
    auto c = [&](const char* key) { return std::string(p[key]); };
    // All three themes are written into the same interpreter, so each must replace what the one
    // before it left in the styles.
    configure_ttk_styles(tk, "ttk::style", p, theme, "Segoe UI");
    configure_ttk_styles(tk, "ttk::style", p, theme, "Segoe UI");  // twice: the same settings
    EXPECT_EQ(tk.eval("ttk::style", "theme", "use"), "clam");
    EXPECT_EQ(tk.eval("ttk::style", "lookup", "Vertical.TScrollbar", "-troughcolor"),
              std::string(theme) == "Dark" ? c("bg_root") : c("card_bg"));
    // The "readonly" state is part of the lookup: it asks for the colour a read-only field shows,
    // which a state map may set apart from the style's plain value.
    EXPECT_EQ(tk.eval("ttk::style", "lookup", "TCombobox", "-fieldbackground", "readonly"), c("input_bg"));
    EXPECT_EQ(tk.eval("ttk::style", "lookup", "TCombobox", "-foreground", "readonly"), c("input_fg"));
    // "map" returns the raw list of state and value pairs, so the state name is part of the
    // expected text.
    EXPECT_EQ(tk.eval("ttk::style", "map", "TCombobox", "-selectforeground"), "readonly #FFFFFF");
    EXPECT_EQ(tk.eval("ttk::style", "map", "Treeview", "-background"), "selected " + c("btn_accent_bg"));
    EXPECT_EQ(tk.eval("ttk::style", "lookup", "Treeview", "-rowheight"), "24");
    EXPECT_EQ(tk.eval("ttk::style", "lookup", "Treeview.Heading", "-background"), c("btn_primary_bg"));
    EXPECT_EQ(tk.eval("ttk::style", "lookup", "Horizontal.TProgressbar", "-background"), c("progress_fill"));
    // A list that drops down from a drop-down field made afterwards shows the palette.
    const std::string combo = std::string(".cb") + theme;
    // The path carries the theme's name (".cbDark", ".cbMetal") because the earlier fields still
    // exist in this interpreter and Tk refuses a path already in use.
    tk("ttk::combobox", combo, "-values", tk::Obj::list({"a", "b"}));
    // This ttk library procedure returns the field's drop-down window, creating it at first use.
    // The list in it, ".f.l", is a classic Tk listbox that ttk styles do not reach, so its colours
    // are checked separately.
    const std::string popdown = tk.eval("ttk::combobox::PopdownWindow", combo);
    EXPECT_EQ(tk.eval(popdown + ".f.l", "cget", "-background"), c("input_bg"));
    EXPECT_EQ(tk.eval(popdown + ".f.l", "cget", "-selectforeground"), "#FFFFFF");
  }
}

TEST(WidgetStyles, HeadingsTakeTheLanguagesFamilyWhenTheThemeIsWrittenAgain) {
  tk::Interp tk;
  configure_ttk_styles(tk, "ttk::style", palette_named("Metal"), "Metal", get_ui_font_family("日本語"));
  // The lookup result stays a Tcl object, since the same font is asked for its family, weight and
  // size.
  const tk::Obj font = tk.call({"ttk::style", "lookup", "Treeview.Heading", "-font"});
  EXPECT_EQ(family_of(tk, font), "Noto Sans CJK JP");
  EXPECT_EQ(tk.eval("font", "actual", font, "-weight"), "bold");
  EXPECT_EQ(tk.eval("font", "actual", font, "-size"), "9");
}

// ---------------------------------------------------------------------------------- fonts

TEST(InterfaceFonts, JapaneseAndBackChangesOnlyInterfaceFamilies) {
  LayoutHarness h;
  h.build();
  tk::Interp& tk = h.tk;
  // Four plain widgets that cover the cases: a style list, a tuple with the size as text and three
  // styles in one word, a family that is not an interface family, and a button instead of a label.
  tk("label", ".bold", "-text", "x", "-font", FontDesc("Segoe UI", 11, {"bold"}).to_obj());
  tk("label", ".styled", "-text", "x", "-font", FontDesc::tuple({"Segoe UI", "10", "bold italic underline"}).to_obj());
  tk("label", ".mono", "-text", "x", "-font", FontDesc("Consolas", 9).to_obj());
  tk("button", ".plainbtn", "-text", "x", "-font", FontDesc("Segoe UI", 9).to_obj());
  // No width is given, so the button measures its label; this makes its width depend on the font.
  RoundedButton auto_width(tk, ".", {.text = "A fairly long label on a button", .font = FontDesc("Segoe UI", 10, {"bold"})});
  const std::string width_before = auto_width.cget("width");

  apply_language_fonts(tk, "ttk::style", "日本語");
  const std::string jp = "Noto Sans CJK JP";
  // Named fonts are changed in place, so a widget that refers to one by name follows without being
  // configured itself.
  for (const char* named : LANGUAGE_NAMED_FONTS) EXPECT_EQ(family_of(tk, tk::Obj(named)), jp) << named;
  EXPECT_EQ(family_of(tk, tk.call({"ttk::style", "lookup", "TCombobox", "-font"})), jp);
  EXPECT_EQ(family_of(tk, tk.call({"ttk::style", "lookup", "Treeview.Heading", "-font"})), jp);
  EXPECT_EQ(widget_family(tk, ".bold"), jp);
  EXPECT_EQ(tk.eval("font", "actual", tk.call({".bold", "cget", "-font"}), "-size"), "11");
  EXPECT_EQ(tk.eval("font", "actual", tk.call({".bold", "cget", "-font"}), "-weight"), "bold");
  const tk::Obj styled = tk.call({".styled", "cget", "-font"});
  EXPECT_EQ(tk.eval("font", "actual", styled, "-slant"), "italic");
  EXPECT_EQ(tk.eval("font", "actual", styled, "-weight"), "bold");
  // Slant and weight are carried over to the new font, the underline is not.
  EXPECT_EQ(tk.eval("font", "actual", styled, "-underline"), "0");
  EXPECT_EQ(widget_family(tk, ".mono"), "DejaVu Sans Mono");  // not an interface family
  EXPECT_EQ(widget_family(tk, ".plainbtn"), jp);
  // Canvas-drawn controls: the family changes, size and style words stay; a button with automatic
  // width is measured again.
  EXPECT_EQ(auto_width._font, FontDesc("Yu Gothic UI", 10, {"bold"}));
  // The same label in another family must give another width; a width kept from the old font would
  // not fit the text.
  EXPECT_NE(auto_width.cget("width"), width_before);
  // Asserted, not just expected, because the next line dereferences the optional title font.
  ASSERT_TRUE(h.w.card_dirs->_title_font);
  EXPECT_EQ(*h.w.card_dirs->_title_font, FontDesc("Yu Gothic UI", 9, {"bold"}));
  // Plain widgets of the real window: its labels and check buttons.
  EXPECT_EQ(widget_family(tk, h.w.lbl_theme_title), jp);
  EXPECT_EQ(widget_family(tk, h.w.chk_copy), jp);

  // The way back works only if the pass also recognises the Japanese family as an interface
  // family; otherwise these widgets would keep it.
  apply_language_fonts(tk, "ttk::style", "English");
  EXPECT_EQ(widget_family(tk, ".bold"), "DejaVu Sans");
  EXPECT_EQ(widget_family(tk, h.w.lbl_theme_title), "DejaVu Sans");
  EXPECT_EQ(auto_width._font, FontDesc("Segoe UI", 10, {"bold"}));
  // The full round trip ends at the starting width, so repeated language changes do not make the
  // button drift in size.
  EXPECT_EQ(auto_width.cget("width"), width_before);
  EXPECT_EQ(family_of(tk, tk::Obj("TkDefaultFont")), "DejaVu Sans");

  apply_language_fonts(tk, "ttk::style", "हिन्दी");
  EXPECT_EQ(widget_family(tk, ".bold"), "Noto Sans Devanagari");
  EXPECT_EQ(auto_width._font, FontDesc("Nirmala UI", 10, {"bold"}));
}

// The pass replaces a family inside a font description. A font given as plain text, here the name
// of a Tk font, and an empty tuple offer no family to replace and must come through unchanged.
TEST(InterfaceFonts, TextFontsAndEmptyTuplesOfCanvasControlsStay) {
  tk::Interp tk;
  RoundedButton named(tk, ".", {.font = FontDesc::text("TkFixedFont")});
  RoundedButton empty(tk, ".");
  // Written straight into the field after construction, so the button is first drawn with its
  // default font and only the pass meets the empty tuple.
  empty._font = FontDesc::tuple({});
  ModernCard card(tk, ".", {.title = "T"});
  apply_language_fonts(tk, "ttk::style", "中文 (简体)");
  EXPECT_EQ(named._font, FontDesc::text("TkFixedFont"));
  EXPECT_EQ(empty._font, FontDesc::tuple({}));
  // The card's title does change, which shows that the pass ran and that the two buttons were left
  // alone on purpose.
  EXPECT_EQ(*card._title_font, FontDesc("Microsoft YaHei UI", 9, {"bold"}));
  // Both kinds of name count as interface families: the one a font resolves to, such as "Noto Sans
  // CJK SC", and the one requested, such as "Microsoft YaHei".
  EXPECT_TRUE(is_interface_font_family("Noto Sans CJK SC"));
  EXPECT_TRUE(is_interface_font_family("Microsoft YaHei"));
  EXPECT_FALSE(is_interface_font_family("DejaVu Sans Mono"));
}

// ---------------------------------------------------------------------------------- theme

TEST(ThemePass, RecoloursTheWindowByNameForTheNewPalette) {
  LayoutHarness h;  // built in "Dark"
  h.build();
  tk::Interp& tk = h.tk;
  const Palette& metal = palette_named("Metal");
  auto c = [&](const char* key) { return std::string(metal[key]); };
  // The logo and the profile buttons are redrawn through callbacks; the counters check that one
  // pass calls each exactly once.
  int logo_calls = 0, profile_calls = 0;
  std::string logo_bg;
  ThemePassEnv env(tk, metal);
  env.current_theme = "Metal";
  env.load_and_render_header_logo = [&](const std::string& bg) {
    ++logo_calls;
    logo_bg = bg;
  };
  env.refresh_profile_buttons = [&] { ++profile_calls; };
  apply_theme_pass(env, h.w);

  EXPECT_EQ(h.cget(".", "-bg"), c("bg_root"));
  EXPECT_EQ(h.cget(h.w.header, "-bg"), c("card_bg"));
  EXPECT_EQ(h.cget(h.w.body, "-bg"), c("bg_root"));
  EXPECT_EQ(h.cget(h.w.left_col, "-bg"), c("bg_root"));
  EXPECT_EQ(h.cget(h.w.row_src, "-bg"), c("card_bg"));
  EXPECT_EQ(logo_calls, 1);
  // The logo is rendered for the header's background, which is card_bg and not the bg_root of the
  // window around it.
  EXPECT_EQ(logo_bg, c("card_bg"));
  EXPECT_EQ(profile_calls, 1);
  EXPECT_EQ(h.w.card_dirs->_card_bg, c("card_bg"));
  EXPECT_EQ(h.w.card_dirs->_bg_root, c("bg_root"));
  EXPECT_EQ(h.w.card_dirs->_title_color, c("btn_accent_hover"));
  // The phase 1 and live diagnostics cards have their titles in the success colour, unlike the
  // accent colour of the folder card; the pass must tell the cards apart.
  EXPECT_EQ(h.w.card_phase1->_title_color, c("success"));
  EXPECT_EQ(h.w.card_live_diag->_title_color, c("success"));
  EXPECT_EQ(h.cget(h.w.list_src, "-bg"), c("input_bg"));
  EXPECT_EQ(h.cget(h.w.ent_dst, "-insertbackground"), c("input_fg"));
  EXPECT_EQ(h.cget(h.w.chk_shutdown, "-fg"), c("warning"));
  EXPECT_EQ(h.cget(h.w.chk_copy, "-selectcolor"), c("input_bg"));
  // No curation is unlocked in this pass, so the status keeps the body colour; the Dark pass below
  // unlocks one and expects the success colour.
  EXPECT_EQ(h.cget(h.w.lbl_curation_status, "-fg"), c("text_body"));
  // Light theme: log tags, the tiles' count colour, the pause button's dark text.
  EXPECT_EQ(tk.eval(h.w.txt_log, "tag", "cget", "log_success", "-foreground"), "#059669");
  EXPECT_EQ(tk.eval(h.w.txt_log, "tag", "cget", "log_warn", "-foreground"), "#B45309");
  // The count colours come from each tile's own light and dark pair, not from the palette, so
  // "Metal" picks light_color and "Dark" picks dark_color.
  for (const auto& [key, tile] : h.w._diag_tile_widgets) {
    EXPECT_EQ(h.cget(tile.lbl_cnt, "-fg"), tile.light_color) << key;
    EXPECT_EQ(h.cget(tile.frame, "-highlightbackground"), c("card_border"));
  }
  EXPECT_EQ(h.w.btn_pause_resume->_bg_color, "#F59E0B");
  EXPECT_EQ(h.w.btn_pause_resume->_fg_color, "#0F172A");
  EXPECT_EQ(h.w.btn_cancel_exec->_bg_color, "#DC2626");
  EXPECT_EQ(h.w.btn_rollback->_bg_color, c("btn_danger_bg"));
  EXPECT_EQ(h.w.btn_curate_p3->_bg_color, c("success"));
  EXPECT_EQ(h.w.btn_manual->_parent_bg, c("card_bg"));
  // The field and the widget's option are checked separately: the field is what later redraws use,
  // the option is what shows behind the rounded shape now.
  EXPECT_EQ(h.w.btn_manual->cget("bg"), c("card_bg"));
  for (const auto& badge : h.w.help_icons) EXPECT_EQ(h.cget(badge, "-fg"), c("btn_accent_hover"));

  // Back to "Dark", paused, a curation unlocked.
  const Palette& dark = palette_named("Dark");
  // Neither callback is set this time; the pass runs without them.
  ThemePassEnv back(tk, dark);
  back.current_theme = "Dark";
  back.is_paused = true;
  back.curations_unlocked = true;
  apply_theme_pass(back, h.w);
  EXPECT_EQ(tk.eval(h.w.txt_log, "tag", "cget", "log_error", "-foreground"), "#FF4D4D");
  // Paused, the button takes the palette's accent with white text instead of the fixed amber with
  // dark text seen above.
  EXPECT_EQ(h.w.btn_pause_resume->_bg_color, std::string(dark["btn_accent_bg"]));
  EXPECT_EQ(h.w.btn_pause_resume->_fg_color, "#FFFFFF");
  EXPECT_EQ(h.cget(h.w.lbl_curation_status, "-fg"), std::string(dark["success"]));
  for (const auto& [key, tile] : h.w._diag_tile_widgets) EXPECT_EQ(h.cget(tile.lbl_cnt, "-fg"), tile.dark_color);
}

TEST(ThemePass, GuardedWidgetsMayBeMissingOrGoneRequiredOnesMayNot) {
  LayoutHarness h;
  h.build();
  const Palette& glacial = palette_named("Glacial");
  ThemePassEnv env(h.tk, glacial);
  env.current_theme = "Glacial";
  // Gone or missing: the dedup and update buttons, a row frame, the live-diagnostics card.
  h.tk("destroy", h.w.btn_dedup->path());
  // Absence comes in different forms here: a Tk widget destroyed while its C++ object or path
  // remains, an owner that is null, and an empty path. The pass has to get past each of them.
  h.w.btn_updates.reset();
  h.tk("destroy", h.w.row_calc);
  h.w.brand_sep.clear();
  h.w.card_live_diag.reset();
  EXPECT_NO_THROW(apply_theme_pass(env, h.w));
  // The footer label carries the new colour, so the pass went on beyond the missing widgets.
  EXPECT_EQ(h.cget(h.w.lbl_footer, "-bg"), std::string(glacial["card_bg"]));
  // A widget the window always has: the pass fails there, the steps before stay applied.
  h.tk("destroy", h.w.lbl_theme_title);
  ThemePassEnv metal(h.tk, palette_named("Metal"));
  metal.current_theme = "Metal";
  // The pass does not roll back. The root window is already in "Metal", while the footer, which is
  // coloured after the destroyed label, still has the "Glacial" colour.
  EXPECT_THROW(apply_theme_pass(metal, h.w), tk::TclError);
  EXPECT_EQ(h.cget(".", "-bg"), std::string(palette_named("Metal")["bg_root"]));
  EXPECT_EQ(h.cget(h.w.lbl_footer, "-bg"), std::string(glacial["card_bg"]));
}

// ---------------------------------------------------------------------------------- language

TEST(LanguagePass, EveryTextFollowsTheLanguageAndTheStructureChoiceIsKept) {
  LayoutHarness h;
  h.build();
  tk::Interp& tk = h.tk;
  retext(h);  // fill the structure list as the controllers do
  // The third entry, chosen because the refill selects the first: a kept choice cannot be confused
  // with a reset one.
  tk(h.w.combo_struct, "current", 2);
  h.env.current_lang = "日本語";
  retext(h);
  EXPECT_EQ(tk.eval("wm", "title", "."), h.t("title"));
  EXPECT_EQ(h.cget(h.w.lbl_theme_title, "-text"), h.t("theme_lbl"));
  EXPECT_EQ(h.cget(h.w.chk_dry, "-text"), h.t("dry_run"));
  EXPECT_EQ(h.cget(h.w.lbl_struct_dynamic, "-text"), h.t("struct_lbl_photos"));
  // Its leading emoji keeps to its words: the blanks beside the Japanese characters do not break.
  // Wrapped texts have their lines broken by the shared line breaker.
  EXPECT_EQ(test::unbroken(h.cget(h.w.lbl_curation_status, "-text")),
            test::unbroken(keep_cjk_blanks(h.t("curation_locked_msg"))));
  test::expect_no_forbidden_break(test::drawn_lines(tk, h.w.lbl_curation_status), "curation status");
  EXPECT_EQ(h.cget(h.w.lbl_status, "-text"), h.t("status_ready"));
  EXPECT_EQ(h.w.btn_execute_org->_text, h.t("btn_execute_org"));
  EXPECT_EQ(h.w.btn_pause_resume->_text, h.t("btn_pause"));
  EXPECT_EQ(h.w.card_dirs->_title_text, h.t("card_dirs"));
  EXPECT_EQ(h.w.card_log->_title_text, h.t("card_log"));
  for (const auto& [key, tile] : h.w._diag_tile_widgets) {
    EXPECT_EQ(test::unbroken(h.cget(tile.lbl_title, "-text")), test::unbroken(h.t(tile.i18n_key)));
    test::expect_no_forbidden_break(test::drawn_lines(tk, tile.lbl_title), tile.lbl_title);
  }
  // Guards the comparisons above: if the Japanese text were the same as the English one, a label
  // that was never translated would pass too.
  EXPECT_NE(h.t("theme_lbl"), t_text("English", "theme_lbl"));
  EXPECT_EQ(tk.eval(h.w.combo_struct, "current"), "2");
  // The position is kept, not the wording: entry 2 now shows the text of the Japanese list.
  EXPECT_EQ(tk.eval(h.w.combo_struct, "get"), t_list("日本語", "struct_opts_photos").at(2));

  // State decides four rows; a running run keeps its status text.
  tk(h.w.lbl_status, "configure", "-text", "Working...");
  // Serves only to carry the three flags into retext, which builds the environment that is really
  // applied.
  LanguagePassEnv state(tk);
  state.is_paused = true;
  state.is_processing = true;
  state.curations_unlocked = true;
  h.env.current_lang = "English";
  retext(h, &state, "movies");
  EXPECT_EQ(h.w.btn_pause_resume->_text, "▶ Resume");
  // While a run is in progress the status line belongs to the run; the idle pass above replaced it
  // with the ready text.
  EXPECT_EQ(h.cget(h.w.lbl_status, "-text"), "Working...");
  EXPECT_EQ(h.cget(h.w.lbl_curation_status, "-text"), t_text("English", "curation_ready_msg"));
  EXPECT_EQ(h.cget(h.w.lbl_struct_dynamic, "-text"), "Processing Scope (Movies & Series):");
  // Without flags the pass is back in the idle state, and "music" selects the audio wording and
  // list.
  retext(h, nullptr, "music");
  EXPECT_EQ(h.cget(h.w.lbl_struct_dynamic, "-text"), "Processing Scope (Music & Audio):");
  EXPECT_EQ(h.cget(h.w.lbl_app_title, "-text"), header_full_title());
}

TEST(LanguagePass, ARememberedPositionOutsideTheNewListFallsBackToTheFirst) {
  LayoutHarness h;
  h.build();
  tk::Interp& tk = h.tk;
  tk(h.w.combo_struct, "configure", "-values", tk::Obj::list({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));
  // Position 9 exists only in this ten-entry list. The refill brings in the shorter photo list,
  // where Tk would reject selecting 9, so the pass has to check the range first.
  tk(h.w.combo_struct, "current", 9);
  retext(h);
  EXPECT_EQ(tk.eval(h.w.combo_struct, "current"), "0");
  // Nothing selected counts as the first.
  tk(h.w.combo_struct, "set", "");
  // With its text cleared, the field reports position -1, which the pass must not try to select
  // again.
  retext(h);
  EXPECT_EQ(tk.eval(h.w.combo_struct, "current"), "0");
}
