// The smart restore of the curator window over the real main window: locked controls and keys
// while the worker runs, the result step, its box and the window's close once the view is empty,
// an error that ends the worker, the close of the program mid-action, and the time shift's
// launcher and result step.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <map>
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
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/document_curator_modal.hpp"
#include "ui_modals/widgets/ui_test_util.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// The switch makes the before_destination hook throw on demand. The hook captures this, so it must
// not be called after the object is gone; the atomic member also rules out copies, which would
// leave the captured pointer aimed at another object.
class DialogApp : public test::CuratorDialogApp {
 public:
  DialogApp() {
    before_destination = [this] {
      if (fail_destinations.load()) throw std::runtime_error("injected worker error");
    };
  }
  // The hook reads the flag afresh at every call, so a test can open its window normally and raise
  // the flag just before the action it wants to fail.
  std::atomic<bool> fail_destinations{false};
};

}  // namespace

class CuratorRestoreWindowTest : public test::CuratorWindowFixture<DialogApp> {
 protected:
  std::shared_ptr<DocumentCuratorModal> open_docs_view() { return open_view("docs"); }
  // Collects bare file names, not paths: files of the same name in two folders count once. Only
  // the exact extension ".db" is skipped, which keeps a database in the library out of the counts.
  // The set is sorted, and the first test relies on that order.
  std::set<std::string> library_files() const {
    std::set<std::string> out;
    const fs::path lib = dst.path() / "Kestrix media";
    // A missing library counts as empty; without this check the recursive iterator would throw on
    // the absent folder.
    if (!fs::exists(lib)) return out;
    for (const auto& e : fs::recursive_directory_iterator(lib)) {
      if (e.is_regular_file() && e.path().extension() != ".db") out.insert(e.path().filename().string());
    }
    return out;
  }
};

// Gives `p` the times of 31 May 2021, 22:00 local time: five hours later it belongs to June.
static bool date_late_on_31_may(const std::filesystem::path& p) {
  std::tm late{};
  // tm_year counts from 1900 and tm_mon from 0, so 121 and 4 mean May 2021.
  late.tm_year = 2021 - 1900;
  late.tm_mon = 4;
  late.tm_mday = 31;
  late.tm_hour = 22;
  // A negative value lets mktime decide whether summer time applies, so the result is 22:00 on the
  // local clock in whatever zone the test runs.
  late.tm_isdst = -1;
  const std::time_t when = std::mktime(&late);
  // The two entries are access and modification time. With +5 hours, 22:00 on 31 May becomes 03:00
  // on 1 June, which crosses the month border the time shift tests need.
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  return ::utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
}

// A photo and its .AAE companion form one item in the view but two files on disk. The question
// therefore speaks of 1 item, while the result box and the restored count both say 2.
TEST_F(CuratorRestoreWindowTest, RestoringTheWholeViewClosesTheWindowAfterTheBox) {
  fs::create_directories(docs());
  std::ofstream(docs() / "IMG_0007.jpg") << "jpeg bytes";
  std::ofstream(docs() / "IMG_0007.AAE") << "aae";
  auto w = open_docs_view();
  ASSERT_EQ(w->file_list.size(), 1u);
  w->selected_files.insert(w->file_list[0]);
  bool open_at_box = false;
  // The window's state has to be taken inside the callback, while the box is being shown; by the
  // time the assertions run the window is already gone.
  app.dialogs->on_info = [&] { open_at_box = w->winfo_exists(); };
  w->_execute_smart_restore();
  ASSERT_EQ(app.dialogs->questions.size(), 1u);
  EXPECT_EQ(app.dialogs->questions[0], "Information|Restore 1 selected item(s) back into the organized library?");
  test::pump_until(app, [&] { return !app.dialogs->infos.empty(); });
  // The box appears before the window closes, so waiting for the box alone would be too early for
  // the check that the window no longer exists.
  settle(50);
  EXPECT_EQ(app.dialogs->infos[0], "Information|2 file(s) successfully restored to your library!");
  EXPECT_TRUE(open_at_box);  // the box came first
  EXPECT_FALSE(w->winfo_exists());
  EXPECT_EQ(restored, 2);
  EXPECT_FALSE(fs::exists(docs() / "IMG_0007.jpg"));
  EXPECT_FALSE(fs::exists(docs() / "IMG_0007.AAE"));
  const auto lib = library_files();
  ASSERT_EQ(lib.size(), 2u);
  // Both files are renamed but must keep a common stem. With equal stems the set orders them by
  // extension, so begin() is the .aae and rbegin() the .jpg; the extension also arrives in lower
  // case.
  EXPECT_EQ(fs::path(*lib.begin()).extension(), ".aae");
  EXPECT_EQ(fs::path(*lib.begin()).stem(), fs::path(*lib.rbegin()).stem());
}

