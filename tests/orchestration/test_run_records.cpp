// The run's records on the engine side, over real records: the checkpoint stamped by the run's own
// clock and none in a simulation, a fault before the catalog folder that ends the step before the
// folder is made, the clusters' cache cleared with the window told that none waits, and the run's
// guards and manifest worked without the window.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/ingest/run_journal/skipped_report.hpp"
#include "kestrix/ingest/transfer/run_transfer_host.hpp"
#include "kestrix/orchestration/run_records.hpp"
#include "kestrix/platform/event.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// What a window gives the run: a snapshot, and a record of what it was handed to show.
class ShownRunHost final : public orchestration::RunHost {
 public:
  // Tests change this directly, even after the records object is built; settings() returns a copy
  // of its state at that moment.
  orchestration::RunSettings s;
  std::vector<std::string> log;
  std::vector<std::size_t> published;  // the size of each published list of clusters
  std::string report_path = "<unset>";

  orchestration::RunSettings settings() const override { return s; }
  // Carries a plain key value on purpose, so that a test can see whether the checkpoint stores it
  // wrapped.
  JsonValue snapshot_record() const override {
    return JsonValue{{"dst_root", s.dst_root}, {"dry_run", s.dry_run}, {"opensub_api_key", "k"}};
  }
  std::optional<JsonValue> run_key(std::string_view) const override { return std::nullopt; }
  void set_run_key(const std::string&, JsonValue) override {}
  void append_log(const std::string& text) override { log.push_back(text); }
  std::string current_lang() override { return "English"; }
  void queue_reset_live_diag() override {}
  void count_filed_before_resume(const std::string&, std::int64_t, const std::string&) override {}
  void queue_finish_phase1(const std::string&) override {}
  void queue_finish_cancelled(const std::string&) override {}
  void queue_finish_pipeline(const std::string&) override {}
  void queue_finish_error(const std::string&) override {}
  void queue_enable_curation(const std::string&) override {}
  bool cancel_is_set() override { return false; }
  // Keeps sizes only, which is enough to tell one call with an empty list, {0}, from no call at
  // all, {}.
  void publish_pending_clusters(const std::vector<SimilarityCluster>& clusters) override {
    published.push_back(clusters.size());
  }
  void show_report_path(const std::string& path) override { report_path = path; }
};

// Owns everything an EngineRunRecords works on: paths, host, journal, guards and the earlier
// counts. Tests change or read these members directly and expect the records object to show the
// same state, so an object from records() must not outlive the fixture.
class RunRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library = (tmp.path() / "library").string();
    log_dir = (tmp.path() / "logs").string();
    checkpoint_path = (tmp.path() / "logs" / "incomplete_session.json").string();
    clusters_cache_path = (tmp.path() / "clusters_cache.json").string();
    fs::create_directories(library);
    fs::create_directories(log_dir);
    // Replaces whatever mode the folder was created with, leaving access to the owner alone.
    fs::permissions(log_dir, fs::perms::owner_all, fs::perm_options::replace);
    host.s.dst_root = library;
  }

  // Each call builds a new object over the same fixture members. With no seams given, the object
  // runs its ordinary steps; a test passes seams to fix the clock, wrap secrets or inject a fault.
  orchestration::EngineRunRecords records(orchestration::RunRecordSeams seams = {}) {
    return orchestration::EngineRunRecords(host,
                                           {.journal = journal,
                                            .skipped_report = skipped,
                                            .guards = guards,
                                            .log_dir = log_dir,
                                            .checkpoint_path = checkpoint_path,
                                            .clusters_cache_path = clusters_cache_path,
                                            .last_run_before_stats = last_before},
                                           std::move(seams));
  }

  // Declared first and so destroyed last: the folder outlives the journal and the other members
  // whose paths point into it.
  test::TempDir tmp;
  std::string library, log_dir, checkpoint_path, clusters_cache_path;
  ShownRunHost host;
  run_journal::RunJournal journal;
  run_journal::SkippedItemsReport skipped;
  std::atomic<bool> processing{true};
  platform::Event cancel;
  // Must stay below processing and cancel, since members are initialised in the order of their
  // declaration.
  transfer::RunGuards guards{processing, cancel};
  JsonValue last_before = JsonValue{{"total_files", 3}};
};

