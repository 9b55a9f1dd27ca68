// The lab bridge window as a person sees it, on the test's own display: its controls and their
// first state, the console and status hand-offs from a worker thread, the copy caption timer and
// the close question during a batch.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/ui_modals/vault_bridge/window/quorvane_bridge_modal.hpp"
#include "support/capture_stderr.hpp"
#include "support/event_pump.hpp"
#include "support/screenshot.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_opener.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

using test::RecordingOpener;

struct BridgeWindowTest : ::testing::Test {
  tk::Interp tk;
  ScriptedWindowDialogs dialogs;
  RecordingOpener opener;
  platform::Event cancel_event, pause_event;
  test::TempDir dir;

  BridgeWindowTest() {
    tk("wm", "geometry", ".", "900x700+50+50");
    tk.update();
  }
  ~BridgeWindowTest() override {
    for (int i = 0; i < 50; ++i) tk.do_one_event(false);
  }
  std::shared_ptr<QuorvaneBridgeModal> open(const JsonValue& cfg = JsonValue::object(), const char* theme = "Dark",
                                            const char* lang = "English") {
    BridgeServices s;
    s.cancel_event = &cancel_event;
    s.pause_event = &pause_event;
    s.dialogs = &dialogs;
    s.opener = &opener;
    s.audit_dir = [this] { return dir.str(); };
    return QuorvaneBridgeModal::open(tk, ".", *find_palette(theme), lang, cfg, std::move(s));
  }
  std::string opt(const std::string& w, const char* o) { return tk.eval(w, "cget", o); }
  std::string console_of(QuorvaneBridgeModal& w) { return tk.eval(w.txt_console, "get", "1.0", "end-1c"); }
  void settle(int rounds = 100) {
    for (int i = 0; i < rounds; ++i) {
      if (!tk.do_one_event(false)) ::usleep(1000);
    }
    tk.update();
  }
  void shoot(const std::string& w, const std::string& name) {
    test::pump_events_until(tk, [&] { return tk.eval("winfo", "viewable", w) == "1"; });
    settle();
    test::grab_window(tk, w).save_png(test::screenshot_dir() + "/" + name);
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto nl = text.find('\n', start);
    if (nl == std::string::npos) {
      if (start < text.size()) out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace

TEST_F(BridgeWindowTest, OpensWithEveryControlInItsFirstState) {
  auto w = open();
  ASSERT_TRUE(w);
  EXPECT_EQ(tk.eval("wm", "title", w->path()), "Quorvane Daroruvod Lab Bridge — Kestrix v6.0.2");
  EXPECT_EQ(tk.eval("wm", "minsize", w->path()), "820 520");
  EXPECT_EQ(opt(w->btn_start, "-text"), "⚡ Start Automated Blind Batch Pipeline");
  EXPECT_EQ(opt(w->btn_start, "-state"), "normal");
  EXPECT_EQ(opt(w->btn_cancel, "-text"), "⏹ Abort Pipeline");
  EXPECT_EQ(opt(w->btn_cancel, "-state"), "disabled");
  EXPECT_EQ(opt(w->btn_close, "-text"), "Close");
  EXPECT_EQ(opt(w->btn_toggle_pass, "-text"), "Show");
  EXPECT_EQ(opt(w->ent_pass, "-show"), "•");
  EXPECT_EQ(opt(w->lbl_status_pill, "-text"), "Ready to ingest and organize client media.");
  EXPECT_EQ(opt(w->lbl_status_pill, "-fg"), "#38BDF8");
  EXPECT_EQ(opt(w->rb_cloud, "-text"), "🌐 Cloud Quorvane Sync (API / Google Drive)");
  EXPECT_EQ(opt(w->rb_local, "-text"), "📁 Local Lab Media (External Drive / Test Folder)");
  EXPECT_EQ(opt(w->btn_open_audits, "-text"), "📜 Open Forensic Audits (.log & .csv)");
  EXPECT_EQ(opt(w->btn_open_audits_bottom, "-text"), "📜 Open Forensic Audits (.log & .csv)");
  EXPECT_EQ(opt(w->btn_copy_msg, "-text"), "📋 Copy Notification Message");
  EXPECT_EQ(opt(w->btn_open_deliv, "-text"), "📂 Open Delivery Folder");
  // The scan box names the scanner this station uses.
  EXPECT_EQ(opt(w->chk_av_scan, "-text"), "🛡️ Varredura pré-motor (Bloqueio Executáveis + clamscan)");
  EXPECT_EQ(opt(w->chk_av_pause, "-text"), "⏸️ Pausar após descriptografar (varredura manual)");
  EXPECT_EQ(tk.eval("winfo", "manager", w->card_notif), "");
  EXPECT_EQ(std::stod(tk.eval(w->progress_bar, "cget", "-value")), 0.0);
  EXPECT_EQ(opt(w->txt_console, "-state"), "normal");
  EXPECT_EQ(opt(w->txt_client_msg, "-state"), "normal");
  const BridgeFormValues v = w->form_values();
  EXPECT_EQ(v.token, "");
  EXPECT_EQ(v.password, "");
  EXPECT_EQ(v.mode, "cloud");
  EXPECT_TRUE(v.av_scan);
  EXPECT_FALSE(v.av_pause);
  EXPECT_EQ(v.staging, (fs::temp_directory_path() / ".Kestrix_Lab_Staging").string());
  shoot(w->path(), "lab_bridge_english_dark.png");
  EXPECT_EQ(tk.eval("grab", "current"), w->path());
  // The opening lines arrive once the loop runs.
  const auto lines = lines_of(console_of(*w));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("] Quorvane Bridge Initialized. Hidden NVMe Staging: " + v.staging), std::string::npos);
  EXPECT_EQ(lines[0].substr(lines[0].size() - v.staging.size()), v.staging);
  EXPECT_NE(lines[1].find("🔐 Modo Token-Only ativo"), std::string::npos);
  w->_on_close();
  settle();
  EXPECT_FALSE(w->winfo_exists());
}

// The colour most of a widget's pixels have, as the window shows it ("#RRGGBB").
std::string body_colour(tk::Interp& tk, const test::Screenshot& shot, const std::string& top, const std::string& w) {
  auto n = [&](const char* what, const std::string& path) { return std::stoi(tk.eval("winfo", what, path)); };
  const int x0 = n("rootx", w) - n("rootx", top), y0 = n("rooty", w) - n("rooty", top);
  std::map<std::string, int> counts;
  for (int y = y0; y < y0 + n("height", w); ++y) {
    for (int x = x0; x < x0 + n("width", w); ++x) ++counts[shot.hex(x, y)];
  }
  std::string best = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                       return a.second < b.second;
                     })->first;
  for (auto& c : best) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return best;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// In each theme, the disabled one of Start and Abort looks disabled: its body in the palette's
// disabled colour and its text in the disabled text colour, never the red (or green) of the
// enabled button; enabled, each shows its own colour again.
TEST_F(BridgeWindowTest, TheDisabledRunButtonLooksDisabled) {
  for (const char* theme : {"Dark", "Glacial", "Metal"}) {
    SCOPED_TRACE(theme);
    const Palette& p = *find_palette(theme);
    const std::string disabled_bg = upper(std::string(p.at("disabled_bg")));
    const std::string disabled_fg = upper(std::string(p.at("disabled_fg")));
    auto w = open(JsonValue::object(), theme);
    shoot(w->path(), std::string("lab_bridge_abort_disabled_") + theme + ".png");
    test::Screenshot shot = test::grab_window(tk, w->path());
    EXPECT_EQ(body_colour(tk, shot, w->path(), w->btn_cancel), disabled_bg);
    EXPECT_EQ(upper(opt(w->btn_cancel, "-disabledforeground")), disabled_fg);
    EXPECT_EQ(body_colour(tk, shot, w->path(), w->btn_start), upper(std::string(p.at("success"))));

    w->state()->show_run_buttons(true);
    settle();
    shot = test::grab_window(tk, w->path());
    EXPECT_EQ(body_colour(tk, shot, w->path(), w->btn_cancel), upper(std::string(p.at("btn_danger_bg"))));
    EXPECT_EQ(body_colour(tk, shot, w->path(), w->btn_start), disabled_bg);
    EXPECT_EQ(upper(opt(w->btn_start, "-disabledforeground")), disabled_fg);
    if (std::string(theme) == "Dark") shot.save_png(test::screenshot_dir() + "/lab_bridge_running_Dark.png");

    w->state()->_show_err("disk full");
    settle();
    shot = test::grab_window(tk, w->path());
    EXPECT_EQ(body_colour(tk, shot, w->path(), w->btn_cancel), disabled_bg);
    EXPECT_EQ(body_colour(tk, shot, w->path(), w->btn_start), upper(std::string(p.at("success"))));
    w->_on_close();
    settle();
  }
}

TEST_F(BridgeWindowTest, JapaneseGlacialAndConfiguredStaging) {
  auto w = open(JsonValue::parse(R"({"default_staging_dir": 42})"), "Glacial", "日本語");
  EXPECT_EQ(opt(w->btn_start, "-text"), t_text("日本語", "vb_btn_start"));
  EXPECT_EQ(w->form_values().staging, "42");
  EXPECT_EQ(opt(w->chk_av_pause, "-text"), "⏸️ Pausar após descriptografar (varredura manual)");
  shoot(w->path(), "lab_bridge_japanese_glacial.png");
  w->_on_close();
  settle();
  // An empty text is no staging folder.
  auto w2 = open(JsonValue::parse(R"({"default_staging_dir": ""})"));
  EXPECT_EQ(w2->form_values().staging, (fs::temp_directory_path() / ".Kestrix_Lab_Staging").string());
  w2->_on_close();
  settle();
}

TEST_F(BridgeWindowTest, ScanOptionsAreMirroredForTheWorker) {
  auto w = open();
  tk(w->chk_av_scan, "invoke");
  tk(w->chk_av_pause, "invoke");
  EXPECT_FALSE(w->state()->av_scan.load());
  EXPECT_TRUE(w->state()->av_pause.load());
  w->_on_close();
  settle();
}

TEST_F(BridgeWindowTest, AThousandLinesFromAWorkerArriveInOrder) {
  auto w = open();
  settle();
  std::shared_ptr<BridgeState> state = w->state();
  std::thread worker([state] {
    for (int i = 0; i < 1000; ++i) state->_log("line " + std::to_string(i), i % 2 ? "green" : "");
    state->_update_status("Running", "#F59E0B");
  });
  worker.join();
  test::pump_events_until(tk, [&] { return opt(w->lbl_status_pill, "-text") == "Running"; });
  const auto lines = lines_of(console_of(*w));
  ASSERT_EQ(lines.size(), 1002u);
  for (int i = 0; i < 1000; ++i) {
    const std::string& l = lines[static_cast<std::size_t>(i) + 2];
    ASSERT_EQ(l.substr(l.find("] ") + 2), "line " + std::to_string(i));
  }
  EXPECT_NE(tk.eval(w->txt_console, "tag", "ranges", "green"), "");
  EXPECT_EQ(opt(w->lbl_status_pill, "-text"), "Running");
  EXPECT_EQ(opt(w->lbl_status_pill, "-fg"), "#F59E0B");
  w->_on_close();
  settle();
  // After the window went: nothing happens and nothing fails: no window comes back, no line or
  // background error is written.
  const std::string windows_before = tk.eval("winfo", "children", ".");
  {
    test::CaptureStderr err;
    state->_log("late");
    state->_update_status("late");
    std::thread late([state] { state->_log("later"); });
    late.join();
    settle();
    EXPECT_EQ(err.text(), "");
  }
  EXPECT_EQ(tk.eval("winfo", "children", "."), windows_before);
  EXPECT_TRUE(state->destroyed.load());
}

TEST_F(BridgeWindowTest, CopyThenCloseWithinTheTimerRaisesNothing) {
  auto w = open();
  tk(w->txt_client_msg, "insert", "1.0", "  Your files are ready \n");
  w->_copy_client_msg();
  EXPECT_EQ(tk.eval("clipboard", "get"), "Your files are ready");
  EXPECT_EQ(opt(w->btn_copy_msg, "-text"), "✔ Copiado!");
  w->_on_close();
  w.reset();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2300);
  while (std::chrono::steady_clock::now() < until) {
    if (!tk.do_one_event(false)) ::usleep(2000);
  }
}