TEST_F(CuratorRestoreWindowTest, ControlsAndKeysStartNothingDuringASlowRestore) {
  fs::create_directories(docs());
  std::ofstream(docs() / "A.jpg") << "a";
  std::ofstream(docs() / "B.jpg") << "b";
  auto w = open_docs_view();
  ASSERT_EQ(w->file_list.size(), 2u);
  w->selected_files.insert(w->file_list[0]);
  // The hold has to be in place before the action starts, or the single transfer could finish
  // before the locked state is examined.
  app.hold_transfers = true;
  w->_execute_smart_restore();
  // Once one transfer has started and is held, the action stays in progress, and the checks below
  // see a stable state.
  test::pump_until(app, [&] { return app.transfers_started.load() == 1; });
  EXPECT_EQ(app.eval(w->btn_restore, "cget", "-state"), "disabled");
  EXPECT_EQ(app.eval(w->btn_restore, "cget", "-cursor"), "watch");
  EXPECT_EQ(app.eval(w->btn_to_docs, "cget", "-state"), "disabled");
  EXPECT_EQ(app.eval(w->combo_session, "cget", "-state"), "disabled");
  // Return, a click on an isolation button, and a reload of the view start nothing and unlock nothing.
  w->selected_files.insert(w->file_list[1]);
  // "break" is the Tk answer that stops further bindings for the key. B.jpg was just added to the
  // selection, so a second action would have had something new to work on.
  EXPECT_EQ(w->_on_cur_key_return(), "break");
  w->_execute_isolate_from_library("hygiene");
  w->_execute_smart_restore();
  w->_load_files_from_filter();
  settle(50);
  // The single question is the one asked at the start: none of the four attempts got as far as a
  // confirmation.
  EXPECT_EQ(app.dialogs->questions.size(), 1u);
  EXPECT_EQ(app.eval(w->btn_restore, "cget", "-state"), "disabled");
  EXPECT_EQ(app.eval(w->combo_session, "cget", "-state"), "disabled");
  EXPECT_EQ(app.transfers_started.load(), 1);
  app.hold_transfers = false;
  test::pump_until(app, [&] { return !w->_action_running; });
  settle(50);
  // Still one transfer after the release, so the blocked attempts were dropped rather than queued.
  // B.jpg, selected during the run, was not picked up either: the box reports 1 file and the
  // library holds 1.
  EXPECT_EQ(app.transfers_started.load(), 1);
  ASSERT_EQ(app.dialogs->infos.size(), 1u);
  EXPECT_EQ(app.dialogs->infos[0], "Information|1 file(s) successfully restored to your library!");
  EXPECT_TRUE(w->winfo_exists());  // one item is left in the view
  EXPECT_EQ(app.eval(w->btn_restore, "cget", "-state"), "normal");
  // The session box returns to "readonly", not "normal"; in "normal" a ttk combobox would accept
  // typed text.
  EXPECT_EQ(app.eval(w->combo_session, "cget", "-state"), "readonly");
  EXPECT_EQ(library_files().size(), 1u);
}

