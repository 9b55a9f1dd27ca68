#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "batch_fakes.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_decrypt.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_start.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_worker.hpp"

using namespace kestrix;
using namespace kestrix::vault_bridge;
using namespace kestrix::test;
namespace fs = std::filesystem;

namespace {

class FakeStartUi final : public BridgeStartPort {
 public:
  BatchForm form_values;
  JsonValue cfg = JsonValue::object();
  std::optional<std::string> remembered;
  std::deque<std::optional<std::string>> prompt_answers;
  std::deque<bool> yes_no;
  std::vector<std::string> shown;  // "warning:<text>", "error:<text>", "yesno:<text>", "masked:<title>"
  int running_progress = -1;
  std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>();

  BatchForm form() override { return form_values; }
  const JsonValue& lab_cfg() const override { return cfg; }
  std::string lang() const override { return "English"; }
  std::optional<std::string> runtime_lab_key_passphrase() const override { return remembered; }
  void set_runtime_lab_key_passphrase(const std::string& p) override { remembered = p; }
  void show_warning(const std::string&, const std::string& text) override { shown.push_back("warning:" + text); }
  void show_error(const std::string&, const std::string& text) override { shown.push_back("error:" + text); }
  bool ask_yes_no(const std::string&, const std::string& text) override {
    shown.push_back("yesno:" + text);
    if (yes_no.empty()) return false;
    const bool a = yes_no.front();
    yes_no.pop_front();
    return a;
  }
  std::optional<std::string> ask_masked(const std::string& title, const std::string&) override {
    shown.push_back("masked:" + title);
    if (prompt_answers.empty()) return std::nullopt;
    auto a = prompt_answers.front();
    prompt_answers.pop_front();
    return a;
  }
  void enter_running_state(int progress) override { running_progress = progress; }
  std::shared_ptr<BridgeWorkerPort> worker_port() override { return bridge; }

  int count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& s : shown) n += s.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

class BatchStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ui.form_values = {"TOKEN-ABCDEFGHIJKLMNOPQRSTUVWXYZ", "", (tmp / "stage").string(), "local", true, false};
    main = std::make_shared<FakeMain>(tmp / "checkpoint.json");
    options.audit_dir = [this] {
      fs::create_directories(tmp / "audit");
      return (tmp / "audit").string();
    };
    options.getenv = [this](const char* name) -> std::optional<std::string> {
      if (std::string(name) == LAB_KEY_PASSPHRASE_ENV && env_passphrase) return env_passphrase;
      return std::nullopt;
    };
    options.timings.main_worker_wait = std::chrono::milliseconds(200);
  }
  void start() {
    _start_batch(ui, main, options, "#F59E0B");
    main->join_batch();
  }
  // Started and finished: the worker ran (and failed at its stand-in or earlier).
  bool started() const { return ui.running_progress == START_PROGRESS; }

  test::TempDir tmp;
  FakeStartUi ui;
  std::shared_ptr<FakeMain> main;
  LabBatchOptions options;
  std::optional<std::string> env_passphrase;
};

const std::string kConfirm = "yesno:Start automated blind batch processing for this client?";

}  // namespace

TEST_F(BatchStart, PasswordLengthAndRequiredFields) {
  struct Case {
    std::string token, password, staging;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{{"T", "12345", "/s", false},
                                         {"T", "123456", "/s", true},
                                         {"T", " 12345 ", "/s", false},
                                         {"   ", "123456", "/s", false},
                                         {"T", "123456", "  ", false},
                                         {"T", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "/s", true}}) {
    ui.shown.clear();
    ui.form_values.token = c.token;
    ui.form_values.password = c.password;
    ui.form_values.staging = c.staging;
    start();
    if (c.accepted) {
      EXPECT_EQ(ui.shown, std::vector<std::string>{kConfirm}) << c.password;
    } else {
      EXPECT_EQ(ui.shown, std::vector<std::string>{std::string("warning:") + FORM_INCOMPLETE_MESSAGE}) << c.password;
    }
    EXPECT_FALSE(started());
  }
}

TEST_F(BatchStart, KeyFileMissingOrAFolderDoesNotStandInForThePassword) {
  ui.cfg["lab_private_key_path"] = (tmp / "missing.pem").string();
  start();
  EXPECT_EQ(ui.count("warning:"), 1);
  ui.shown.clear();
  ui.cfg["lab_private_key_path"] = tmp.str();
  start();
  EXPECT_EQ(ui.count("warning:"), 1);
}

TEST_F(BatchStart, PlainKeyGoesStraightToTheConfirmation) {
  ui.cfg["lab_private_key_path"] = lab_keys().plain;
  start();
  EXPECT_EQ(ui.shown, std::vector<std::string>{kConfirm});
}

TEST_F(BatchStart, EncryptedKeyWithTheEnvironmentVariableAsksNothing) {
  ui.cfg["lab_private_key_path"] = lab_keys().encrypted;
  env_passphrase = "wrong but set";
  start();
  EXPECT_EQ(ui.shown, std::vector<std::string>{kConfirm});
  // The configuration's passphrase counts too, as does a remembered one.
  env_passphrase.reset();
  ui.shown.clear();
  ui.cfg["lab_private_key_passphrase"] = "from config";
  start();
  EXPECT_EQ(ui.shown, std::vector<std::string>{kConfirm});
}

