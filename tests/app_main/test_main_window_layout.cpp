// The application object builds the whole main window: the controls the host contract names are
// set and exist, each card and rounded button of the layout stands with its translated text, and
// the controls whose subsystems are not built yet change nothing when used.

#include <gtest/gtest.h>

#include <functional>

#include "app_fixture.hpp"
#include "quiet_app.hpp"
#include "kestrix/text/cjk_text.hpp"
#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/app_info.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "support/cjk_line_breaks.hpp"
#include "support/offscreen_window.hpp"
#include "support/scoped_screen.hpp"
#include "support/x11_windows.hpp"
#include "support/screenshot.hpp"
#include "kestrix/window_placement/monitors.hpp"

using namespace kestrix;

namespace {

using test::QuietApp;

bool exists(KestrixApp& app, const std::string& path) {
  return !path.empty() && app.eval("winfo", "exists", path) == "1";
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The pixel colour at (dx, dy) inside `path`, from a screenshot of the root window.
std::string pixel_in(KestrixApp& app, const test::Screenshot& shot, const std::string& path, int dx, int dy) {
  const long x = app.call({"winfo", "rootx", path}).as_int() - app.call({"winfo", "rootx", "."}).as_int();
  const long y = app.call({"winfo", "rooty", path}).as_int() - app.call({"winfo", "rooty", "."}).as_int();
  return shot.hex(static_cast<int>(x) + dx, static_cast<int>(y) + dy);
}

// Lets the window draw itself again, with its pixels kept while other tests' windows cover it.
test::Screenshot fresh_screenshot(KestrixApp& app) {
  app("wm", "withdraw", ".");
  app("update");
  app("wm", "deiconify", ".");
  test::pump_until(app, [&] { return app.eval("winfo", "ismapped", ".") == "1"; });
  for (int i = 0; i < 50; ++i) app.do_one_event(false);
  return test::grab_window(app, ".");
}

// A text in the current language as the window draws it (emoji without a font left out).
std::string drawn(const std::string& lang, const char* key) {
  return interface_glyph_coverage().drawable_text(t_text(lang, key));
}

long measure(KestrixApp& app, const tk::Obj& font, const std::string& text) {
  return app.call({"font", "measure", font, "-displayof", ".", text}).as_int();
}

long winfo(KestrixApp& app, const char* what, const std::string& path) {
  return app.call({"winfo", what, path}).as_int();
}

// Every shown text of the main window measured in its own font against the room its control
// has: a rounded button's label with its margins, a card's title beside its corners, a label's
// or check button's text (and what Tk asks for it, indicator and border included), every value
// of a drop-down list beside its arrow. One line per text that does not fit; the texts shown go
// to `texts`.
std::vector<std::string> cut_texts(KestrixApp& app, std::vector<std::string>& texts) {
  std::vector<std::string> cuts;
  auto check = [&](const std::string& path, const std::string& text, long need, long room) {
    texts.push_back(text);
    if (need > room) cuts.push_back(path + " '" + text + "' needs " + std::to_string(need) + " px, has " +
                                    std::to_string(room));
  };
  std::function<void(const std::string&)> walk = [&](const std::string& path) {
    if (app.eval("winfo", "ismapped", path) != "1") return;
    if (auto* b = app.find<RoundedButton>(path)) {
      check(path, b->_text, measure(app, b->_font.to_obj(), b->_text) + 2 * b->_padx, winfo(app, "width", path));
    } else if (auto* c = app.find<ModernCard>(path)) {
      const FontDesc font = c->_title_font ? *c->_title_font : default_control_font();
      check(path, c->_title_text, measure(app, font.to_obj(), c->_title_text) + 2 * c->_pad_x + 2,
            winfo(app, "width", path));
    } else {
      const std::string cls = app.eval("winfo", "class", path);
      if (cls == "Label" || cls == "Checkbutton") {
        const std::string text = app.eval(path, "cget", "-text");
        if (!text.empty()) {
          const tk::Obj font = app.call({path, "cget", "-font"});
          const bool wraps = app.call({path, "cget", "-wraplength"}).as_int() > 0;
          const long width = winfo(app, "width", path);
          if (!wraps) check(path, text, measure(app, font, text), width);
          // What Tk asks for the text (lines, indicator, border) without the blank padding around it.
          const long padx = app.call({path, "cget", "-padx"}).as_int();
          const long pady = app.call({path, "cget", "-pady"}).as_int();
          check(path + " (asked)", text, winfo(app, "reqwidth", path) - 2 * padx, width);
          check(path + " (height)", text, winfo(app, "reqheight", path) - 2 * pady, winfo(app, "height", path));
        }
      } else if (cls == "TCombobox") {
        const tk::Obj font = app.call({path, "cget", "-font"});
        const long room = winfo(app, "width", path) - 24;  // the arrow and the field's padding
        for (const auto& value : app.call({path, "cget", "-values"}).as_list()) {
          check(path, value.str(), measure(app, font, value.str()), room);
        }
      }
    }
    for (const auto& child : app.call({"winfo", "children", path}).as_list()) walk(child.str());
  };
  walk(".");
  return cuts;
}

// The pixels of a label's glyphs, cut to the box around what differs from its background.
std::vector<std::string> glyph_pixels(KestrixApp& app, const test::Screenshot& shot, const std::string& path) {
  const int x0 = static_cast<int>(winfo(app, "rootx", path) - winfo(app, "rootx", "."));
  const int y0 = static_cast<int>(winfo(app, "rooty", path) - winfo(app, "rooty", "."));
  const int w = static_cast<int>(winfo(app, "width", path));
  const int h = static_cast<int>(winfo(app, "height", path));
  const std::string bg = shot.hex(x0, y0);
  int left = w, right = -1, top = h, bottom = -1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (shot.hex(x0 + x, y0 + y) == bg) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  std::vector<std::string> rows;
  for (int y = top; y <= bottom; ++y) {
    std::string row;
    for (int x = left; x <= right; ++x) row += shot.hex(x0 + x, y0 + y);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

class MainWindowAppTest : public test::FreshHome {};

TEST_F(MainWindowAppTest, TheApplicationShowsTheWholeWindow) {
  QuietApp app;
  for (const std::string* p : {&app.left_col, &app.right_col, &app.body, &app.header, &app.bottom_bar, &app.list_src,
                               &app.txt_log, &app.lbl_status, &app.lbl_calc_info, &app.progress_bar, &app.combo_lang,
                               &app.combo_theme, &app.combo_struct}) {
    EXPECT_TRUE(exists(app, *p)) << *p;
  }
  for (const auto* b : {&app.btn_execute_org, &app.btn_pause_resume, &app.btn_cancel_exec, &app.btn_resume_cancelled,
                        &app.btn_rollback, &app.btn_history, &app.btn_bitrot_audit, &app.btn_curate_p1,
                        &app.btn_curate_lowres, &app.btn_curate_p2, &app.btn_curate_p3}) {
    ASSERT_NE(*b, nullptr);
    EXPECT_TRUE((*b)->exists()) << (*b)->path();
  }
  EXPECT_EQ(app.btn_execute_org.get(), app.ui.btn_execute_org.get());
  EXPECT_EQ(app.help_icons, app.ui.help_icons);
  EXPECT_EQ(app.help_icons.size(), 6u);
  for (const auto* b : app.ui.rounded_buttons()) EXPECT_TRUE(b->exists()) << b->path();
  for (const auto* c : app.ui.cards()) EXPECT_TRUE(c->exists()) << c->path();
  EXPECT_EQ(app.ui.btn_execute_org->_text, app.t("btn_execute_org"));
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), app.t("status_ready"));
  EXPECT_EQ(app.eval(app.ui.chk_copy, "cget", "-variable"), app.var_copy_only.name());
  EXPECT_EQ(app.eval(app.ui.ent_dst, "cget", "-textvariable"), app.var_dst.name());

  // The log's first line is the start line; the pane is the application's.
  test::pump_until(app, [&] { return !app.eval(app.txt_log, "get", "1.0", "end-1c").empty(); });
  EXPECT_NE(app.eval(app.txt_log, "get", "1.0", "end-1c").find(app.t("log_init", {{"version", std::string(APP_VERSION)}})),
            std::string::npos);

  // The shipped logo stands in the header at its height.
  ASSERT_TRUE(app.ui.logo._has_header_logo);
  EXPECT_EQ(app.eval("image", "height", app.eval(app.ui.lbl_app_logo, "cget", "-image")), "58");

  // The run button starts the run: without a source folder it says so and starts nothing;
  // ticking a phase only changes its variable.
  auto scripted = std::make_unique<ScriptedWindowDialogs>();
  ScriptedWindowDialogs* dialogs = scripted.get();
  app._set_window_dialogs(std::move(scripted));
  const std::string before = app.eval(app.lbl_status, "cget", "-text");
  app.ui.btn_execute_org->_on_press();
  UiEvent inside;
  inside.x = 4;
  inside.y = 4;
  app.ui.btn_execute_org->_on_release(inside);
  ASSERT_EQ(dialogs->shown("error").size(), 1u);
  EXPECT_EQ(dialogs->shown("error")[0].text, "Please add at least one valid source folder.");
  EXPECT_FALSE(app.is_processing.load());
  app(app.ui.chk_exec_p1, "invoke");
  app("update");
  EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), before);
  EXPECT_FALSE(app.var_exec_p1.get());

}

