#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "batch_fakes.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_worker.hpp"
#include "kestrix/vault_bridge/batch_pipeline/path_map.hpp"
#include "kestrix/vault_bridge/vault/bridge_container.hpp"

using namespace kestrix;
using namespace kestrix::vault_bridge;
using namespace kestrix::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPwd = "batch-pass-9f2e";

class BatchWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    stage = tmp / "stage";
    inbox = stage / INCOMING_DIR_NAME;
    bridge = std::make_shared<FakeBridge>();
    main = std::make_shared<FakeMain>(tmp / "incomplete_session.json");
    ctx = make_context(bridge, main, tmp / "audit");
    ctx->form = {"TOKEN-0123456789ABCDEFGHIJKLMNOP", kPwd, stage.string(), "local", true, false};
  }

  // A sealed package in the local inbox.
  void put_package(const std::string& name, const std::string& content, const std::string& pwd = kPwd) {
    const fs::path plain = tmp / "plain.tmp";
    write_file(plain, content);
    vault::encrypt_file_bridge(plain.string(), (inbox / name).string(), pwd);
    fs::remove(plain);
  }
  void put_path_map(const std::string& text, const std::string& pwd = kPwd) {
    put_package(BRIDGE_PATH_MAP_ENC_NAME, text, pwd);
  }
  // Runs the steps up to the path map; the error text, or "".
  std::string run_intake() {
    try {
      step_setup(*ctx);
      step_hidden_staging(*ctx);
      step_intake(*ctx);
      step_batch_password(*ctx);
      step_path_map(*ctx);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  test::TempDir tmp;
  fs::path stage, inbox;
  std::shared_ptr<FakeBridge> bridge;
  std::shared_ptr<FakeMain> main;
  std::shared_ptr<BatchContext> ctx;
};

}  // namespace

TEST_F(BatchWorker, LocalStagingIsPrivateAndTheFirstLinesComeInOrder) {
  fs::create_directories(inbox);
  put_path_map(R"({"version":1,"entries":{"p1.enc":"f\u00e9rias/a.jpg","bad":3}})");
  EXPECT_EQ(run_intake(), "");
  for (const fs::path& p : {stage, stage / INCOMING_DIR_NAME, stage / DECRYPTED_DIR_NAME, stage / ORGANIZED_DIR_NAME,
                            stage / DELIVERY_DIR_NAME}) {
    EXPECT_EQ(mode_of(p), 0700u) << p;
  }
  EXPECT_EQ(bridge->messages(), (std::vector<std::string>{
                                    "📁 [1/6] Staging oculto preparado no SSD: " + stage.string(),
                                    "📁 [1/6] Modo Laboratório Local ativo. Lendo arquivos em 01_incoming_enc...",
                                    "🔓 [2/6] Descriptografando pacotes em staging oculto...",
                                }));
  ASSERT_EQ(ctx->incoming_path_map.size(), 1u);
  EXPECT_EQ(*ctx->incoming_path_map.find("p1.enc"), "f\xC3\xA9rias/a.jpg");
  EXPECT_FALSE(fs::exists(stage / BRIDGE_PATH_MAP_NAME));
  const auto& ts = ctx->audit_logger->timestamps;
  EXPECT_EQ(ts.size(), 3u);
  EXPECT_EQ(ts.at("token_input").detail, "Token: TOKEN-012345...");
  EXPECT_EQ(ts.at("download_start").detail, "Modo: local");
  EXPECT_EQ(ts.at("decrypt_start").detail, "AES-256-GCM 250k PBKDF2");
  EXPECT_EQ(ctx->audit_logger->ref_code, "TOKEN-0123456789ABCDEFGH");
}

TEST_F(BatchWorker, AShortTokenIsNeverStoredWhole) {
  EXPECT_EQ(default_reference("ABCDEFGHIJKLMNOPQRSTUVWX", "SESS-1"), "SESS-1");  // 24 characters
  EXPECT_EQ(default_reference("ABCDEFGHIJKLMNOPQRSTUVWXY", "SESS-1"), "ABCDEFGHIJKLMNOPQRSTUVWX");
  EXPECT_EQ(token_detail("ABCDEFGHIJKLMNOPQRSTUVWX"), "Token: ABCDEFGHIJKL...");
  EXPECT_EQ(token_detail("ABCDEFGHIJ"), "Token: ABCDE...");
  EXPECT_EQ(token_detail("A"), "Token: ...");
  EXPECT_EQ(token_detail("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"), "Token: ABCDEFGHIJKL...");
  ctx->form.token = "short-token-7";
  EXPECT_EQ(run_intake(), "");
  EXPECT_EQ(ctx->audit_logger->ref_code, "SESS-1700000000");
  EXPECT_EQ(ctx->audit_logger->timestamps.at("token_input").detail, "Token: short-...");
}

