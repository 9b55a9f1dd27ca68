/*
 * Runs the whole batch worker against two fake HTTP hosts and a temporary staging folder, then
 * checks what is delivered, what is removed and what the user is told. The fixture builds the
 * context, replaces the organiser with a simple copy, and routes requests either to a worker
 * handler or to an upload handler. Tests seed encrypted input in the local inbox or in a remote
 * list, call the worker once per batch, and then read back the folders, recorded requests and
 * bridge messages. The request handlers share the recorded state under one mutex, and a test must
 * set the mode and failure switches before it starts the worker.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "batch_fakes.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_decrypt.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_delivery.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_worker.hpp"
#include "kestrix/vault_bridge/batch_pipeline/path_map.hpp"
#include "kestrix/vault_bridge/vault/bridge_container.hpp"
#include "vault_bridge/batch/lab_servers.hpp"
#include "vault_bridge/vault/reference_codec.hpp"

using namespace kestrix;
using namespace kestrix::vault_bridge;
using namespace kestrix::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPwd = "delivery-pass-4c1";

// Repeated SetUp calls are allowed: each builds a new bridge, main window and context over the
// same temporary folder. The switches, the remote list and the recorded requests are not reset by
// it, so they carry over within one test.
class Delivery : public LabServers {
 public:
  void SetUp() override {
    LabServers::SetUp();
    stage = work / "stage";
    bridge = std::make_shared<FakeBridge>();
    main = std::make_shared<FakeMain>(work / "incomplete_session.json");
    // This checkpoint belongs to the main window. Tests compare its text after the batch to prove
    // that it came back unchanged.
    write_file(work / "incomplete_session.json", "{\"own\": 1}");
    ctx = make_context(bridge, main, work / "audit");
    // Local mode is the default here; cloud tests change only form.mode before they run the
    // worker.
    ctx->form = {"TOKEN-DELIVERY-0123456789ABCDEF", kPwd, stage.string(), "local", true, false};
    LabConnection c = conn();
    ctx->options.connection = c;
    ctx->lab_cfg = c.lab_cfg;
    // The organiser stand-in: every photo of 02 into a dated tree of 03; other files only when
    // `organise_all`.
    ctx->options.organise = [this](BatchContext& b) {
      for (const std::string& rel : files_below(b.dec_plain_dir)) {
        // Names with this prefix are not client content, so they must not be filed as photos or
        // documents.
        if (rel.rfind("00_KESTRIX_", 0) == 0) continue;
        // The length test comes first because size() - 4 would wrap around on a shorter name and
        // make substr throw. A file named just ".jpg" does not count as a photo.
        const bool photo = rel.size() > 4 && rel.substr(rel.size() - 4) == ".jpg";
        if (!photo && !organise_all) continue;
        // Only the file name is kept, so source subfolders are flattened: both "a.jpg" and
        // "sub/a.jpg" would land on Fotos/2024/a.jpg, and the later copy would replace the earlier
        // one.
        const fs::path dst = fs::path(b.org_out_dir) / (photo ? "Fotos/2024" : "Documentos") / fs::path(rel).filename();
        fs::create_directories(dst.parent_path());
        fs::copy_file(fs::path(b.dec_plain_dir) / rel, dst, fs::copy_options::overwrite_existing);
      }
      collect_org_files(b);
    };
    route([this](const SeenRequest& r, char s) { return s == 'a' ? worker(r) : upload_host(r); });
  }

  // Records the target before choosing an answer, so a path that ends in 404 is still logged. The
  // lock covers the whole handler because tests and server callbacks share these containers.
  CannedResponse worker(const SeenRequest& r) {
    std::lock_guard<std::mutex> lock(mu);
    const JsonValue body = JsonValue::parse(r.body);
    calls.push_back(r.target);
    if (r.target == "/lab/list-incoming") {
      JsonValue files = JsonValue::array();
      for (std::size_t i = 0; i < remote.size(); ++i) {
        // The id handed out is the index in the remote list. A later download looks the file up by
        // that index, so the list must not be reordered while a batch runs.
        files.push_back({{"name", remote[i].first}, {"size", remote[i].second.size()}, {"id", std::to_string(i)}});
      }
      return answer(200, JsonValue({{"clientName", "Ana"}, {"clientEmail", "ana@x.invalid"}, {"files", files}}).dump());
    }
    if (r.target == "/lab/download-incoming") return answer(200, remote.at(std::stoul(body["fileId"].get<std::string>())).second);
    if (r.target == "/vault/init-upload") {
      uploads_named.push_back(body["fileName"].get<std::string>());
      // The upload goes to the second host, with the package name carried in the URL path so that
      // the upload handler can tell which package it received.
      return answer(200, JsonValue({{"uploadUrl", url_b("/upload/" + body["fileName"].get<std::string>())}}).dump());
    }
    if (r.target == "/lab/purge-incoming") return answer(200, purge_answer);
    if (r.target == "/lab/notify-delivery") {
      notify_body = body;
      return answer(200, R"({"emailSent": true})");
    }
    return answer(404);
  }
  CannedResponse upload_host(const SeenRequest& r) {
    std::lock_guard<std::mutex> lock(mu);
    if (r.method != "PUT" || r.target.rfind("/upload/", 0) != 0) return answer(404);
    if (fail_uploads) return answer(404, "", {}, "Not Found");
    // Dropping the 8 characters of "/upload/" leaves the package name:
    // "/upload/pkg_000002_b.jpg.enc" is stored as "pkg_000002_b.jpg.enc".
    stored[r.target.substr(8)] = r.body;
    return answer(200, "{}");
  }

  // Encryption works on file paths, so the content makes a round trip through two temporary files.
  // Both are removed again, which keeps plain text out of the work folder. The names are fixed, so
  // calls must not overlap.
  std::string seal(const std::string& content) {
    const fs::path p = work / "p.tmp", e = work / "e.tmp";
    write_file(p, content);
    vault::encrypt_file_bridge(p.string(), e.string(), kPwd);
    std::string out = read_file(e);
    fs::remove(p);
    fs::remove(e);
    return out;
  }
  void put_local(const std::string& name, const std::string& content) {
    fs::create_directories(stage / INCOMING_DIR_NAME);
    write_file(stage / INCOMING_DIR_NAME / name, seal(content));
  }
  bool called(const std::string& target) {
    std::lock_guard<std::mutex> lock(mu);
    return std::find(calls.begin(), calls.end(), target) != calls.end();
  }
  // Every file under the staging root is an encrypted one.
  void expect_no_plain_left() {
    for (const std::string& f : files_below(stage)) {
      // The check goes by name: a file passes if it ends in ".enc" after at least one other
      // character, or if it is a key envelope.
      EXPECT_TRUE(f.size() > 4 && (f.substr(f.size() - 4) == ".enc" || f.find("00_KESTRIX_KEY_ENVELOPE") != std::string::npos))
          << f;
    }
  }

  test::TempDir work;
  fs::path stage;
 public:
  std::shared_ptr<FakeBridge> bridge;
  std::shared_ptr<FakeMain> main;
  std::shared_ptr<BatchContext> ctx;
  bool organise_all = true;
  bool fail_uploads = false;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> remote;
  std::vector<std::string> calls;
  std::vector<std::string> uploads_named;
  std::map<std::string, std::string> stored;
  // The count in this answer is what the purge message shows to the user, hence the ": 3" expected
  // in the cloud test.
  std::string purge_answer = R"({"ok": true, "deleted": 3})";
  JsonValue notify_body;
};

}  // namespace

// Four files go in but three are delivered: the contract file supplies the client name for the
// completion text and the reference code for the affidavit, and gets no package of its own.
TEST_F(Delivery, LocalBatchEndToEndOpensWithTheReferenceDecoder) {
  put_local("a.jpg.enc", "photo A");
  put_local("b.jpg.enc", "photo B \xC3\xA9");
  put_local("r.pdf.enc", "%PDF-1.4 report");
  put_local(std::string(CONTRACT_FILE_NAME) + ".enc", R"({"clientName":"Bia","refCode":"REF-77"})");
  _run_bridge_worker(*ctx);
  ASSERT_TRUE(bridge->errors().empty()) << bridge->errors()[0];
  ASSERT_EQ(bridge->completions().size(), 1u);
  const fs::path deliv = stage / DELIVERY_DIR_NAME;
  EXPECT_EQ(bridge->delivery_folder(), deliv.string());
  // Package numbers follow the organised paths, not the input order. Documentos/r.pdf sorts before
  // Fotos/2024/a.jpg, so the report becomes number 1 and the photos 2 and 3.
  EXPECT_EQ(files_below(deliv), (std::vector<std::string>{"00_KESTRIX_LAUDO_AUDITORIA_FORENSE.log.enc",
                                                          "00_KESTRIX_PATH_MAP.json.enc", "pkg_000001_r.pdf.enc",
                                                          "pkg_000002_a.jpg.enc", "pkg_000003_b.jpg.enc"}));
  // The path map opens with the independent decoder and places every package.
  std::string map_text;
  ASSERT_EQ(ref_decrypt(read_file(deliv / "00_KESTRIX_PATH_MAP.json.enc"), kPwd, map_text), RefOutcome::ok);
  const PathMap map = path_map_from_document(JsonValue::parse(map_text));
  ASSERT_EQ(map.size(), 3u);
  std::map<std::string, std::string> tree;
  // Each map entry links a package name to its place in the organised tree. Decrypting through the
  // map rebuilds the tree, so a swapped entry would show up as the wrong content under a path.
  for (const auto& [pkg, rel] : map.entries()) {
    std::string plain;
    ASSERT_EQ(ref_decrypt(read_file(deliv / pkg), kPwd, plain), RefOutcome::ok) << pkg;
    tree[rel] = plain;
  }
  EXPECT_EQ(tree, (std::map<std::string, std::string>{{"Documentos/r.pdf", "%PDF-1.4 report"},
                                                      {"Fotos/2024/a.jpg", "photo A"},
                                                      {"Fotos/2024/b.jpg", "photo B \xC3\xA9"}}));
  std::string affidavit;
  ASSERT_EQ(ref_decrypt(read_file(deliv / AFFIDAVIT_PACKAGE_NAME), kPwd, affidavit), RefOutcome::ok);
  EXPECT_NE(affidavit.find("REF-77"), std::string::npos);
  // Only encrypted files remain; the plain folders are gone.
  expect_no_plain_left();
  EXPECT_FALSE(fs::exists(stage / DECRYPTED_DIR_NAME));
  EXPECT_FALSE(fs::exists(stage / ORGANIZED_DIR_NAME));
  EXPECT_FALSE(fs::exists(stage / BRIDGE_PATH_MAP_NAME));
  // Both saves of the forensic record are in the audit folder.
  int affidavits = 0, ledgers = 0;
  for (const std::string& f : files_below(work / "audit")) {
    affidavits += f.rfind("AUDITORIA_", 0) == 0 ? 1 : 0;
    ledgers += f.rfind("LEDGER_", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(affidavits, 2);
  EXPECT_EQ(ledgers, 2);
  // No cloud step in local mode; the main window idle with its own checkpoint back.
  EXPECT_FALSE(called("/lab/purge-incoming"));
  EXPECT_FALSE(bridge->has_line("[5/6]"));
  EXPECT_FALSE(bridge->has_line("🧹"));
  EXPECT_TRUE(main->restored);
  EXPECT_EQ(read_file(work / "incomplete_session.json"), "{\"own\": 1}");
  EXPECT_EQ(bridge->progress(), (std::vector<int>{76, 100}));
  EXPECT_NE(bridge->completions()[0].find("🎉 Olá, Bia!"), std::string::npos);
  EXPECT_NE(bridge->completions()[0].find("• Total de arquivos entregues: 3 (0.00 GB)"), std::string::npos);
  EXPECT_NE(bridge->completions()[0].find("/vault.html#token=TOKEN-DELIVERY-0123456789ABCDEF\n"), std::string::npos);
  EXPECT_EQ(ctx->audit_logger->timestamps.count("shred_end"), 1u);
}

TEST_F(Delivery, CloudThreeFilesFivePackagesInOrderPurgeAndNotify) {
  ctx->form.mode = "cloud";
  remote = {{"a.jpg.enc", seal("A")}, {"b.jpg.enc", seal("B")}, {"c.jpg.enc", seal("C")}};
  _run_bridge_worker(*ctx);
  ASSERT_TRUE(bridge->errors().empty()) << bridge->errors()[0];
  // The photos go first, then the path map, and the affidavit last. The comparison is on the full
  // list, so an extra, missing or reordered upload fails.
  EXPECT_EQ(uploads_named, (std::vector<std::string>{"pkg_000001_a.jpg.enc", "pkg_000002_b.jpg.enc", "pkg_000003_c.jpg.enc",
                                                     "00_KESTRIX_PATH_MAP.json.enc", AFFIDAVIT_PACKAGE_NAME}));
  EXPECT_TRUE(bridge->has_line("☁️ [5/6] Enviando 5 pacote(s) para 02_Organizado_Kestrix no Google Drive..."));
  EXPECT_TRUE(called("/lab/purge-incoming"));
  EXPECT_TRUE(bridge->has_line("✔ Pasta de entrada removida definitivamente da nuvem (sem Lixeira): 3"));
  // The client is told about 3 files, not 5 packages: the path map and the affidavit are left out
  // of the total.
  EXPECT_EQ(notify_body["totalFiles"], 3);
  EXPECT_EQ(notify_body["totalGb"], "0.00");
  EXPECT_EQ(notify_body["clientName"], "Ana");
  EXPECT_TRUE(bridge->has_line("📧 E-mail automático de entrega enviado para ana@x.invalid!"));
  EXPECT_TRUE(bridge->has_line("🧹 100% do staging local destruído (0 bytes restantes no SSD)!"));
  EXPECT_FALSE(fs::exists(stage / "SESS-1700000000"));
  std::string plain;
  ASSERT_EQ(ref_decrypt(stored.at("pkg_000002_b.jpg.enc"), kPwd, plain), RefOutcome::ok);
  EXPECT_EQ(plain, "B");
}

// Ten photos plus the path map and the affidavit make the twelve uploads. They yield only three
// progress values, so progress is not reported after every upload.
TEST_F(Delivery, TwelveUploadsGiveTheProgressValues) {
  ctx->form.mode = "cloud";
  for (int i = 0; i < 10; ++i) remote.push_back({"p" + std::to_string(i) + ".jpg.enc", seal("photo " + std::to_string(i))});
  _run_bridge_worker(*ctx);
  ASSERT_TRUE(bridge->errors().empty()) << bridge->errors()[0];
  const std::vector<int> p = bridge->progress();
  // Intake: 10 packages end at 25; then 76, the uploads 83/91/94, and 100.
  EXPECT_EQ(p, (std::vector<int>{25, 76, 83, 91, 94, 100}));
}

// The inbox may be purged only when each client file has a certain counterpart in the delivery.
// Otherwise the batch still completes and the client is still notified, but the cloud copy stays.
TEST_F(Delivery, AnUndeliveredFileOrACollisionKeepsTheInbox) {
  ctx->form.mode = "cloud";
  organise_all = false;  // the PDF is not organised
  remote = {{"a.jpg.enc", seal("A")}, {"r.pdf.enc", seal("%PDF")}};
  _run_bridge_worker(*ctx);
  ASSERT_TRUE(bridge->errors().empty()) << bridge->errors()[0];
  EXPECT_FALSE(called("/lab/purge-incoming"));
  EXPECT_TRUE(called("/lab/notify-delivery"));
  EXPECT_TRUE(bridge->has_line("⚠️ 1 arquivo(s) do cliente sem correspondência garantida na entrega"));
  EXPECT_EQ(bridge->completions().size(), 1u);
  // A colliding output name: no purge either.
  SetUp();
  ctx->form.mode = "cloud";
  const fs::path m = work / "map.json";
  remote = {{"a.jpg.enc", seal("A")}, {"b.jpg.enc", seal("B")},
            {BRIDGE_PATH_MAP_ENC_NAME, seal(R"({"a.jpg.enc":"same.jpg","b.jpg.enc":"same.jpg"})")}};
  // The request log survives SetUp, so it is emptied to make the purge check speak for the second
  // batch alone.
  calls.clear();
  _run_bridge_worker(*ctx);
  ASSERT_TRUE(bridge->errors().empty()) << bridge->errors()[0];
  EXPECT_FALSE(called("/lab/purge-incoming"));
  EXPECT_TRUE(bridge->has_line("NÃO foi apagada"));
}

// The refusal arrives with HTTP status 200, so the "ok" field in the body has to decide. As the
// purge comes before the notice, a refusal also means that no delivery mail is requested.
TEST_F(Delivery, RefusedPurgeFailsTheBatch) {
  ctx->form.mode = "cloud";
  remote = {{"a.jpg.enc", seal("A")}};
  purge_answer = R"({"ok": false, "error": ""})";
  _run_bridge_worker(*ctx);
  ASSERT_EQ(bridge->errors().size(), 1u);
  EXPECT_EQ(bridge->errors()[0], "Falha ao purgar 01_Enviado_Cliente na nuvem: {\"ok\": false, \"error\": \"\"}");
  EXPECT_FALSE(called("/lab/notify-delivery"));
  EXPECT_TRUE(bridge->completions().empty());
}

TEST_F(Delivery, AFailureAtEachStepLeavesNoPlainText) {
  // One way to make a batch fail. The arrange function runs after SetUp and before the worker, so
  // it can wrap the organiser or set a switch on the fixture.
  struct Fault {
    const char* name;
    std::function<void(Delivery&)> arrange;
  };
  const std::vector<Fault> faults{
      {"organiser", [](Delivery& t) {
         // The original organiser is copied out before it is replaced; otherwise the wrapper would
         // call itself without end.
         auto inner = t.ctx->options.organise;
         t.ctx->options.organise = [inner](BatchContext& b) {
           // The real copy runs before the throw, so organised plain files already exist when the
           // failure strikes and the clean-up has something to remove.
           inner(b);
           throw BatchError("organiser broke");
         };
       }},
      {"cancel during re-encryption", [](Delivery& t) {
         auto inner = t.ctx->options.organise;
         t.ctx->options.organise = [inner, &t](BatchContext& b) {
           inner(b);
           // Raising the flag after organising lets that step finish, so a later step has to
           // notice the cancel.
           t.bridge->cancel_requested() = true;
         };
       }},
      {"upload", [](Delivery& t) { t.fail_uploads = true; }},
      {"purge", [](Delivery& t) { t.purge_answer = R"({"ok": false, "error": "denied"})"; }},
  };
  for (const Fault& f : faults) {
    SetUp();
    ctx->form.mode = "cloud";
    remote = {{"a.jpg.enc", seal("A")}, {"b.jpg.enc", seal("B")}};
    f.arrange(*this);
    _run_bridge_worker(*ctx);
    // A cancel is reported like the other failures, as exactly one error.
    EXPECT_EQ(bridge->errors().size(), 1u) << f.name;
    expect_no_plain_left();
    for (const std::string& file : files_below(stage)) {
      EXPECT_EQ(file.find(DECRYPTED_DIR_NAME), std::string::npos) << f.name << ": " << file;
      EXPECT_EQ(file.find(ORGANIZED_DIR_NAME), std::string::npos) << f.name << ": " << file;
    }
    EXPECT_FALSE(bridge->is_running()) << f.name;
    EXPECT_TRUE(main->restored) << f.name;
  }
}

TEST_F(Delivery, AnAffidavitCopyThatFailsIsSkipped) {
  // The affidavit cannot be read back for its copy once it is a folder in the way of the copy.
  put_local("a.jpg.enc", "A");
  auto inner = ctx->options.organise;
  ctx->options.organise = [inner](BatchContext& b) {
    inner(b);
    // The nested folder keeps the affidavit's target from being an empty directory, so it cannot
    // simply be replaced by a file.
    fs::create_directories(fs::path(b.deliv_enc_dir) / AFFIDAVIT_PACKAGE_NAME / "blocker");
  };
  _run_bridge_worker(*ctx);
  ASSERT_TRUE(bridge->errors().empty()) << bridge->errors()[0];
  EXPECT_TRUE(bridge->has_line("⚠️ Erro ao criptografar laudo forense: "));
  // The batch goes on with 2 packages, the photo and the path map, instead of the usual 3.
  EXPECT_TRUE(bridge->has_line("✔ [4/6] 2 pacotes criptografados prontos!"));
}
