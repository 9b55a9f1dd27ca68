// The bridge window's Start button driving a lab batch, as a person sees it: the scripted boxes,
// the masked prompt, the running look and the error state a failed batch leaves; and the
// toolkit's masked prompt itself.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/platform/spawn.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_decrypt.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_start.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_worker.hpp"
#include "kestrix/ui_modals/vault_bridge/window/lab_batch_binding.hpp"
#include "kestrix/ui_modals/vault_bridge/window/quorvane_bridge_modal.hpp"
#include "support/event_pump.hpp"
#include "support/screenshot.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// The main window: no worker of its own; posts run at once; the batch thread is joined by the test.
class QuietMain final : public vault_bridge::MainWindowPort {
 public:
  ~QuietMain() override { join(); }
  bool post(std::function<void()> fn) override {
    fn();
    return true;
  }
  platform::Event* cancel_event() override { return &cancel; }
  platform::Event* pause_event() override { return &pause; }
  bool worker_alive() override { return false; }
  bool wait_worker(seconds) override { return true; }
  std::optional<std::string> read_checkpoint() override { return std::nullopt; }
  void clear_incomplete_session() override {}
  void write_checkpoint(const std::string&) override {}
  void restore_main_app_state() override { restored = true; }
  void set_is_processing(bool) override {}
  bool try_claim_batch() override {
    bool e = false;
    return claimed.compare_exchange_strong(e, true);
  }
  void release_batch() override { claimed = false; }
  bool batch_claimed() const override { return claimed.load(); }
  bool start_batch_thread(std::function<void()> body, std::function<void()>) override {
    thread = std::thread(std::move(body));
    return true;
  }
  void join() {
    if (thread.joinable()) thread.join();
  }
  platform::Event cancel, pause;
  std::atomic<bool> claimed{false}, restored{false};
  std::thread thread;
};

struct LabBatchWindowTest : ::testing::Test {
  tk::Interp tk;
  ScriptedWindowDialogs dialogs;
  std::shared_ptr<QuietMain> main = std::make_shared<QuietMain>();
  test::TempDir dir;
  vault_bridge::LabBatchOptions options;

  LabBatchWindowTest() {
    tk("wm", "geometry", ".", "900x700+50+50");
    tk.update();
    options.audit_dir = [this] {
      fs::create_directories(dir / "audit");
      return (dir / "audit").string();
    };
    options.getenv = [](const char*) { return std::optional<std::string>(); };
  }
  ~LabBatchWindowTest() override {
    main->join();
    for (int i = 0; i < 50; ++i) tk.do_one_event(false);
  }
  std::shared_ptr<QuorvaneBridgeModal> open(const JsonValue& cfg = JsonValue::object()) {
    BridgeServices s;
    s.dialogs = &dialogs;
    s.cancel_event = &main->cancel;
    s.pause_event = &main->pause;
    s.audit_dir = [this] { return dir.str(); };
    s.start_batch = [this](QuorvaneBridgeModal& w) {
      auto ui = bridge_start_port(w);
      vault_bridge::_start_batch(*ui, main, options, std::string(w.t_cfg.at("warning")));
    };
    return QuorvaneBridgeModal::open(tk, ".", *find_palette("Dark"), "English", cfg, std::move(s));
  }
  std::string opt(const std::string& w, const char* o) { return tk.eval(w, "cget", o); }
  void settle(int rounds = 100) {
    for (int i = 0; i < rounds; ++i) {
      if (!tk.do_one_event(false)) ::usleep(1000);
    }
    tk.update();
  }
  void fill(QuorvaneBridgeModal& w, const std::string& token, const std::string& password, const std::string& mode) {
    tk.set_var(w.var_token, token);
    tk.set_var(w.var_password, password);
    tk.set_var(w.var_staging, (dir / "stage").string());
    tk.set_var(w.var_mode, mode);
  }
};

}  // namespace