TEST_F(CuratorRestoreWindowTest, AWorkerErrorUnlocksTheControlsAndIsReported) {
  fs::create_directories(docs());
  std::ofstream(docs() / "A.jpg") << "a";
  auto w = open_docs_view();
  ASSERT_EQ(w->file_list.size(), 1u);
  std::atomic<int> reports{0};
  std::string reported;
  // An exception_ptr can only be inspected by rethrowing it. The text is stored before the atomic
  // counter goes up, so whoever sees the count of 1 also sees the finished string.
  w->report_worker_error = [&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      reported = ex.what();
    }
    ++reports;
  };
  w->selected_files.insert(w->file_list[0]);
  app.fail_destinations = true;
  w->_execute_smart_restore();
  // A failed run shows no information box, so the end of the action is awaited through
  // _action_running instead.
  test::pump_until(app, [&] { return !w->_action_running; });
  settle(50);
  EXPECT_EQ(reports.load(), 1);
  EXPECT_EQ(reported, "injected worker error");
  ASSERT_EQ(app.dialogs->errors.size(), 1u);
  EXPECT_EQ(app.dialogs->errors[0], "Error|injected worker error");
  EXPECT_EQ(app.eval(w->btn_restore, "cget", "-state"), "normal");
  EXPECT_EQ(app.eval(w->combo_session, "cget", "-state"), "readonly");
  // The error strikes before the file has moved: the source stays in place and nothing is counted
  // as restored.
  EXPECT_TRUE(fs::exists(docs() / "A.jpg"));
  EXPECT_EQ(restored, 0);
}

TEST_F(CuratorRestoreWindowTest, ClosingTheProgramMidActionEndsSoonAndLosesNothing) {
  fs::create_directories(docs());
  std::map<std::string, std::string> digests;
  // Each file's content includes its own name, so the three digests differ and can identify a file
  // after a restore has renamed it. The temporary stream closes at the end of its statement, so
  // the hash reads the complete file.
  for (const char* n : {"A.jpg", "B.jpg", "C.jpg"}) {
    std::ofstream(docs() / n) << "bytes of " << n;
    digests[n] = calc_sha256((docs() / n).string());
  }
  auto w = open_docs_view();
  ASSERT_EQ(w->file_list.size(), 3u);
  for (const std::string& p : w->file_list) w->selected_files.insert(p);
  // The helper receives the action as a callable because it has to start the restore itself and
  // close the program while a transfer is under way.
  close_mid_transfer([&] { w->_execute_smart_restore(); });
  // Every file is at its old place or in the library, with its original content.
  std::map<std::string, std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dst.path())) {
    if (!e.is_regular_file() || e.path().extension() != ".jpg") continue;
    // The walk covers the whole destination, old folder and library alike, and looks files up by
    // content, so neither a new name nor a new folder matters.
    found[calc_sha256(e.path().string())] = e.path().string();
  }
  for (const auto& [name, digest] : digests) EXPECT_EQ(found.count(digest), 1u) << name;
  // Exactly one of the three selected files has reached the library: the transfer under way is
  // completed, and the other two are not begun.
  EXPECT_EQ(library_files().size(), 1u);
}