// Through the window's own theme and language choosers, in three pairs: every card, rounded
// button, caption and help badge stands with its text in the chosen language and the window
// shows the chosen palette.
TEST_F(MainWindowAppTest, ScreenshotsInThreeThemeAndLanguagePairs) {
  QuietApp app;
  test::keep_offscreen_pixels(app, ".");
  const MainWindowWidgets& w = app.ui;
  struct Pair {
    const char* theme;
    const char* lang;
    const char* file;
  };
  for (const Pair& p : {Pair{"Dark", "English", "app_main_window_en_dark.png"},
                        Pair{"Metal", "English", "app_main_window_en_metal.png"},
                        Pair{"Glacial", "日本語", "app_main_window_ja_glacial.png"},
                        Pair{"Dark", "日本語", "app_main_window_ja_dark.png"}}) {
    SCOPED_TRACE(p.file);
    app(app.combo_theme, "set", p.theme);
    app._change_theme();
    app(app.combo_lang, "set", p.lang);
    app._change_language();
    ASSERT_EQ(app.current_theme, p.theme);
    ASSERT_EQ(app.current_lang.get(), p.lang);
    auto tr = [&](const char* key) { return drawn(p.lang, key); };

    struct Texted {
      const std::string& path;
      const char* key;
    };
    for (const Texted& x : {Texted{w.lbl_status, "status_ready"}, Texted{w.lbl_theme_title, "theme_lbl"},
                            Texted{w.lbl_lang_title, "lang_lbl"}, Texted{w.lbl_src, "src_lbl"},
                            Texted{w.lbl_dst, "dst_lbl"}, Texted{w.lbl_client_name, "client_name_lbl"},
                            Texted{w.chk_copy, "copy_only"}, Texted{w.chk_dry, "dry_run"},
                            Texted{w.chk_shutdown, "shutdown_opt"}, Texted{w.lbl_prof, "profile_lbl"},
                            Texted{w.chk_photos, "chk_include_photos"}, Texted{w.chk_videos, "chk_include_videos"},
                            Texted{w.lbl_cname, "collection_name_lbl"}, Texted{w.lbl_p1_desc, "phase1_desc"},
                            Texted{w.chk_exec_p1, "chk_p1_exec"}, Texted{w.chk_exec_p2, "chk_p2_exec"},
                            Texted{w.chk_exec_p3, "chk_p3_exec"}, Texted{w.lbl_curation_status, "curation_locked_msg"}}) {
      ASSERT_TRUE(exists(app, x.path)) << x.key;
      // The curation status keeps its leading emoji with its words (no-break blanks beside CJK).
      // So does the wrapped description of the phases, its number with its word; both have their
      // lines broken by the shared line breaker.
      const bool status = &x.path == &w.lbl_curation_status || &x.path == &w.lbl_p1_desc;
      EXPECT_EQ(status ? test::unbroken(app.eval(x.path, "cget", "-text")) : app.eval(x.path, "cget", "-text"),
                status ? test::unbroken(keep_cjk_blanks(tr(x.key))) : tr(x.key))
          << x.key;
    }
    struct Button {
      const std::shared_ptr<RoundedButton>& b;
      const char* key;
    };
    for (const Button& x : {Button{w.btn_execute_org, "btn_execute_org"}, Button{w.btn_pause_resume, "btn_pause"},
                            Button{w.btn_cancel_exec, "btn_cancel_exec"},
                            Button{w.btn_resume_cancelled, "btn_resume_cancelled"},
                            Button{w.btn_rollback, "rollback_btn"}, Button{w.btn_history, "history_btn"},
                            Button{w.btn_dedup, "dedup_btn"}, Button{w.btn_manual, "manual_btn"},
                            Button{w.btn_updates, "updates_btn"}, Button{w.btn_add_src, "add_folder_btn"},
                            Button{w.btn_rem_src, "remove_folder_btn"}, Button{w.btn_brw_dst, "browse"},
                            Button{w.btn_calc, "calc_btn"}, Button{w.btn_prof_photos, "prof_photos"},
                            Button{w.btn_prof_movies, "prof_movies"}, Button{w.btn_prof_music, "prof_music"},
                            Button{w.btn_curate_p1, "btn_curate_p1_lbl"},
                            Button{w.btn_curate_lowres, "btn_curate_lowres_lbl"},
                            Button{w.btn_curate_p2, "btn_curate_p2_lbl"}, Button{w.btn_curate_p3, "btn_curate_p3_lbl"},
                            Button{w.btn_curator, "btn_curator"}, Button{w.btn_restructure, "btn_restructure"},
                            Button{w.btn_bitrot_audit, "btn_bitrot_audit"}}) {
      ASSERT_TRUE(x.b && x.b->exists()) << x.key;
      EXPECT_EQ(x.b->_text, tr(x.key)) << x.key;
    }
    struct Card {
      const std::shared_ptr<ModernCard>& c;
      const char* key;
    };
    for (const Card& x : {Card{w.card_dirs, "card_dirs"}, Card{w.card_profile, "card_profile"},
                          Card{w.card_phase1, "card_phase1"}, Card{w.card_pipeline, "card_pipeline"},
                          Card{w.card_live_diag, "card_live_diag"}, Card{w.card_log, "card_log"}}) {
      ASSERT_TRUE(x.c && x.c->exists()) << x.key;
      EXPECT_EQ(x.c->_title_text, tr(x.key)) << x.key;
    }
    for (const auto& [key, tile] : w._diag_tile_widgets) {
      EXPECT_EQ(app.eval(tile.lbl_title, "cget", "-text"), drawn(p.lang, tile.i18n_key.c_str())) << key;
    }
    ASSERT_EQ(app.help_icons.size(), 6u);
    for (const std::string& badge : app.help_icons) {
      EXPECT_TRUE(exists(app, badge));
      EXPECT_EQ(app.eval(badge, "cget", "-text"), " (?)");
      EXPECT_EQ(app.eval(badge, "cget", "-fg"), std::string(app.t_cfg.at("btn_accent_hover")));
    }

    const test::Screenshot shot = fresh_screenshot(app);
    shot.save_png(test::screenshot_dir() + "/" + p.file);
    EXPECT_EQ(pixel_in(app, shot, app.header, 3, 3), lower(std::string(app.t_cfg.at("card_bg"))));
    EXPECT_EQ(pixel_in(app, shot, app.bottom_bar, 3, 3), lower(std::string(app.t_cfg.at("card_bg"))));
    EXPECT_EQ(pixel_in(app, shot, app.body, 3, 3), lower(std::string(app.t_cfg.at("bg_root"))));
    EXPECT_EQ(pixel_in(app, shot, app.txt_log, 20, static_cast<int>(app.call({"winfo", "height", app.txt_log}).as_int()) - 4),
              lower(std::string(app.t_cfg.at("input_bg"))));
  }
}

