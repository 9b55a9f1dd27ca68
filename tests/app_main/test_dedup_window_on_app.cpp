// The duplicate finder window opened over the real main window, with the application's thread
// registry and hand-off: the theme chosen in its header and a dry run through its buttons; opened
// through the main window's own button in its themes and languages, with screenshots of what a
// person sees in each starting state.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/dedup_tool/dedup_window/dedup_window.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "support/event_pump.hpp"
#include "support/pointer_click.hpp"
#include "support/screenshot.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

class DedupWindowOnAppTest : public test::FreshHome {};

TEST_F(DedupWindowOnAppTest, OverTheMainWindowSoftMetalAndADryRun) {
  KestrixApp app;
  ScriptedWindowDialogs dialogs;
  dedup::DedupWindowServices services;
  services.registry = &app._thread_registry;
  services.post = [&app](std::function<void()> fn) { app.safe_update_ui(std::move(fn)); };
  services.dialogs = &dialogs;
  auto w = dedup::KestrixDedupModal::open(app.interp(), ".", "Metal", app.current_lang.get(), services).lock();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->var_text(w->theme_name), "Soft Metal");
  EXPECT_EQ(app.eval("wm", "transient", w->path()), ".");

  const fs::path src = home / "src";
  test::write_file(src.string() + "/a.jpg", "");
  fs::create_directories(src / "x");
  test::write_file(src / "x/a.jpg", "same bytes");
  test::write_file(src / "b.jpg", "same bytes");
  dialogs.answer_directory(src.string());
  app.eval(w->btn_add_src, "invoke");
  app.set_var(w->var_dst, tk::Obj((home / "dst").string()));
  app.eval(w->btn_start, "invoke");
  test::pump_events_until(app, [&] { return !w->_running; }, 60000);
  for (int i = 0; i < 200; ++i) app.do_one_event(false);
  EXPECT_EQ(app.eval(w->nb, "select"), w->tab_prev);
  EXPECT_EQ(app.eval(w->btn_open_html, "cget", "-state"), "normal");
  EXPECT_EQ(app.eval(w->tiles.at("dups"), "cget", "-text"), "1 (10 B)");
  EXPECT_TRUE(fs::exists(src / "x/a.jpg"));  // a dry run moves nothing
  test::pump_events_until(app, [&] { return app.eval("winfo", "viewable", w->path()) == "1"; });
  app.update();
  test::grab_window(app.interp(), w->path()).save_png(test::screenshot_dir() + "/dedup_window_over_main_soft_metal.png");
  w->_on_modal_close();
  for (int i = 0; i < 200; ++i) app.do_one_event(false);
}

namespace {

// The main window with scripted dialogs whose duplicate finder button opens the real window, with
// the services the application hands it, and keeps the window's object for the test to look at.
class DedupLaunchApp : public KestrixApp {
 public:
  DedupLaunchApp() {
    auto d = std::make_unique<ScriptedWindowDialogs>();
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
    _feature_windows.open_dedup = [this](DedupWindowHost a, DedupOpenRequest r) {
      requests.push_back(r);
      dedup::DedupWindowServices s;
      s.registry = &a.run_state._thread_registry;
      s.post = [&text = a.text](std::function<void()> fn) { text.safe_update_ui(std::move(fn)); };
      s.dialogs = &a.dialogs._get_window_dialogs();
      window = dedup::KestrixDedupModal::open(a.text.interp(), ".", r.initial_theme, r.lang, std::move(s));
      const auto w = window.lock();
      return w ? w->path() : std::string();
    };
  }
  ~DedupLaunchApp() override { _thread_registry.close(); }
  void _prompt_privacy_terms() override {}
  void _check_incomplete_session_on_startup() override {}
  void _save_app_state() override {}

  // Chooses a theme and a language in the main window's own choosers.
  void choose(const std::string& theme, const std::string& lang) {
    call({tk::Obj(ui.combo_theme), tk::Obj("set"), tk::Obj(theme)});
    _change_theme();
    call({tk::Obj(ui.combo_lang), tk::Obj("set"), tk::Obj(lang)});
    _change_language();
  }
  // The main window's duplicate finder button, as the pointer presses it.
  std::shared_ptr<dedup::KestrixDedupModal> open_from_button() {
    test::click_rounded_button(*this, *ui.btn_dedup);
    return window.lock();
  }
  std::string opt(const std::string& w, const char* o) { return eval(w, "cget", o); }
  void shoot(const std::string& w, const std::string& name) {
    test::pump_events_until(*this, [&] { return eval("winfo", "viewable", w) == "1"; });
    for (int i = 0; i < 200; ++i) do_one_event(false);
    update();
    test::grab_window(interp(), w).save_png(test::screenshot_dir() + "/" + name);
  }
  void close(dedup::KestrixDedupModal& w) {
    // The window manager's close request, as the title bar's close button sends it.
    eval("eval", call({tk::Obj("wm"), tk::Obj("protocol"), tk::Obj(w.path()), tk::Obj("WM_DELETE_WINDOW")}).str());
    for (int i = 0; i < 200; ++i) do_one_event(false);
  }

