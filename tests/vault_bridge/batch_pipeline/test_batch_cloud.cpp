/*
 * Runs whole cloud batches through _run_bridge_worker and checks downloads, folders, error texts
 * and leaks. A test describes the server's content in `remote`, or a raw listing in
 * `listing_override`; serve() turns it into answers when a request arrives, so it can be filled in
 * after SetUp but must be ready before the worker starts. Outcomes are read from the fake bridge,
 * the context, the requests the server recorded and the files under `stage`.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch_fakes.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_decrypt.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_worker.hpp"
#include "kestrix/vault_bridge/batch_pipeline/path_guards.hpp"
#include "kestrix/vault_bridge/batch_pipeline/path_map.hpp"
#include "kestrix/vault_bridge/vault/bridge_container.hpp"
#include "support/capture_stderr.hpp"
#include "vault_bridge/batch/lab_servers.hpp"

using namespace kestrix;
using namespace kestrix::vault_bridge;
using namespace kestrix::test;
namespace fs = std::filesystem;

namespace {

struct RemoteFile {
  std::string name;
  std::string body;
  long long size = -1;  // -1: the body's size
};

// SetUp also serves as a reset inside a test: it makes a new bridge, main window and context. The
// `work` folder stays the same, and `remote` and `listing_override` keep their values until the
// test assigns them again.
class CloudBatch : public LabServers {
 protected:
  void SetUp() override {
    LabServers::SetUp();
    stage = work / "stage";
    bridge = std::make_shared<FakeBridge>();
    main = std::make_shared<FakeMain>(work / "incomplete_session.json");
    ctx = make_context(bridge, main, work / "audit");
    // The batch has to trim the spaces around the token and after the folder: the tests look for
    // the bare token in the request and for the session below the unpadded `stage`.
    ctx->form = {"  TOKEN-CLOUD-0123456789ABCDEFGHIJ  ", "batch-pass-1", stage.string() + "  ", "cloud", true, false};
    LabConnection c = conn();
    ctx->options.connection = c;
    ctx->lab_cfg = c.lab_cfg;
    route([this](const SeenRequest& r, char) { return serve(r); });
  }

  CannedResponse serve(const SeenRequest& r) {
    const JsonValue body = JsonValue::parse(r.body);
    if (r.target == "/lab/list-incoming") {
      JsonValue files = JsonValue::array();
      for (std::size_t i = 0; i < remote.size(); ++i) {
        JsonValue f = JsonValue::object();
        f["name"] = remote[i].name;
        f["size"] = remote[i].size < 0 ? static_cast<long long>(remote[i].body.size()) : remote[i].size;
        // The id carries the index into `remote`, so two entries with the same name still have
        // distinct ids.
        f["id"] = "id-" + std::to_string(i);
        files.push_back(f);
      }
      JsonValue ans = {{"clientName", "Ana"}, {"clientEmail", "ana@example.invalid"}, {"files", files}};
      if (!listing_override.empty()) return answer(200, listing_override);
      return answer(200, ans.dump());
    }
    if (r.target == "/lab/download-incoming") {
      const std::string id = body.value("fileId", "");
      // "id-7" loses its first three characters and selects remote[7]; at() throws for an index
      // outside the list.
      return answer(200, remote.at(std::stoul(id.substr(3))).body);
    }
    return answer(404);
  }

  std::size_t download_requests() {
    std::size_t n = 0;
    for (const SeenRequest& r : a_->requests()) n += r.target == "/lab/download-incoming" ? 1 : 0;
    return n;
  }

  // The container writer works on paths, so the content passes through two temporary files with
  // fixed names. Both are gone on return, which leaves only the sealed bytes for `remote`.
  std::string sealed(const std::string& content, const std::string& pwd) {
    const fs::path plain = work / "plain.tmp";
    const fs::path enc = work / "sealed.tmp";
    write_file(plain, content);
    vault::encrypt_file_bridge(plain.string(), enc.string(), pwd);
    fs::remove(plain);
    std::string out = read_file(enc);
    fs::remove(enc);
    return out;
  }

  test::TempDir work;
  fs::path stage;
  std::vector<RemoteFile> remote;
  std::string listing_override;
  std::shared_ptr<FakeBridge> bridge;
  std::shared_ptr<FakeMain> main;
  std::shared_ptr<BatchContext> ctx;
};

}  // namespace

TEST_F(CloudBatch, TwentyFivePackagesTheThirdAlreadyPresent) {
  for (int i = 1; i <= 25; ++i) remote.push_back({"pkg_" + std::to_string(i) + ".enc", "bytes of package " + std::to_string(i)});
  // The third is listed under the first one's name and size: it is there when its turn comes.
  remote[2] = {remote[0].name, remote[0].body};
  _run_bridge_worker(*ctx);
  // Progress comes in three steps, not once per package, and still reaches 25 although one package
  // is skipped.
  EXPECT_EQ(bridge->progress(), (std::vector<int>{13, 21, 25}));
  // 25 listed less the one already present makes 24 requests, and the same 24 files in the
  // incoming folder below.
  EXPECT_EQ(download_requests(), 24u);
  EXPECT_EQ(ctx->duplicate_listing_names, std::vector<std::string>{"pkg_1.enc"});
  // The number is the default clock value of make_context, which makes the session folder name
  // predictable.
  const fs::path session = stage / "SESS-1700000000";
  EXPECT_EQ(files_below(session / INCOMING_DIR_NAME).size(), 24u);
  for (const fs::path& p : {stage, session, session / INCOMING_DIR_NAME, session / DELIVERY_DIR_NAME}) {
    // mode_of keeps the setuid, setgid and sticky bits too, so one of those would fail the
    // comparison as well.
    EXPECT_EQ(mode_of(p), 0700u) << p;
  }
  EXPECT_TRUE(bridge->has_line("🌐 [1/6] Consultando Quorvane API (/lab/list-incoming)..."));
  EXPECT_TRUE(bridge->has_line("📥 Baixando 25 pacote(s) criptografados de 'Ana'..."));
  // The packages are no containers: none decrypts; the encrypted packages stay, nothing plain.
  EXPECT_EQ(bridge->errors(), std::vector<std::string>{NOTHING_DECRYPTED_MESSAGE});
  EXPECT_TRUE(bridge->has_line("⚠️ Erro ao descriptografar pkg_25.enc: "));
  EXPECT_FALSE(fs::exists(session / DECRYPTED_DIR_NAME));
  EXPECT_FALSE(fs::exists(session / ORGANIZED_DIR_NAME));
  // The listing carried the trimmed token.
  ASSERT_FALSE(a_->requests().empty());
  EXPECT_EQ(JsonValue::parse(a_->requests()[0].body)["token"], "TOKEN-CLOUD-0123456789ABCDEFGHIJ");
}

TEST_F(CloudBatch, UnsafeNamesAreRefusedBeforeAnythingIsWritten) {
  // A step to the parent, a subfolder, a drive prefix and a control character.
  for (const char* bad : {"../x", "a/b", "C:x", "a\tb"}) {
    SetUp();
    // The bad name comes second on purpose of order: if names were checked one at a time while
    // downloading, good.enc would already have been fetched. No download at all means the whole
    // listing is checked first.
    remote = {{"good.enc", "ok"}, {bad, "evil"}};
    _run_bridge_worker(*ctx);
    ASSERT_EQ(bridge->errors().size(), 1u) << bad;
    EXPECT_EQ(bridge->errors()[0], REMOTE_NAME_INVALID_MESSAGE) << bad;
    EXPECT_EQ(download_requests(), 0u) << bad;
    // files_below also returns an empty list when the folder does not exist, so this holds whether
    // or not `stage` was created.
    EXPECT_TRUE(files_below(stage).empty()) << bad;
  }
}

TEST_F(CloudBatch, MalformedListingsAreRefused) {
  struct Case {
    std::string body, needle;
  };
  // An empty list and a null one get the same message, a missing name counts as an invalid one,
  // and neither the text "3.5" nor a boolean passes as a size.
  for (const Case& c : std::vector<Case>{
           {"[1]", "não é um objeto JSON"},
           {R"({"files":[]})", NO_REMOTE_FILES_MESSAGE},
           {R"({"files":null})", NO_REMOTE_FILES_MESSAGE},
           {R"({"files":{"a":1}})", "'files' não é uma lista"},
           {R"({"files":["x"]})", "o item 1 de 'files' não é um objeto"},
           {R"({"files":[{"name":"a.enc","size":3}]})", "não tem 'id'"},
           {R"({"files":[{"name":"a.enc","id":"1","size":"3.5"}]})", "'size' inválido"},
           {R"({"files":[{"name":"a.enc","id":"1","size":true}]})", "'size' inválido"},
           {R"({"files":[{"id":"1"}]})", REMOTE_NAME_INVALID_MESSAGE},
       }) {
    SetUp();
    listing_override = c.body;
    _run_bridge_worker(*ctx);
    ASSERT_EQ(bridge->errors().size(), 1u) << c.body;
    // The needle is only part of the message, so the text around it may change without touching
    // the table.
    EXPECT_NE(bridge->errors()[0].find(c.needle), std::string::npos) << c.body << " -> " << bridge->errors()[0];
    EXPECT_EQ(download_requests(), 0u);
  }
}

TEST_F(CloudBatch, ACancelBeforeTheNextPackageStopsTheBatch) {
  remote = {{"a.enc", "1"}, {"b.enc", "2"}};
  // FakeBridge calls this hook with its mutex held. Calling has_line() or lines() from here would
  // deadlock; the cancel flag is atomic and takes no lock.
  bridge->on_log = [this](const std::string& msg) {
    // rfind with position 0 tests for a prefix. The line announcing the downloads starts with this
    // sign, so the cancel is set before the first package is requested.
    if (msg.rfind("📥", 0) == 0) bridge->cancel_requested() = true;
  };
  _run_bridge_worker(*ctx);
  EXPECT_EQ(bridge->errors(), std::vector<std::string>{LAB_CANCELLED_MESSAGE});
  EXPECT_EQ(download_requests(), 0u);
  EXPECT_TRUE(bridge->has_line(std::string(BATCH_ERROR_LINE_PREFIX) + LAB_CANCELLED_MESSAGE));
}

TEST_F(CloudBatch, SecretsReachNoLineLogAuditFileOrErrorText) {
  const std::string batch_password = "KX-BATCHPASS-5ee1-DO-NOT-LEAK";
  const fs::path env_file = work / "envelope.bin";
  make_envelope(env_file, batch_password);
  remote = {{"00_KESTRIX_KEY_ENVELOPE.bin", read_file(env_file)},
            {BRIDGE_PATH_MAP_ENC_NAME, sealed(R"({"entries":{"p.enc":"x/p.jpg"}})", batch_password)},
            {"p.enc", sealed("photo", batch_password)}};
  // With the form's password empty, the batch password has to come from the envelope, opened with
  // the encrypted private key and its passphrase. That puts each of these secrets through the code
  // under test.
  ctx->form.password = "";
  ctx->priv_pem = lab_keys().encrypted;
  ctx->priv_pem_pwd = std::string(KEY_PASSPHRASE);
  const fs::path logs = work / "logs";
  // The logging set-up is shared by the whole process: it is reset before this test configures its
  // own folder, and again afterwards so that later tests do not write there.
  _reset_runtime_logging();
  // Debug level brings the most talkative lines into the search too.
  configure_runtime_logging(logs.string(), LogConfig{spdlog::level::debug});
  std::string err_text;
  std::string first_lines;
  {
    CaptureStderr capture;
    _run_bridge_worker(*ctx);
    EXPECT_EQ(bridge->errors(), std::vector<std::string>{PROCESSING_UNAVAILABLE_MESSAGE});
    EXPECT_TRUE(bridge->has_line("🔐"));
    // SetUp below replaces the bridge, so the first batch's lines must be copied now.
    for (const std::string& m : bridge->messages()) first_lines += m + "\n";
    // A second batch whose envelope cannot be opened: its error text too.
    SetUp();
    remote = {{"00_KESTRIX_KEY_ENVELOPE.bin", read_file(env_file)}};
    ctx->form.password = "";
    ctx->priv_pem = lab_keys().encrypted;
    ctx->priv_pem_pwd = std::string("KX-WRONG-PASSPHRASE-DO-NOT-LEAK");
    _run_bridge_worker(*ctx);
    // Read while the capture is still in scope; the text covers both batches.
    err_text = capture.text();
  }
  // Lines still buffered would be absent from the files and escape the search.
  get_app_logger()->flush();
  _reset_runtime_logging();
  std::string seen = first_lines + err_text + all_text_below(logs) + all_text_below(work / "audit");
  for (const std::string& e : bridge->errors()) seen += e + "\n";
  for (const std::string& m : bridge->messages()) seen += m + "\n";
  // Only the request targets are searched: the body of the listing request carries the token by
  // design of the call.
  for (const SeenRequest& r : a_->requests()) seen += r.target + "\n";
  // This is the second batch's bridge; its single error is the one for the envelope that cannot be
  // opened.
  EXPECT_EQ(bridge->errors().size(), 1u);
  for (const std::string& secret :
       {batch_password, std::string(KEY_PASSPHRASE), std::string("KX-WRONG-PASSPHRASE-DO-NOT-LEAK"),
        std::string(DISTINCT_ADMIN_KEY), std::string("TOKEN-CLOUD-0123456789ABCDEFGHIJ")}) {
    EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
  }
  // Without an audit file the search above would pass over nothing, so its presence is checked.
  EXPECT_FALSE(files_below(work / "audit").empty());
}
