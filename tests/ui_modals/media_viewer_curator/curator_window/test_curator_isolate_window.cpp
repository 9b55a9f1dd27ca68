// The isolation launcher of the curator window over the real main window: confirmation, locked
// controls while the worker runs, the result step and its box; the rollback of the manifest an
// isolation wrote; an error that ends the worker; the close of the program mid-action.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>

#include "ui_modals/media_viewer_curator/curator_window/curator_window_fixture.hpp"
#include "kestrix/platform/thread_pool.hpp"
// (the pool before the toolkit headers)
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/ui_modals/history_similarity/rollback_history/model/batch_discovery.hpp"
#include "kestrix/io_atomic/journal/manifest_reading.hpp"
#include "kestrix/undo_engine/rollback_revert_worker.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/document_curator_modal.hpp"
#include "ui_modals/widgets/ui_test_util.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

class DialogApp : public test::CuratorDialogApp {
 public:
  DialogApp() {
    before_name = [this] {
      if (++names_asked == fail_at_name.load()) throw std::runtime_error("injected isolation error");
    };
  }
  std::atomic<int> names_asked{0};
  std::atomic<int> fail_at_name{0};  // the call of the name service that throws; 0: none
};

// The rollback window's side of a revert, run on the calling thread.
class RecordingSink final : public undo::RevertSink {
 public:
  void _safe_ui_call(std::function<void()> fn) override { fn(); }
  void _update_p(double, int, int) override {}
  void _abort_io(const std::string& msg) override { aborts.push_back("io: " + msg); }
  void _abort_parse(const std::string& msg) override { aborts.push_back("parse: " + msg); }
  void _abort_refused(const std::string& msg) override { aborts.push_back("refused: " + msg); }
  void _finish_revert(const undo::RevertOutcome& outcome) override { finished.push_back(outcome); }
  std::vector<std::string> aborts;
  std::vector<undo::RevertOutcome> finished;
};

// Sets the modification time of `p` to a local time.
void set_local_mtime(const fs::path& p, int year, int month, int day, int hour) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

std::map<std::string, std::string> catalog_rows(const std::string& db) {
  SQLite::Database conn(db);
  SQLite::Statement q(conn, "SELECT final_dst, status FROM catalog;");
  std::map<std::string, std::string> out;
  while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getString();
  return out;
}

}  // namespace

class CuratorIsolateWindowTest : public test::CuratorWindowFixture<DialogApp> {
 protected:
  fs::path month() const { return dst.path() / "Kestrix media" / "2021" / "07"; }
  std::shared_ptr<DocumentCuratorModal> open_library_view() { return open_view("catalog_all"); }
};