TEST_F(BridgeWindowTest, HandlersOfTheForm) {
  auto w = open();
  // Paste trims; white space alone leaves the token.
  tk("clipboard", "clear");
  tk("clipboard", "append", "  TOKEN-1\n");
  w->_paste_token();
  EXPECT_EQ(w->form_values().token, "TOKEN-1");
  tk("clipboard", "clear");
  tk("clipboard", "append", "   ");
  w->_paste_token();
  EXPECT_EQ(w->form_values().token, "TOKEN-1");
  // Show / Hide twice.
  w->_toggle_pass_vis();
  EXPECT_EQ(opt(w->ent_pass, "-show"), "");
  EXPECT_EQ(opt(w->btn_toggle_pass, "-text"), "Hide");
  w->_toggle_pass_vis();
  EXPECT_EQ(opt(w->ent_pass, "-show"), "•");
  EXPECT_EQ(opt(w->btn_toggle_pass, "-text"), "Show");
  // Browse: cancelled keeps the text, a choice replaces it.
  const std::string before = w->form_values().staging;
  w->_browse_staging();
  EXPECT_EQ(w->form_values().staging, before);
  dialogs.answer_directory("/srv/fast");
  w->_browse_staging();
  EXPECT_EQ(w->form_values().staging, "/srv/fast");
  // The delivery folder opens only once known; the audit folder opens.
  w->_open_delivery_folder();
  EXPECT_TRUE(opener.opened.empty());
  w->state()->set_delivery_folder_path(dir.str());
  w->_open_delivery_folder();
  w->_open_audits_folder();
  ASSERT_EQ(opener.opened.size(), 2u);
  // Abort while idle does nothing.
  w->_cancel_batch();
  EXPECT_FALSE(w->state()->_cancel_requested.load());
  EXPECT_FALSE(cancel_event.is_set());
  w->_on_close();
  settle();
  EXPECT_TRUE(dialogs.shown("yesno").empty());  // closing while idle asks nothing
}

