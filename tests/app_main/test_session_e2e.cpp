// The built program across its starts and ends: the settings survive a restart, declining the
// privacy terms ends it with 0 and writes nothing, and closing during a run ends the process
// within seconds even when the run's worker never stops.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "app_fixture.hpp"
#include "program_under_test.hpp"
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "kestrix/app_info.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/platform/spawn.hpp"
#include "support/screenshot.hpp"
#include "support/x11_windows.hpp"

using namespace kestrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kCloseProbe = std::string(KESTRIX_BINARY_DIR) + "/tests/app_main/close_probe/kestrix_close_probe";

// The close probe and the program run without the switches of the surrounding test run.
platform::Process start(const std::string& program, const std::string& home, std::vector<std::string> extra = {}) {
  extra.insert(extra.begin(), {"KESTRIX_ALLOW_MULTI_INSTANCE", "KESTRIX_PROBE_WORKER"});
  return test::start_program(program, home, extra);
}

}  // namespace

class SessionEndToEndTest : public test::FreshHome {
 protected:
  void SetUp() override { ASSERT_FALSE(display.name().empty()) << "no virtual display could be started"; }
  std::string log_text() { return test::read_file(logs / "kestrix_runtime.log"); }
  test::PrivateDisplay display;
  const fs::path logs = home / ".kestrix_logs";
  const fs::path state = logs / "kestrix_state.json";
  const fs::path lock = logs / "Kestrix_v6_InstanceMutex.lock";
};

TEST_F(SessionEndToEndTest, TheProgramStartsAgainWithTheLanguageThemeAndProfileItClosedWith) {
  fs::create_directories(logs);
  test::write_file(state, R"({"language": "Español", "theme": "Glacial", "profile": "movies", "dst_dir": "/media/Cine"})");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto p = start(test::kProgram, home.str());
    auto wins = test::wait_for_window(t_text("Español", "title"), p);
    ASSERT_EQ(wins.size(), 1u) << "no window titled in Spanish";
    if (run == 0) test::keep_picture(wins[0], "session_restart_spanish_glacial.png");
    test::request_close(wins[0]);
    auto r = p.communicate(60s);
    ASSERT_TRUE(r.status.has_value());
    EXPECT_EQ(r.status->returncode(), 0) << r.err;
    // The close saved the whole record again, with what the window showed.
    const JsonValue saved = json_load_file(state.string());
    EXPECT_EQ(saved["language"], "Español");
    EXPECT_EQ(saved["theme"], "Glacial");
    EXPECT_EQ(saved["profile"], "movies");
    EXPECT_EQ(saved["dst_dir"], "/media/Cine");
    EXPECT_EQ(saved["app_version"], std::string(APP_VERSION));
    EXPECT_EQ(saved.size(), 22u);
  }
  EXPECT_TRUE(fs::exists(logs / "kestrix_state.json.bak"));
}

TEST_F(SessionEndToEndTest, DecliningThePrivacyTermsEndsWithZeroAndWritesNothing) {
  fs::remove(home / ".kestrix_terms_accepted");
  auto p = start(test::kProgram, home.str());
  auto boxes = test::wait_for_window(t_text("English", "priv_win_title"), p);
  ASSERT_EQ(boxes.size(), 1u) << "no terms question";
  EXPECT_EQ(test::find_windows_titled(t_text("English", "title")).size(), 1u);  // over the main window
  test::keep_picture(boxes[0], "privacy_terms_question.png");
  test::request_close(boxes[0]);  // closing the question declines
  auto r = p.communicate(60s);
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(r.status->returncode(), 0) << r.err;
  EXPECT_TRUE(test::find_windows_titled(t_text("English", "title")).empty());
  EXPECT_FALSE(fs::exists(home / ".kestrix_terms_accepted"));
  EXPECT_FALSE(fs::exists(state));
  EXPECT_FALSE(fs::exists(logs / "crash_report.txt"));
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(r.err.find("Startup"), std::string::npos) << r.err;
}

TEST_F(SessionEndToEndTest, ClosingDuringARunWhoseWorkerStopsInTimeClosesEverything) {
  auto p = start(kCloseProbe, home.str(), {"KESTRIX_PROBE_WORKER=stops"});
  auto wins = test::wait_for_window(t_text("English", "title"), p);
  ASSERT_EQ(wins.size(), 1u);
  test::request_close(wins[0]);
  auto r = p.communicate(60s);
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(r.status->returncode(), 0) << r.err;
  EXPECT_TRUE(fs::exists(state));
  EXPECT_FALSE(fs::exists(lock));
  // The worker ended within the close's wait: the store was closed, not deferred. (A wall-clock
  // bound here fails on a loaded or instrumented machine without telling anything more.)
  EXPECT_EQ(log_text().find("Deferring PersistentThumbStore.close()"), std::string::npos) << log_text();
}