  ScriptedWindowDialogs* dialogs = nullptr;
  std::weak_ptr<dedup::KestrixDedupModal> window;
  std::vector<DedupOpenRequest> requests;
};

// What a fresh window shows, whatever opened it before.
void expect_fresh(DedupLaunchApp& app, dedup::KestrixDedupModal& w) {
  EXPECT_EQ(app.eval(w.lst_sources, "size"), "0");
  EXPECT_TRUE(w.sources.source_dirs().empty());
  EXPECT_EQ(w.var_text(w.var_dst), "");
  EXPECT_EQ(w.var_text(w.var_category), "Todos os Arquivos");
  EXPECT_EQ(w.var_text(w.var_min_size), "Qualquer (> 0 B)");
  for (const std::string* v : {&w.var_dry_run, &w.var_protect_sw, &w.var_variants, &w.var_clean_empty,
                               &w.var_isolate_temp, &w.var_remove_junk}) {
    EXPECT_TRUE(w.var_flag(*v)) << *v;
  }
  EXPECT_FALSE(w.var_flag(w.var_prefer_newest));
  for (const std::string* b : {&w.btn_pause, &w.btn_cancel, &w.btn_open_html, &w.btn_open_csv}) {
    EXPECT_EQ(app.opt(*b, "-state"), "disabled") << *b;
  }
  for (const std::string* b : {&w.btn_start, &w.btn_rollback}) EXPECT_EQ(app.opt(*b, "-state"), "normal") << *b;
  EXPECT_FALSE(w._running);
  EXPECT_TRUE(w._excluded_hashes.empty());
  EXPECT_TRUE(w._last_manifest_path.empty());
  EXPECT_EQ(app.opt(w.tiles.at("scanned"), "-text"), "0 (0 B)");
  EXPECT_EQ(app.opt(w.tiles.at("dups"), "-text"), "0 (0 B)");
  EXPECT_EQ(app.opt(w.tiles.at("folders"), "-text"), "0 dup | 0 vazias");
  EXPECT_EQ(app.eval(w.nb, "select"), w.tab_log);
  EXPECT_EQ(app.eval(w.txt_log, "get", "1.0", "end-1c"), "");
  EXPECT_EQ(app.eval("wm", "transient", w.path()), ".");
  EXPECT_EQ(app.eval("winfo", "viewable", "."), "1");  // the main window stays shown beneath
}

}  // namespace

TEST_F(DedupWindowOnAppTest, DarkStudioInEnglishThenSoftMetalChosenInTheHeader) {
  DedupLaunchApp app;
  app.choose("Dark", "English");
  auto w = app.open_from_button();
  ASSERT_TRUE(w);
  ASSERT_EQ(app.requests.size(), 1u);
  EXPECT_EQ(app.requests[0].initial_theme, "Dark");
  EXPECT_EQ(app.requests[0].lang, "English");
  EXPECT_EQ(w->_lang, "English");
  EXPECT_EQ(w->var_text(w->theme_name), "Dark Studio");
  EXPECT_EQ(app.eval("wm", "title", w->path()), "Duplicate File Finder \u2014 " + std::string(APP_VERSION));
  EXPECT_EQ(app.opt(w->lbl_title, "-text"), "Duplicate File Finder " + std::string(APP_VERSION));
  EXPECT_EQ(app.opt(w->lbl_status, "-text"), "Ready to scan");
  EXPECT_TRUE(app.opt(w->btn_start, "-text").ends_with(t_text("English", "dedup_scan_btn")));
  expect_fresh(app, *w);
  EXPECT_EQ(app.opt(w->txt_log, "-bg"), "#080b11");
  EXPECT_EQ(app.opt(w->btn_cancel, "-fg"), "#ffffff");
  app.shoot(w->path(), "dedup_over_main_dark_studio_english.png");

  // Soft Metal chosen in the window's own header recolours it; the main window keeps its theme.
  app(w->theme_combo, "set", "Soft Metal");
  app("event", "generate", w->theme_combo, "<<ComboboxSelected>>");
  app.update();
  EXPECT_EQ(w->var_text(w->theme_name), "Soft Metal");
  EXPECT_EQ(app.opt(w->txt_log, "-bg"), "#e2e8f0");
  EXPECT_EQ(app.opt(w->txt_log, "-fg"), "#0f172a");
  EXPECT_EQ(app.opt(w->btn_start, "-bg"), "#15803D");
  EXPECT_EQ(app.opt(w->btn_cancel, "-fg"), "#ffffff");
  EXPECT_EQ(app.current_theme, "Dark");
  app.shoot(w->path(), "dedup_over_main_soft_metal_chosen.png");

  // The button raises the open window instead of making a second one.
  EXPECT_EQ(app.open_from_button(), w);
  EXPECT_EQ(app.requests.size(), 1u);

  // Closed through the window manager, the next opening is a fresh window in the main window's theme.
  const std::string first = w->path();
  app.close(*w);
  EXPECT_FALSE(w->winfo_exists());
  w.reset();
  auto again = app.open_from_button();
  ASSERT_TRUE(again);
  EXPECT_EQ(app.requests.size(), 2u);
  EXPECT_EQ(again->var_text(again->theme_name), "Dark Studio");
  expect_fresh(app, *again);
  app.close(*again);
}

