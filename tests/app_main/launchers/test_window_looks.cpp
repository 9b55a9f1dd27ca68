// What a person sees of the feature windows at their own default sizes, in a dark and a light
// theme, in English and in Japanese (and the dark theme in Hindi, another long translation): no glyph the fonts cannot draw, no text cut at a window's edge
// or run into its neighbour, scroll bars in the theme's colours, and Tk's own message boxes in the
// theme. Each window is shown, screenshot into the build's screenshot folder and closed again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <vips/vips8>

#include "app_fixture.hpp"
#include "app_main/quiet_app.hpp"
#include "kestrix/app_main_mixins/ui_layout/launchers/feature_windows.hpp"
#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/tk/classic_looks.hpp"
#include "kestrix/ui_modals/dialogs_basic/deferred_executable_folders_modal.hpp"
#include "kestrix/ui_modals/dialogs_basic/pre_flight_checklist_modal.hpp"
#include "kestrix/ui_modals/dialogs_basic/privacy_terms_modal.hpp"
#include "kestrix/ui_modals/history_similarity/cluster_review/cluster_similarity_modal.hpp"
#include "kestrix/ui_modals/media_viewer_curator/lightbox/media_lightbox_modal.hpp"
#include "kestrix/ui_modals/vault_bridge/window/quorvane_bridge_modal.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "kestrix/updater/window/update_check_modal.hpp"
#include "support/event_pump.hpp"
#include "support/pointer_click.hpp"
#include "support/screenshot.hpp"
#include "support/xtest_input.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

struct Look {
  const char* theme;
  const char* lang;
  const char* tag;  // in the screenshot names
};

class LooksApp : public test::ScriptedQuietApp {
 public:
  void _apply_similar_decisions(const std::vector<ClusterDecision>&, const std::string&,
                                const std::optional<ExecutionSnapshot>&) override {}
};

void settle(KestrixApp& app) {
  for (int i = 0; i < 150; ++i) {
    if (!app.do_one_event(false)) ::usleep(1000);
  }
}

// The top-level windows that are children of the main window.
std::vector<std::string> toplevels(KestrixApp& app) {
  std::vector<std::string> out;
  for (const auto& w : app.call({tk::Obj("winfo"), tk::Obj("children"), tk::Obj(".")}).as_list()) {
    if (app.eval("winfo", "class", w.str()) == "Toplevel") out.push_back(w.str());
  }
  return out;
}

// Every widget under `root`, `root` included.
std::vector<std::string> descendants(KestrixApp& app, const std::string& root) {
  std::vector<std::string> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& c : app.call({tk::Obj("winfo"), tk::Obj("children"), tk::Obj(out[i])}).as_list()) {
      out.push_back(c.str());
    }
  }
  return out;
}

void write_photo(const fs::path& p, int w, int h, double shade) {
  vips::VImage img = vips::VImage::black(w, h, vips::VImage::option()->set("bands", 3)) + shade;
  img.cast(VIPS_FORMAT_UCHAR).write_to_file(p.c_str());
}

class WindowLooksTest : public test::FreshHome, public ::testing::WithParamInterface<Look> {
 protected:
  static void SetUpTestSuite() { initialize_image_library(); }
  fs::path dst() const { return home.path() / "lib"; }

  void look(LooksApp& app) {
    app(app.ui.combo_theme, "set", GetParam().theme);
    app._change_theme();
    app(app.ui.combo_lang, "set", GetParam().lang);
    app._change_language();
    settle(app);
  }

  std::string shot_name(const std::string& window) const {
    return test::screenshot_dir() + "/looks_" + window + "_" + GetParam().tag + ".png";
  }

  // Shows `top`, takes its picture and checks what a person would see wrong in it.
  void inspect(LooksApp& app, const std::string& top, const std::string& name) {
    SCOPED_TRACE(name);
    test::pump_until(app, [&] { return app.eval("winfo", "viewable", top) == "1"; });
    settle(app);
    const test::Screenshot shot = test::grab_window(app, top);
    shot.save_png(shot_name(name));
    check_texts(app, top);
    check_scrollbars(app, top, shot);
  }

  // No text of a label, button or check box holds a glyph that no font draws, and none is cut:
  // each gets at least the width it asks for, and stays inside its window.
  void check_texts(LooksApp& app, const std::string& top) {
    const int top_x = static_cast<int>(app.call({"winfo", "rootx", top}).as_int());
    const int top_w = static_cast<int>(app.call({"winfo", "width", top}).as_int());
    for (const std::string& w : descendants(app, top)) {
      const std::string cls = app.eval("winfo", "class", w);
      if (cls == "TCombobox" && app.eval("winfo", "ismapped", w) == "1") {
        // A picker squeezed below its width cuts the name it shows.
        EXPECT_GE(app.call({"winfo", "width", w}).as_int(), app.call({"winfo", "reqwidth", w}).as_int())
            << w << " is cut: " << app.eval(w, "get");
        continue;
      }
      if (cls != "Label" && cls != "Button" && cls != "Checkbutton" && cls != "Radiobutton") continue;
      if (app.eval("winfo", "ismapped", w) != "1") continue;
      const std::string text = app.eval(w, "cget", "-text");
      if (text.empty()) continue;
      EXPECT_EQ(drawn_text(text), text) << w << " shows a glyph no font draws: " << text;
      if (cls == "Checkbutton" || cls == "Radiobutton") {
        // X11 paints the active state under the pointer: its text keeps a colour of the window's.
        const std::string active_fg = app.eval(w, "cget", "-activeforeground");
        EXPECT_NE(active_fg, "#000000") << w << " turns black when hovered";
        EXPECT_NE(active_fg, "black") << w << " turns black when hovered";
      }
      // A widget of a fixed width in characters clips its text inside: the text, measured in its
      // font, fits within the widget less its margins.
      if (cls != "Checkbutton" && cls != "Radiobutton" && app.call({w, "cget", "-width"}).as_int() > 0 &&
          app.eval(w, "cget", "-image").empty() && app.call({w, "cget", "-wraplength"}).as_int() == 0) {
        const tk::Obj font = app.call({w, "cget", "-font"});
        long long widest = 0;
        for (const auto& line : app.call({"split", text, "\n"}).as_list()) {
          widest = std::max(widest, app.call({"font", "measure", font, line}).as_int());
        }
        long long margins = 0;
        for (const char* option : {"-padx", "-bd", "-highlightthickness"}) {  // screen distances ("1m")
          margins += 2 * app.call({"winfo", "pixels", w, app.call({w, "cget", option})}).as_int();
        }
        EXPECT_LE(widest, app.call({"winfo", "width", w}).as_int() - margins) << w << " clips its text: " << text;
      }
      const long long req = app.call({"winfo", "reqwidth", w}).as_int();
      const long long got = app.call({"winfo", "width", w}).as_int();
      EXPECT_GE(got, req) << w << " is cut: " << text;
      const long long x = app.call({"winfo", "rootx", w}).as_int();
      EXPECT_GE(x, top_x) << w << " starts left of its window: " << text;
      EXPECT_LE(x + got, top_x + top_w) << w << " runs past its window: " << text;
    }
  }