TEST_F(LabBatchWindowTest, ShortPasswordGetsTheWarningAndNothingChanges) {
  auto w = open();
  fill(*w, "TOKEN-1", "12345", "local");
  tk(w->btn_start, "invoke");
  const auto warnings = dialogs.shown("warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].title, "Warning");
  EXPECT_EQ(warnings[0].text, vault_bridge::FORM_INCOMPLETE_MESSAGE);
  EXPECT_EQ(warnings[0].parent, w->path());
  EXPECT_EQ(opt(w->btn_start, "-state"), "normal");
  EXPECT_FALSE(w->state()->_is_running.load());
  w->_on_close();
  settle();
}

TEST_F(LabBatchWindowTest, AFailedBatchLeavesTheWindowIdleWithTheErrorShown) {
  auto w = open();
  fill(*w, "TOKEN-ABCDEFGHIJKLMNOPQRSTUVWXYZ", "123456", "local");
  dialogs.answer_yes_no(true);
  tk(w->btn_start, "invoke");
  // The running look comes at once, before the worker reports.
  EXPECT_EQ(opt(w->btn_start, "-state"), "disabled");
  EXPECT_EQ(opt(w->btn_cancel, "-state"), "normal");
  main->join();
  test::pump_events_until(tk, [&] { return !dialogs.shown("error").empty(); });
  settle();
  const auto questions = dialogs.shown("yesno");
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, "Information");
  EXPECT_EQ(questions[0].text, t_text("English", "vb_confirm_start"));
  const auto errors = dialogs.shown("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "Erro no Lote");
  EXPECT_EQ(errors[0].text, vault_bridge::NOTHING_DECRYPTED_MESSAGE);
  EXPECT_EQ(opt(w->lbl_status_pill, "-text"), "Erro no Lote");
  EXPECT_EQ(opt(w->lbl_status_pill, "-fg"), std::string(find_palette("Dark")->at("btn_danger_bg")));
  EXPECT_EQ(opt(w->btn_start, "-state"), "normal");
  EXPECT_EQ(opt(w->btn_cancel, "-state"), "disabled");
  EXPECT_EQ(std::stod(tk.eval(w->progress_bar, "cget", "-value")), 5.0);
  const std::string console = tk.eval(w->txt_console, "get", "1.0", "end-1c");
  EXPECT_NE(console.find("📁 [1/6] Staging oculto preparado no SSD: " + (dir / "stage").string()), std::string::npos);
  EXPECT_NE(console.find(std::string("❌ [ERRO NO LOTE] ") + vault_bridge::NOTHING_DECRYPTED_MESSAGE), std::string::npos);
  EXPECT_NE(tk.eval(w->txt_console, "tag", "ranges", "red"), "");
  EXPECT_FALSE(w->state()->_is_running.load());
  EXPECT_TRUE(main->restored);
  EXPECT_FALSE(fs::exists(dir / "stage" / "02_decrypted_plain"));
  test::grab_window(tk, w->path()).save_png(test::screenshot_dir() + "/lab_batch_failed.png");
  w->_on_close();
  settle();
}

TEST_F(LabBatchWindowTest, EncryptedKeyIsUnlockedThroughTheMaskedPrompt) {
  // A passphrase-protected key.
  const fs::path key = dir / "lab_vault_private.pem";
  const std::string pass = "window-pass-77";
  const fs::path plain = dir / "plain.pem";
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                                 plain.string()},
        std::vector<std::string>{"openssl", "pkcs8", "-topk8", "-in", plain.string(), "-out", key.string(), "-v2",
                                 "aes-256-cbc", "-passout", "pass:" + pass}}) {
    platform::RunOptions ro;
    ro.timeout = std::chrono::milliseconds(120000);
    const platform::RunResult r = platform::run(argv, ro);
    ASSERT_TRUE(r.status && r.status->success()) << r.err;
  }
  JsonValue cfg = JsonValue::object();
  cfg["lab_private_key_path"] = key.string();
  auto w = open(cfg);
  fill(*w, "TOKEN-1", "", "local");
  // Wrong: the error box; the next start asks again.
  dialogs.answer_masked(std::string("wrong"));
  tk(w->btn_start, "invoke");
  auto errors = dialogs.shown("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text.rfind(std::string(vault_bridge::KEY_UNLOCK_FAILED_PREFIX) + "\n", 0), 0u);
  EXPECT_FALSE(w->_runtime_lab_key_passphrase);
  // Right, then the confirmation declined: remembered, nothing else changes.
  dialogs.answer_masked(pass);
  dialogs.answer_yes_no(false);
  tk(w->btn_start, "invoke");
  const auto prompts = dialogs.shown("masked");
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1].title, vault_bridge::KEY_PROMPT_TITLE);
  EXPECT_EQ(prompts[1].text, vault_bridge::KEY_PROMPT_TEXT);
  ASSERT_TRUE(w->_runtime_lab_key_passphrase);
  EXPECT_EQ(opt(w->btn_start, "-state"), "normal");
  // The next start asks no more.
  dialogs.answer_yes_no(false);
  tk(w->btn_start, "invoke");
  EXPECT_EQ(dialogs.shown("masked").size(), 2u);
  EXPECT_EQ(dialogs.shown("yesno").size(), 2u);
  w->_on_close();
  settle();
}