TEST_F(SessionEndToEndTest, ClosingDuringARunWhoseWorkerNeverStopsEndsTheProcessWithinSeconds) {
  auto p = start(kCloseProbe, home.str(), {"KESTRIX_PROBE_WORKER=stuck"});
  auto wins = test::wait_for_window(t_text("English", "title"), p);
  ASSERT_EQ(wins.size(), 1u);
  const auto t0 = std::chrono::steady_clock::now();
  test::request_close(wins[0]);
  auto r = p.communicate(30s);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r.status.has_value()) << "the process still runs after the window was closed";
  EXPECT_EQ(r.status->returncode(), 0) << r.err;
  EXPECT_GE(took, 2900ms);  // the close waited for the worker
  EXPECT_LT(took, 10s);
  EXPECT_TRUE(test::find_windows_titled(t_text("English", "title")).empty());
  EXPECT_TRUE(fs::exists(state));  // settings saved
  EXPECT_FALSE(fs::exists(lock));  // a new start can take the lock at once
  const std::string log = log_text();
  EXPECT_NE(log.find("[WARNING] [MainThread] kestrix: Deferring PersistentThumbStore.close() while worker thread is "
                     "still alive."),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(logs / "crash_report.txt"));
  // The next start is not refused.
  auto next = start(test::kProgram, home.str());
  auto again = test::wait_for_window(t_text("English", "title"), next);
  ASSERT_EQ(again.size(), 1u);
  test::request_close(again[0]);
  auto ended = next.communicate(60s);
  ASSERT_TRUE(ended.status.has_value());
  EXPECT_EQ(ended.status->returncode(), 0);
}

TEST_F(SessionEndToEndTest, ClosingDuringARestructuringEndsWithEveryFileOnceAndEveryRowOnItsFile) {
  const fs::path coll = home / "Library" / "Kestrix media";
  const std::string db = (home / "Library" / "Kestrix media_catalog.db").string();
  constexpr int FILES = 2000;
  {
    SQLiteCatalogEngine engine(db);
    fs::create_directories(coll / "2019/05");
    for (int i = 0; i < FILES; ++i) {
      const fs::path f = coll / "2019/05" / ("IMG_" + std::to_string(i) + ".jpg");
      test::write_file(f, "photo " + std::to_string(i));
      engine.register_processed("/src/" + std::to_string(i), 7, "", "", "photo", "2019-05-01 10:00:00",
                                i % 2 ? "Rome" : "Paris", f.string());
    }
  }
  auto p = start(kCloseProbe, home.str(),
                 {"KESTRIX_PROBE_WORKER=restructure", "KESTRIX_PROBE_COLLECTION=" + coll.string(),
                  "KESTRIX_PROBE_SLOW_MS=5"});
  auto wins = test::wait_for_window(t_text("English", "title"), p);
  ASSERT_EQ(wins.size(), 1u);
  // Wait until the restructuring has moved some files, then close the main window.
  for (int i = 0; i < 600 && !fs::exists(coll / "2019/05/Paris"); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(coll / "2019/05/Paris"));
  test::request_close(wins[0]);
  auto r = p.communicate(60s);
  ASSERT_TRUE(r.status.has_value());
  EXPECT_EQ(r.status->returncode(), 0) << r.err;
  // The run stopped at a file boundary within the close's wait.
  EXPECT_EQ(log_text().find("Deferring PersistentThumbStore.close()"), std::string::npos) << log_text();
  std::set<std::string> names;
  int count = 0;
  for (const auto& e : fs::recursive_directory_iterator(coll)) {
    if (!e.is_regular_file()) continue;
    ++count;
    names.insert(e.path().filename().string());
  }
  EXPECT_EQ(count, FILES);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(FILES));
  EXPECT_TRUE(fs::exists(coll / "2019/05/IMG_1999.jpg"));  // not everything moved
  SQLite::Database conn(db, SQLite::OPEN_READONLY);
  SQLite::Statement q(conn, "SELECT final_dst FROM catalog;");
  int rows = 0;
  while (q.executeStep()) {
    ++rows;
    EXPECT_TRUE(fs::exists(q.getColumn(0).getString())) << q.getColumn(0).getString();
  }
  EXPECT_EQ(rows, FILES);
}