TEST_F(CuratorRestoreWindowTest, TimeShiftLauncherAndResultStep) {
  const fs::path month = dst.path() / "Kestrix media" / "2021" / "05";
  fs::create_directories(month);
  std::ofstream(month / "notes.mp4") << "not really a video";
  ASSERT_TRUE(date_late_on_31_may(month / "notes.mp4"));
  auto w = open_view("catalog_all");
  // Without a catalog the library view lists nothing; the item is put in the view by hand.
  w->file_list = {(month / "notes.mp4").string()};
  w->selected_files.insert(w->file_list[0]);
  // Hover texts already made: the renamed file's goes with its old name, another file's stays.
  const std::string old_path = w->file_list[0];
  // This file is never created on disk; the path serves only as a key in the store of hover texts.
  const std::string other = (month / "other.jpg").string();
  w->state_->store_meta_tip(old_path, "the old name's text");
  w->state_->store_meta_tip(other, "another file's text");

  // Text that is not a number ends in the warning, before any question is asked. The same window
  // is then used for the valid attempt.
  app.eval("set", w->var_shift_hours, "abc");
  w->_execute_batch_time_shift();
  ASSERT_EQ(app.dialogs->warnings.size(), 1u);
  EXPECT_EQ(app.dialogs->warnings[0], "Warning|Enter a non-zero hour offset between -720 and +720.");
  EXPECT_TRUE(app.dialogs->questions.empty());

  // Surrounding spaces and a plus sign are accepted: " +5 " is read as 5 and shown as "+5" in both
  // the question and the result.
  app.eval("set", w->var_shift_hours, " +5 ");
  w->_execute_batch_time_shift();
  ASSERT_EQ(app.dialogs->questions.size(), 1u);
  EXPECT_EQ(app.dialogs->questions[0], "Information|Apply a +5 hour timestamp/timezone shift to 1 selected file(s)?");
  test::pump_until(app, [&] { return !app.dialogs->infos.empty(); });
  settle(50);
  EXPECT_EQ(app.dialogs->infos[0], "Information|Updated timestamps (+5h) on 1 file(s) atomically!");
  EXPECT_EQ(restored, 1);
  // The selection held the old path, which no longer names a file, so it is emptied, while the
  // view's entry is replaced by the new path.
  EXPECT_TRUE(w->selected_files.empty());
  ASSERT_EQ(w->file_list.size(), 1u);
  EXPECT_TRUE(fs::exists(w->file_list[0])) << w->file_list[0];
  EXPECT_NE(w->file_list[0], old_path);
  EXPECT_FALSE(w->state_->cached_meta_tip(old_path).has_value());
  // The old text is not carried over to the new name either, because the shift has changed the
  // times it may describe.
  EXPECT_FALSE(w->state_->cached_meta_tip(w->file_list[0]).has_value());
  EXPECT_EQ(w->state_->cached_meta_tip(other).value_or(""), "another file's text");
  EXPECT_EQ(app.eval(w->btn_restore, "cget", "-state"), "normal");
  EXPECT_EQ(app.eval(w->combo_session, "cget", "-state"), "readonly");
}

TEST_F(CuratorRestoreWindowTest, ClosingTheProgramMidTimeShiftEndsSoonAndLosesNothing) {
  const fs::path may = dst.path() / "Kestrix media" / "2021" / "05";
  const fs::path june = dst.path() / "Kestrix media" / "2021" / "06";
  fs::create_directories(may);
  std::map<std::string, std::string> digests;
  auto w = open_view("catalog_all");
  // The clips are created after the window opened, so each path is entered by hand into both the
  // view and the selection. Distinct contents again give distinct digests.
  for (const char* n : {"a.mp4", "b.mp4", "c.mp4"}) {
    std::ofstream(may / n) << "clip bytes of " << n;
    ASSERT_TRUE(date_late_on_31_may(may / n));
    digests[n] = calc_sha256((may / n).string());
    w->file_list.push_back((may / n).string());
    w->selected_files.insert((may / n).string());
  }
  app.eval("set", w->var_shift_hours, "5");
  // Five hours later the clips belong to June; the program closes while the first one moves.
  close_mid_transfer([&] { w->_execute_batch_time_shift(); });
  int at_old = 0, at_new = 0;
  for (const auto& [name, digest] : digests) {
    // A clip still under its old name must be unchanged. Otherwise exactly one file in June must
    // have its digest; the name there is left open, as the move may rename it.
    if (fs::exists(may / name)) {
      ++at_old;
      EXPECT_EQ(calc_sha256((may / name).string()), digest) << name;
      continue;
    }
    int found = 0;
    // The June folder may not have been created, and a directory iterator on a missing folder
    // throws.
    if (fs::exists(june)) {
      for (const auto& e : fs::directory_iterator(june)) {
        if (e.is_regular_file() && calc_sha256(e.path().string()) == digest) ++found;
      }
    }
    EXPECT_EQ(found, 1) << name;
    at_new += found;
  }
  EXPECT_EQ(at_old + at_new, 3);
  // With three clips in total and one in June, two are still in May: the move in progress was
  // finished and no further one started.
  EXPECT_EQ(at_new, 1);
}