TEST_F(BatchStart, MarkerBeyondTheFirst128BytesCountsAsUnencrypted) {
  EXPECT_TRUE(key_head_is_encrypted("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
  EXPECT_TRUE(key_head_is_encrypted("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"));
  EXPECT_FALSE(key_head_is_encrypted(std::string(120, 'x') + "ENCRYPTED PRIVATE KEY"));
  const fs::path key = tmp / "late.pem";
  write_file(key, std::string(128, '#') + "\n" + read_file(lab_keys().encrypted));
  ui.cfg["lab_private_key_path"] = key.string();
  start();
  EXPECT_EQ(ui.shown, std::vector<std::string>{kConfirm});
}

TEST_F(BatchStart, PromptRightIsRememberedWrongAsksAgainCancelledDoesNothing) {
  for (const std::string& key : {lab_keys().encrypted, lab_keys().traditional}) {
    ui.remembered.reset();
    ui.cfg["lab_private_key_path"] = key;
    // Cancelled, or confirmed empty: nothing at all.
    ui.shown.clear();
    ui.prompt_answers = {std::nullopt, std::string()};
    start();
    start();
    EXPECT_EQ(ui.shown, (std::vector<std::string>{"masked:Chave Privada Quorvane", "masked:Chave Privada Quorvane"}));
    EXPECT_FALSE(ui.remembered);
    // Wrong: the error box, nothing remembered; the next start asks again.
    ui.shown.clear();
    ui.prompt_answers = {std::string("not the passphrase")};
    start();
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[1].rfind(std::string("error:") + KEY_UNLOCK_FAILED_PREFIX + "\n", 0), 0u) << ui.shown[1];
    EXPECT_EQ(ui.shown[1].find("not the passphrase"), std::string::npos);
    EXPECT_FALSE(ui.remembered);
    // Right: remembered, then the confirmation; the next start asks no more.
    ui.shown.clear();
    ui.prompt_answers = {std::string(KEY_PASSPHRASE)};
    start();
    EXPECT_EQ(ui.shown, (std::vector<std::string>{"masked:Chave Privada Quorvane", kConfirm}));
    ASSERT_TRUE(ui.remembered);
    EXPECT_EQ(*ui.remembered, KEY_PASSPHRASE);
    ui.shown.clear();
    start();
    EXPECT_EQ(ui.shown, std::vector<std::string>{kConfirm});
  }
}

// The key file is read within a key's own cap: one far larger (sparse here, so it costs no disk)
// is refused before it is read, with the key's own reason.
TEST_F(BatchStart, AKeyFileOverItsCapIsRefusedBeforeItIsRead) {
  const fs::path key = tmp / "huge.pem";
  write_file(key, read_file(lab_keys().encrypted));
  fs::resize_file(key, std::uintmax_t{3} << 30);
  ui.cfg["lab_private_key_path"] = key.string();
  ui.prompt_answers = {std::string(KEY_PASSPHRASE)};
  start();
  ASSERT_EQ(ui.shown.size(), 2u);
  EXPECT_EQ(ui.shown[1], std::string("error:") + KEY_UNLOCK_FAILED_PREFIX + "\nprivate key file too large");
  EXPECT_FALSE(ui.remembered);
  EXPECT_FALSE(started());
}

TEST_F(BatchStart, DecliningChangesNothing) {
  ui.form_values.password = "123456";
  ui.yes_no = {false};
  start();
  EXPECT_FALSE(started());
  EXPECT_FALSE(main->batch_started());
  EXPECT_FALSE(ui.bridge->is_running());
  EXPECT_TRUE(ui.bridge->statuses().empty());
  EXPECT_FALSE(main->batch_claimed());
}

TEST_F(BatchStart, ConfirmedStartRunsTheWorkerToAnIdleEnd) {
  ui.form_values.password = "123456";
  ui.bridge->cancel_requested() = true;
  ui.yes_no = {true};
  start();
  EXPECT_TRUE(started());
  EXPECT_EQ(ui.bridge->statuses(), std::vector<std::string>{"Running Automated Pipeline...|#F59E0B"});
  // An empty inbox fails the batch: idle, error shown, nothing plain left.
  EXPECT_FALSE(ui.bridge->is_running());
  EXPECT_FALSE(ui.bridge->cancel_requested());
  ASSERT_EQ(ui.bridge->errors().size(), 1u);
  EXPECT_EQ(ui.bridge->errors()[0], NOTHING_DECRYPTED_MESSAGE);
  EXPECT_TRUE(main->restored);
  EXPECT_FALSE(main->batch_claimed());
  EXPECT_FALSE(fs::exists(tmp / "stage" / DECRYPTED_DIR_NAME));
  EXPECT_FALSE(fs::exists(tmp / "stage" / ORGANIZED_DIR_NAME));
}

TEST_F(BatchStart, ABatchOfAnotherWindowGetsTheBusyBox) {
  ui.form_values.password = "123456";
  ASSERT_TRUE(main->try_claim_batch());
  start();
  EXPECT_EQ(ui.shown, std::vector<std::string>{"warning:" + t_text("English", "confirm_abort")});
  main->release_batch();
}

TEST_F(BatchStart, TheProgramsCloseSetsTheCancelFlag) {
  ui.form_values.password = "123456";
  ui.yes_no = {true};
  main->thread_ok = true;
  options.process_batch = [this](BatchContext& ctx) {
    // The close arrives while the batch works.
    main->stop_hook();
    ctx.check_cancel();
  };
  start();
  ASSERT_EQ(ui.bridge->errors().size(), 1u);
  EXPECT_EQ(ui.bridge->errors()[0], LAB_CANCELLED_MESSAGE);
}
