/*
 * Calls the batch steps one by one, without the worker around them, to test decryption, output
 * naming, the contract and the gates before the engine. A test seals packages into the inbox with
 * put(), then run() executes the steps in order and returns the text of the exception that stopped
 * them, or an empty string. What the steps did before stopping stays visible in the context, its
 * audit milestones, the fake bridge's lines and the plain folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "batch_fakes.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_decrypt.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_worker.hpp"
#include "kestrix/vault_bridge/batch_pipeline/path_guards.hpp"
#include "kestrix/vault_bridge/batch_pipeline/path_map.hpp"
#include "kestrix/vault_bridge/vault/bridge_container.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;
using namespace kestrix::vault_bridge;
using namespace kestrix::test;
namespace fs = std::filesystem;

namespace {

// Both the form's password and the default for put(); a package sealed with another one cannot be
// opened by the batch.
constexpr const char* kPwd = "batch-pass-77aa";

// Tests that need several runs call SetUp again. It renews the bridge, main window and context but
// not `tmp`, so they also wipe `stage` and recreate the inbox; otherwise packages and plain files
// of the previous run would remain.
class Decrypt : public ::testing::Test {
 protected:
  void SetUp() override {
    stage = tmp / "stage";
    inbox = stage / INCOMING_DIR_NAME;
    plain = stage / DECRYPTED_DIR_NAME;
    fs::create_directories(inbox);
    bridge = std::make_shared<FakeBridge>();
    main = std::make_shared<FakeMain>(tmp / "cp.json");
    ctx = make_context(bridge, main, tmp / "audit");
    ctx->form = {"TOKEN-0123456789ABCDEFGHIJKLMNOP", kPwd, stage.string(), "local", true, false};
  }
  // The plain source lies outside `stage`, so it cannot be taken for a package. Subfolders in
  // `rel` are created by the test beforehand.
  void put(const std::string& rel, const std::string& content, const std::string& pwd = kPwd) {
    const fs::path src = tmp / "src.tmp";
    write_file(src, content);
    vault::encrypt_file_bridge(src.string(), (inbox / rel).string(), pwd);
    fs::remove(src);
  }
  // Each step builds on the context the earlier ones filled, so the order is fixed. The first
  // exception skips the rest; `gates` adds the safety check, the scan and the manual pause.
  std::string run(bool gates = false) {
    try {
      step_setup(*ctx);
      step_hidden_staging(*ctx);
      step_intake(*ctx);
      step_batch_password(*ctx);
      step_path_map(*ctx);
      step_decrypt(*ctx);
      if (gates) step_gates(*ctx);
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  // Leaves the contract as the only file in the inbox. That is enough for a run to succeed, unlike
  // the envelope and the path map, which do not count as packages. Callers must read `ctx` and
  // `bridge` after the call, since both are replaced here.
  std::string contract_run(const std::string& contract) {
    SetUp();
    fs::remove_all(stage);
    fs::create_directories(inbox);
    put(CONTRACT_FILE_NAME + std::string(".enc"), contract);
    return run();
  }

  test::TempDir tmp;
  fs::path stage, inbox, plain;
  std::shared_ptr<FakeBridge> bridge;
  std::shared_ptr<FakeMain> main;
  std::shared_ptr<BatchContext> ctx;
};

}  // namespace

TEST_F(Decrypt, OnlyControlFilesIsZeroOfZero) {
  make_envelope(inbox / "00_KESTRIX_KEY_ENVELOPE.bin", "x");
  put(BRIDGE_PATH_MAP_ENC_NAME, "{}");
  // Zero of zero is no failed package, yet it has to end as an error and not as a success.
  EXPECT_EQ(run(), NOTHING_DECRYPTED_MESSAGE);
  EXPECT_EQ(ctx->audit_logger->timestamps.at("download_end").detail, "0 pacotes recebidos");
}

TEST_F(Decrypt, NineOfTenIsAPartialFailure) {
  // p4 alone is sealed with another password.
  for (int i = 0; i < 10; ++i) put("p" + std::to_string(i) + ".enc", "content " + std::to_string(i), i == 4 ? "other" : kPwd);
  EXPECT_EQ(run(), "Falha parcial na descriptografia (9/10 pacotes). Abortando para preservar 01_Enviado_Cliente "
                   "intacto na nuvem.");
  EXPECT_TRUE(bridge->has_line("⚠️ Erro ao descriptografar p4.enc: "));
  // The failure does not end the loop: all the other packages are still decrypted before the batch
  // is given up.
  EXPECT_EQ(ctx->decrypted_count, 9u);
}

TEST_F(Decrypt, NamesByMapFullPathThenLeafThenWithoutEnc) {
  fs::create_directories(inbox / "a");
  fs::create_directories(inbox / "m");
  put("a/b.jpg.enc", "b");
  put("IMG.ENC", "img");
  put("m/by_full.enc", "full");
  put("m/by_leaf.enc", "leaf");
  // m/by_full.enc is found by its full path. m/by_leaf.enc has an empty full-path entry, which is
  // passed over, so the entry for its leaf name applies and gives Casa/leaf.jpg.
  put(BRIDGE_PATH_MAP_ENC_NAME,
      R"({"version":1,"entries":{"m/by_full.enc":"Ferias/full.jpg","by_leaf.enc":"Casa/leaf.jpg","m/by_leaf.enc":""}})");
  EXPECT_EQ(run(), "");
  // The two packages without an entry keep their place: a/b.jpg.enc loses its suffix, while
  // IMG.ENC stays whole because the suffix is matched in lower case only.
  EXPECT_EQ(files_below(plain), (std::vector<std::string>{"Casa/leaf.jpg", "Ferias/full.jpg", "IMG.ENC", "a/b.jpg"}));
  EXPECT_EQ(ctx->decrypted_count, 4u);
  ASSERT_EQ(ctx->plain_meta_map.size(), 4u);
  for (const auto& [rel, meta] : ctx->plain_meta_map) {
    // The recorded hash and size are compared with the file on disk, found through the map's key,
    // a path relative to the plain folder.
    EXPECT_EQ(meta.sha256, calc_sha256((plain / rel).string())) << rel;
    EXPECT_EQ(meta.size, static_cast<std::int64_t>(fs::file_size(plain / rel)));
  }
  EXPECT_EQ(ctx->audit_logger->timestamps.at("decrypt_end").detail, "4 arquivos conferidos");
  EXPECT_TRUE(ctx->output_collisions.empty());
}

TEST_F(Decrypt, ARefusedMapEntryEndsTheBatchBeforeThatPackage) {
  put("a.enc", "a");
  put("b.enc", "b");
  // The map may also be a flat object without "entries".
  put(BRIDGE_PATH_MAP_ENC_NAME, R"({"b.enc":"../outside.jpg"})");
  EXPECT_EQ(run(), RELATIVE_NAME_INVALID_MESSAGE);
  // `a` is already there, so an entry is judged when its package's turn comes and not when the map
  // is loaded.
  EXPECT_EQ(files_below(plain), std::vector<std::string>{"a"});
  // From the plain folder, "../outside.jpg" would land directly in `stage`.
  EXPECT_FALSE(fs::exists(stage / "outside.jpg"));
}

TEST_F(Decrypt, CollidingOutputNamesAreRecorded) {
  put("x1.enc", "first");
  put("x2.enc", "second");
  put(BRIDGE_PATH_MAP_ENC_NAME, R"({"x1.enc":"same.jpg","x2.enc":"same.jpg"})");
  EXPECT_EQ(run(), "");
  // Both packages count as decrypted although one file remains: the later one overwrites the
  // earlier, and the metadata map keeps a single entry for the shared name.
  EXPECT_EQ(ctx->decrypted_count, 2u);
  EXPECT_EQ(ctx->output_collisions, std::vector<std::string>{"same.jpg"});
  EXPECT_EQ(read_file(plain / "same.jpg"), "second");
  ASSERT_EQ(ctx->plain_meta_map.size(), 1u);
}

TEST_F(Decrypt, ContractTable) {
  struct Case {
    std::string contract;
    // The rows show that case matters ("location/month" gives 0), that list items are compared
    // whole (["City / Month"] gives 0, the same text as a string 2) and that an object is searched
    // by its keys. A given photoStructIdx wins over the layout text: "2" is read as a number and
    // 2.9 is cut to 2.
    long long photo_idx;
    // Videos follow includePhotos unless they have their own flag. The camel-case key wins
    // whenever it is present, so a null includeDocuments turns documents off despite
    // include_documents being true. A non-empty string counts as true, even "false".
    bool photos, videos, docs, movies, music;
    // A warning does not stop the batch. Fields after the failing one keep their defaults: with a
    // null photoStructIdx, includeMovies stays false although the contract sets it. A leading byte
    // order mark or a top-level list spoils the whole contract.
    bool warned;
  };
  const std::vector<Case> cases{
      {R"({})", 0, true, true, true, false, false, false},
      {R"({"layoutPreference":"Year / Month / Location"})", 3, true, true, true, false, false, false},
      {R"({"layoutPreference":"Cidade / Mês"})", 3, true, true, true, false, false, false},
      {R"({"layoutPreference":"City / Month"})", 2, true, true, true, false, false, false},
      {R"({"layoutPreference":"Lieu"})", 2, true, true, true, false, false, false},
      {R"({"layoutPreference":"Fotos"})", 1, true, true, true, false, false, false},
      {R"({"layoutPreference":"location/month"})", 0, true, true, true, false, false, false},
      {R"({"layoutPreference":["Location","Month"]})", 3, true, true, true, false, false, false},
      {R"({"layoutPreference":["City / Month"]})", 0, true, true, true, false, false, false},
      {R"({"layoutPreference":{"Fotos":1}})", 1, true, true, true, false, false, false},
      {R"({"layoutPreference":7})", 0, true, true, true, false, false, true},
      {R"({"photoStructIdx":"2"})", 2, true, true, true, false, false, false},
      {R"({"photoStructIdx":2.9,"layoutPreference":"Fotos"})", 2, true, true, true, false, false, false},
      {R"({"layoutPreference":"Fotos","photoStructIdx":null,"includeMovies":true})", 0, true, true, true, false, false,
       true},
      {R"({"includePhotos":false})", 0, false, false, true, false, false, false},
      {R"({"includePhotos":false,"include_videos":1})", 0, false, true, true, false, false, false},
      {R"({"includeMovies":"false","include_music":true})", 0, true, true, true, true, true, false},
      {R"({"includeDocuments":null,"include_documents":true})", 0, true, true, false, false, false, false},
      {R"([1,2])", 0, true, true, true, false, false, true},
      {"\xEF\xBB\xBF{\"includeMusic\":true}", 0, true, true, true, false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contract_run(c.contract), "") << c.contract;
    EXPECT_EQ(ctx->photo_struct_idx, c.photo_idx) << c.contract;
    EXPECT_EQ(ctx->include_photos, c.photos) << c.contract;
    EXPECT_EQ(ctx->include_videos, c.videos) << c.contract;
    EXPECT_EQ(ctx->include_docs, c.docs) << c.contract;
    EXPECT_EQ(ctx->include_movies, c.movies) << c.contract;
    EXPECT_EQ(ctx->include_music, c.music) << c.contract;
    EXPECT_EQ(bridge->has_line("⚠️ Aviso ao ler contrato: "), c.warned) << c.contract;
    // Exactly one of the two lines appears: loaded or warned.
    EXPECT_EQ(bridge->has_line("✔ Contrato Carregado: "), !c.warned) << c.contract;
  }
}

TEST_F(Decrypt, ContractIdentityAndReference) {
  EXPECT_EQ(contract_run(R"({"clientName":"Bia","clientEmail":"b@x.invalid","refCode":"","includeMusic":true})"), "");
  EXPECT_EQ(ctx->client_name, "Bia");
  EXPECT_EQ(ctx->audit_logger->client_name, "Bia");
  EXPECT_EQ(ctx->audit_logger->client_email, "b@x.invalid");
  // An empty refCode is kept as given; only a missing one is replaced, as the next contract shows.
  EXPECT_EQ(ctx->audit_logger->ref_code, "");
  EXPECT_TRUE(bridge->has_line("✔ Contrato Carregado: Bia | LayoutIdx=0 | Fotos=True Docs=True Filmes=False Músicas=True"));
  EXPECT_EQ(contract_run(R"({"clientName":null})"), "");
  EXPECT_EQ(ctx->client_name, "Cliente VIP");
  // The fallback reference is the first 24 characters of the form's 32-character token.
  EXPECT_EQ(ctx->audit_logger->ref_code, "TOKEN-0123456789ABCDEFGH");
  // No contract: defaults, no line, the record's identity unchanged.
  SetUp();
  fs::remove_all(stage);
  fs::create_directories(inbox);
  put("a.enc", "a");
  EXPECT_EQ(run(), "");
  EXPECT_FALSE(bridge->has_line("Contrato"));
  EXPECT_EQ(ctx->audit_logger->ref_code, "TOKEN-0123456789ABCDEFGH");
}

TEST_F(Decrypt, ContractOverOneMebibyteIsRefusedWithDefaults) {
  // The padding alone is 1 MiB (1048576 bytes), so the text around it puts the contract over the
  // limit. includeMusic stands before the padding and still has no effect: nothing of an oversized
  // contract is used.
  EXPECT_EQ(contract_run("{\"includeMusic\":true, \"pad\":\"" + std::string(1048576, 'x') + "\"}"), "");
  EXPECT_FALSE(ctx->include_music);
  EXPECT_TRUE(bridge->has_line("excede o limite de 1 MiB"));
}

// ---- gates ----

TEST_F(Decrypt, SafetyGateNamesTheFirstFiveOfSeven) {
  // The content is plain text, so it is the extension left after removing ".enc" that blocks these
  // files.
  for (int i = 1; i <= 7; ++i) put("t" + std::to_string(i) + ".exe.enc", "harmless " + std::to_string(i));
  const std::string err = run(/*gates=*/true);
  const std::string sample =
      "t1.exe (dangerous_extension:.exe), t2.exe (dangerous_extension:.exe), t3.exe (dangerous_extension:.exe), "
      "t4.exe (dangerous_extension:.exe), t5.exe (dangerous_extension:.exe)";
  // All seven are blocked, but the message and the audit milestone list five at most.
  EXPECT_EQ(err, "Arquivo(s) bloqueado(s) na trava pré-motor: " + sample);
  EXPECT_EQ(ctx->audit_logger->timestamps.at("av_blocked").detail, sample);
  EXPECT_TRUE(bridge->has_line("🛡️ [2B/6] Executando trava de segurança pré-motor em 02_decrypted_plain..."));
}