// In every interface language, each text of the main window fits the control that shows it, and
// every emoji it draws has a font (the ones without one are left out of the drawn text).
TEST_F(MainWindowAppTest, EveryTextFitsItsControlAndHasItsGlyphsInEveryLanguage) {
  QuietApp app;
  test::keep_offscreen_pixels(app, ".");
  for (const auto& [lang, iso] : LANG_TO_ISO_CODE) {
    SCOPED_TRACE(std::string(lang));
    app(app.combo_lang, "set", std::string(lang));
    app._change_language();
    ASSERT_EQ(app.current_lang.get(), lang);
    app("update");
    std::vector<std::string> texts;
    const std::vector<std::string> cuts = cut_texts(app, texts);
    std::string listed;
    for (const auto& c : cuts) listed += c + "\n";
    EXPECT_TRUE(cuts.empty()) << listed;
    EXPECT_GT(texts.size(), 60u);

    std::vector<std::string_view> views(texts.begin(), texts.end());
    const GlyphCoverage shown = GlyphCoverage::from_fontconfig(emoji_code_points(views));
    for (char32_t c : shown.missing()) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << " has no font";
    // The buttons whose emoji has no font show the rest of their text.
    EXPECT_EQ(app.ui.btn_dedup->_text, drawn(std::string(lang), "dedup_btn"));
    EXPECT_EQ(app.ui.btn_manual->_text, drawn(std::string(lang), "manual_btn"));
  }
}

