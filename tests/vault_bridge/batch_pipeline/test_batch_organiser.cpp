/*
 * Tests the organising step on its own: which profiles run, how each is launched on the main
 * window, how its end is awaited, and what is recorded and cleaned up afterwards. The fixture
 * carries out the real setup steps and installs a launch function that writes one photo per
 * profile and signals completion at once. Tests replace that function, or the hook that posts
 * tasks to the main window, to produce timeouts, dead workers, cancels and leftovers. The step's
 * outcome is read from its exception text, the bridge messages and the audit records. Setup has to
 * come first, because the output folder is taken from the context it prepares.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "batch_fakes.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_organiser.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_worker.hpp"

using namespace kestrix;
using namespace kestrix::vault_bridge;
using namespace kestrix::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class Organiser : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge = std::make_shared<FakeBridge>();
    main = std::make_shared<FakeMain>(tmp / "cp.json");
    ctx = make_context(bridge, main, tmp / "audit");
    ctx->form = {"TOKEN-ORGANISER-0123456789ABCDEF", "pass-123456", (tmp / "stage").string(), "local", true, false};
    step_setup(*ctx);
    step_hidden_staging(*ctx);
    // The waits are cut to fractions of a second to keep the tests quick. The time limits checked
    // below depend on these values, above all the 100 ms grace.
    ctx->options.timings.launch_start_wait = 200ms;
    ctx->options.timings.run_done_poll = 20ms;
    ctx->options.timings.run_done_grace = 100ms;
    out = ctx->org_out_dir;
    // An organiser that files one photo and signals at once.
    main->launch = [this](const OrganiserRun& run, std::function<void()> done) {
      runs.push_back(run);
      fs::create_directories(out / ("Kestrix " + run.coll_suffix));
      write_file(out / ("Kestrix " + run.coll_suffix) / (run.profile + ".jpg"), "organised " + run.profile);
      // Completion is signalled before the launch function returns, so the step must also accept a
      // signal that arrives this early.
      done();
      OrganiserLaunch l;
      l.coll_suffix = run.coll_suffix;
      l.run_documents = [this](const std::string& coll, const std::string& dst) {
        // The call is noted before the optional throw, so a failing document pass leaves its entry
        // too.
        documents.push_back(coll + "|" + dst);
        if (documents_fail) throw BatchError("document pass broke");
      };
      return l;
    };
  }
  // Returns the exception text, or an empty string when nothing was thrown, so comparing with ""
  // means success.
  std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  test::TempDir tmp;
  fs::path out;
  std::shared_ptr<FakeBridge> bridge;
  std::shared_ptr<FakeMain> main;
  std::shared_ptr<BatchContext> ctx;
  std::vector<OrganiserRun> runs;
  std::vector<std::string> documents;
  bool documents_fail = false;
};

}  // namespace

// Photos and videos share the "photos" profile, and documents ride only on that one. With
// documents alone a photos run is still planned, but with movies and documents only the movies run
// remains and its document flag is off.
TEST_F(Organiser, RunPlanTable) {
  struct Case {
    bool photos, videos, movies, music, docs;
    std::vector<RunPlanEntry> plan;
  };
  // Each profile gets a different index, so a plan that picks up another profile's index fails the
  // comparison.
  ctx->photo_struct_idx = 2;
  ctx->movie_struct_idx = 1;
  ctx->audio_struct_idx = 4;
  for (const Case& c : std::vector<Case>{
           {true, true, false, false, true, {{"photos", 2, true, false}}},
           {false, false, true, false, true, {{"movies", 1, false, false}}},
           {false, false, false, false, true, {{"photos", 2, true, false}}},
           {true, false, true, true, false, {{"photos", 2, false, false}, {"movies", 1, false, false}, {"music", 4, false, false}}},
           {false, true, false, true, true, {{"photos", 2, true, false}, {"music", 4, false, false}}},
       }) {
    ctx->include_photos = c.photos;
    ctx->include_videos = c.videos;
    ctx->include_movies = c.movies;
    ctx->include_music = c.music;
    ctx->include_docs = c.docs;
    EXPECT_EQ(build_run_plan(*ctx), c.plan);
  }
  ctx->include_photos = false;
  ctx->include_videos = true;
  ctx->include_similarity = true;
  // The photos run takes its photo and video flags from the context, here off and on.
  const OrganiserRun photos = organiser_run_for(*ctx, {"photos", 2, true, true});
  EXPECT_EQ(photos.coll_suffix, "media");
  EXPECT_FALSE(photos.include_photos);
  EXPECT_TRUE(photos.include_videos);
  EXPECT_TRUE(photos.run_p3);
  EXPECT_EQ(photos.source_dir, ctx->dec_plain_dir);
  EXPECT_EQ(photos.dst_root, ctx->org_out_dir);
  // Videos are still on in the context, yet the movies run must have both media flags off.
  const OrganiserRun movies = organiser_run_for(*ctx, {"movies", 1, false, true});
  EXPECT_EQ(movies.coll_suffix, "cinema");
  EXPECT_FALSE(movies.include_photos);
  EXPECT_FALSE(movies.include_videos);
  EXPECT_EQ(movies.struct_idx, 1);
  EXPECT_EQ(organiser_run_for(*ctx, {"music", 4, false, false}).coll_suffix, "audio");
}

TEST_F(Organiser, ThreeProfilesDocumentsAfterPhotosAndTheForensicRecords) {
  ctx->include_movies = true;
  ctx->include_music = true;
  ctx->photo_struct_idx = 3;
  // A digest at the same relative path is reused; every other file is hashed anew.
  ctx->plain_meta_map.push_back({"Kestrix media/photos.jpg", {15, std::string(64, 'a')}});
  // Only the file name matches here: the output is Kestrix cinema/movies.jpg, so this made-up
  // digest must not be used. The second record is therefore compared with a freshly calculated
  // hash.
  ctx->plain_meta_map.push_back({"movies.jpg", {15, std::string(64, 'b')}});
  step_organise(*ctx);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].profile, "photos");
  EXPECT_EQ(runs[1].profile, "movies");
  EXPECT_EQ(runs[2].profile, "music");
  // Three profiles run but there is one document pass, given the photos collection folder and the
  // output root.
  EXPECT_EQ(documents, std::vector<std::string>{(out / "Kestrix media").string() + "|" + out.string()});
  EXPECT_TRUE(bridge->has_line("▶ Executando perfil 'photos' (estrutura=3, docs=True)..."));
  EXPECT_TRUE(bridge->has_line("▶ Executando perfil 'movies' (estrutura=0, docs=False)..."));
  EXPECT_EQ(bridge->progress(), (std::vector<int>{35, 62}));
  const auto& recs = ctx->audit_logger->file_records;
  ASSERT_EQ(recs.size(), 3u);
  // Records follow the sorted output paths, not the run order: audio, cinema, media, although
  // photos ran first.
  EXPECT_EQ(recs[0].target_dest, "Kestrix audio/music.jpg");
  EXPECT_EQ(recs[0].original_file, "music.jpg");
  EXPECT_EQ(recs[1].target_dest, "Kestrix cinema/movies.jpg");
  EXPECT_EQ(recs[1].sha256, calc_sha256((out / "Kestrix cinema/movies.jpg").string()));
  EXPECT_EQ(recs[2].sha256, std::string(64, 'a'));
  EXPECT_EQ(ctx->audit_logger->timestamps.at("engine_start").detail, "LayoutIdx=3");
  EXPECT_EQ(ctx->audit_logger->timestamps.at("engine_end").detail, "3 arquivos (0.00 GB)");
}

// The rows also fix precedence and near misses. Documents/Duplicates/x.pdf stays a personal
// document despite its subfolder, document.jpg is not taken for one, and Corrupted_Or_Empty falls
// back to the main collection.
TEST_F(Organiser, ClassificationTable) {
  for (const auto& [rel, category] : std::vector<std::pair<std::string, std::string>>{
           {"Kestrix media/2024/01/a.jpg", "Acervo Principal"},
           {"Documents/Duplicates/x.pdf", "Documentos Pessoais"},
           {"Messengers/w.jpg", "Mensageiros (WhatsApp/Telegram)"},
           {"Quarantine/Phase1_Hygiene/s.png", "Higiene Digital"},
           {"Quarantine/Low_Resolution_Or_No_EXIF/l.jpg", "Baixa Resolução"},
           {"Kestrix media/2024/Similar_shot.jpg", "Duplicatas / Similares"},
           {"Quarantine/Exact_Duplicates/d.jpg", "Duplicatas / Similares"},
           {"Quarantine/Corrupted_Or_Empty/c.jpg", "Acervo Principal"},
           {"Kestrix media/document.jpg", "Acervo Principal"},
       }) {
    EXPECT_EQ(classify_organised(rel).first, category) << rel;
  }
  EXPECT_EQ(classify_organised("Messengers/w.jpg").second, "ISOLADO_MENSAGEIRO");
}

TEST_F(Organiser, StartTimeOutAndALateLaunchDoesNothing) {
  std::function<void()> parked;
  // The task is accepted but not run, which is how a blocked interface thread looks to the step.
  // It gives up after the 200 ms start wait.
  main->post_hook = [&](std::function<void()> fn) {
    parked = std::move(fn);
    return true;
  };
  EXPECT_EQ(error_of([&] { step_organise(*ctx); }), "Tempo limite ao iniciar perfil 'photos' na interface principal.");
  // Calling an empty function would throw, so the test stops here if no task was posted.
  ASSERT_TRUE(parked);
  parked();  // the interface thread takes the task up after all
  EXPECT_TRUE(runs.empty());
}

TEST_F(Organiser, LaunchErrorIsRaisedUnchangedAndARefusedPostNamesTheProfile) {
  main->launch = [](const OrganiserRun&, std::function<void()>) -> OrganiserLaunch {
    throw InvalidArgumentError("snapshot refused");
  };
  EXPECT_EQ(error_of([&] { step_organise(*ctx); }), "snapshot refused");
  // The throwing launch is still installed, but a refused post means it is not reached, so the
  // message is a different one and names the profile.
  main->post_ok = false;
  EXPECT_EQ(error_of([&] { step_organise(*ctx); }),
            "Interface principal indisponível ao iniciar perfil 'photos': a interface não aceitou a tarefa");
}

TEST_F(Organiser, ThreadEndedWithoutDoneFailsAfterTheGraceAndDoneInTheGraceCounts) {
  main->launch = [this](const OrganiserRun&, std::function<void()>) {
    main->worker_died();
    return OrganiserLaunch{};
  };
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of([&] { step_organise(*ctx); }), "Motor Kestrix falhou ou foi interrompido no perfil 'photos'.");
  // At least 100 ms must pass, which proves that the step sat out the grace period before it
  // declared the run failed.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
  // The done signal arrives during the grace wait.
  std::thread late;
  main->launch = [&](const OrganiserRun& run, std::function<void()> done) {
    main->worker_died();
    fs::create_directories(out / "Kestrix media");
    write_file(out / "Kestrix media/x.jpg", "x");
    // The callback is captured by copy because the parameter is gone once launch returns. It fires
    // after 50 ms, inside the 100 ms grace, so the run counts as finished.
    late = std::thread([done] {
      std::this_thread::sleep_for(50ms);
      done();
    });
    OrganiserLaunch l;
    l.coll_suffix = run.coll_suffix;
    return l;
  };
  // This launch supplies no document function, so the document pass is switched off.
  ctx->include_docs = false;
  EXPECT_EQ(error_of([&] { step_organise(*ctx); }), "");
  // The thread must be joined before it goes out of scope, since destroying a joinable thread ends
  // the program.
  late.join();
}

TEST_F(Organiser, CancelWhileTheOrganiserRunsIsNoticedQuickly) {
  main->launch = [this](const OrganiserRun&, std::function<void()>) {
    // The worker stays alive until released and completion is not signalled, so the cancel flag is
    // what has to end the wait.
    main->start_worker(0ms, /*until_released=*/true);
    return OrganiserLaunch{};
  };
  std::thread canceller([this] {
    std::this_thread::sleep_for(100ms);
    bridge->cancel_requested() = true;
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of([&] { step_organise(*ctx); }), LAB_CANCELLED_MESSAGE);
  // The limit is 600 ms in total, of which the first 100 ms pass before the cancel is even
  // requested.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms + 300ms + 200ms);
  canceller.join();
  main->release_worker();
}

