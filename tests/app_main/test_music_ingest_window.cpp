// The music pass of the pipeline feature class on the real main window, with the deferred
// executable-folders dialog answered by the test: the files of the one authorised folder of two
// are taken after the regular files, and a cancel while the dialog is open records every folder
// as skipped.

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// Stands in for the window's dialogs without blocking: questions get "no", path prompts get an
// empty string, and a deferred-folders request is only stored. The pass therefore stays waiting
// until the test calls the stored `on_done` or sets the cancel event.
class DeferredDialogs final : public WindowDialogs {
 public:
  std::vector<DeferredFoldersRequest> deferred;
  void show_warning(const std::string&, const std::string&, const std::string&) override {}
  void show_error(const std::string&, const std::string&, const std::string&) override {}
  void show_info(const std::string&, const std::string&, const std::string&) override {}
  bool ask_yes_no(const std::string&, const std::string&, const std::string&) override { return false; }
  bool ask_yes_no_warning(const std::string&, const std::string&, const std::string&) override { return false; }
  void open_preflight_checklist(PreflightChecklistRequest) override {}
  // Moving the request in keeps its `on_done` callback, so a test can answer at a moment it
  // chooses, even after the pass has returned.
  void open_deferred_folders(DeferredFoldersRequest request) override { deferred.push_back(std::move(request)); }
  void open_privacy_terms(PrivacyTermsRequest) override {}
  std::string choose_directory(const std::string&, const std::string&, const std::string&) override { return ""; }
  std::string ask_open_filename(const std::string&, const std::string&,
                                const std::vector<std::pair<std::string, std::string>>&) override {
    return "";
  }
};

class MusicApp : public KestrixApp {
 public:
  MusicApp() {
    auto d = std::make_unique<DeferredDialogs>();
    // The raw pointer is taken before the move, which leaves `d` null. The application owns the
    // double from then on, so `dialogs` must not be used once the application is gone.
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
  }
  DeferredDialogs* dialogs = nullptr;
  // A Tk text widget ends its content with a newline of its own; "end-1c" leaves that one
  // character out.
  std::string pane() { return eval(txt_log, "get", "1.0", "end-1c"); }
};

// Catalog rows' source paths in the order they were written.
std::vector<std::string> row_sources(SQLiteCatalogEngine& db) {
  // Rows still pending would be missing from the SELECT, so they are flushed first, before the
  // connection is locked.
  db.flush_pending();
  std::vector<std::string> out;
  // Declared before the statement so that it is destroyed after it: the lock covers the whole
  // read.
  auto held = db.locked_connection();
  SQLite::Statement q(*held.conn(), "SELECT file_path FROM catalog ORDER BY id");
  while (q.executeStep()) out.push_back(q.getColumn(0).getString());
  return out;
}

// Writes five small files into a temporary folder: two regular ones, two in appA and one in appB.
// `regular` and `deferred` keep their paths for the expectations.
struct MusicTree {
  test::TempDir tree;
  std::vector<std::string> regular;
  std::vector<DeferredExecutableFolder> deferred;
  MusicTree() {
    // Files the probe rejects go to quarantine with a catalog row each, in the order handled.
    for (const char* name : {"r1.mp3", "r2.mp3"}) {
      regular.push_back((tree / "music" / name).string());
    }
    // The executables exist only as names in these records; just the audio files are written to
    // disk.
    deferred = {{(tree / "appA").string(), "setup.exe", {(tree / "appA/a1.mp3").string(), (tree / "appA/a2.mp3").string()}},
                {(tree / "appB").string(), "tool.msi", {(tree / "appB/b1.mp3").string()}}};
    auto put = [](const std::string& p, char c) {
      fs::create_directories(fs::path(p).parent_path());
      // One character repeated 4096 times is not audio, whatever the extension says. Files of one
      // group have equal bytes, so only their paths tell them apart.
      test::write_file(p, std::string(4096, c));
    };
    for (const auto& p : regular) put(p, 'x');
    for (const auto& d : deferred) {
      for (const auto& p : d.audio_files) put(p, 'y');
    }
  }
};

class MusicIngestWindowTest : public test::FreshHome {};

}  // namespace

