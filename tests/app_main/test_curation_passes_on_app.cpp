// The document pass's entry on the real application object: how a pass obtains the settings of
// its run on the interface thread and on a worker, the cancel flag the pipeline reads, and the
// catalog lookup that never takes another collection's catalog.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

class CurationPassesOnAppTest : public test::FreshHome {};

template <class F>
auto on_worker(F&& f) {
  decltype(f()) result{};
  std::thread t([&] { result = f(); });
  t.join();
  return result;
}

}  // namespace

TEST_F(CurationPassesOnAppTest, WorkerSnapshotRule) {
  KestrixApp app;
  KestrixApp& host = app;

  // Handed over: used as it is (an unusual value shows it was not rebuilt).
  ExecutionSnapshot given;
  given.coll_suffix = "Given";
  given.set_extra("exec_p3", JsonValue(true));
  EXPECT_EQ(host._resolve_worker_snapshot(given), given);

  // A worker before any capture: the defaults.
  app._last_known_snapshot.set(nullptr);
  const ExecutionSnapshot fallback = on_worker([&] { return host._resolve_worker_snapshot(); });
  EXPECT_EQ(fallback, ExecutionSnapshot{});
  EXPECT_EQ(fallback.profile, "photos");
  EXPECT_EQ(fallback.coll_suffix, "media");
  EXPECT_EQ(fallback.prefix_photo, "photo");
  EXPECT_EQ(app._last_known_snapshot.get(), nullptr);

  // The interface thread reads the window afresh each time.
  app.var_coll_suffix.set("One");
  EXPECT_EQ(host._resolve_worker_snapshot().coll_suffix, "One");
  app.var_coll_suffix.set("Two");
  EXPECT_EQ(host._resolve_worker_snapshot().coll_suffix, "Two");

  // A worker gets a copy of the last one published; changing it changes nothing stored.
  app.var_coll_suffix.set("Three");
  ExecutionSnapshot on_ui = host._resolve_worker_snapshot();
  ExecutionSnapshot copy = on_worker([&] { return host._resolve_worker_snapshot(); });
  EXPECT_EQ(copy, on_ui);
  copy.set_extra("mine", JsonValue(1));
  EXPECT_EQ(app._last_known_snapshot.get()->extra("mine"), nullptr);
}

TEST_F(CurationPassesOnAppTest, CancelledDocumentPassSetsTheFlagAndAFinishedOneClearsIt) {
  KestrixApp app;
  HostPasses& host = app;
  const fs::path dst = home / "Library";
  fs::create_directories(dst / "Kestrix media/2024");
  test::write_file(dst / "Kestrix media/2024/a.jpg", "not a picture");
  ExecutionSnapshot snap;

  app._cancel_event.set();
  const int cancelled = on_worker([&] {
    return host._run_documents_logic((dst / "Kestrix media").string(), dst.string(), snap);
  });
  EXPECT_EQ(cancelled, 0);
  EXPECT_TRUE(app._phase2_cancelled.load());
  EXPECT_TRUE(fs::exists(dst / "Kestrix media/2024/a.jpg"));

  app._cancel_event.clear();
  const int finished = on_worker([&] {
    return host._run_documents_logic((dst / "Kestrix media").string(), dst.string(), snap);
  });
  EXPECT_EQ(finished, 0);  // an unreadable photo is no document
  EXPECT_FALSE(app._phase2_cancelled.load());
  EXPECT_TRUE(fs::is_directory(dst / "Kestrix Documents"));
}

TEST_F(CurationPassesOnAppTest, CatalogLookupFindsOnlyTheCollectionsOwnCatalog) {
  KestrixApp app;
  HostPasses& host = app;
  const fs::path dst = home / "Library";
  fs::create_directories(dst);
  test::write_file(dst / "Kestrix other_catalog.db", "");
  EXPECT_EQ(host._resolve_existing_catalog_db(dst.string(), "Kestrix media"),
            (dst / "Kestrix media_catalog.db").string());
  test::write_file(dst / "Kestrix media_catalog.db", "");
  EXPECT_EQ(host._resolve_existing_catalog_db(dst.string(), "Kestrix media"),
            (dst / "Kestrix media_catalog.db").string());
  fs::create_directories(dst / "Acme");
  test::write_file(dst / "Acme/Acme - Kestrix media_catalog.db", "");
  EXPECT_EQ(host._resolve_existing_catalog_db(dst.string(), "Kestrix media", "Acme"),
            (dst / "Acme/Acme - Kestrix media_catalog.db").string());
}

TEST_F(CurationPassesOnAppTest, DecisionsOnTheApplicationJournalIntoAManifestOfTheDestination) {
  KestrixApp app;
  KestrixApp& host = app;
  const fs::path dst = home / "Library";
  const fs::path coll = dst / "Kestrix media/2024";
  fs::create_directories(coll);
  test::write_file(coll / "a.jpg", "keep me");
  test::write_file(coll / "b.jpg", "discard me");
  ClusterDecision c;
  c.items = {(coll / "a.jpg").string(), (coll / "b.jpg").string()};
  c.keep_set = {(coll / "a.jpg").string()};
  ExecutionSnapshot snap;
  snap.dst_root = dst.string();
  std::thread worker([&] { host._apply_similar_decisions({c}, dst.string(), snap); });
  worker.join();
  EXPECT_TRUE(fs::exists(coll / "a.jpg"));
  EXPECT_EQ(test::read_file(dst / "Kestrix Quarantine/Similarity_Discards/Photos_And_Videos/b.jpg"), "discard me");
  ASSERT_TRUE(app._run_journal().primary().has_value());
  const std::string manifest = test::read_file(*app._run_journal().primary());
  EXPECT_NE(manifest.find("moved_atomic"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find((coll / "b.jpg").string()), std::string::npos) << manifest;

  // Nothing to audit: the clone isolation hands the list back as it came.
  SimilarityCluster video;
  video.media_type = "video";
  video.items = {"x.mp4", "y.mp4"};
  const std::vector<SimilarityCluster> in = {video};
  const std::vector<SimilarityCluster> out = on_worker([&] {
    return host._auto_isolate_recompressed_clones_phase3(in, dst.string(), snap);
  });
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].items, video.items);
}