// On a laptop's 1366 x 768 screen under a window manager's title bar (the top 32 px), in every
// language: the window's minimum size leaves it room there, and the header's controls and the
// progress bar at the bottom show whole on the screen.
TEST_F(MainWindowAppTest, OnALaptopScreenEveryLanguageShowsItsHeaderAndProgressBarUnderATitleBar) {
  test::ScopedScreen screen(1366, 768);
  QuietApp app;
  test::pump_until(app, [&] { return app.eval("winfo", "ismapped", ".") == "1"; });
  const int title_bar = 32;
  for (const auto& [lang, iso] : LANG_TO_ISO_CODE) {
    SCOPED_TRACE(std::string(lang));
    app(app.combo_lang, "set", std::string(lang));
    app._change_language();
    app("wm", "geometry", ".", "1366x" + std::to_string(768 - title_bar) + "+0+" + std::to_string(title_bar));
    app("update");
    for (int i = 0; i < 50; ++i) app.do_one_event(false);
    const std::vector<tk::Obj> min = app.call({"wm", "minsize", "."}).as_list();
    ASSERT_EQ(min.size(), 2u);
    EXPECT_LE(min[0].as_int(), 1366);
    EXPECT_LE(min[1].as_int(), 768 - title_bar);
    const long win_x = winfo(app, "rootx", "."), win_y = winfo(app, "rooty", ".");
    const long win_w = winfo(app, "width", "."), win_h = winfo(app, "height", ".");
    EXPECT_EQ(win_w, 1366);
    EXPECT_EQ(win_y + win_h, 768);
    auto shows_whole = [&](const std::string& path) {
      const long x = winfo(app, "rootx", path), y = winfo(app, "rooty", path);
      const long w = winfo(app, "width", path), h = winfo(app, "height", path);
      EXPECT_GE(x, win_x) << path;
      EXPECT_LE(x + w, win_x + win_w) << path;
      EXPECT_GE(y, win_y) << path;
      EXPECT_LE(y + h, 768) << path;
      EXPECT_GE(w, winfo(app, "reqwidth", path)) << path;
      EXPECT_GE(h, winfo(app, "reqheight", path)) << path;
    };
    for (const std::string& path : {app.ui.btn_updates->path(), app.ui.btn_manual->path(), app.combo_lang,
                                    app.combo_theme, app.ui.lbl_theme_title, app.ui.lbl_lang_title, app.progress_bar}) {
      shows_whole(path);
    }
    if (lang == "Français" || lang == "English") {
      test::grab_screen().save_png(test::screenshot_dir() + "/main_window_1366_" + std::string(iso) + ".png");
    }
  }
}