TEST_F(BatchWorker, PasswordCases) {
  fs::create_directories(inbox);
  make_envelope(inbox / "00_KESTRIX_KEY_ENVELOPE.bin", "envelope-pass-31");
  // A typed password wins: the envelope is not opened.
  EXPECT_EQ(run_intake(), "");
  EXPECT_EQ(ctx->pwd, kPwd);
  EXPECT_FALSE(bridge->has_line("🔐"));
  // A password of blanks counts as none; no key configured: the envelope error.
  SetUp();
  ctx->form.password = "   ";
  EXPECT_EQ(run_intake(), ENVELOPE_WITHOUT_KEY_MESSAGE);
  // A key path naming a missing file: the same error.
  SetUp();
  ctx->form.password = "";
  ctx->priv_pem = (tmp / "missing.pem").string();
  EXPECT_EQ(run_intake(), ENVELOPE_WITHOUT_KEY_MESSAGE);
  // The key opens the envelope: its password, and the green line.
  SetUp();
  ctx->form.password = "";
  ctx->priv_pem = lab_keys().encrypted;
  ctx->priv_pem_pwd = std::string(KEY_PASSPHRASE);
  EXPECT_EQ(run_intake(), "");
  EXPECT_EQ(ctx->pwd, "envelope-pass-31");
  ASSERT_TRUE(bridge->has_line("🔐 Chave de sessão destravada automaticamente em memória via Envelope RSA-2048!"));
  // A wrong passphrase: the key loader's error.
  SetUp();
  ctx->form.password = "";
  ctx->priv_pem = lab_keys().encrypted;
  ctx->priv_pem_pwd = std::string("wrong");
  EXPECT_NE(run_intake(), "");
  // No password and no envelope: no path map is read.
  fs::remove(inbox / "00_KESTRIX_KEY_ENVELOPE.bin");
  put_path_map("{}");
  SetUp();
  ctx->form.password = "";
  EXPECT_EQ(run_intake(), NO_BATCH_PASSWORD_MESSAGE);
  EXPECT_FALSE(bridge->has_line("🔓"));
}

TEST_F(BatchWorker, PathMapThatDoesNotDecryptLeavesNoPlainCopy) {
  fs::create_directories(inbox);
  put_path_map(R"({"entries":{"a":"b"}})", "another-password");
  const std::string err = run_intake();
  EXPECT_NE(err, "");
  EXPECT_FALSE(fs::exists(stage / BRIDGE_PATH_MAP_NAME));
  EXPECT_TRUE(ctx->incoming_path_map.empty());
}

TEST_F(BatchWorker, LocalStagingWithLeftoversOrLinksIsRefused) {
  for (const char* dir : {DECRYPTED_DIR_NAME, ORGANIZED_DIR_NAME, DELIVERY_DIR_NAME}) {
    SetUp();
    fs::remove_all(stage);
    fs::create_directories(stage / dir);
    write_file(stage / dir / "left.jpg", "plain");
    const std::string err = run_intake();
    EXPECT_NE(err.find("já contém dados em " + std::string(dir)), std::string::npos) << err;
    EXPECT_FALSE(ctx->staging_ready);
  }
  SetUp();
  fs::remove_all(stage);
  fs::create_directories(inbox / "sub");
  fs::create_symlink("/etc/passwd", inbox / "sub" / "pkg.enc");
  const std::string err = run_intake();
  EXPECT_NE(err.find("link simbólico (sub/pkg.enc)"), std::string::npos) << err;
}