TEST_F(DedupWindowOnAppTest, LightGlacialInJapanese) {
  DedupLaunchApp app;
  app.choose("Glacial", "\u65e5\u672c\u8a9e");
  auto w = app.open_from_button();
  ASSERT_TRUE(w);
  ASSERT_EQ(app.requests.size(), 1u);
  EXPECT_EQ(app.requests[0].initial_theme, "Glacial");
  EXPECT_EQ(w->_lang, "\u65e5\u672c\u8a9e");
  EXPECT_EQ(w->var_text(w->theme_name), "Light Glacial");
  EXPECT_EQ(app.opt(w->txt_log, "-bg"), "#f1f7fd");
  const std::string ja = "\u65e5\u672c\u8a9e";
  EXPECT_EQ(app.eval("wm", "title", w->path()), t_text(ja, "dedup_title") + " \u2014 " + std::string(APP_VERSION));
  EXPECT_EQ(app.opt(w->lbl_status, "-text"), t_text(ja, "dedup_status_ready"));
  EXPECT_TRUE(app.opt(w->btn_start, "-text").ends_with(t_text(ja, "dedup_scan_btn")));
  EXPECT_TRUE(app.opt(w->btn_cancel, "-text").ends_with(t_text(ja, "dedup_cancel_btn")));
  EXPECT_EQ(app.eval(w->tree_prev, "heading", "name", "-text"), t_text(ja, "dedup_col_file"));
  // The fixed texts read the same in every language.
  EXPECT_EQ(app.opt(w->lbl_dst, "-text"), "Destino:");
  EXPECT_TRUE(app.opt(w->btn_rollback, "-text").ends_with("Rollback"));
  expect_fresh(app, *w);
  app.shoot(w->path(), "dedup_over_main_light_glacial_japanese.png");
  app.close(*w);
}

TEST_F(DedupWindowOnAppTest, StartingStatesOfTheEdgeCases) {
  DedupLaunchApp app;
  // French from the main window's language, with the Metal theme.
  app.choose("Metal", "Fran\u00e7ais");
  auto w = app.open_from_button();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->_lang, "Fran\u00e7ais");
  EXPECT_EQ(app.eval("wm", "title", w->path()),
            t_text("Fran\u00e7ais", "dedup_title") + " \u2014 " + std::string(APP_VERSION));
  EXPECT_EQ(w->var_text(w->theme_name), "Soft Metal");
  expect_fresh(app, *w);
  app.shoot(w->path(), "dedup_over_main_french_metal_fresh.png");

  // The source list's markers: the master, a priority, a locked reference; a typed destination.
  const fs::path a = home / "Fotos", b = home / "Backup", c = home / "Ref";
  for (const fs::path& p : {a, b, c}) {
    fs::create_directories(p);
    app.dialogs->answer_directory(p.string());
    app(w->btn_add_src, "invoke");
  }
  app(w->lst_sources, "selection", "set", 2);
  app(w->btn_lock, "invoke");
  app.set_var(w->var_dst, tk::Obj((home / "Saida").string()));
  EXPECT_EQ(app.eval(w->lst_sources, "get", 0), "1. " + a.string() + " [MESTRE #1]");
  EXPECT_EQ(app.eval(w->lst_sources, "get", 1), "2. " + b.string() + " [Prioridade #2]");
  EXPECT_TRUE(app.eval(w->lst_sources, "get", 2).starts_with("3. " + c.string() + " ["));
  EXPECT_TRUE(app.eval(w->lst_sources, "get", 2).ends_with("REFER\u00caNCIA \u2014 SOMENTE LEITURA]"));
  app.shoot(w->path(), "dedup_over_main_sources_master_priority_locked.png");

  // A destination inside a source is refused: the window stays idle as it was.
  app.set_var(w->var_dst, tk::Obj((a / "Saida").string()));
  app(w->btn_start, "invoke");
  ASSERT_EQ(app.dialogs->shown("error").size(), 1u);
  EXPECT_EQ(app.dialogs->shown("error")[0].title, "Destino Inv\u00e1lido");
  EXPECT_FALSE(w->_running);
  EXPECT_EQ(app.opt(w->btn_start, "-state"), "normal");
  EXPECT_EQ(app.opt(w->lbl_status, "-text"), t_text("Fran\u00e7ais", "dedup_status_ready"));
  app.close(*w);
}