// The header on a desktop and a laptop screen in every language, at the screen's width and at the
// width a window manager's frame leaves inside it (16 px a side, below the minimum the window asks
// for): every element shows whole inside the header, each button's text fits its button, no two
// elements overlap, and the title keeps apart from the theme caption.
TEST_F(MainWindowAppTest, EveryHeaderElementShowsWholeOnBothScreensInEveryLanguage) {
  struct Box {
    long x, y, w, h;
  };
  for (const auto& [sw, sh] : {std::pair{1920, 1080}, std::pair{1366, 768}}) {
    test::ScopedScreen screen(sw, sh);
    QuietApp app;
    test::pump_until(app, [&] { return app.eval("winfo", "ismapped", ".") == "1"; });
    for (const auto& [lang, iso] : LANG_TO_ISO_CODE) {
      app(app.combo_lang, "set", std::string(lang));
      app._change_language();
      for (const int width : {sw, sw - 2 * 16}) {
        SCOPED_TRACE(std::string(lang) + " at " + std::to_string(width) + " on " + std::to_string(sw));
        // A window manager that frames a maximised window gives it less than its minimum.
        app("wm", "minsize", ".", 1, 1);
        app("wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(sh - 32) + "+0+0");
        app("update");
        for (int i = 0; i < 50; ++i) app.do_one_event(false);
        app("wm", "minsize", ".", 1, 1);
        app("wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(sh - 32) + "+0+0");
        app("update");
        ASSERT_EQ(winfo(app, "width", "."), width);
        auto box = [&](const std::string& path) {
          return Box{winfo(app, "rootx", path), winfo(app, "rooty", path), winfo(app, "width", path),
                     winfo(app, "height", path)};
        };
        const Box header = box(app.ui.header);
        std::vector<std::pair<std::string, Box>> shown;
        for (const std::string& path :
             {app.ui.lbl_app_logo, app.ui.brand_sep, app.ui.lbl_brand_sub, app.ui.lbl_app_title, app.ui.lbl_theme_title,
              app.combo_theme, app.ui.lbl_lang_title, app.combo_lang, app.ui.btn_manual->path(),
              app.ui.btn_updates->path()}) {
          if (path.empty() || app.eval("winfo", "ismapped", path) != "1") continue;
          const Box b = box(path);
          EXPECT_GE(b.x, header.x) << path;
          EXPECT_LE(b.x + b.w, header.x + header.w) << path;
          EXPECT_GE(b.w, winfo(app, "reqwidth", path)) << path;
          EXPECT_GE(b.h, winfo(app, "reqheight", path)) << path;
          shown.emplace_back(path, b);
        }
        for (const RoundedButton* b : {app.ui.btn_manual.get(), app.ui.btn_updates.get()}) {
          EXPECT_GE(winfo(app, "width", b->path()), measure(app, b->_font.to_obj(), b->_text) + 2 * b->_padx)
              << b->_text;
        }
        for (std::size_t i = 0; i < shown.size(); ++i) {
          for (std::size_t j = i + 1; j < shown.size(); ++j) {
            const Box& a = shown[i].second;
            const Box& b = shown[j].second;
            const bool apart = a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
            EXPECT_TRUE(apart) << shown[i].first << " overlaps " << shown[j].first;
          }
        }
        const Box title = box(app.ui.lbl_app_title);
        const Box caption = box(app.ui.lbl_theme_title);
        const bool same_row = title.y < caption.y + caption.h && caption.y < title.y + title.h;
        if (same_row) {
          EXPECT_GE(caption.x - (title.x + title.w), 8) << "the title touches the theme caption";
        }
        if (lang == "Français") {
          test::grab_window(app, app.ui.header)
              .save_png(test::screenshot_dir() + "/header_fr_" + std::to_string(width) + "_on_" + std::to_string(sw) +
                        ".png");
        }
      }
    }
  }
}

// The open book of the footer line (regular weight) and of the manual button (bold) are the same
// glyph: the emoji font has no bold face and is drawn emboldened at both weights, so its fine
// lines do not blur into a grey block in the regular line.
TEST_F(MainWindowAppTest, AnEmojiLooksTheSameInRegularAndBoldTexts) {
  QuietApp app;
  test::keep_offscreen_pixels(app, ".");
  ASSERT_NE(app.eval(app.ui.lbl_footer, "cget", "-text").find("\U0001F4D6"), std::string::npos);
  ASSERT_NE(app.ui.btn_manual->_text.find("\U0001F4D6"), std::string::npos);
  const std::string bg = "#151926", fg = "#F1F5F9";
  for (const char* name : {".book_regular", ".book_bold"}) {
    const bool bold = std::string(name) == ".book_bold";
    app("label", name, "-text", "\U0001F4D6", "-font", FontDesc("Segoe UI", 8, bold ? std::vector<std::string>{"bold"}
                                                                                   : std::vector<std::string>{})
                                                        .to_obj(),
        "-bg", bg, "-fg", fg, "-padx", 4, "-pady", 4, "-bd", 0);
    app("place", name, "-x", bold ? 40 : 4, "-y", 4);
  }
  app("raise", ".book_regular");
  app("raise", ".book_bold");
  const test::Screenshot shot = fresh_screenshot(app);
  const auto regular = glyph_pixels(app, shot, ".book_regular");
  const auto bold = glyph_pixels(app, shot, ".book_bold");
  ASSERT_FALSE(regular.empty());
  EXPECT_GE(regular.size(), 6u);  // a glyph, not a dot
  EXPECT_EQ(regular, bold);
}

// After a run's end on a laptop's 1366 x 768 screen, at the window's full width and at its
// minimum, in English, French and Japanese: the end's status (a success, a report that could not be
// written, a cancel, an error) is cut to the room the footer leaves, and the footer shows whole
// and apart from it.
TEST_F(MainWindowAppTest, AnEndsStatusLeavesTheFooterWholeOnALaptopScreen) {
  test::ScopedScreen screen(1366, 768);
  test::ScriptedQuietApp app;
  test::pump_until(app, [&] { return app.eval("winfo", "ismapped", ".") == "1"; });
  app.var_shutdown.set(false);
  const std::string unwritten = "Collection_General_Report.html: [Errno 28] No space left on device";
  struct End {
    const char* name;
    std::function<void()> run;
  };
  const End ends[] = {
      {"done", [&] { app._finish_pipeline_ui(); }},
      {"phase1_done", [&] { app._finish_phase1_ui(); }},
      {"no_report", [&] { app._finish_pipeline_ui(unwritten); }},
      {"cancelled", [&] { app._finish_cancelled_ui(); }},
      {"error", [&] { app._finish_pipeline_error_ui(std::string(200, 'x')); }},
  };
  for (const auto& [lang, iso] : {std::pair{"English", "en"}, std::pair{"Français", "fr"}, std::pair{"日本語", "ja"}}) {
    app(app.combo_lang, "set", std::string(lang));
    app._change_language();
    for (const char* size : {"full", "minimum"}) {
      std::string geometry = "1366x736+0+32";
      if (std::string(size) == "minimum") {
        const std::vector<tk::Obj> min = app.call({"wm", "minsize", "."}).as_list();
        geometry = min[0].str() + "x" + min[1].str() + "+0+32";
      }
      app("wm", "geometry", ".", geometry);
      app("update");
      for (const End& end : ends) {
        SCOPED_TRACE(std::string(lang) + " " + size + " " + end.name);
        app.is_processing = true;
        end.run();
        app("update");
        for (int i = 0; i < 50; ++i) app.do_one_event(false);
        const std::string status = app.lbl_status;
        const std::string footer = app.ui.lbl_footer;
        EXPECT_GE(winfo(app, "width", footer), winfo(app, "reqwidth", footer)) << "the footer is cut";
        EXPECT_LE(winfo(app, "rootx", footer) + winfo(app, "width", footer),
                  winfo(app, "rootx", app.ui.status_line) + winfo(app, "width", app.ui.status_line));
        EXPECT_LE(winfo(app, "rootx", status) + winfo(app, "width", status), winfo(app, "rootx", footer) - 8)
            << "the status touches the footer";
        const std::string shown = app.eval(status, "cget", "-text");
        EXPECT_FALSE(shown.empty());
        EXPECT_LE(measure(app, app.call({status, "cget", "-font"}), shown), winfo(app, "width", status))
            << "'" << shown << "' is cut by its label";
        EXPECT_GE(winfo(app, "width", status), winfo(app, "reqwidth", status)) << "'" << shown << "'";
        if (std::string(end.name) == "done") {
          test::grab_window(app, ".").save_png(test::screenshot_dir() + "/main_window_1366_" + size + "_" + iso +
                                               "_done.png");
        }
        if (std::string(end.name) == "done" || std::string(end.name) == "no_report") {
          test::grab_window(app, app.ui.bottom_bar)
              .save_png(test::screenshot_dir() + "/main_status_footer_1366_" + size + "_" + iso + "_" + end.name +
                        ".png");
        }
      }
    }
  }
}

// Every Japanese or Chinese text of the main window that wraps has its lines broken by the shared
// line breaker, at the desktop's and the laptop's width and at the window's minimum: Tk adds no
// break of its own (inside a word, or at a blank that leaves a line almost empty).
TEST_F(MainWindowAppTest, EveryWrappedJapaneseOrChineseTextBreaksByItsRules) {
  for (const auto& [sw, sh] : {std::pair{1920, 1080}, std::pair{1366, 768}}) {
    test::ScopedScreen screen(sw, sh);
    QuietApp app;
    test::pump_until(app, [&] { return app.eval("winfo", "ismapped", ".") == "1"; });
    for (const char* lang : {"日本語", "中文 (简体)"}) {
      app(app.combo_lang, "set", std::string(lang));
      app._change_language();
      // Locked and unlocked curations have texts of their own.
      for (const bool unlocked : {false, true}) {
        if (unlocked) app._enable_curation_button("phase1");
        for (const char* size : {"full", "minimum"}) {
          SCOPED_TRACE(std::string(lang) + " " + size + " on " + std::to_string(sw) + (unlocked ? " unlocked" : ""));
          std::string geometry = std::to_string(sw) + "x" + std::to_string(sh - 32) + "+0+0";
          if (std::string(size) == "minimum") {
            const std::vector<tk::Obj> min = app.call({"wm", "minsize", "."}).as_list();
            geometry = min[0].str() + "x" + min[1].str() + "+0+0";
          }
          app("wm", "geometry", ".", geometry);
          app("update");
          for (int i = 0; i < 50; ++i) app.do_one_event(false);
          app("update");
          std::vector<std::string> checked;
          for (const std::string& bad : test::tk_broken_cjk_labels(app, ".", &checked)) ADD_FAILURE() << bad;
          EXPECT_GE(checked.size(), 3u);
          if (std::string(lang) == "日本語" && sw == 1366) {
            test::grab_window(app, ".").save_png(test::screenshot_dir() + "/main_window_ja_1366_" + size +
                                                 (unlocked ? "_unlocked" : "") + ".png");
          }
        }
      }
      app._reset_curation_buttons();
    }
  }
}

// After a cancel, with the resume button shown, on a 1280 x 720 and a 1366 x 768 laptop, at the
// screen's width and at the window's minimum, in English, French, Spanish and Japanese: the run
// buttons and the tool buttons never overlap. When both groups do not fit one row beside each
// other with a gap, the tool buttons take a row of their own at the right; every button shows
// whole inside the window, and the status line and progress bar stay below them.
TEST_F(MainWindowAppTest, AfterACancelTheRunButtonsAndTheToolButtonsNeverOverlap) {
  test::ScopedScreen screen(1366, 768);
  for (const auto& [sw, sh] : {std::pair{1280, 720}, std::pair{1366, 768}}) {
    ScopedMonitorProvider laptop(std::make_shared<StaticMonitorProvider>(
        std::vector<MonitorInfo>{MonitorInfo{{0, 0, sw, sh}, {0, 0, sw, sh - 32}}}));
    test::ScriptedQuietApp app;
    test::pump_until(app, [&] { return app.eval("winfo", "ismapped", ".") == "1"; });
    app.var_shutdown.set(false);
    for (const auto& [lang, iso] :
         {std::pair{"English", "en"}, std::pair{"Français", "fr"}, std::pair{"Español", "es"}, std::pair{"日本語", "ja"}}) {
      app(app.combo_lang, "set", std::string(lang));
      app._change_language();
      app.is_processing = true;
      app._finish_cancelled_ui();
      // The checkpoint of the cancelled run is there: its resume button stands right of Cancel.
      app._place_resume_cancelled_control([] { return true; });
      for (const char* size : {"full", "minimum"}) {
        SCOPED_TRACE(std::string(lang) + " at " + size + " on " + std::to_string(sw));
        std::string geometry = std::to_string(sw) + "x" + std::to_string(sh - 32) + "+0+0";
        if (std::string(size) == "minimum") {
          app("update");
          const std::vector<tk::Obj> min = app.call({"wm", "minsize", "."}).as_list();
          geometry = min[0].str() + "x" + min[1].str() + "+0+0";
        }
        app("wm", "geometry", ".", geometry);
        for (int round = 0; round < 3; ++round) {
          app("update");
          for (int i = 0; i < 50; ++i) app.do_one_event(false);
        }
        EXPECT_LE(winfo(app, "width", "."), sw);
        const long left = winfo(app, "rootx", "."), right = left + winfo(app, "width", ".");
        const long bottom = winfo(app, "rooty", ".") + winfo(app, "height", ".");
        std::vector<std::string> buttons;
        for (const auto* b : {&app.ui.btn_execute_org, &app.ui.btn_pause_resume, &app.ui.btn_cancel_exec,
                              &app.ui.btn_resume_cancelled, &app.ui.btn_dedup, &app.ui.btn_history, &app.ui.btn_rollback}) {
          const std::string path = (*b)->path();
          buttons.push_back(path);
          EXPECT_EQ(app.eval("winfo", "ismapped", path), "1") << path;
          EXPECT_GE(winfo(app, "width", path), winfo(app, "reqwidth", path)) << (*b)->_text << " is cut";
          EXPECT_GE(winfo(app, "rootx", path), left) << path;
          EXPECT_LE(winfo(app, "rootx", path) + winfo(app, "width", path), right) << path;
          EXPECT_LE(winfo(app, "rooty", path) + winfo(app, "height", path), bottom) << path;
          EXPECT_LE(measure(app, (*b)->_font.to_obj(), (*b)->_text) + 2 * (*b)->_padx, winfo(app, "width", path))
              << (*b)->_text << " does not fit its button";
        }
        for (std::size_t i = 0; i < buttons.size(); ++i) {
          for (std::size_t j = i + 1; j < buttons.size(); ++j) {
            const std::string& a = buttons[i];
            const std::string& b = buttons[j];
            const long ax = winfo(app, "rootx", a), bx = winfo(app, "rootx", b);
            const long ay = winfo(app, "rooty", a), by = winfo(app, "rooty", b);
            const bool apart = ax + winfo(app, "width", a) + 8 <= bx || bx + winfo(app, "width", b) + 8 <= ax ||
                               ay + winfo(app, "height", a) <= by || by + winfo(app, "height", b) <= ay;
            EXPECT_TRUE(apart) << a << " and " << b << " overlap or touch";
          }
        }
        EXPECT_GE(winfo(app, "rooty", app.ui.status_line),
                  winfo(app, "rooty", app.ui.btn_rollback->path()) + winfo(app, "height", app.ui.btn_rollback->path()));
        const std::string name = std::string(iso) + "_" + std::to_string(sw) + "_" + size;
        test::grab_window(app, ".").save_png(test::screenshot_dir() + "/main_run_bar_cancelled_" + name + ".png");
      }
    }
  }
}