TEST_F(Decrypt, ScannerOutcomes) {
  struct Case {
    std::string status;
    bool stops;
    const char* milestone;
  };
  // Of these outcomes only "threat" ends the batch; a scanner that is unavailable or fails is
  // recorded as passive and the batch goes on.
  for (const Case& c : std::vector<Case>{{"clean", false, "av_clean"},
                                         {"unavailable", false, "av_passive"},
                                         {"passive_or_error", false, "av_passive"},
                                         {"threat", true, "av_threat"}}) {
    SetUp();
    fs::remove_all(stage);
    fs::create_directories(inbox);
    put("a.jpg.enc", "photo");
    ctx->options.antivirus_scan = [&](const std::string& dir) {
      // The scan must cover the decrypted files, not the sealed inbox.
      EXPECT_EQ(dir, ctx->dec_plain_dir);
      return std::pair<std::string, std::string>(c.status, "detail " + c.status);
    };
    const std::string err = run(true);
    EXPECT_EQ(!err.empty(), c.stops) << c.status << ": " << err;
    EXPECT_EQ(ctx->audit_logger->timestamps.at(c.milestone).detail, "detail " + c.status);
    if (c.stops) {
      EXPECT_EQ(err, "Ameaça detectada pelo clamscan em 02_decrypted_plain! Lote abortado: detail threat");
    }
  }
  // Scanning off: no scan, no line, no milestone.
  SetUp();
  fs::remove_all(stage);
  fs::create_directories(inbox);
  put("a.jpg.enc", "photo");
  bridge->scan_on = false;
  // The stub fails the test if it is called at all, which is stronger than looking for missing
  // output.
  ctx->options.antivirus_scan = [](const std::string&) -> std::pair<std::string, std::string> {
    ADD_FAILURE() << "scanned";
    return {};
  };
  EXPECT_EQ(run(true), "");
  EXPECT_FALSE(bridge->has_line("Acionando"));
  EXPECT_EQ(ctx->audit_logger->timestamps.count("av_passive"), 0u);
}