TEST_F(MusicIngestWindowTest, OneAuthorisedFolderOfTwoIsTakenAfterTheRegularFiles) {
  MusicApp app;
  MusicTree t;
  test::TempDir dst;
  app._init_skipped_csv_report((dst / "Coll").string(), false);
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  ExecutionSnapshot snap;
  // The pass empties the list it is given, so it gets a copy and `t.deferred` stays intact for the
  // checks below.
  std::vector<DeferredExecutableFolder> deferred = t.deferred;
  std::optional<std::pair<std::int64_t, bool>> result;
  std::atomic<bool> done{false};
  // The pass waits for the dialog's answer, so it runs on its own thread while the test thread
  // keeps the window's events going. `result` is written before `done` is set and read only after
  // the join.
  std::thread worker([&] {
    result = app._process_phase1_music(db, snap, t.regular, deferred, dst.str(), (dst / "Coll").string(),
                                       (dst / "Coll/Dups").string(), false, false, "music", 1, {});
    done = true;
  });
  // `done` also ends the wait, so a pass that finishes without opening the dialog shows up in the
  // next assertion.
  test::pump_until(app, [&] { return !app.dialogs->deferred.empty() || done.load(); });
  ASSERT_EQ(app.dialogs->deferred.size(), 1u);
  ASSERT_EQ(app.dialogs->deferred[0].rows.size(), 2u);
  EXPECT_EQ(app.dialogs->deferred[0].rows[0].audio_files, 2);
  // The answer lists only the authorised folders; appB counts as refused because it is absent.
  app.dialogs->deferred[0].on_done({t.deferred[0].folder});
  test::pump_until(app, [&] { return done.load(); });
  worker.join();
  EXPECT_FALSE(result->second);
  EXPECT_TRUE(deferred.empty());
  // Four of the five files get a row: r1 and r2, then a1 and a2. b1 gets none and stays in place.
  const std::vector<std::string> want = {t.regular[0], t.regular[1], t.deferred[0].audio_files[0],
                                         t.deferred[0].audio_files[1]};
  EXPECT_EQ(row_sources(db), want);
  EXPECT_TRUE(fs::exists(t.deferred[1].audio_files[0]));
  // Log text reaches the pane through the event loop, so it can still be on its way after the
  // worker has ended.
  test::pump_until(app, [&] { return app.pane().find("Skipped deferred audio folder") != std::string::npos; });
  const std::string pane = app.pane();
  EXPECT_NE(pane.find("✔ User authorized deferred audio folder (2 audio file(s); executables 'setup.exe' ignored): " +
                      t.deferred[0].folder),
            std::string::npos);
  EXPECT_NE(pane.find("🛡️ Skipped deferred audio folder with executable (tool.msi): " + t.deferred[1].folder),
            std::string::npos);
  EXPECT_EQ(app._skipped_csv_count(), 1);
}

TEST_F(MusicIngestWindowTest, ACancelWhileTheDialogIsOpenRecordsEveryFolderAsSkipped) {
  MusicApp app;
  MusicTree t;
  test::TempDir dst;
  app._init_skipped_csv_report((dst / "Coll").string(), false);
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  ExecutionSnapshot snap;
  std::vector<DeferredExecutableFolder> deferred = t.deferred;
  std::optional<std::pair<std::int64_t, bool>> result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = app._process_phase1_music(db, snap, t.regular, deferred, dst.str(), (dst / "Coll").string(),
                                       (dst / "Coll/Dups").string(), false, false, "music", 1, {});
    done = true;
  });
  test::pump_until(app, [&] { return !app.dialogs->deferred.empty() || done.load(); });
  ASSERT_EQ(app.dialogs->deferred.size(), 1u);
  // No answer is given here: the cancel event alone has to release the waiting worker.
  app._cancel_event.set();
  test::pump_until(app, [&] { return done.load(); });
  worker.join();
  // The regular files keep their rows despite the cancel, and no deferred file gets one.
  EXPECT_EQ(row_sources(db), t.regular);
  // Skips are counted by folder, not by file: two folders holding three audio files give 2.
  EXPECT_EQ(app._skipped_csv_count(), 2);
  for (const auto& d : t.deferred) {
    for (const auto& p : d.audio_files) EXPECT_TRUE(fs::exists(p));
  }
  app.dialogs->deferred[0].on_done({t.deferred[0].folder});  // a late answer changes nothing
  EXPECT_EQ(app._skipped_csv_count(), 2);
}