TEST_F(CuratorIsolateWindowTest, LibraryItemToDocumentsWithTheBoxAndUnlockedControls) {
  const fs::path month = dst.path() / "Kestrix media" / "2021" / "07";
  fs::create_directories(month);
  std::ofstream(month / "IMG_0001.JPG") << "jpeg";
  std::ofstream(month / "IMG_0001.AAE") << "aae";
  auto w = open_library_view();
  ASSERT_EQ(w->file_list.size(), 1u);

  // Nothing marked: only the selection box.
  w->_execute_isolate_from_library("docs");
  ASSERT_EQ(app.dialogs->infos.size(), 1u);
  EXPECT_EQ(app.dialogs->infos[0], "Warning|Select one or more items (green border) to restore.");
  EXPECT_TRUE(app.dialogs->questions.empty());

  // Answered No: nothing changes.
  w->selected_files.insert(w->file_list[0]);
  app.dialogs->answer = false;
  w->_execute_isolate_from_library("docs");
  ASSERT_EQ(app.dialogs->questions.size(), 1u);
  EXPECT_EQ(app.dialogs->questions[0], "Information|Move 1 selected item(s) from the library to 'Kestrix Documents'?");
  EXPECT_FALSE(w->_action_running);
  EXPECT_TRUE(fs::exists(month / "IMG_0001.JPG"));

  app.dialogs->answer = true;
  w->_execute_isolate_from_library("docs");
  EXPECT_EQ(app.eval(w->btn_to_docs, "cget", "-state"), "disabled");
  EXPECT_EQ(app.eval(w->combo_session, "cget", "-state"), "disabled");
  // A second click while it runs starts nothing.
  w->_execute_isolate_from_library("docs");
  EXPECT_EQ(app.dialogs->questions.size(), 2u);
  test::pump_until(app, [&] { return !w->_action_running; });
  settle(50);
  ASSERT_EQ(app.dialogs->infos.size(), 2u);
  EXPECT_EQ(app.dialogs->infos[1], "Information|2 item(s) moved to 'Kestrix Documents' atomically!");
  EXPECT_EQ(restored, 2);
  EXPECT_TRUE(w->file_list.empty());
  EXPECT_TRUE(w->selected_files.empty());
  EXPECT_EQ(app.eval(w->btn_to_docs, "cget", "-state"), "normal");
  EXPECT_EQ(app.eval(w->btn_to_docs, "cget", "-cursor"), "hand2");
  EXPECT_EQ(app.eval(w->combo_session, "cget", "-state"), "readonly");
  EXPECT_FALSE(fs::exists(month / "IMG_0001.JPG"));
  EXPECT_FALSE(fs::exists(dst.path() / "Kestrix media" / "2021"));
  // A chronological name of the capture date (here the file time), the companion beside it.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dst.path() / "Kestrix Documents")) names.insert(e.path().filename().string());
  ASSERT_EQ(names.size(), 2u);
  const std::string aae = *names.begin(), jpg = *names.rbegin();
  EXPECT_EQ(jpg.rfind("photo_", 0), 0u) << jpg;
  EXPECT_EQ(fs::path(jpg).extension(), ".jpg");
  EXPECT_EQ(fs::path(aae).extension(), ".aae");
  EXPECT_EQ(fs::path(aae).stem(), fs::path(jpg).stem());
}

