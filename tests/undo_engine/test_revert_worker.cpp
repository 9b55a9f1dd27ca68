// The revert worker end to end: its hand-backs, the catalog step, the bound of the parent walk
// and the steps after the last entry.

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <map>

#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/platform/thread_registry.hpp"
#include "kestrix/undo_engine/undo_engine.hpp"
#include "support/capture_stderr.hpp"
#include "support/library_holder.hpp"
#include "undo_test_util.hpp"

namespace kestrix::undo {
namespace {

using test::exists_entry;
using test::put_file;
using test::read_file;
using test::TempDir;
namespace fs = std::filesystem;

// Members are initialised in declaration order, and the later ones are built from the earlier: tmp
// must stay first, and root must come before coll and db. Nothing is created under these paths
// here; each test puts down the files, rows and manifest it needs.
struct Dest {
  TempDir tmp;
  fs::path root = tmp / "dest";
  fs::path coll = root / "Kestrix media";
  fs::path src = tmp / "src";
  fs::path manifest = tmp / "logs" / "manifest_20240101_101010.jsonl";
  std::string db = CatalogLocator::get_catalog_db_path(root.string(), "media");

  // Adds one catalog row per (destination, status) pair. The counter gives each row its own source
  // path (/origin/0, /origin/1 and so on), while hash, size and date are the same in every row, so
  // rows are told apart by their paths alone.
  void register_rows(const std::vector<std::pair<std::string, std::string>>& dst_status) {
    SQLiteCatalogEngine engine(db);
    int n = 0;
    for (const auto& [dst, status] : dst_status) {
      engine.register_processed("/origin/" + std::to_string(n++), 1, "h", "p", "photo", "2019-05-01", "General", dst,
                                status);
    }
    engine.close();
  }
  // Opens the database afresh on each call, so it sees what the worker has committed. The map is
  // keyed by destination: two rows with the same final_dst would show up as one, which matters
  // when a test compares its size. SQLiteCpp throws if the database file does not exist.
  std::map<std::string, std::string> rows() const {
    SQLite::Database conn(db);
    SQLite::Statement q(conn, "SELECT final_dst, status FROM catalog;");
    std::map<std::string, std::string> out;
    while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getString();
    return out;
  }
  // The key goes in exactly as the caller wrote it, so a test can pass an empty, oddly written or
  // foreign one. all_paths is left unset; a test that needs more copies of the manifest fills it
  // in itself.
  RevertContext context(const std::string& key) const {
    RevertContext c;
    c.manifest_path = manifest.string();
    c.dst_root_key = key;
    c.private_log_dir = manifest.parent_path().string();  // the manifest is the private copy
    return c;
  }
};

// No manifest is ever written here, so opening it fails with ENOENT, whose system text the
// hand-back has to carry.
TEST(RevertWorker, UnreadableManifestAbortsWithTheIoStepAndTouchesNothing) {
  Dest d;
  auto sink = test::run_worker(d.context(d.root.string()));
  ASSERT_EQ(sink->aborted_io.size(), 1u);
  EXPECT_NE(sink->aborted_io[0].find("No such file or directory"), std::string::npos) << sink->aborted_io[0];
  EXPECT_EQ(sink->end_steps(), 1u);
  EXPECT_TRUE(sink->progress.empty());
}

TEST(RevertWorker, ANonObjectOrBrokenLineAbortsWithTheParseStepBeforeAnyEntry) {
  // The first two are valid JSON but not objects; the third is an object cut off after its key.
  // All three have to end in the same parse step.
  for (const char* bad : {"[1, 2]", "\"text\"", "{\"final_dst\": "}) {
    Dest d;
    put_file(d.coll / "2019" / "a.jpg", "a");
    test::journal(d.manifest, {{(d.src / "a.jpg").string(), (d.coll / "2019" / "a.jpg").string()}});
    std::string text = read_file(d.manifest);
    // The bad line goes in front of a good one. As the last line, a cut-off object would count as
    // torn and be tolerated, as the next test shows; in front, it has to stop the run before the
    // good entry moves its file.
    test::write_file(d.manifest, std::string(bad) + "\r\n" + text);
    auto sink = test::run_worker(d.context(d.root.string()));
    ASSERT_EQ(sink->aborted_parse.size(), 1u) << bad;
    EXPECT_EQ(sink->end_steps(), 1u);
    EXPECT_TRUE(sink->progress.empty());
    EXPECT_EQ(read_file(d.coll / "2019" / "a.jpg"), "a") << bad;
    EXPECT_TRUE(exists_entry(d.manifest));
  }
}

TEST(RevertWorker, ATornLastLineIsNamedAndTheEntriesBeforeItAreReverted) {
  Dest d;
  put_file(d.coll / "2019" / "a.jpg", "a");
  test::journal(d.manifest, {{(d.src / "a.jpg").string(), (d.coll / "2019" / "a.jpg").string()}});
  std::string text = read_file(d.manifest);
  // The added text stops inside a string and has no line end, as when a write is cut short. The
  // complete line before it must still be acted on, so the run finishes with one file reverted and
  // does not abort.
  test::write_file(d.manifest, text + R"({"timestamp": 1700000001.0, "original_src": "/s/b.j)");
  test::CaptureStderr err;
  auto sink = test::run_worker(d.context(d.root.string()));
  const std::string lines = err.text();
  ASSERT_EQ(sink->finished.size(), 1u);
  EXPECT_EQ(sink->finished[0].reverted, 1);
  EXPECT_TRUE(sink->finished[0].torn_last_line.has_value());
  EXPECT_NE(lines.find("[ROLLBACK MANIFEST WARNING] Torn last line of '" + d.manifest.string() + "'"),
            std::string::npos)
      << lines;
  EXPECT_EQ(read_file(d.src / "a.jpg"), "a");
}

// A batch whose library another run holds (a process of its own): the revert hands back the
// refusal and touches nothing; once that holder is killed, the same revert goes through, and the
// lock goes with it.
TEST(RevertWorker, ABatchWhoseLibraryAnotherRunHoldsIsRefusedUntouchedUntilItIsFree) {
  Dest d;
  put_file(d.coll / "2019" / "a.jpg", "a");
  test::journal(d.manifest, {{(d.src / "a.jpg").string(), (d.coll / "2019" / "a.jpg").string()}});
  const std::string manifest_text = read_file(d.manifest);
  {
    // The holder lives as long as this block. The second revert has to stay outside the block,
    // since it relies on the library being free again.
    test::LibraryHolder other(d.root.string());
    // Stops the test here if the lock was not obtained, because the revert below would then go
    // through and the refusal checks would mean nothing.
    ASSERT_TRUE(other.held());
    test::CaptureStderr err;
    auto sink = test::run_worker(d.context(d.root.string()));
    ASSERT_EQ(sink->refused.size(), 1u);
    EXPECT_EQ(sink->end_steps(), 1u);
    // Searching backwards from position 0 can match at the start alone, so this asks whether the
    // message begins with the text; whatever follows the opening words is left open.
    EXPECT_EQ(sink->refused[0].rfind("\u26D4 Another run is filing into the library '" + d.root.string() + "' right now", 0),
              0u)
        << sink->refused[0];
    EXPECT_NE(err.text().find(sink->refused[0]), std::string::npos);
    EXPECT_TRUE(sink->progress.empty());
    EXPECT_EQ(read_file(d.coll / "2019" / "a.jpg"), "a");
    EXPECT_FALSE(exists_entry(d.src / "a.jpg"));
    EXPECT_EQ(read_file(d.manifest), manifest_text);
  }
  auto sink = test::run_worker(d.context(d.root.string()));
  ASSERT_EQ(sink->finished.size(), 1u);
  EXPECT_EQ(sink->finished[0].reverted, 1);
  EXPECT_EQ(sink->finished[0].errors, 0);
  EXPECT_EQ(read_file(d.src / "a.jpg"), "a");
  // The lock file must not stay behind in the library's history folder after a revert that went
  // through.
  EXPECT_FALSE(exists_entry(d.root / "Kestrix History" / LIBRARY_LOCK_FILE_NAME));
}

TEST(RevertWorker, EmptyManifestFinishesWithZeroAndRemovesEveryCopy) {
  Dest d;
  fs::create_directories(d.manifest.parent_path());
  // Two blank lines: the file has four bytes but no entry, so the run must finish with zero counts
  // and not abort as unreadable or broken.
  test::write_file(d.manifest, "\r\n\r\n");
  test::record_private_batch(d.manifest);
  const fs::path mirror = d.root / "Kestrix History" / d.manifest.filename();
  put_file(mirror, "\r\n\r\n");
  RevertContext c = d.context("");
  // The list also holds an empty path and one that does not exist. Neither may count as an error
  // or keep the two real copies from being removed.
  c.all_paths = std::vector<std::string>{d.manifest.string(), "", mirror.string(), (d.tmp / "gone.jsonl").string()};
  auto sink = test::run_worker(c);
  ASSERT_EQ(sink->finished.size(), 1u);
  EXPECT_EQ(sink->finished[0].reverted, 0);
  EXPECT_EQ(sink->finished[0].errors, 0);
  EXPECT_FALSE(exists_entry(d.manifest));
  EXPECT_FALSE(exists_entry(mirror));
}

TEST(RevertWorker, CatalogRowsAreClearedOrFollowTheirFileInsideTheLibrary) {
  Dest d;
  const fs::path month = d.coll / "2019" / "05";
  const std::string ingested = (month / "a.jpg").string();
  const std::string restructured = (d.coll / "2019" / "b.jpg").string();
  const std::string discarded = (d.root / "Kestrix Quarantine" / "Similarity_Discards" / "c.jpg").string();
  const std::string restored_by_curator = (month / "e.jpg").string();
  const std::string untouched = (month / "keep.jpg").string();
  put_file(ingested, "a");
  put_file(restructured, "b");
  put_file(discarded, "c");
  put_file(restored_by_curator, "e");
  put_file(untouched, "k");
  // Five rows for four journal lines: the row of keep.jpg belongs to no line and must come through
  // both rounds unchanged.
  d.register_rows({{ingested, "COMPLETED"},
                   {restructured, "COMPLETED"},
                   {discarded, "SIMILARITY_DISCARD"},
                   {restored_by_curator, "COMPLETED"},
                   {untouched, "COMPLETED"}});
  const std::string quarantine_src = (d.root / "Kestrix Quarantine" / "Phase1_Hygiene" / "e.jpg").string();
  // The first line leads out of the library, so its row is dropped. The other three lead to places
  // inside it, so their rows take on the new path: b.jpg back to its month folder, c.jpg out of
  // quarantine and e.jpg into it.
  test::journal(d.manifest, {{(d.src / "a.jpg").string(), ingested},
                             {(month / "b.jpg").string(), restructured, "MOVE"},
                             {(month / "c.jpg").string(), discarded},
                             {quarantine_src, restored_by_curator}});

  // The first round moves the files with the root as key. The second runs the same lines with an
  // empty key over the result, which shows that the catalog step can be repeated without losing or
  // changing a row.
  for (const std::string& key : {d.root.string(), std::string()}) {
    SCOPED_TRACE("key '" + key + "'");
    auto sink = test::run_worker(d.context(key));
    ASSERT_EQ(sink->finished.size(), 1u);
    if (!key.empty()) {
      EXPECT_EQ(sink->finished[0].reverted, 4);  // the second run finds nothing to move
    }
    EXPECT_EQ(sink->finished[0].errors, 0);
    const auto rows = d.rows();
    EXPECT_EQ(rows.count(ingested), 0u);
    EXPECT_EQ(rows.at((month / "b.jpg").string()), "COMPLETED");
    // This row was SIMILARITY_DISCARD before the revert, so the status has to change along with
    // the path.
    EXPECT_EQ(rows.at((month / "c.jpg").string()), "COMPLETED");  // back in the dated tree
    EXPECT_EQ(rows.at(quarantine_src), "COMPLETED");               // status kept outside it
    EXPECT_EQ(rows.at(untouched), "COMPLETED");
    // Five rows less the one of a.jpg. The count also catches a row left under an old path next to
    // its new one.
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_EQ(read_file(d.src / "a.jpg"), "a");
    EXPECT_EQ(read_file(month / "c.jpg"), "c");
    EXPECT_EQ(read_file(quarantine_src), "e");
    // Re-run with the manifest journalled again: every destination is gone, the rows stay right.
    test::journal(d.manifest, {{(d.src / "a.jpg").string(), ingested},
                               {(month / "b.jpg").string(), restructured, "MOVE"},
                               {(month / "c.jpg").string(), discarded},
                               {quarantine_src, restored_by_curator}});
  }
}

// Folders beside and above the destination root survive a batch with an empty or differently
// written key; a matching key cleans below the root only. A key of another folder bounds the
// revert itself: the line lies outside it and is refused, so nothing moves and nothing is cleaned.
TEST(RevertWorker, TheParentWalkNeverLeavesTheDestinationRoot) {
  // The key is a function because each case gets a fresh temporary folder and the path is known
  // only then. month_folder_removed also says whether the revert went through: when false, the
  // line must be refused, the file stay in the library and the manifest be kept.
  struct Case {
    const char* name;
    std::string (*key)(const Dest&);
    bool month_folder_removed;
  } cases[] = {
      {"matching key", [](const Dest& d) { return d.root.string(); }, true},
      {"matching key, written with a trailing slash and a dot", [](const Dest& d) { return d.root.string() + "/./"; },
       true},
      {"empty key", [](const Dest&) { return std::string(); }, true},
      {"key in another letter case", [](const Dest& d) { return d.tmp.str() + "/DEST"; }, false},
      {"key of another folder", [](const Dest& d) { return d.tmp.str() + "/elsewhere"; }, false},
      {"key of a folder inside the destination", [](const Dest& d) { return (d.coll / "2018").string(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dest d;
    const fs::path month = d.coll / "2019" / "05";
    put_file(month / "a.jpg", "a");
    // Three empty folders mark how far the clean-up reaches: one in the root beside the
    // collection, one outside the root, and one inside the collection. The first two must survive
    // in every case; the third goes when the revert goes through.
    fs::create_directories(d.root / "empty_beside");
    fs::create_directories(d.tmp / "empty_above");
    fs::create_directories(d.coll / "2018" / "empty_old");
    test::journal(d.manifest, {{(d.src / "a.jpg").string(), (month / "a.jpg").string()}});
    auto sink = test::run_worker(d.context(c.key(d)));
    ASSERT_EQ(sink->finished.size(), 1u);
    EXPECT_EQ(sink->finished[0].reverted, c.month_folder_removed ? 1 : 0);
    EXPECT_EQ(sink->finished[0].refused, c.month_folder_removed ? 0 : 1);
    EXPECT_EQ(read_file(c.month_folder_removed ? d.src / "a.jpg" : month / "a.jpg"), "a");
    EXPECT_EQ(exists_entry(d.manifest), !c.month_folder_removed);
    EXPECT_TRUE(exists_entry(d.root / "empty_beside"));
    EXPECT_TRUE(exists_entry(d.tmp / "empty_above"));
    EXPECT_TRUE(exists_entry(d.root));
    EXPECT_EQ(!exists_entry(month), c.month_folder_removed);
    // The collection folder holds another year's empty folder: the clean-up under it removes it.
    EXPECT_EQ(!exists_entry(d.coll / "2018" / "empty_old"), c.month_folder_removed);
  }
}

TEST(RevertWorker, TheWalkCollectsTwelveFoldersAtMost) {
  Dest d;
  fs::path deep = d.coll;
  // The file ends up in l1/l2/.../l15 below the collection. Walking up from l15, twelve folders
  // reach as far as l4, so l3 is the first one left out.
  for (int i = 1; i <= 15; ++i) deep /= "l" + std::to_string(i);
  put_file(deep / "a.jpg", "a");
  std::vector<JsonValue> entries{
      JsonValue{{"original_src", (d.src / "a.jpg").string()}, {"final_dst", (deep / "a.jpg").string()}}};
  UndoOptions options;
  options.bound_root = d.root.string();
  // The options hold a pointer to these bounds, so they must outlive both calls below. They are
  // made for one entry, and the second call also passes one.
  const RestoreBounds bounds = test::private_copy_bounds(entries.size());
  options.restore_bounds = &bounds;
  const UndoRun run = undo_manifest_entries(entries, options);
  ASSERT_EQ(run.affected_roots.size(), 12u);
  // The set is sorted and each collected path is the beginning of the next deeper one, so the
  // deepest folder comes last.
  EXPECT_EQ(*run.affected_roots.rbegin(), deep.string());
  EXPECT_EQ(run.affected_roots.count((d.coll / "l1" / "l2" / "l3").string()), 0u);
  EXPECT_EQ(run.affected_roots.count((d.coll / "l1" / "l2" / "l3" / "l4").string()), 1u);

  // With a short path the bound ends the walk before the limit does: the year and the collection
  // folder are collected, the root itself is not.
  Dest shallow;
  put_file(shallow.coll / "2019" / "a.jpg", "a");
  entries = {JsonValue{{"original_src", (shallow.src / "a.jpg").string()},
                       {"final_dst", (shallow.coll / "2019" / "a.jpg").string()}}};
  options.bound_root = shallow.root.string();
  const UndoRun run2 = undo_manifest_entries(entries, options);
  EXPECT_EQ(run2.affected_roots,
            (std::set<std::string>{shallow.coll.string(), (shallow.coll / "2019").string()}));
}

TEST(RevertWorker, AFailureAfterTheLoopIsOneMoreErrorAndStillFinishes) {
  Dest d;
  put_file(d.coll / "2019" / "a.jpg", "a");
  test::journal(d.manifest, {{(d.src / "a.jpg").string(), (d.coll / "2019" / "a.jpg").string()}});
  RevertContext c = d.context(d.root.string());
  // Throws once the entries are done. The file is already back at its source, so the run must
  // report one reverted and one error, and still hand back through the finished step.
  c.stage_hook = [](std::string_view stage) {
    if (stage == "catalog") throw std::runtime_error("catalog step broke");
  };
  test::CaptureStderr err;
  auto sink = test::run_worker(c);
  const std::string text = err.text();
  ASSERT_EQ(sink->finished.size(), 1u);
  EXPECT_EQ(sink->end_steps(), 1u);
  EXPECT_EQ(sink->finished[0].reverted, 1);
  EXPECT_EQ(sink->finished[0].errors, 1);
  EXPECT_NE(text.find("[ROLLBACK LOGIC ERROR] Unexpected error reverting 'manifest_20240101_101010.jsonl': "
                      "catalog step broke"),
            std::string::npos)
      << text;
  EXPECT_TRUE(exists_entry(d.manifest));  // copies stay
}

TEST(RevertWorker, RunsOnARegistryThreadAndHandsBackOnce) {
  Dest d;
  put_file(d.coll / "2019" / "a.jpg", "a");
  test::journal(d.manifest, {{(d.src / "a.jpg").string(), (d.coll / "2019" / "a.jpg").string()}});
  platform::ThreadRegistry registry;
  auto sink = std::make_shared<test::RecordingSink>();
  ASSERT_TRUE(start_revert_worker(registry, d.context(d.root.string()), sink));
  // The worker runs on a thread of its own, so the test waits for its slot to end, for at most 30
  // seconds, before it looks at any result.
  EXPECT_TRUE(registry.wait_for(std::string(REVERT_WORKER_SLOT), std::chrono::seconds(30)));
  registry.close();
  // The sink is filled from the worker's thread, so its lists are read under its mutex.
  std::lock_guard lock(sink->mutex);
  ASSERT_EQ(sink->finished.size(), 1u);
  EXPECT_EQ(sink->end_steps(), 1u);
  EXPECT_EQ(read_file(d.src / "a.jpg"), "a");
}

}  // namespace
}  // namespace kestrix::undo