TEST_F(RunRecordsTest, TheCheckpointIsStampedByTheRunsOwnClockAndASimulationWritesNone) {
  orchestration::RunRecordSeams seams;
  // A fixed time lets the test compare saved_at exactly.
  seams.checkpoint_clock = [] { return std::string("2021-02-03T04:05:06"); };
  // The visible prefix shows that the value went through the wrapper before it reached the file.
  seams.checkpoint_secret_wrapper = [](std::string_view plain) { return "wrapped:" + std::string(plain); };
  orchestration::EngineRunRecords run = records(std::move(seams));
  run.save_checkpoint("phase3", {"phase1", "phase2"}, "", "cancelled");
  // Read back from disk by the journal's own loader, so this checks the stored file and not the
  // state of the object.
  const std::optional<JsonValue> saved = run_journal::load_checkpoint_file(checkpoint_path);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->value("saved_at", std::string()), "2021-02-03T04:05:06");
  EXPECT_EQ(saved->value("current_phase", std::string()), "phase3");
  EXPECT_EQ(saved->value("status", std::string()), "cancelled");
  EXPECT_EQ((*saved)["snapshot"].value("dst_root", std::string()), library);
  // The key "k" comes back as "wrapped:k", while dst_root in the same snapshot stays as it was.
  EXPECT_EQ((*saved)["snapshot"].value("opensub_api_key", std::string()), "wrapped:k");

  // Removes the first checkpoint, so that its absence after the next save can only come from the
  // simulation.
  run.clear_checkpoint();
  EXPECT_FALSE(fs::exists(checkpoint_path));
  // Set on the host after the records object was made: the save has to ask for the current
  // settings, not keep those from construction.
  host.s.dry_run = true;
  run.save_checkpoint("phase1", {}, "", "running");
  EXPECT_FALSE(fs::exists(checkpoint_path)) << "a simulation leaves nothing to resume";
}

TEST_F(RunRecordsTest, AFaultBeforeTheCatalogFolderEndsTheStepBeforeTheFolderIsMade) {
  orchestration::RunRecordSeams seams;
  seams.before_catalog_folder = [] { throw std::runtime_error("injected catalog folder failure"); };
  orchestration::EngineRunRecords failing = records(std::move(seams));
  // The fault must reach the caller; swallowing it would let the run go on without a catalog path.
  EXPECT_THROW(failing.catalog_db_path(library, "Kestrix media", "Bo"), std::runtime_error);
  // The missing folder proves the order: the seam runs before anything is created.
  EXPECT_FALSE(fs::exists(fs::path(library) / "Bo"));

  // The same call without the seam does make the folder, so its absence above is due to the fault
  // and not to the arguments.
  orchestration::EngineRunRecords run = records();
  const std::string path = run.catalog_db_path(library, "Kestrix media", "Bo");
  // The client name becomes a folder directly under the library, and the database path lies
  // straight inside it.
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(library) / "Bo");
  EXPECT_TRUE(fs::is_directory(fs::path(library) / "Bo"));
}

TEST_F(RunRecordsTest, ClearingTheClustersCacheTellsTheWindowNoneWaitsAndRemovesTheFile) {
  orchestration::EngineRunRecords run = records();
  SimilarityCluster c;
  c.cluster_id = "c1";
  c.items = {library + "/a.jpg", library + "/b.jpg"};
  c.reason = "near";
  // The file has to exist first, or its absence after the clearing would prove nothing.
  run.save_pending_clusters_cache({c}, library, "photos");
  ASSERT_TRUE(fs::exists(clusters_cache_path));
  EXPECT_TRUE(host.published.empty()) << "saving the cache publishes nothing of itself";

  run.clear_pending_clusters_cache();
  // Exactly one publication, of an empty list; a clearing that only deleted the file would leave
  // this vector empty.
  EXPECT_EQ(host.published, (std::vector<std::size_t>{0}));
  EXPECT_FALSE(fs::exists(clusters_cache_path));
}

TEST_F(RunRecordsTest, TheGuardsTheManifestAndTheBeforeCountsAreTheRecordsHandedOver) {
  orchestration::EngineRunRecords run = records();
  run.begin_run_guards(library);
  // Called on the fixture's guards, not through run, which must then report the same reason and
  // count.
  guards.stop_run("the library is gone");
  guards.note_not_transferred();
  EXPECT_EQ(run.run_stop_reason(), "the library is gone");
  EXPECT_EQ(run.run_files_not_transferred(), 1);
  // A second begin resets both values: the reason goes back to empty and the count from 1 to 0.
  run.begin_run_guards(library);
  EXPECT_EQ(run.run_stop_reason(), "") << "each worker starts with no reason to stop";
  EXPECT_EQ(run.run_files_not_transferred(), 0);

  EXPECT_EQ(run.start_new_manifest(true, library), "") << "a simulation journals nothing";
  // The simulation must not leave a current manifest behind either, so the one checked below comes
  // from the real start.
  EXPECT_EQ(run.current_manifest(), "");
  // Blanks stand for the run's own library.
  const std::string primary = run.start_new_manifest_reading(false, "  ", {(tmp.path() / "src").string()});
  EXPECT_FALSE(primary.empty());
  EXPECT_EQ(run.current_manifest(), primary);
  run.release_library();

  EXPECT_EQ(run.last_run_before_stats(), last_before);
  // Changed after run was built, from 3 to 5. A copy taken at construction would still give 3, and
  // a missing key would give -1.
  last_before = JsonValue{{"total_files", 5}};
  EXPECT_EQ(run.last_run_before_stats().value("total_files", -1), 5) << "read at each call";
}

}  // namespace