TEST_F(CuratorIsolateWindowTest, IsolationToDocumentsAndItsRollbackBringEveryFileBackByteForByte) {
  // A photo, its live clip, its edit file written in capitals and its side-car, in the library.
  const std::map<std::string, std::string> bytes = {{"IMG_0001.JPG", "jpeg bytes of the photo"},
                                                    {"IMG_0001.mov", "the live clip"},
                                                    {"IMG_0001.AAE", "<plist>edits</plist>"},
                                                    {"IMG_0001.xmp", "<x:xmpmeta/>"}};
  std::map<std::string, std::string> digests;  // old path -> digest
  fs::create_directories(month());
  for (const auto& [name, content] : bytes) {
    test::write_file(month() / name, content);
    digests[(month() / name).string()] = calc_sha256((month() / name).string());
  }
  set_local_mtime(month() / "IMG_0001.JPG", 2021, 7, 4, 9);
  const std::string db = CatalogLocator::get_catalog_db_path(dst.str(), "Kestrix media");
  {
    SQLiteCatalogEngine e(db);
    for (const auto& [name, content] : bytes) {
      e.register_processed("/camera/" + name, static_cast<std::int64_t>(content.size()), calc_sha256((month() / name).string()),
                           "", fs::path(name).extension().string(), "2021-07-04 09:00:00", "", (month() / name).string());
    }
    e.close();
  }
  auto w = open_library_view();
  // The photo and the clip are marked; the clip goes along with the photo and is passed over later.
  w->selected_files = {(month() / "IMG_0001.JPG").string(), (month() / "IMG_0001.mov").string()};
  w->_execute_isolate_from_library("docs");
  test::pump_until(app, [&] { return !w->_action_running; });
  settle(50);
  ASSERT_EQ(app.dialogs->infos.size(), 1u);
  EXPECT_EQ(app.dialogs->infos[0], "Information|4 item(s) moved to 'Kestrix Documents' atomically!");
  EXPECT_TRUE(app.dialogs->errors.empty());
  EXPECT_EQ(restored, 4);

  // A chronological name of the capture date; the companions take its stem with lower-case extensions.
  const fs::path docs = dst.path() / "Kestrix Documents";
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(docs)) names.insert(e.path().filename().string());
  ASSERT_EQ(names.size(), 4u);
  const std::string stem = fs::path(*names.begin()).stem().string();
  ASSERT_EQ(stem.size(), std::string("photo_2021_07_04_000001").size()) << stem;
  EXPECT_EQ(stem.rfind("photo_2021_07_04_", 0), 0u) << stem;
  EXPECT_EQ(names, (std::set<std::string>{stem + ".aae", stem + ".jpg", stem + ".mov", stem + ".xmp"}));
  EXPECT_EQ(test::read_file(docs / (stem + ".aae")), bytes.at("IMG_0001.AAE"));
  // The month and year folders went; the collection folder stays.
  EXPECT_FALSE(fs::exists(dst.path() / "Kestrix media" / "2021"));
  EXPECT_TRUE(fs::is_directory(dst.path() / "Kestrix media"));
  // Every row points at the new place with the documents status.
  const auto rows = catalog_rows(db);
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& [final_dst, status] : rows) {
    EXPECT_EQ(fs::path(final_dst).parent_path(), docs) << final_dst;
    EXPECT_EQ(status, "DOCUMENT") << final_dst;
  }

  // One "moved_atomic" line a file in the run manifest, from the old to the new path.
  ASSERT_TRUE(app._run_journal().primary().has_value());
  const std::string manifest = *app._run_journal().primary();
  const ManifestRead read = read_manifest_entries(manifest);
  ASSERT_EQ(read.status, ManifestReadStatus::ok) << read.error;
  std::map<std::string, std::string> moved;  // old -> new
  for (const JsonValue& entry : read.entries) {
    EXPECT_EQ(entry.at("action").get<std::string>(), "moved_atomic");
    moved[entry.at("original_src").get<std::string>()] = entry.at("final_dst").get<std::string>();
  }
  EXPECT_EQ(read.entries.size(), 4u);
  ASSERT_EQ(moved.size(), 4u);
  for (const auto& [old_path, digest] : digests) {
    ASSERT_EQ(moved.count(old_path), 1u) << old_path;
    EXPECT_EQ(calc_sha256(moved[old_path]), digest) << old_path;
  }

  // The rollback window's revert of that manifest.
  if (auto open = cur.lock(); open && open->winfo_exists()) open->_close_cleanly();
  settle(30);
  const std::string name = fs::path(manifest).filename().string();
  undo::RevertContext context;
  context.manifest_path = manifest;
  context.dst_root_key = rollback::read_manifest_preview(manifest, name).dst_root_key;
  context.private_log_dir = app.log_dir;  // as the window gives it
  EXPECT_FALSE(context.dst_root_key.empty());
  auto sink = std::make_shared<RecordingSink>();
  undo::_worker_thread(context, sink);
  EXPECT_TRUE(sink->aborts.empty());
  ASSERT_EQ(sink->finished.size(), 1u);
  EXPECT_EQ(sink->finished[0].reverted, 4);
  EXPECT_EQ(sink->finished[0].errors, 0);
  // Every file is back at its old path, byte for byte, in the folders that came back for it.
  for (const auto& [old_path, digest] : digests) {
    ASSERT_TRUE(fs::is_regular_file(old_path)) << old_path;
    EXPECT_EQ(calc_sha256(old_path), digest) << old_path;
    EXPECT_FALSE(fs::exists(moved[old_path])) << moved[old_path];
  }
  for (const auto& [name_, content] : bytes) EXPECT_EQ(test::read_file(month() / name_), content) << name_;
  // The rows followed their files back into the library.
  const auto back = catalog_rows(db);
  ASSERT_EQ(back.size(), 4u);
  for (const auto& [old_path, digest] : digests) {
    ASSERT_EQ(back.count(old_path), 1u) << old_path;
    EXPECT_EQ(back.at(old_path), "COMPLETED") << old_path;
  }
}