TEST_F(CuratorRestoreWindowTest, SparseFilesAtTheSizeLimitsThroughTheRealTransfer) {
  fs::create_directories(docs());
  // Writes four bytes and then extends the file to the wanted length. The extension is a hole that
  // reads as zeros, so on file systems with sparse files these large sizes take hardly any disk
  // space.
  auto sparse = [&](const fs::path& p, std::int64_t size) {
    { std::ofstream(p, std::ios::binary) << "head"; }
    // The assertion returns from the lambda only, not from the test, and compiles here because the
    // lambda returns void.
    ASSERT_EQ(::truncate(p.c_str(), size), 0);
  };
  std::ofstream(docs() / "IMG_A.jpg") << "photo a";
  sparse(docs() / "IMG_A.mov", 47185920);  // at the live-clip limit: follows its photo
  std::ofstream(docs() / "IMG_B.jpg") << "photo b";
  sparse(docs() / "IMG_B.mov", 47185921);  // one byte over: stays beside the photo
  sparse(docs() / "small.mp4", 157286400);  // hashed whole
  sparse(docs() / "large.mp4", 157286401);  // hashed by its first and last 16 MiB
  const std::string db = CatalogLocator::get_catalog_db_path(dst.str(), "Kestrix media");
  {
    // Prepares a row for small.mp4 as a set-aside document, with the digest "old" so that a value
    // left over would show. The engine is closed and its scope ended before the window opens.
    SQLiteCatalogEngine e(db);
    e.register_processed("/camera/small.mp4", 157286400, "old", "", ".mp4", "2021-07-04 09:00:00", "",
                         (docs() / "small.mp4").string(), "DOCUMENT");
    e.close();
  }
  auto w = open_docs_view();
  // Neither .mov is selected. The four chosen files plus IMG_A.mov, which follows its photo, make
  // the 5 files in the result.
  w->selected_files = {(docs() / "IMG_A.jpg").string(), (docs() / "IMG_B.jpg").string(),
                       (docs() / "small.mp4").string(), (docs() / "large.mp4").string()};
  w->_execute_smart_restore();
  test::pump_until(app, [&] { return !app.dialogs->infos.empty(); });
  settle(50);
  EXPECT_TRUE(app.dialogs->errors.empty());
  EXPECT_EQ(app.dialogs->infos[0], "Information|5 file(s) successfully restored to your library!");
  EXPECT_EQ(restored, 5);
  EXPECT_FALSE(fs::exists(docs() / "IMG_A.mov"));
  EXPECT_TRUE(fs::exists(docs() / "IMG_B.mov"));
  EXPECT_EQ(fs::file_size(docs() / "IMG_B.mov"), 47185921u);
  // The set-aside row gave way to library rows, each with the digest its size calls for.
  SQLite::Database conn(db);
  SQLite::Statement q(conn, "SELECT final_dst, file_size, sha256, status FROM catalog");
  // The sizes checked below are unique, so they can serve as keys. The two photos are 7 bytes each
  // and share one entry, which is why rows are counted separately: 5 rows, but 4 entries in the
  // map.
  std::map<std::int64_t, std::pair<std::string, std::string>> by_size;  // size -> (path, digest)
  int rows = 0;
  while (q.executeStep()) {
    ++rows;
    EXPECT_EQ(q.getColumn(3).getString(), "COMPLETED");
    by_size[q.getColumn(1).getInt64()] = {q.getColumn(0).getString(), q.getColumn(2).getString()};
  }
  // Had the earlier row for small.mp4 stayed beside its new one, there would be 6 rows.
  EXPECT_EQ(rows, 5);
  ASSERT_EQ(by_size.count(47185920), 1u);
  ASSERT_EQ(by_size.count(157286400), 1u);
  ASSERT_EQ(by_size.count(157286401), 1u);
  const auto& [small_path, small_digest] = by_size[157286400];
  const auto& [large_path, large_digest] = by_size[157286401];
  const auto& [clip_path, clip_digest] = by_size[47185920];
  EXPECT_EQ(fs::file_size(small_path), 157286400u);
  EXPECT_EQ(small_digest, calc_sha256(small_path));
  EXPECT_EQ(fs::file_size(large_path), 157286401u);
  EXPECT_EQ(large_digest, calc_head_tail_hash_16mb(large_path));
  // The two hashes differ for this file, so a whole-file hash could not pass the check above. One
  // byte less, as in small.mp4, and the whole file is hashed.
  EXPECT_NE(large_digest, calc_sha256(large_path));
  EXPECT_EQ(fs::path(clip_path).extension(), ".mov");
  EXPECT_EQ(clip_digest, calc_sha256(clip_path));
  EXPECT_EQ(library_files().size(), 5u);
}