TEST_F(BridgeWindowTest, CloseDuringARunAsksFirst) {
  auto w = open();
  settle();
  w->state()->_is_running = true;
  dialogs.answer_yes_no(false);
  w->_on_close();
  settle();
  EXPECT_TRUE(w->winfo_exists());
  EXPECT_FALSE(w->state()->_cancel_requested.load());
  ASSERT_EQ(dialogs.shown("yesno").size(), 1u);
  EXPECT_EQ(dialogs.shown("yesno")[0].text, "Um lote está em execução. Deseja realmente interromper e fechar?");
  EXPECT_EQ(dialogs.shown("yesno")[0].title, "Warning");
  dialogs.answer_yes_no(true);
  w->_on_close();
  settle();
  EXPECT_FALSE(w->winfo_exists());
  EXPECT_TRUE(w->state()->_cancel_requested.load());
  EXPECT_TRUE(cancel_event.is_set());
  EXPECT_TRUE(pause_event.is_set());
}

TEST_F(BridgeWindowTest, AbortDuringARunSetsTheFlagsAndLogsEachTime) {
  auto w = open();
  settle();
  w->state()->_is_running = true;
  w->_cancel_batch();
  w->_cancel_batch();
  settle();
  EXPECT_TRUE(w->state()->_cancel_requested.load());
  EXPECT_TRUE(cancel_event.is_set());
  EXPECT_TRUE(pause_event.is_set());
  const auto lines = lines_of(console_of(*w));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[3].find("⏹ Cancel requested by specialist. Stopping cleanly..."), std::string::npos);
  EXPECT_NE(tk.eval(w->txt_console, "tag", "ranges", "yellow"), "");
  w->state()->_is_running = false;
  w->_on_close();
  settle();
}