TEST_F(Decrypt, ManualPauseYesNoCancelAndNotSchedulable) {
  auto prepare = [&] {
    SetUp();
    fs::remove_all(stage);
    fs::create_directories(inbox);
    put("a.jpg.enc", "photo");
    // With the scan off, the pause is the gate under test; the short poll keeps the waits brief.
    bridge->scan_on = false;
    bridge->pause_on = true;
    ctx->options.timings.av_pause_poll = std::chrono::milliseconds(20);
  };
  // Yes after a while.
  prepare();
  std::thread answerer;
  bridge->question = [&](std::function<void(bool)> answer) {
    // `answer` is copied into the thread because the parameter is gone once this hook returns. The
    // 150 ms delay spans several 20 ms polls, so the gate really has to wait.
    answerer = std::thread([answer] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      answer(true);
    });
    return true;
  };
  EXPECT_EQ(run(true), "");
  // Joined before anything can return early or assign to `answerer` again: destroying or
  // overwriting a joinable thread terminates the process.
  answerer.join();
  ASSERT_EQ(bridge->questions().size(), 1u);
  EXPECT_EQ(bridge->questions()[0], std::string(AV_PAUSE_TITLE) + "|" + av_pause_text(ctx->dec_plain_dir));
  // No.
  prepare();
  bridge->question = [](std::function<void(bool)> answer) {
    // Here the answer arrives before the question call has returned, so the gate must accept one
    // given before it starts waiting.
    answer(false);
    return true;
  };
  EXPECT_EQ(run(true), AV_PAUSE_STOPPED_MESSAGE);
  // Cancelled while the question is open: the answer never comes.
  prepare();
  bridge->question = [&](std::function<void(bool)>) {
    answerer = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      bridge->cancel_requested() = true;
    });
    return true;
  };
  const auto t0 = std::chrono::steady_clock::now();
  // Only the polling of the cancel flag can end this wait, about 100 ms in; the bound of three
  // seconds below leaves room for slow machines.
  EXPECT_EQ(run(true), LAB_CANCELLED_MESSAGE);
  answerer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // The question cannot be handed over.
  prepare();
  // With no handler, ask_yes_no_later returns false. A question that cannot be put counts as a No,
  // so the batch stops instead of going on unasked.
  bridge->question = {};
  EXPECT_EQ(run(true), AV_PAUSE_STOPPED_MESSAGE);
}