  // A scroll bar shows the theme's button colour on its thumb whether it can scroll or not, and
  // never the toolkit's own light grey.
  void check_scrollbars(LooksApp& app, const std::string& top, const test::Screenshot& shot) {
    const std::string palette_thumb(app.t_cfg.at("btn_primary_bg"));
    const long long tx = app.call({"winfo", "rootx", top}).as_int();
    const long long ty = app.call({"winfo", "rooty", top}).as_int();
    for (const std::string& w : descendants(app, top)) {
      if (app.eval("winfo", "class", w) != "TScrollbar" || app.eval("winfo", "ismapped", w) != "1") continue;
      const bool vertical = app.eval(w, "cget", "-orient") == "vertical";
      // The lightbox is dark in every theme and styles its bars itself; every other window's bars
      // take the palette.
      const std::string style = app.eval(w, "cget", "-style");
      const std::string expected = style.rfind("Lightbox.", 0) == 0 ? "#1E293B" : palette_thumb;
      const std::vector<tk::Obj> view = app.call({w, "get"}).as_list();
      const double first = std::stod(view.at(0).str());
      const double last = std::stod(view.at(1).str());
      const long long x = app.call({"winfo", "rootx", w}).as_int() - tx;
      const long long y = app.call({"winfo", "rooty", w}).as_int() - ty;
      const long long sw = app.call({"winfo", "width", w}).as_int();
      const long long sh = app.call({"winfo", "height", w}).as_int();
      // The middle of the thumb, across the bar at its centre.
      const double at = (first + last) / 2;
      const int px = static_cast<int>(vertical ? x + sw / 2 : x + sw * at);
      const int py = static_cast<int>(vertical ? y + sh * at : y + sh / 2);
      if (px < 0 || py < 0 || px >= shot.width || py >= shot.height) continue;
      std::string hex = shot.hex(px, py);
      for (auto& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_NE(hex, "#DCDAD5") << w;
      EXPECT_EQ(hex, expected) << w << " at " << px << "," << py;
      ++scrollbars_checked;
    }
  }

  // Opens a window through `open`, looks at it and closes it again.
  void open_inspect_close(LooksApp& app, const std::function<void()>& open, const std::string& name) {
    open();
    settle(app);
    const std::vector<std::string> tops = toplevels(app);
    ASSERT_EQ(tops.size(), 1u) << name << " opened no window";
    inspect(app, tops[0], name);
    app.eval("destroy", tops[0]);
    settle(app);
  }

  int scrollbars_checked = 0;
};

TEST_P(WindowLooksTest, FeatureWindowsAtTheirDefaultSizes) {
  fs::create_directories(dst() / "Kestrix Documents");
  for (int i = 0; i < 14; ++i) {
    write_photo(dst() / "Kestrix Documents" / ("IMG_20240517_14320" + std::to_string(i) + "_family_trip.jpg"), 320,
                240, 40.0 + i * 10);
  }
  for (const char* n : {"a1.jpg", "a2.jpg", "b1.jpg", "b2.jpg"}) write_photo(dst() / n, 640, 480, 90);
  LooksApp app;
  app.var_dst.set(dst().string());
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", ".") == "1"; });
  look(app);
  const std::string lang = app.current_lang.get();
  test::grab_window(app, ".").save_png(shot_name("main"));
  // The curation card's status line wraps beside its help badge, never around it.
  {
    const std::string status = app.ui.lbl_curation_status;
    const std::string row = app.eval("winfo", "parent", status);
    const long long row_w = app.call({"winfo", "width", row}).as_int();
    long long used = 0;
    for (const auto& slave : app.call({"pack", "slaves", row}).as_list()) used += app.call({"winfo", "reqwidth", slave}).as_int();
    EXPECT_LE(used, row_w) << "the status line and its badge are wider than their row";
  }

  // The curator on the documents.
  open_inspect_close(app, [&] { app._open_curator_window("docs"); }, "curator");

  // The cluster review over two clusters.
  {
    std::vector<std::shared_ptr<SimilarityCluster>> clusters;
    for (const char* id : {"a", "b"}) {
      auto c = std::make_shared<SimilarityCluster>();
      c->cluster_id = id;
      for (const char* n : {"1.jpg", "2.jpg"}) c->items.push_back((dst() / (std::string(id) + n)).string());
      clusters.push_back(c);
    }
    std::lock_guard<std::mutex> lock(app._pending_clusters_lock);
    app.pending_similarity_clusters = clusters;
  }
  open_inspect_close(app, [&] { app._open_phase3_curator(); }, "review");
  test::pump_until(app, [&] { return !app.is_processing.load() && !app._sim_modal_open.load(); });
  settle(app);

  // The lightbox on one photo.
  MediaLightboxArgs lb;
  lb.items = {(dst() / "a1.jpg").string()};
  lb.theme_cfg = &app.t_cfg;
  lb.lang = lang;
  auto lightbox = MediaLightboxModal::open(app, lb).lock();
  ASSERT_TRUE(lightbox);
  inspect(app, lightbox->path(), "lightbox");
  app.eval("destroy", lightbox->path());
  lightbox.reset();
  settle(app);

  open_inspect_close(app, [&] { app._open_rollback_center(); }, "rollback");
  open_inspect_close(app, [&] { app._open_restructure_folders_modal(); }, "restructure");

  // The duplicate finder in the main window's theme.
  app._open_dedup_tool();
  ASSERT_FALSE(app._dedup_modal_win.empty());
  inspect(app, app._dedup_modal_win, "dedup");
  app.eval("destroy", app._dedup_modal_win);
  settle(app);

  // The update checker with a check that finds a newer signed release.
  UpdateCheckServices us;
  us.registry = &app._thread_registry;
  us.post = [&app](std::function<void()> fn) { app.safe_update_ui(std::move(fn)); };
  us.dialogs = app.dialogs;
  us.check = [] {
    UpdateCheckResult r;
    r.latest_version = "v9.9.9";
    r.released_at = "2026-12-01";
    r.download_url = "https://example.org/kestrix.zip";
    r.installer_sha256 = std::string(64, 'a');
    r.file_size_bytes = 12345678;
    r.current_version = "v6.0.2";
    r.has_update = true;
    return r;
  };
  auto update = UpdateCheckModal::open(app, ".", app.t_cfg, lang, std::move(us)).lock();
  ASSERT_TRUE(update);
  test::pump_until(app, [&] { return app.eval(update->btn_download, "cget", "-state") == "normal"; });
  inspect(app, update->path(), "update");
  for (const std::string* b : {&update->btn_download, &update->btn_copy_sha, &update->btn_verify_file, &update->btn_close}) {
    EXPECT_EQ(app.eval("winfo", "ismapped", *b), "1") << *b;
  }
  app.eval("destroy", update->path());
  update.reset();
  settle(app);

  // The lab bridge with a configuration of its own.
  const fs::path cfg = home.path() / ".kestrix_logs" / "lab_config.json";
  fs::create_directories(cfg.parent_path());
  std::ofstream(cfg, std::ios::binary) << R"({"worker_url": "https://lab.example.org", "default_staging_dir": "/srv/stage"})";
  fs::permissions(cfg, fs::perms::owner_read | fs::perms::owner_write);
  app._lab_config_candidates = [p = cfg.string()] { return std::vector<std::string>{"", "", p}; };
  app._open_vault_bridge_window();
  auto lab = app._last_lab_bridge.lock();
  ASSERT_TRUE(lab);
  inspect(app, lab->path(), "lab");
  lab->_on_close();
  lab.reset();
  settle(app);

  EXPECT_GT(scrollbars_checked, 4);
}

// Asked for 1100 x 700, the main window keeps the smallest size at which its layout fits, in every
// tier: the header's buttons whole and inside the window, no text cut.
TEST_P(WindowLooksTest, TheMainWindowKeepsTheSizeItsLayoutNeeds) {
  LooksApp app;
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", ".") == "1"; });
  // From the start, once shown, the window has its minimum size.
  test::pump_until(app, [&] {
    return app.call({"wm", "minsize", "."}).as_list().at(0).as_int() >= app.call({"winfo", "reqwidth", "."}).as_int();
  });
  look(app);
  // The start-up maximises the window again on a timer: a later timer of the test's own fires after
  // it (the toolkit runs its timers in the order they are due), and only then is the window asked
  // for its small size.
  app("after", 300, tk::Obj::list({"set", "::looks_start_settled", 1}));
  test::pump_until(app, [&] { return app.call({"info", "exists", "::looks_start_settled"}).as_bool(); });
  for (const char* tier : {"spacious", "compact"}) {
    SCOPED_TRACE(tier);
    app._apply_responsive_density(tier);
    app("wm", "attributes", ".", "-zoomed", 0);
    app("wm", "geometry", ".", "1100x700+0+0");
    // The window takes the asked size, or its minimum where that is larger.
    test::pump_until(app, [&] {
      const std::vector<tk::Obj> min = app.call({"wm", "minsize", "."}).as_list();
      return app.call({"winfo", "width", "."}).as_int() == std::max<long long>(1100, min.at(0).as_int()) &&
             app.call({"winfo", "height", "."}).as_int() == std::max<long long>(700, min.at(1).as_int());
    });
    settle(app);
    test::grab_window(app, ".").save_png(shot_name(std::string("main_1100x700_") + tier));

    check_texts(app, ".");
    // The rounded buttons (drawn on canvases) get their whole width inside the window.
    const long long top_x = app.call({"winfo", "rootx", "."}).as_int();
    const long long top_w = app.call({"winfo", "width", "."}).as_int();
    int buttons = 0;
    for (const std::string& w : descendants(app, ".")) {
      if (app.find<RoundedButton>(w) == nullptr || app.eval("winfo", "ismapped", w) != "1") continue;
      const long long x = app.call({"winfo", "rootx", w}).as_int();
      const long long got = app.call({"winfo", "width", w}).as_int();
      EXPECT_GE(got, app.call({"winfo", "reqwidth", w}).as_int()) << w << " is cut";
      EXPECT_LE(x + got, top_x + top_w) << w << " runs past the window";
      ++buttons;
    }
    EXPECT_GT(buttons, 10);
    EXPECT_LT(top_w, 1920) << "the window kept its maximised width";
    for (const RoundedButton* b : {app.ui.btn_manual.get(), app.ui.btn_updates.get()}) {
      EXPECT_EQ(app.eval("winfo", "ismapped", b->path()), "1") << b->path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ThemesAndLanguages, WindowLooksTest,
                         ::testing::Values(Look{"Dark", "English", "dark_en"}, Look{"Dark", "日本語", "dark_ja"},
                                           Look{"Glacial", "English", "glacial_en"},
                                           Look{"Glacial", "日本語", "glacial_ja"},
                                           Look{"Dark", "हिन्दी", "dark_hi"},
                                           Look{"Dark", "Français", "dark_fr"},
                                           Look{"Glacial", "Français", "glacial_fr"}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.tag); });

// Tk's own boxes in the dark theme: a question with its question icon and Yes/No, an information
// box with OK; their text in the interface font, their colours from the palette. The folder
// chooser in the palette too, its folder list included.
class DialogLooksTest : public test::FreshHome {};

TEST_F(DialogLooksTest, QuestionInformationAndFolderChooserFollowTheDarkTheme) {
  LooksApp app;
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", ".") == "1"; });
  app(app.ui.combo_theme, "set", "Dark");
  app._change_theme();
  settle(app);
  TkWindowDialogs dialogs(app);
  const std::string card_bg(app.t_cfg.at("card_bg"));
  const std::string input_bg(app.t_cfg.at("input_bg"));
  auto upper = [](std::string hex) {
    for (auto& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return hex;
  };
  struct Seen {
    std::string corner, font_weight, list_bg, list_pixel;
    bool shot = false;
  };
  // While the dialog waits for its answer, a timer looks at it, takes its picture and answers.
  auto watch = [&](const std::string& box, const std::string& name, const std::string& answer, Seen& seen) {
    auto tick = std::make_shared<std::function<void()>>();
    *tick = [&app, &seen, &upper, box, name, answer, tick] {
      if (app.eval("winfo", "exists", box) != "1" || app.eval("winfo", "viewable", box) != "1") {
        app.after(50, *tick);
        return;
      }
      app("update", "idletasks");
      const test::Screenshot shot = test::grab_window(app, box);
      shot.save_png(test::screenshot_dir() + "/looks_box_" + name + "_dark_en.png");
      seen.corner = upper(shot.hex(3, shot.height - 4));
      if (app.eval("winfo", "exists", box + ".msg") == "1") {
        seen.font_weight = app.eval("font", "actual", app.eval(box + ".msg", "cget", "-font"), "-weight");
      }
      std::string list;
      for (const std::string& w : descendants(app, box)) {
        if (app.eval("winfo", "class", w) == "Canvas") list = w;
      }
      if (!list.empty()) {
        seen.list_bg = upper(app.eval(list, "cget", "-background"));
        const long long x = app.call({"winfo", "rootx", list}).as_int() - app.call({"winfo", "rootx", box}).as_int();
        const long long y = app.call({"winfo", "rooty", list}).as_int() - app.call({"winfo", "rooty", box}).as_int();
        const long long h = app.call({"winfo", "height", list}).as_int();
        seen.list_pixel = upper(shot.hex(static_cast<int>(x + 3), static_cast<int>(y + h - 4)));
      }
      seen.shot = true;
      // The timer runs a copy: dropping the stored callback ends its hold on itself.
      *tick = nullptr;
      app(box + answer, "invoke");
    };
    app.after(100, *tick);
  };
  Seen question;
  watch(".__tk__messagebox", "question", ".yes", question);
  EXPECT_TRUE(dialogs.ask_yes_no(".", app.t("msg_info"), t_drawn("English", "cur_confirm_restore", {{"n", 3}})));
  Seen info;
  watch(".__tk__messagebox", "info", ".ok", info);
  dialogs.show_info(".", app.t("msg_info"), t_drawn("English", "cur_done_restore", {{"n", 3}}));
  for (const Seen* s : {&question, &info}) {
    EXPECT_TRUE(s->shot);
    EXPECT_EQ(s->corner, card_bg);  // the box's own pixels, not the stock grey
    EXPECT_EQ(s->font_weight, "normal");
  }
  EXPECT_EQ(app.eval("ttk::style", "lookup", ".", "-foreground"), std::string(app.t_cfg.at("text_title")));

  fs::create_directories(home.path() / "pick" / "Photos 2024");
  Seen chooser;
  watch(".__tk_choosedir", "folder_chooser", ".contents.f2.cancel", chooser);
  EXPECT_EQ(dialogs.choose_directory(".", app.t("dst_lbl"), (home.path() / "pick").string()), "");
  EXPECT_TRUE(chooser.shot);
  EXPECT_EQ(chooser.corner, card_bg);
  EXPECT_EQ(chooser.list_bg, input_bg);
  EXPECT_EQ(chooser.list_pixel, input_bg);
}

// The folder chooser opened again after a live switch of theme and language is the new theme's
// and language's: its folder names are drawn (their pixels differ from the list's background) in
// the input text colour on the input background, and its labels are French.
TEST_F(DialogLooksTest, TheFolderChooserFollowsALiveThemeAndLanguageSwitch) {
  LooksApp app;
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", ".") == "1"; });
  TkWindowDialogs dialogs(app);
  fs::create_directories(home.path() / "pick" / "Photos 2024");
  fs::create_directories(home.path() / "pick" / "Videos 2024");
  struct ChooserSeen {
    std::vector<std::string> texts;
    std::string list_bg;
    std::vector<std::string> name_fills;
    int ink_pixels = 0;
    bool shot = false;
  };
  auto upper = [](std::string hex) {
    for (auto& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return hex;
  };
  // Once the chooser shows its list with the two folders, it is looked at and cancelled.
  auto look_at_chooser = [&](const std::string& tag, ChooserSeen& seen) {
    auto tick = std::make_shared<std::function<void()>>();
    *tick = [&app, &seen, &upper, tag, tick] {
      const std::string w = ".__tk_choosedir";
      std::string list;
      if (app.eval("winfo", "exists", w) == "1" && app.eval("winfo", "viewable", w) == "1") {
        for (const std::string& d : descendants(app, w)) {
          if (app.eval("winfo", "class", d) == "Canvas") list = d;
        }
      }
      std::vector<std::string> names;
      if (!list.empty()) {
        for (const tk::Obj& item : app.call({list, "find", "withtag", "text"}).as_list()) {
          const std::string text = app.eval(list, "itemcget", item, "-text");
          if (text.find("2024") != std::string::npos) names.push_back(item.str());
        }
      }
      if (names.size() < 2) {
        // Looked at again on the next turn of the chooser's own event loop (a turn of idle
        // handlers alone would never let it fill its list).
        app.after(20, *tick);
        return;
      }
      app("update", "idletasks");
      const test::Screenshot shot = test::grab_window(app, w);
      shot.save_png(test::screenshot_dir() + "/looks_box_folder_chooser_" + tag + ".png");
      for (const std::string& d : descendants(app, w)) {
        const std::string cls = app.eval("winfo", "class", d);
        if (cls == "Label" || cls == "TLabel" || cls == "Button" || cls == "TButton") {
          seen.texts.push_back(app.eval(d, "cget", "-text"));
        }
      }
      seen.list_bg = upper(app.eval(list, "cget", "-background"));
      const long long ox = app.call({"winfo", "rootx", list}).as_int() - app.call({"winfo", "rootx", w}).as_int() -
                           static_cast<long long>(app.call({list, "canvasx", 0}).as_double());
      const long long oy = app.call({"winfo", "rooty", list}).as_int() - app.call({"winfo", "rooty", w}).as_int() -
                           static_cast<long long>(app.call({list, "canvasy", 0}).as_double());
      for (const std::string& item : names) {
        if (app.call({list, "gettags", item}).str().find("selectionText") != std::string::npos) continue;
        seen.name_fills.push_back(upper(app.eval(list, "itemcget", item, "-fill")));
        const std::vector<tk::Obj> b = app.call({list, "bbox", item}).as_list();
        for (long long y = b[1].as_int(); y < b[3].as_int(); ++y) {
          for (long long x = b[0].as_int(); x < b[2].as_int(); ++x) {
            const int px = static_cast<int>(ox + x), py = static_cast<int>(oy + y);
            if (px < 0 || py < 0 || px >= shot.width || py >= shot.height) continue;
            if (upper(shot.hex(px, py)) != seen.list_bg) ++seen.ink_pixels;
          }
        }
      }
      seen.shot = true;
      *tick = nullptr;
      app(w + ".contents.f2.cancel", "invoke");
    };
    app.after(20, *tick);
  };
  const std::string pick = (home.path() / "pick").string();
  for (const auto& [theme, lang, tag] : {std::tuple{"Dark", "English", "dark_en"},
                                         std::tuple{"Glacial", "Français", "glacial_fr_after_switch"},
                                         std::tuple{"Metal", "English", "metal_en_after_switch"}}) {
    SCOPED_TRACE(tag);
    app(app.ui.combo_theme, "set", theme);
    app._change_theme();
    app(app.ui.combo_lang, "set", lang);
    app._change_language();
    settle(app);
    ChooserSeen seen;
    look_at_chooser(tag, seen);
    EXPECT_EQ(dialogs.choose_directory(".", app.t("dst_lbl"), pick), "");
    ASSERT_TRUE(seen.shot);
    EXPECT_EQ(seen.list_bg, upper(std::string(app.t_cfg.at("input_bg"))));
    ASSERT_FALSE(seen.name_fills.empty());
    for (const std::string& fill : seen.name_fills) EXPECT_EQ(fill, upper(std::string(app.t_cfg.at("input_fg"))));
    EXPECT_GT(seen.ink_pixels, 40) << "the folder names are not to be seen";
    auto shows = [&](const std::string& text) {
      return std::find(seen.texts.begin(), seen.texts.end(), text) != seen.texts.end();
    };
    if (std::string(lang) == "Français") {
      EXPECT_TRUE(shows("Répertoire:")) << ::testing::PrintToString(seen.texts);
      EXPECT_FALSE(shows("Directory:"));
    } else {
      EXPECT_TRUE(shows("Directory:")) << ::testing::PrintToString(seen.texts);
      EXPECT_FALSE(shows("Répertoire:"));
    }
  }
}

// The lab's passphrase prompt looks and speaks like the toolkit's message boxes: its surface,
// text and buttons in the palette's dialog colours (never the stock grey), its buttons in the
// interface language, its Japanese text broken as the boxes break theirs.
TEST_F(DialogLooksTest, ThePassphrasePromptLooksAndSpeaksLikeTheOtherBoxes) {
  LooksApp app;
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", ".") == "1"; });
  TkWindowDialogs dialogs(app);
  auto upper = [](std::string hex) {
    for (auto& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return hex;
  };
  struct Case {
    const char* theme;
    const char* lang;
    const char* tag;
    std::vector<std::string> buttons;
  };
  for (const Case& c : std::vector<Case>{{"Dark", "Français", "dark_fr", {"OK", "Annuler"}},
                                         {"Glacial", "日本語", "glacial_ja", {"OK(O)", "キャンセル(C)"}},
                                         {"Metal", "English", "metal_en", {"OK", "Cancel"}}}) {
    SCOPED_TRACE(c.tag);
    app(app.ui.combo_theme, "set", c.theme);
    app._change_theme();
    app(app.ui.combo_lang, "set", c.lang);
    app._change_language();
    settle(app);
    const std::string card_bg = upper(std::string(app.t_cfg.at("card_bg")));
    std::string corner, entry_bg, button_bg;
    std::vector<std::string> buttons, lines;
    bool seen = false;
    auto tick = std::make_shared<std::function<void()>>();
    *tick = [&, tick] {
      const std::string w = ".kx_masked1";
      if (app.eval("winfo", "exists", w) != "1" || app.eval("winfo", "viewable", w) != "1") {
        app.after(20, *tick);
        return;
      }
      app("update", "idletasks");
      const test::Screenshot shot = test::grab_window(app, w);
      shot.save_png(test::screenshot_dir() + "/looks_box_passphrase_" + c.tag + ".png");
      corner = upper(shot.hex(2, shot.height - 3));
      auto inside = [&](const std::string& child, int dx, int dy) {
        const long long x = app.call({"winfo", "rootx", child}).as_int() - app.call({"winfo", "rootx", w}).as_int();
        const long long y = app.call({"winfo", "rooty", child}).as_int() - app.call({"winfo", "rooty", w}).as_int();
        return upper(shot.hex(static_cast<int>(x) + dx, static_cast<int>(y) + dy));
      };
      entry_bg = inside(w + ".entry", 4, 4);
      button_bg = inside(w + ".buttons.cancel", 4, 4);
      for (const char* b : {".buttons.ok", ".buttons.cancel"}) buttons.push_back(app.eval(w + b, "cget", "-text"));
      std::string text = app.eval(w + ".text", "cget", "-text");
      std::size_t start = 0;
      for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
      }
      lines.push_back(text.substr(start));
      seen = true;
      *tick = nullptr;
      app(w + ".buttons.cancel", "invoke");
    };
    app.after(20, *tick);
    const std::string prompt = std::string(c.lang) == "日本語"
                                   ? app.t("pf_archive_detected_warn", {{"n", 7}})
                                   : "Lab private key passphrase for this session:";
    EXPECT_FALSE(dialogs.ask_masked_string(".", app.t("msg_info"), prompt, "•"));
    ASSERT_TRUE(seen);
    EXPECT_EQ(corner, card_bg);
    EXPECT_NE(corner, "#D9D9D9");
    EXPECT_NE(corner, "#ECECEC");
    EXPECT_EQ(entry_bg, upper(std::string(app.t_cfg.at("input_bg"))));
    EXPECT_EQ(button_bg, upper(std::string(app.t_cfg.at("btn_primary_bg"))));
    EXPECT_EQ(buttons, c.buttons);
    if (std::string(c.lang) == "日本語") {
      ASSERT_GT(lines.size(), 1u);
      for (const std::string& line : lines) {
        for (const char* mark : {"」", "、", "。", "）"}) EXPECT_NE(line.rfind(mark, 0), 0u) << line;
      }
    }
  }
}

// ------------------------------------------------------------------ hover, focus and the keyboard
//
// Every window as a keyboard and mouse user meets it, in each theme: the pointer over each of its
// classic buttons keeps the button in the palette's colours (the hover partner of its body
// colour, its own text colour, never Tk's grey); Tab passes the canvas-drawn buttons by and
// Return or space sent to one presses nothing; Escape closes the windows whose keys give it that
// work (the review, the lightbox) and no other.

struct Opened {
  std::string top;
  std::function<void()> after_close;  // drops what the test holds of the window
};

class WindowKeysTest : public test::FreshHome, public ::testing::WithParamInterface<const char*> {
 protected:
  static void SetUpTestSuite() { initialize_image_library(); }
  fs::path dst() const { return home.path() / "lib"; }

  void SetUp() override {
    ASSERT_TRUE(test::xtest_available());
    fs::create_directories(dst() / "Kestrix Documents");
    for (int i = 0; i < 3; ++i) {
      write_photo(dst() / "Kestrix Documents" / ("IMG_2024051" + std::to_string(i) + ".jpg"), 320, 240, 60.0 + i * 20);
    }
    for (const char* n : {"a1.jpg", "a2.jpg", "b1.jpg", "b2.jpg"}) write_photo(dst() / n, 640, 480, 90);
  }

  void themed(LooksApp& app) {
    app.var_dst.set(dst().string());
    test::pump_until(app, [&] { return app.eval("winfo", "viewable", ".") == "1"; });
    app(app.ui.combo_theme, "set", GetParam());
    app._change_theme();
    settle(app);
  }

  // The feature windows by name, each opened by its function, which returns its top-level path.
  std::vector<std::pair<std::string, std::function<Opened()>>> windows(LooksApp& app) {
    std::vector<std::pair<std::string, std::function<Opened()>>> out;
    const Palette palette = app.t_cfg;
    const std::string lang = app.current_lang.get();
    auto only_new = [&app] {
      const std::vector<std::string> tops = toplevels(app);
      return tops.size() == 1 ? tops[0] : std::string();
    };
    out.emplace_back("privacy", [&app, palette] {
      PrivacyTermsRequest r;
      r.parent = ".";
      r.theme = palette;
      return Opened{PrivacyTermsModal::open(app, r)->path(), {}};
    });
    out.emplace_back("preflight", [&app, palette, this] {
      PreflightChecklistRequest r;
      r.parent = ".";
      r.src_dirs = {(home.path() / "src").string()};
      r.dst = dst().string();
      r.theme = palette;
      r.on_confirm = [this] { ++preflight_confirmed; };
      return Opened{PreFlightChecklistModal::open(app, r)->path(), {}};
    });
    out.emplace_back("deferred", [&app, palette] {
      DeferredFoldersRequest r;
      r.parent = ".";
      r.rows = {{"/music/Old Player", "folder_name:winamp", 3}};
      r.theme = palette;
      return Opened{DeferredExecutableFoldersModal::open(app, r)->path(), {}};
    });
    out.emplace_back("curator", [&app, only_new] {
      app._open_curator_window("docs");
      settle(app);
      return Opened{only_new(), {}};
    });
    out.emplace_back("review", [&app, only_new, this] {
      std::vector<std::shared_ptr<SimilarityCluster>> clusters;
      for (const char* id : {"a", "b"}) {
        auto c = std::make_shared<SimilarityCluster>();
        c->cluster_id = id;
        for (const char* n : {"1.jpg", "2.jpg"}) c->items.push_back((dst() / (std::string(id) + n)).string());
        clusters.push_back(c);
      }
      {
        std::lock_guard<std::mutex> lock(app._pending_clusters_lock);
        app.pending_similarity_clusters = clusters;
      }
      app._open_phase3_curator();
      settle(app);
      // The scoring pass draws the cards again when it ends: the test looks at that page.
      const std::string top = only_new();
      const std::string done = t_drawn(app.current_lang.get(), "sim_lbl_scored_done");
      test::pump_until(app, [&] {
        for (const std::string& w : descendants(app, top)) {
          if (app.eval("winfo", "class", w) == "Label" && app.eval(w, "cget", "-text") == done) return true;
        }
        return false;
      });
      // And once more for each card picture that arrives: the test waits for all of them.
      test::pump_until(app, [&] {
        int cards = 0;
        for (const std::string& w : descendants(app, top)) {
          if (w.size() < 4 || w.compare(w.size() - 4, 4, ".img") != 0) continue;
          ++cards;
          if (app.eval(w, "cget", "-image").empty()) return false;
        }
        return cards > 0;
      });
      app.update();
      return Opened{top, [&app] {
                      test::pump_until(app, [&] { return !app.is_processing.load() && !app._sim_modal_open.load(); });
                    }};
    });
    out.emplace_back("lightbox", [&app, lang, this] {
      MediaLightboxArgs lb;
      lb.items = {(dst() / "a1.jpg").string()};
      lb.theme_cfg = &app.t_cfg;
      lb.lang = lang;
      auto held = std::make_shared<std::shared_ptr<MediaLightboxModal>>(MediaLightboxModal::open(app, lb).lock());
      return Opened{(*held)->path(), [held] { held->reset(); }};
    });
    out.emplace_back("rollback", [&app, only_new] {
      app._open_rollback_center();
      settle(app);
      return Opened{only_new(), {}};
    });
    out.emplace_back("restructure", [&app, only_new] {
      app._open_restructure_folders_modal();
      settle(app);
      return Opened{only_new(), {}};
    });
    out.emplace_back("dedup", [&app] {
      app._open_dedup_tool();
      return Opened{app._dedup_modal_win, {}};
    });
    out.emplace_back("update", [&app, lang] {
      UpdateCheckServices us;
      us.registry = &app._thread_registry;
      us.post = [&app](std::function<void()> fn) { app.safe_update_ui(std::move(fn)); };
      us.dialogs = app.dialogs;
      us.check = [] {
        UpdateCheckResult r;
        r.latest_version = "v9.9.9";
        r.download_url = "https://example.org/kestrix.zip";
        r.installer_sha256 = std::string(64, 'a');
        r.current_version = "v6.0.2";
        r.has_update = true;
        return r;
      };
      auto held = std::make_shared<std::shared_ptr<UpdateCheckModal>>(
          UpdateCheckModal::open(app, ".", app.t_cfg, lang, std::move(us)).lock());
      const std::string download = (*held)->btn_download;
      test::pump_until(app, [&] { return app.eval(download, "cget", "-state") == "normal"; });
      return Opened{(*held)->path(), [held] { held->reset(); }};
    });
    out.emplace_back("lab", [&app, this] {
      const fs::path cfg = home.path() / ".kestrix_logs" / "lab_config.json";
      fs::create_directories(cfg.parent_path());
      std::ofstream(cfg, std::ios::binary) << R"({"worker_url": "https://lab.example.org"})";
      fs::permissions(cfg, fs::perms::owner_read | fs::perms::owner_write);
      app._lab_config_candidates = [p = cfg.string()] { return std::vector<std::string>{"", "", p}; };
      app._open_vault_bridge_window();
      auto held = std::make_shared<std::shared_ptr<QuorvaneBridgeModal>>(app._last_lab_bridge.lock());
      return Opened{(*held)->path(), [held] { held->reset(); }};
    });
    return out;
  }

  // Waits until the window is on the screen, then lets Tk map what its geometry managers placed.
  static void shown(LooksApp& app, const std::string& top) {
    test::pump_until(app, [&] { return app.eval("winfo", "viewable", top) == "1"; });
    app.update();
  }

  void close(LooksApp& app, const Opened& w) {
    if (app.eval("winfo", "exists", w.top) == "1") app.eval("destroy", w.top);
    settle(app);
    if (w.after_close) w.after_close();
    settle(app);
  }

  static bool is_rounded_button(LooksApp& app, const std::string& w) { return app.find<RoundedButton>(w) != nullptr; }

  // The buttons of `top` a person can press now: classic ones and rounded ones, enabled and shown.
  static std::vector<std::string> live_buttons(LooksApp& app, const std::string& top) {
    std::vector<std::string> out;
    for (const std::string& w : descendants(app, top)) {
      if (w != top && app.eval("winfo", "toplevel", w) != top) continue;
      if (app.eval("winfo", "viewable", w) != "1") continue;
      if (app.eval("winfo", "class", w) == "Button") {
        if (app.eval(w, "cget", "-state") != "disabled") out.push_back(w);
      } else if (auto* b = app.find<RoundedButton>(w); b != nullptr && b->_state == "normal") {
        out.push_back(w);
      }
    }
    return out;
  }

  // Presses Tab from the window's first widget until the focus comes round again; the widgets it
  // stopped at, in order.
  static std::vector<std::string> tab_cycle(LooksApp& app, const std::string& top) {
    app.eval("focus", "-force", top);
    test::pump_until(app, [&] { return app.eval("focus") == top; });
    std::vector<std::string> seen;
    std::string now = top;
    for (int i = 0; i < 400; ++i) {
      test::xtest_key("Tab");
      const std::string before = now;
      test::pump_until(app, [&] { return app.eval("focus") != before; });
      // A page drawn again (the review's, when a card picture arrives) hands the focus to its
      // top-level window until the button made anew is mapped, then gives it back.
      test::pump_until(app, [&] { return app.eval("focus") != top; });
      now = app.eval("focus");
      // A widget that keeps Tab for itself ends the round there.
      EXPECT_NE(now, before) << "Tab stays in " << before;
      if (now.empty() || now == before || (!seen.empty() && now == seen.front())) break;
      seen.push_back(now);
    }
    return seen;
  }

  struct Box {
    long long x, y, w, h;
  };
  static Box box_of(LooksApp& app, const std::string& w) {
    return {app.call({"winfo", "rootx", w}).as_int(), app.call({"winfo", "rooty", w}).as_int(),
            app.call({"winfo", "width", w}).as_int(), app.call({"winfo", "height", w}).as_int()};
  }

  // The pointer over each live classic button: it turns the palette's hover colour with its own
  // text colour, on the screen as in its options.
  void check_hover(LooksApp& app, const std::string& top, const std::string& name) {
    SCOPED_TRACE(name);
    const long long screen_w = app.call({"winfo", "screenwidth", top}).as_int();
    const long long screen_h = app.call({"winfo", "screenheight", top}).as_int();
    int hovered = 0, classic = 0;
    for (const std::string& w : live_buttons(app, top)) {
      if (app.eval("winfo", "class", w) != "Button") continue;
      ++classic;
      const Box b = box_of(app, w);
      if (b.x < 0 || b.y < 0 || b.x + b.w > screen_w || b.y + b.h > screen_h) continue;
      test::xtest_move_pointer(static_cast<int>(b.x + b.w / 2), static_cast<int>(b.y + b.h / 2));
      test::pump_until(app, [&] { return app.eval(w, "cget", "-state") == "active"; });
      ASSERT_EQ(app.eval(w, "cget", "-state"), "active") << w;
      app("update", "idletasks");
      const std::string bg = tk::normal_colour(app, app.eval(w, "cget", "-background"));
      const std::string active_bg = tk::normal_colour(app, app.eval(w, "cget", "-activebackground"));
      const std::string fg = tk::normal_colour(app, app.eval(w, "cget", "-foreground"));
      EXPECT_EQ(tk::normal_colour(app, app.eval(w, "cget", "-activeforeground")), fg) << w;
      EXPECT_NE(active_bg, "#ECECEC") << w;
      // The hover partner of a palette body colour; any other colour a shade of its own.
      const Palette& p = app.t_cfg;
      for (const auto& [body, hover] : {std::pair{"btn_primary_bg", "btn_primary_hover"},
                                        std::pair{"btn_accent_bg", "btn_accent_hover"},
                                        std::pair{"btn_danger_bg", "btn_danger_hover"}}) {
        if (name != "lightbox" && name != "dedup" && bg == std::string(p.at(body))) {
          EXPECT_EQ(active_bg, std::string(p.at(hover))) << w;
        }
      }
      // On the screen: the body just inside its border.
      const long long inset = app.call({"winfo", "pixels", w, app.call({w, "cget", "-bd"})}).as_int() +
                              app.call({w, "cget", "-highlightthickness"}).as_int() + 1;
      const test::Screenshot shot = test::grab_window(app, w);
      std::string px = shot.hex(static_cast<int>(inset), static_cast<int>(inset));
      for (auto& ch : px) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(px, active_bg) << w << " on the screen";
      ++hovered;
    }
    test::xtest_move_pointer(0, 0);
    settle(app);
    if (classic > 0) {
      EXPECT_GT(hovered, 0);
    }
  }

  int preflight_confirmed = 0;
};

TEST_P(WindowKeysTest, HoverKeepsThePaletteColoursOnEveryClassicButton) {
  LooksApp app;
  themed(app);
  for (auto& [name, open] : windows(app)) {
    const Opened w = open();
    ASSERT_FALSE(w.top.empty()) << name;
    shown(app, w.top);
    check_hover(app, w.top, name);
    if (name == "rollback") {
      // The revert button, enabled as a chosen batch enables it, keeps its danger colour.
      const std::string revert = w.top + ".bot.revert";
      app.eval(revert, "configure", "-state", "normal", "-bg", std::string(app.t_cfg.at("btn_danger_bg")));
      const Box b = box_of(app, revert);
      test::xtest_move_pointer(static_cast<int>(b.x + b.w / 2), static_cast<int>(b.y + b.h / 2));
      test::pump_until(app, [&] { return app.eval(revert, "cget", "-state") == "active"; });
      EXPECT_EQ(tk::normal_colour(app, app.eval(revert, "cget", "-activebackground")),
                std::string(app.t_cfg.at("btn_danger_hover")));
      test::grab_window(app, w.top).save_png(test::screenshot_dir() + "/keys_rollback_revert_hover_" +
                                             std::string(GetParam()) + ".png");
      test::xtest_move_pointer(0, 0);
    }
    close(app, w);
  }
}

// A round of Tab in each window stops at no rounded button; Escape closes the review and the
// lightbox, and every other window binds no Escape and stays open when it is pressed (the
// pre-flight checklist is not confirmed, the duplicate finder and the restructuring keep their
// state). The curator's Escape clears its selection; its own tests show that.
TEST_P(WindowKeysTest, TabPassesRoundedButtonsByAndEscapeActsOnlyWhereItIsBound) {
  LooksApp app;
  themed(app);
  auto no_rounded_button = [&](const std::string& top, const std::string& name) {
    for (const std::string& w : tab_cycle(app, top)) EXPECT_FALSE(is_rounded_button(app, w)) << name << ": " << w;
  };
  no_rounded_button(".", "main");
  // Escape that no window binding stops reaches this mark.
  app("set", "::escape_seen", 0);
  app("bind", "all", "<Escape>", "+incr ::escape_seen");
  const std::set<std::string> escape_closes{"review", "lightbox"};
  for (auto& [name, open] : windows(app)) {
    SCOPED_TRACE(name);
    const Opened w = open();
    ASSERT_FALSE(w.top.empty()) << name;
    shown(app, w.top);
    no_rounded_button(w.top, name);
    if (name == "curator") {
      close(app, w);
      continue;
    }
    app.eval("focus", "-force", w.top);
    test::pump_until(app, [&] { return app.eval("focus") == w.top; });
    if (escape_closes.count(name) != 0) {
      test::xtest_key("Escape");
      test::pump_until(app, [&] { return app.eval("winfo", "exists", w.top) != "1"; });
      EXPECT_NE(app.eval("winfo", "exists", w.top), "1") << name << " stays open after Escape";
    } else {
      EXPECT_EQ(app.eval("bind", w.top, "<Escape>"), "") << name;
      const std::string before = app.eval("set", "::escape_seen");
      test::xtest_key("Escape");
      test::pump_until(app, [&] { return app.eval("set", "::escape_seen") != before; });
      EXPECT_NE(app.eval("set", "::escape_seen"), before) << name << ": Escape stopped by a binding";
      settle(app);
      EXPECT_EQ(app.eval("winfo", "exists", w.top), "1") << name << " closed on Escape";
    }
    close(app, w);
  }
  app("bind", "all", "<Escape>", "");
  EXPECT_EQ(preflight_confirmed, 0);
}

// Return and space sent to a rounded button of the main window, even with the focus forced on
// it, open nothing.
TEST_P(WindowKeysTest, ReturnAndSpaceOnARoundedButtonPressNothing) {
  LooksApp app;
  themed(app);
  app("set", "::keys_seen", 0);
  for (const char* key : {"<Key-Return>", "<Key-space>"}) app("bind", "all", key, "+incr ::keys_seen");
  for (const auto& button : {app.ui.btn_dedup, app.ui.btn_restructure}) {
    for (const char* key : {"Return", "space"}) {
      SCOPED_TRACE(button->path() + " " + key);
      app.eval("focus", "-force", button->path());
      test::pump_until(app, [&] { return app.eval("focus") == button->path(); });
      const std::string before = app.eval("set", "::keys_seen");
      test::xtest_key(key);
      test::pump_until(app, [&] { return app.eval("set", "::keys_seen") != before; });
      settle(app);
      EXPECT_TRUE(toplevels(app).empty()) << key << " opened a window";
    }
  }
  for (const char* key : {"<Key-Return>", "<Key-space>"}) app("bind", "all", key, "");
}

INSTANTIATE_TEST_SUITE_P(Themes, WindowKeysTest, ::testing::Values("Dark", "Glacial", "Metal"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

namespace {

// Tk's own boxes in the program's language. While the box waits for its answer, a timer reads its
// buttons and message lines, takes its picture and answers.
struct BoxSeen {
  std::vector<std::string> buttons;  // the button texts, left to right
  std::vector<std::string> lines;    // the message's lines as given to the label
  std::string font;
  long long wrap_px = 0;
  bool shot = false;
};

void watch_box(KestrixApp& app, const std::string& name, const std::string& answer, BoxSeen& seen) {
  const std::string box = ".__tk__messagebox";
  auto tick = std::make_shared<std::function<void()>>();
  *tick = [&app, &seen, box, name, answer, tick] {
    if (app.eval("winfo", "exists", box) != "1" || app.eval("winfo", "viewable", box) != "1") {
      app.after(50, *tick);
      return;
    }
    app("update", "idletasks");
    test::grab_window(app, box).save_png(test::screenshot_dir() + "/looks_box_" + name + ".png");
    for (const char* b : {".yes", ".no", ".ok", ".cancel"}) {
      if (app.eval("winfo", "exists", box + b) == "1") seen.buttons.push_back(app.eval(box + b, "cget", "-text"));
    }
    const std::string msg = box + ".msg";
    for (const auto& line : app.call({"split", app.call({msg, "cget", "-text"}), "\n"}).as_list()) {
      seen.lines.push_back(line.str());
    }
    seen.font = app.eval(msg, "cget", "-font");
    seen.wrap_px = app.call({"winfo", "pixels", msg, app.call({msg, "cget", "-wraplength"})}).as_int();
    seen.shot = true;
    *tick = nullptr;
    app(box + answer, "invoke");
  };
  app.after(100, *tick);
}

}  // namespace

TEST_F(DialogLooksTest, TkBoxesAndTheFolderChooserSpeakTheProgramsLanguage) {
  LooksApp app;
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", ".") == "1"; });
  TkWindowDialogs dialogs(app);
  struct Case {
    const char* lang;
    const char* tag;
    std::vector<std::string> yes_no;
  };
  for (const Case& c : std::vector<Case>{{"Français", "fr", {"Oui", "Non"}},
                                         {"Español", "es", {"Sí", "No"}},
                                         {"日本語", "ja", {"はい(Y)", "いいえ(N)"}},
                                         {"English", "en", {"Yes", "No"}}}) {
    SCOPED_TRACE(c.lang);
    app(app.ui.combo_lang, "set", c.lang);
    app._change_language();
    BoxSeen seen;
    watch_box(app, std::string("question_") + c.tag, ".yes", seen);
    EXPECT_TRUE(dialogs.ask_yes_no(".", app.t("msg_info"), app.t("cur_confirm_restore", {{"n", 3}})));
    ASSERT_TRUE(seen.shot);
    EXPECT_EQ(seen.buttons, c.yes_no);
  }
  // The folder chooser's labels and buttons in French.
  app(app.ui.combo_lang, "set", "Français");
  app._change_language();
  fs::create_directories(home.path() / "pick" / "Photos 2024");
  std::vector<std::string> chooser_texts;
  auto tick = std::make_shared<std::function<void()>>();
  *tick = [&app, &chooser_texts, tick] {
    const std::string w = ".__tk_choosedir";
    if (app.eval("winfo", "exists", w) != "1" || app.eval("winfo", "viewable", w) != "1") {
      app.after(50, *tick);
      return;
    }
    for (const std::string& d : descendants(app, w)) {
      const std::string cls = app.eval("winfo", "class", d);
      if (cls == "Label" || cls == "TLabel" || cls == "Button" || cls == "TButton") {
        chooser_texts.push_back(app.eval(d, "cget", "-text"));
      }
    }
    test::grab_window(app, w).save_png(test::screenshot_dir() + "/looks_box_folder_chooser_fr.png");
    *tick = nullptr;
    app(w + ".contents.f2.cancel", "invoke");
  };
  app.after(100, *tick);
  EXPECT_EQ(dialogs.choose_directory(".", app.t("dst_lbl"), (home.path() / "pick").string()), "");
  auto shows = [&](const std::string& text) {
    return std::find(chooser_texts.begin(), chooser_texts.end(), text) != chooser_texts.end();
  };
  EXPECT_TRUE(shows("Annuler")) << ::testing::PrintToString(chooser_texts);
  EXPECT_TRUE(shows("Répertoire:")) << ::testing::PrintToString(chooser_texts);
  EXPECT_TRUE(shows("Sélection:")) << ::testing::PrintToString(chooser_texts);
  EXPECT_FALSE(shows("Cancel"));
}

// A Japanese box keeps a number with its counter and never starts a line with a closing mark;
// every line fits the box's wrap width, so the toolkit breaks none of them again.
TEST_F(DialogLooksTest, JapaneseBoxesBreakTheirLinesAsJapaneseIsRead) {
  LooksApp app;
  test::pump_until(app, [&] { return app.eval("winfo", "viewable", ".") == "1"; });
  app(app.ui.combo_lang, "set", "日本語");
  app._change_language();
  TkWindowDialogs dialogs(app);
  for (const char* key : {"sim_clones_confirm_msg", "rb_confirm_msg", "pf_archive_detected_warn"}) {
    SCOPED_TRACE(key);
    BoxSeen seen;
    watch_box(app, std::string("ja_") + key, ".yes", seen);
    const std::string text =
        app.t(key, {{"n", 7}, {"file", "Kestrix_Manifest_20240517_143201.jsonl"}});
    EXPECT_TRUE(dialogs.ask_yes_no(".", app.t("msg_info"), text));
    ASSERT_TRUE(seen.shot);
    ASSERT_GT(seen.lines.size(), 2u);
    for (const std::string& line : seen.lines) {
      EXPECT_LE(app.call({"font", "measure", seen.font, line}).as_int(), seen.wrap_px) << line;
      for (const char* mark : {"」", "、", "。", "）", "ー"}) EXPECT_NE(line.rfind(mark, 0), 0u) << line;
      EXPECT_FALSE(line.size() >= 1 && line.back() == '7') << line;  // "7" parted from "個"
    }
  }
}