TEST_F(LabBatchWindowTest, TheToolkitsMaskedPromptAnswersAndCancels) {
  TkWindowDialogs real(tk);
  std::string shown_mask;
  tk.after(100, [&] {
    shown_mask = tk.eval(".kx_masked1.entry", "cget", "-show");
    tk(".kx_masked1.entry", "insert", 0, "s3cret phrase");
    test::grab_window(tk, ".kx_masked1").save_png(test::screenshot_dir() + "/lab_masked_prompt.png");
    tk(".kx_masked1.buttons.ok", "invoke");
  });
  const auto answer = real.ask_masked_string(".", vault_bridge::KEY_PROMPT_TITLE, vault_bridge::KEY_PROMPT_TEXT, "•");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "s3cret phrase");
  EXPECT_EQ(shown_mask, "•");
  EXPECT_EQ(tk.eval("winfo", "exists", ".kx_masked1"), "0");
  tk.after(100, [&] { tk(".kx_masked1.buttons.cancel", "invoke"); });
  EXPECT_FALSE(real.ask_masked_string(".", "t", "x", "•"));
}

TEST_F(LabBatchWindowTest, ACompletedBatchShowsTheClientMessage) {
  options.process_batch = [](vault_bridge::BatchContext& ctx) { ctx.bridge->show_completion("🎉 Olá, Ana!\n\nObrigado pela confiança!"); };
  auto w = open();
  fill(*w, "TOKEN-ABCDEFGHIJKLMNOPQRSTUVWXYZ", "123456", "local");
  dialogs.answer_yes_no(true);
  tk(w->btn_start, "invoke");
  main->join();
  test::pump_events_until(tk, [&] { return !dialogs.shown("info").empty(); });
  settle();
  const auto infos = dialogs.shown("info");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].title, t_text("English", "vb_done_title"));
  EXPECT_EQ(infos[0].text, t_text("English", "vb_done_msg"));
  EXPECT_EQ(opt(w->lbl_status_pill, "-text"), t_text("English", "vb_done_title"));
  EXPECT_EQ(opt(w->lbl_status_pill, "-fg"), std::string(find_palette("Dark")->at("success")));
  EXPECT_EQ(tk.eval("winfo", "manager", w->card_notif), "pack");
  EXPECT_EQ(tk.eval(w->txt_client_msg, "get", "1.0", "end-1c"), "🎉 Olá, Ana!\n\nObrigado pela confiança!");
  EXPECT_EQ(opt(w->btn_start, "-state"), "normal");
  EXPECT_EQ(opt(w->btn_cancel, "-state"), "disabled");
  EXPECT_TRUE(dialogs.shown("error").empty());
  test::grab_window(tk, w->path()).save_png(test::screenshot_dir() + "/lab_batch_completed.png");
  w->_on_close();
  settle();
}