// A failed document pass is only a warning: the music profile still runs, which makes two runs.
TEST_F(Organiser, ADocumentPassErrorGoesOn) {
  documents_fail = true;
  ctx->include_music = true;
  EXPECT_EQ(error_of([&] { step_organise(*ctx); }), "");
  EXPECT_TRUE(bridge->has_line("⚠️ Aviso Fase 2 Documentos: document pass broke"));
  EXPECT_EQ(runs.size(), 2u);
}

TEST_F(Organiser, CatalogFilesGoAndAResidueIsNamed) {
  auto inner = main->launch;
  main->launch = [&](const OrganiserRun& run, std::function<void()> done) {
    fs::create_directories(out / "Kestrix media/sub");
    // The names cover the database and its side files, also in a subfolder. The match is
    // case-sensitive, so UPPER.DB stays in the delivery.
    for (const char* f : {"Kestrix media/Kestrix media_catalog.db", "Kestrix media/Kestrix media_catalog.db-wal",
                          "Kestrix media/sub/x.db-shm", "Kestrix media/UPPER.DB"}) {
      write_file(out / f, "sqlite");
    }
    return inner(run, std::move(done));
  };
  EXPECT_EQ(error_of([&] { step_organise(*ctx); }), "");
  EXPECT_EQ(files_below(out), (std::vector<std::string>{"Kestrix media/UPPER.DB", "Kestrix media/photos.jpg"}));
  // A catalog file that will not go.
  fs::remove_all(tmp / "stage");
  runs.clear();
  SetUp();
  // SetUp has built a new main window, so its launch function must be fetched again before it is
  // wrapped.
  inner = main->launch;
  main->launch = [&](const OrganiserRun& run, std::function<void()> done) {
    fs::create_directories(out / "Kestrix media");
    write_file(out / "Kestrix media/c.db", "sqlite");
    return inner(run, std::move(done));
  };
  FileSystemOps ops = real_file_system_ops();
  // The replacement reports failure by returning an error number. The file therefore stays, and
  // the message names c.db twice: once for the failed removal and once for the check that finds it
  // still there.
  ops.unlink = [](const std::string&) { return EBUSY; };
  ScopedFileSystemOps scoped(ops);
  EXPECT_EQ(error_of([&] { step_organise(*ctx); }),
            "Falha ao remover catálogo SQLite interno antes da entrega: c.db: Device or resource busy; c.db: arquivo "
            "residual ainda presente");
  EXPECT_TRUE(bridge->has_line("❌ Falha ao remover catálogo SQLite interno do pacote de entrega: "));
}

// A completion signal is not enough: a run that ends normally but leaves no organised file must
// still fail the batch.
TEST_F(Organiser, AnEmptyOutputFailsTheBatch) {
  main->launch = [](const OrganiserRun&, std::function<void()> done) {
    done();
    return OrganiserLaunch{};
  };
  ctx->include_docs = false;
  EXPECT_EQ(error_of([&] { step_organise(*ctx); }), NO_ORGANISED_FILES_MESSAGE);
}