TEST_F(CuratorIsolateWindowTest, AWorkerErrorIsWrittenAsACrashReportAndTheMovesMadeStand) {
  fs::create_directories(month());
  test::write_file(month() / "A.jpg", "first photo");
  test::write_file(month() / "B.jpg", "second photo");
  test::write_file(month() / "B.xmp", "side-car of the second");
  const std::string first = calc_sha256((month() / "A.jpg").string());
  const std::string second = calc_sha256((month() / "B.jpg").string());
  const std::string db = CatalogLocator::get_catalog_db_path(dst.str(), "Kestrix media");
  {
    SQLiteCatalogEngine e(db);
    for (const char* n : {"A.jpg", "B.jpg"}) {
      e.register_processed(std::string("/camera/") + n, 1, "h", "", ".jpg", "2021-07-04 09:00:00", "",
                           (month() / n).string());
    }
    e.close();
  }
  const std::string report_dir = configured_log_dir().value_or(get_log_dir());
  const fs::path latest = fs::path(report_dir) / "crash_report.txt";
  fs::remove(latest);
  auto w = open_library_view();
  // No replacement of the report: the error takes the program's own crash-report path.
  ASSERT_FALSE(w->report_worker_error);
  w->selected_files = {(month() / "A.jpg").string(), (month() / "B.jpg").string()};
  app.fail_at_name = 2;  // the second item's name cannot be found
  w->_execute_isolate_from_library("docs");
  test::pump_until(app, [&] { return !w->_action_running; });
  settle(50);

  // The report names the error; the window shows it, then the count of what did move.
  ASSERT_TRUE(fs::exists(latest)) << latest;
  EXPECT_NE(test::read_file(latest).find("injected isolation error"), std::string::npos);
  ASSERT_EQ(app.dialogs->errors.size(), 1u);
  EXPECT_EQ(app.dialogs->errors[0], "Error|injected isolation error");
  ASSERT_EQ(app.dialogs->infos.size(), 1u);
  EXPECT_EQ(app.dialogs->infos[0], "Information|1 item(s) moved to 'Kestrix Documents' atomically!");
  EXPECT_EQ(restored, 1);
  // The controls are back.
  EXPECT_EQ(app.eval(w->btn_to_docs, "cget", "-state"), "normal");
  EXPECT_EQ(app.eval(w->combo_session, "cget", "-state"), "readonly");
  // The first photo moved and its row followed; the second stays where it was with its side-car.
  EXPECT_FALSE(fs::exists(month() / "A.jpg"));
  EXPECT_TRUE(fs::exists(month() / "B.jpg"));
  EXPECT_TRUE(fs::exists(month() / "B.xmp"));
  EXPECT_EQ(calc_sha256((month() / "B.jpg").string()), second);
  std::vector<fs::path> in_docs;
  for (const auto& e : fs::directory_iterator(dst.path() / "Kestrix Documents")) in_docs.push_back(e.path());
  ASSERT_EQ(in_docs.size(), 1u);
  EXPECT_EQ(calc_sha256(in_docs[0].string()), first);
  const auto rows = catalog_rows(db);
  EXPECT_EQ(rows.count(in_docs[0].string()), 1u);
  EXPECT_EQ(rows.count((month() / "B.jpg").string()), 1u);
  // The view lost the moved item only.
  EXPECT_EQ(w->selected_files, (std::set<std::string>{(month() / "B.jpg").string()}));
}

TEST_F(CuratorIsolateWindowTest, ClosingTheProgramMidIsolationEndsSoonAndLosesNothing) {
  fs::create_directories(month());
  std::map<std::string, std::string> digests;
  for (const char* n : {"A.jpg", "B.jpg", "C.jpg"}) {
    test::write_file(month() / n, std::string("bytes of ") + n);
    digests[n] = calc_sha256((month() / n).string());
  }
  auto w = open_library_view();
  for (const char* n : {"A.jpg", "B.jpg", "C.jpg"}) w->selected_files.insert((month() / n).string());
  close_mid_transfer([&] { w->_execute_isolate_from_library("hygiene"); });
  // Every file is at its old path or in the quarantine bucket, with its original digest.
  const fs::path bucket = dst.path() / "Kestrix Quarantine";
  int at_old = 0, at_new = 0;
  for (const auto& [name, digest] : digests) {
    if (fs::exists(month() / name)) {
      ++at_old;
      EXPECT_EQ(calc_sha256((month() / name).string()), digest) << name;
      continue;
    }
    int found = 0;
    for (const auto& e : fs::recursive_directory_iterator(bucket)) {
      if (e.is_regular_file() && e.path().filename() == name) {
        ++found;
        EXPECT_EQ(calc_sha256(e.path().string()), digest) << name;
      }
    }
    EXPECT_EQ(found, 1) << name;
    at_new += found;
  }
  EXPECT_EQ(at_old, 2);
  EXPECT_EQ(at_new, 1);
}