TEST_F(BatchWorker, StagingRootThatIsALinkOrAnotherUsersIsRefused) {
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", stage);
  EXPECT_NE(run_intake().find("não pode ser um link simbólico"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
  fs::remove(stage);
  SetUp();
  fs::create_directories(stage);
  ctx->options.staging_owner = [] { return static_cast<uid_t>(::geteuid() + 4242); };
  EXPECT_NE(run_intake().find("pertence a outro usuário"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(stage));
}

TEST_F(BatchWorker, CloudSessionFolderIsAlwaysNew) {
  ctx->form.mode = "cloud";
  fs::create_directories(stage / "SESS-1700000000");
  // The listing fails (no worker configured), after the staging is made.
  run_intake();
  EXPECT_EQ(ctx->session_id, "SESS-1700000001");
  EXPECT_EQ(ctx->audit_logger->session_id, "SESS-1700000001");
  EXPECT_TRUE(fs::is_directory(stage / "SESS-1700000001" / INCOMING_DIR_NAME));
  EXPECT_EQ(mode_of(stage / "SESS-1700000001"), 0700u);
  EXPECT_TRUE(fs::is_empty(stage / "SESS-1700000000"));
}

// ---- the failure path and the hand-back ----

namespace {

// A local batch that gets as far as the processing stand-in, with plain files in both plain
// folders as the organiser would have left them.
void prepare_plain(BatchWorker*, const fs::path& stage) {
  fs::create_directories(stage / DECRYPTED_DIR_NAME / "a");
  fs::create_directories(stage / ORGANIZED_DIR_NAME);
  write_file(stage / DECRYPTED_DIR_NAME / "a" / "x.jpg", "plain photo");
  write_file(stage / ORGANIZED_DIR_NAME / "y.jpg", "plain photo");
}

}  // namespace

class FailurePath : public BatchWorker {
 protected:
  void SetUp() override {
    BatchWorker::SetUp();
    fs::create_directories(inbox);
    write_file(tmp / "incomplete_session.json", "{\"the user's\": \"own run\"}");
    ctx->options.process_batch = [this](BatchContext&) {
      prepare_plain(this, stage);
      if (on_process) on_process();
      throw BatchError("organiser failed");
    };
  }
  bool plain_left() const {
    return fs::exists(stage / DECRYPTED_DIR_NAME / "a" / "x.jpg") || fs::exists(stage / ORGANIZED_DIR_NAME / "y.jpg");
  }
  std::function<void()> on_process;
};

TEST_F(FailurePath, MainWorkerEndingAtOnceOrWithinTheWait) {
  for (int delay_ms : {0, 150}) {
    SetUp();
    bool plain_at_worker_end = false;
    main->before_worker_end = [&] { plain_at_worker_end = plain_left(); };
    on_process = [&] { main->start_worker(std::chrono::milliseconds(delay_ms)); };
    _run_bridge_worker(*ctx);
    EXPECT_TRUE(plain_at_worker_end) << delay_ms;
    EXPECT_FALSE(plain_left());
    EXPECT_TRUE(fs::exists(stage / INCOMING_DIR_NAME));
    EXPECT_FALSE(bridge->has_line(THREAD_STILL_ALIVE_LINE));
    EXPECT_TRUE(bridge->has_line(std::string(BATCH_ERROR_LINE_PREFIX) + "organiser failed"));
    EXPECT_EQ(bridge->errors(), std::vector<std::string>{"organiser failed"});
    EXPECT_TRUE(main->cancel_ev.is_set());
    EXPECT_TRUE(main->pause_ev.is_set());
    EXPECT_FALSE(bridge->is_running());
    EXPECT_TRUE(main->restored);
    EXPECT_EQ(read_file(tmp / "incomplete_session.json"), "{\"the user's\": \"own run\"}");
    const auto ev = main->events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.front(), "worker_end");
    EXPECT_EQ(ev.back(), "restore");
  }
}

TEST_F(FailurePath, MainWorkerOutlivingTheWaitKeepsTheStagingUntilItEnds) {
  main->before_worker_end = [] {};
  on_process = [&] { main->start_worker(std::chrono::milliseconds(0), /*until_released=*/true); };
  bridge->is_running() = true;
  std::thread batch([&] { _run_bridge_worker(*ctx); });
  // The yellow line, then the error, while the worker still runs.
  for (int i = 0; i < 500 && bridge->errors().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(bridge->errors().size(), 1u);
  const int yellow = bridge->line_index(THREAD_STILL_ALIVE_LINE);
  const int red = bridge->line_index(BATCH_ERROR_LINE_PREFIX);
  ASSERT_GE(yellow, 0);
  EXPECT_LT(yellow, red);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(plain_left());
  EXPECT_FALSE(main->restored);
  EXPECT_TRUE(bridge->is_running());
  main->release_worker();
  batch.join();
  EXPECT_FALSE(plain_left());
  EXPECT_TRUE(main->restored);
  EXPECT_FALSE(bridge->is_running());
  const auto ev = main->events();
  EXPECT_EQ(ev.front(), "worker_end");
  EXPECT_EQ(ev.back(), "restore");
  EXPECT_EQ(read_file(tmp / "incomplete_session.json"), "{\"the user's\": \"own run\"}");
}

TEST_F(FailurePath, NoEarlierCheckpointMeansNoneAfterwards) {
  fs::remove(tmp / "incomplete_session.json");
  on_process = [&] { write_file(tmp / "incomplete_session.json", "{\"the organiser's\": 1}"); };
  _run_bridge_worker(*ctx);
  EXPECT_FALSE(fs::exists(tmp / "incomplete_session.json"));
}

TEST_F(FailurePath, AShredErrorStillShowsTheBatchErrorAndReenablesStart) {
  // Opening a plain file for its overwrite fails.
  FileSystemOps ops = real_file_system_ops();
  const FileSystemOps real = real_file_system_ops();
  ops.open = [real](const std::string& path, int flags, mode_t mode) {
    if (path.find(DECRYPTED_DIR_NAME) != std::string::npos || path.find(ORGANIZED_DIR_NAME) != std::string::npos) {
      return -EIO;
    }
    return real.open(path, flags, mode);
  };
  std::unique_ptr<ScopedFileSystemOps> broken;
  on_process = [&] { broken = std::make_unique<ScopedFileSystemOps>(ops); };
  _run_bridge_worker(*ctx);
  broken.reset();
  ASSERT_EQ(bridge->errors().size(), 1u);
  EXPECT_EQ(bridge->errors()[0].rfind("organiser failed", 0), 0u);
  EXPECT_NE(bridge->errors()[0].find("Falha ao destruir o staging em texto claro"), std::string::npos);
  EXPECT_TRUE(bridge->start_enabled);
  EXPECT_TRUE(bridge->has_line(std::string(BATCH_ERROR_LINE_PREFIX) + "organiser failed"));
  EXPECT_TRUE(bridge->has_line("❌ Falha ao destruir o staging em texto claro (02_decrypted_plain"));
  EXPECT_FALSE(bridge->is_running());
  EXPECT_TRUE(main->restored);
  // The station's record says what was kept.
  const std::string record = all_text_below(tmp / "audit");
  EXPECT_NE(record.find("\"status\": \"NAO_CONCLUIDO\""), std::string::npos);
  EXPECT_NE(record.find("\"02_decrypted_plain\": \"mantido\""), std::string::npos);
}

TEST_F(FailurePath, ASetUpErrorLeavesTheWindowIdleWithTheErrorShown) {
  ctx->options.audit_dir = []() -> std::string { throw OSError(EACCES, "makedirs 'auditorias_forenses'"); };
  _run_bridge_worker(*ctx);
  ASSERT_EQ(bridge->errors().size(), 1u);
  EXPECT_NE(bridge->errors()[0].find("auditorias_forenses"), std::string::npos);
  EXPECT_TRUE(bridge->has_line(BATCH_ERROR_LINE_PREFIX));
  EXPECT_TRUE(bridge->start_enabled);
  EXPECT_FALSE(bridge->is_running());
  EXPECT_TRUE(main->restored);
  EXPECT_FALSE(main->batch_claimed());
  EXPECT_FALSE(fs::exists(stage / DECRYPTED_DIR_NAME));
}

TEST_F(FailurePath, MainWindowGoneClearsProcessingDirectly) {
  main->post_ok = false;
  _run_bridge_worker(*ctx);
  EXPECT_FALSE(main->restored);
  EXPECT_FALSE(main->processing);
}

TEST_F(FailurePath, TheStationKeepsARecordOfAFailedBatch) {
  _run_bridge_worker(*ctx);
  const auto files = files_below(tmp / "audit");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("INCOMPLETO_", 0), 0u);
  const JsonValue doc = JsonValue::parse(read_file(tmp / "audit" / files[0]));
  EXPECT_EQ(doc["status"], "NAO_CONCLUIDO");
  EXPECT_EQ(doc["error"], "organiser failed");
  EXPECT_EQ(doc["milestones"].size(), 3u);
  EXPECT_EQ(doc["milestones"][0]["key"], "token_input");
  EXPECT_EQ(doc["staging"]["02_decrypted_plain"], "destruido");
  EXPECT_EQ(doc["staging"]["01_incoming_enc"], "mantido");
}

TEST_F(FailurePath, MainWorkerEndingAfterFiveSecondsWithTheRealWait) {
  ctx->options.timings = LabTimings{};  // the 30-second wait
  bool plain_at_worker_end = false;
  main->before_worker_end = [&] { plain_at_worker_end = plain_left(); };
  on_process = [&] { main->start_worker(std::chrono::milliseconds(5000)); };
  const auto t0 = std::chrono::steady_clock::now();
  _run_bridge_worker(*ctx);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::milliseconds(25000));
  EXPECT_TRUE(plain_at_worker_end);
  EXPECT_FALSE(plain_left());
  EXPECT_FALSE(bridge->has_line(THREAD_STILL_ALIVE_LINE));
  EXPECT_EQ(main->events().back(), "restore");
  EXPECT_EQ(read_file(tmp / "incomplete_session.json"), "{\"the user's\": \"own run\"}");
}
