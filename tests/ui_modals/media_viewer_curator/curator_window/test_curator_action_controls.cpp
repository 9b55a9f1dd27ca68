// The corrective actions driven as a person drives them: pointer clicks on the buttons, keys
// typed into the hour box and pressed in the window, a facet change, over the real main window;
// and the time shift end to end with photos whose EXIF dates the application itself reads.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vips/vips8>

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
#include "kestrix/io_atomic/journal/manifest_reading.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/document_curator_modal.hpp"
#include "curator/curator_actions/shift_photo_helpers.hpp"
#include "ui_modals/widgets/ui_test_util.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

using test::exiv2_tag;
using test::local_epoch;
using test::mtime_of;

namespace {

std::string jpeg_bytes() { return test::shift_jpeg_bytes({30, 140, 90}); }

// The EXIF capture date as the exiv2 tool reads it back.
std::string exiv2_original_date(const fs::path& p) {
  return test::exiv2_tag(p, "Exif.Photo.DateTimeOriginal");
}

void write_exif_date(const fs::path& p, const std::string& value) {
  const std::string cmd = "exiv2 -q -M'set Exif.Photo.DateTimeOriginal Ascii " + value + "' -M'set Exif.Image.DateTime Ascii " +
                          value + "' '" + p.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  ASSERT_EQ(exiv2_original_date(p), value);
}

// The key symbol of a character typed into an entry.
std::string keysym_of(char c) {
  switch (c) {
    case ' ': return "space";
    case '+': return "plus";
    case '-': return "minus";
    case '.': return "period";
    default: return std::string(1, c);
  }
}

}  // namespace

class CuratorActionControlsTest : public test::CuratorWindowFixture<test::CuratorDialogApp> {
 protected:
  // A click of the first mouse button in the middle of `widget`, the pointer moved there first.
  void click(const std::string& widget) {
    app.update();
    const int x = std::stoi(app.eval("winfo", "width", widget)) / 2;
    const int y = std::stoi(app.eval("winfo", "height", widget)) / 2;
    app("event", "generate", widget, "<Motion>", "-warp", 1, "-x", x, "-y", y);
    app("event", "generate", widget, "<Enter>", "-x", x, "-y", y);
    app("event", "generate", widget, "<ButtonPress-1>", "-x", x, "-y", y);
    // A release carries the state of the buttons before it (button 1 down), as the X server's
    // do; without it the toolkit keeps its implicit grab on this widget.
    app("event", "generate", widget, "<ButtonRelease-1>", "-x", x, "-y", y, "-state", 256);
    app("event", "generate", widget, "<Leave>");
    app.update();
  }
  void press_key(const std::string& widget, const std::string& keysym) {
    app("event", "generate", widget, "<KeyPress>", "-keysym", keysym);
    app("event", "generate", widget, "<KeyRelease>", "-keysym", keysym);
  }
  // Replaces the text of the hour box by typing `text` into it.
  void type_hours(DocumentCuratorModal& w, const std::string& text) {
    app("focus", "-force", w.spin_shift_hours);
    app.update();
    app(w.spin_shift_hours, "delete", 0, "end");
    for (char c : text) press_key(w.spin_shift_hours, keysym_of(c));
    app.update();
  }
};

TEST_F(CuratorActionControlsTest, ClicksKeysAndAFacetChangeStartNothingDuringASlowRestore) {
  fs::create_directories(docs());
  std::ofstream(docs() / "A.jpg") << "a";
  std::ofstream(docs() / "B.jpg") << "b";
  auto w = open_view("docs");
  ASSERT_EQ(w->file_list.size(), 2u);

  // An enabled button answers a click: with nothing marked only the selection box comes.
  click(w->btn_to_docs);
  ASSERT_EQ(app.dialogs->infos.size(), 1u);
  EXPECT_EQ(app.dialogs->infos[0], "Warning|Select one or more items (green border) to restore.");
  app.dialogs->infos.clear();

  w->selected_files.insert(w->file_list[0]);
  app.hold_transfers = true;
  click(w->btn_restore);
  ASSERT_EQ(app.dialogs->questions.size(), 1u);
  test::pump_until(app, [&] { return app.transfers_started.load() == 1; });
  for (const std::string* b : {&w->btn_to_docs, &w->btn_to_lowres, &w->btn_to_hygiene, &w->btn_shift_time,
                               &w->btn_restore}) {
    EXPECT_EQ(app.eval(*b, "cget", "-state"), "disabled") << *b;
    EXPECT_EQ(app.eval(*b, "cget", "-cursor"), "watch") << *b;
  }
  EXPECT_EQ(app.eval(w->combo_session, "cget", "-state"), "disabled");

  // While it runs: every action button clicked, Return pressed in the window, a facet chosen.
  w->selected_files.insert(w->file_list[1]);
  for (const std::string* b : {&w->btn_to_docs, &w->btn_to_lowres, &w->btn_to_hygiene, &w->btn_shift_time,
                               &w->btn_restore}) {
    click(*b);
  }
  app("focus", "-force", w->path());
  app.update();
  press_key(w->path(), "Return");
  ASSERT_EQ(app.eval("winfo", "exists", w->combo_facet_year), "1");
  app("event", "generate", w->combo_facet_year, "<<ComboboxSelected>>");
  settle(400);  // past the facet reload's debounce
  EXPECT_TRUE(w->selected_files.empty());  // the view was reloaded, and its marks with it
  EXPECT_EQ(app.dialogs->questions.size(), 1u);
  EXPECT_TRUE(app.dialogs->infos.empty());
  EXPECT_TRUE(app.dialogs->warnings.empty());
  EXPECT_EQ(app.transfers_started.load(), 1);
  for (const std::string* b : {&w->btn_to_docs, &w->btn_to_lowres, &w->btn_to_hygiene, &w->btn_shift_time,
                               &w->btn_restore}) {
    EXPECT_EQ(app.eval(*b, "cget", "-state"), "disabled") << *b;
  }
  EXPECT_EQ(app.eval(w->combo_session, "cget", "-state"), "disabled");

  app.hold_transfers = false;
  test::pump_until(app, [&] { return !w->_action_running; });
  settle(50);
  EXPECT_EQ(app.transfers_started.load(), 1);
  ASSERT_EQ(app.dialogs->infos.size(), 1u);
  EXPECT_EQ(app.dialogs->infos[0], "Information|1 file(s) successfully restored to your library!");
  for (const std::string* b : {&w->btn_to_docs, &w->btn_to_lowres, &w->btn_to_hygiene, &w->btn_shift_time,
                               &w->btn_restore}) {
    EXPECT_EQ(app.eval(*b, "cget", "-state"), "normal") << *b;
    EXPECT_EQ(app.eval(*b, "cget", "-cursor"), "hand2") << *b;
  }
  EXPECT_EQ(app.eval(w->combo_session, "cget", "-state"), "readonly");
  // Return in the window now asks for the restore of what is left (the facet change reloaded the
  // view, which clears the marks).
  ASSERT_EQ(w->file_list, std::vector<std::string>{(docs() / "B.jpg").string()});
  w->selected_files = {w->file_list[0]};
  app.dialogs->answer = false;
  app("focus", "-force", w->path());
  app.update();
  press_key(w->path(), "Return");
  app.update();
  ASSERT_EQ(app.dialogs->questions.size(), 2u);
  EXPECT_EQ(app.dialogs->questions[1], "Information|Restore 1 selected item(s) back into the organized library?");
  // And a click on an isolation button asks again: the clicks above reached their buttons.
  click(w->btn_to_hygiene);
  ASSERT_EQ(app.dialogs->questions.size(), 3u);
  EXPECT_EQ(app.dialogs->questions[2], "Information|Move 1 selected item(s) from the library to 'Phase1_Hygiene'?");
  EXPECT_TRUE(fs::exists(docs() / "B.jpg"));
}

TEST_F(CuratorActionControlsTest, HourTableTypedIntoTheHourBox) {
  fs::create_directories(docs());
  std::ofstream(docs() / "A.jpg") << "a";
  auto w = open_view("docs");
  ASSERT_EQ(w->file_list.size(), 1u);
  w->selected_files.insert(w->file_list[0]);
  app.dialogs->answer = false;  // each valid offset ends at the question
  struct Case {
    const char* typed;
    const char* shown;  // the offset in the question; empty: refused with the warning
  } cases[] = {{"0", ""},     {"abc", ""},     {"1.5", ""},     {"721", ""},   {"-721", ""},
               {"", ""},      {"720", "+720"}, {" 12 ", "+12"}, {"+5", "+5"}, {"-720", "-720"}};
  for (const Case& c : cases) {
    app.dialogs->warnings.clear();
    app.dialogs->questions.clear();
    type_hours(*w, c.typed);
    EXPECT_EQ(app.eval(w->spin_shift_hours, "get"), c.typed);
    click(w->btn_shift_time);
    if (*c.shown == '\0') {
      ASSERT_EQ(app.dialogs->warnings.size(), 1u) << c.typed;
      EXPECT_EQ(app.dialogs->warnings[0], "Warning|Enter a non-zero hour offset between -720 and +720.");
      EXPECT_TRUE(app.dialogs->questions.empty()) << c.typed;
    } else {
      EXPECT_TRUE(app.dialogs->warnings.empty()) << c.typed;
      ASSERT_EQ(app.dialogs->questions.size(), 1u) << c.typed;
      EXPECT_EQ(app.dialogs->questions[0], std::string("Information|Apply a ") + c.shown +
                                               " hour timestamp/timezone shift to 1 selected file(s)?");
    }
    EXPECT_FALSE(w->_action_running) << c.typed;
  }
  EXPECT_TRUE(fs::exists(docs() / "A.jpg"));
}

TEST_F(CuratorActionControlsTest, TimeShiftOfPhotosWithTheirOwnExifDates) {
  const fs::path may = dst.path() / "Kestrix media" / "2021" / "05";
  const fs::path july = dst.path() / "Kestrix media" / "2021" / "07";
  fs::create_directories(may);
  fs::create_directories(july);
  // Library names carry the date at midnight; the EXIF dates hold the true time.
  const fs::path late = may / "photo_2021_05_31_000001.jpg";
  const fs::path noon = july / "photo_2021_07_04_000003.jpg";
  for (const fs::path& p : {late, noon}) test::write_file(p, jpeg_bytes());
  write_exif_date(late, "2021:05:31 22:30:00");
  write_exif_date(noon, "2021:07:04 14:05:00");
  const std::string late_pixels = test::decoded_pixels(late);
  const std::string noon_pixels = test::decoded_pixels(noon);
  const std::string db = CatalogLocator::get_catalog_db_path(dst.str(), "Kestrix media");
  {
    SQLiteCatalogEngine e(db);
    e.register_processed("/camera/IMG_1.jpg", 1, "h1", "", ".jpg", "2021-05-31 00:00:00", "", late.string());
    e.register_processed("/camera/IMG_2.jpg", 1, "h2", "", ".jpg", "2021-07-04 00:00:00", "", noon.string());
    e.close();
  }
  auto w = open_view("catalog_all");
  w->file_list = {late.string(), noon.string()};
  w->selected_files = {late.string(), noon.string()};
  type_hours(*w, "3");
  app(w->chk_write_exif_shift, "select");
  click(w->btn_shift_time);
  ASSERT_EQ(app.dialogs->questions.size(), 1u);
  EXPECT_EQ(app.dialogs->questions[0], "Information|Apply a +3 hour timestamp/timezone shift to 2 selected file(s)?");
  test::pump_until(app, [&] { return !app.dialogs->infos.empty(); });
  settle(50);
  EXPECT_TRUE(app.dialogs->errors.empty());
  EXPECT_EQ(app.dialogs->infos[0], "Information|Updated timestamps (+3h) on 2 file(s) atomically!");

  // 22:30 + 3 h is the next day, in the next month's folder, under that day's name.
  const fs::path june = dst.path() / "Kestrix media" / "2021" / "06";
  ASSERT_TRUE(fs::is_directory(june));
  std::vector<fs::path> in_june;
  for (const auto& e : fs::directory_iterator(june)) in_june.push_back(e.path());
  ASSERT_EQ(in_june.size(), 1u);
  const fs::path late_now = in_june[0];
  EXPECT_EQ(late_now.filename().string().rfind("photo_2021_06_01_", 0), 0u) << late_now;
  EXPECT_FALSE(fs::exists(may));
  EXPECT_EQ(exiv2_original_date(late_now), "2021:06:01 01:30:00");
  EXPECT_EQ(test::decoded_pixels(late_now), late_pixels);
  EXPECT_EQ(mtime_of(late_now), local_epoch(2021, 6, 1, 1, 30));
  // 14:05 + 3 h the same day: the EXIF time counts, not the name's midnight.
  std::vector<fs::path> in_july;
  for (const auto& e : fs::directory_iterator(july)) in_july.push_back(e.path());
  ASSERT_EQ(in_july.size(), 1u);
  const fs::path noon_now = in_july[0];
  EXPECT_EQ(noon_now.filename().string().rfind("photo_2021_07_04_", 0), 0u) << noon_now;
  EXPECT_EQ(exiv2_original_date(noon_now), "2021:07:04 17:05:00");
  EXPECT_EQ(test::decoded_pixels(noon_now), noon_pixels);
  EXPECT_EQ(mtime_of(noon_now), local_epoch(2021, 7, 4, 17, 5));

  // The view follows the new paths; the catalog rows carry them and the new times.
  EXPECT_EQ(w->file_list, (std::vector<std::string>{late_now.string(), noon_now.string()}));
  SQLite::Database conn(db);
  SQLite::Statement q(conn, "SELECT final_dst, capture_date, sha256 FROM catalog ORDER BY file_path");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), late_now.string());
  EXPECT_EQ(q.getColumn(1).getString(), "2021-06-01 01:30:00");
  EXPECT_EQ(q.getColumn(2).getString(), calc_sha256(late_now.string()));
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), noon_now.string());
  EXPECT_EQ(q.getColumn(1).getString(), "2021-07-04 17:05:00");

  // The run manifest holds each move and each EXIF rewrite.
  ASSERT_TRUE(app._run_journal().primary().has_value());
  const ManifestRead read = read_manifest_entries(*app._run_journal().primary());
  ASSERT_EQ(read.status, ManifestReadStatus::ok) << read.error;
  std::vector<std::string> lines;
  for (const JsonValue& e : read.entries) {
    lines.push_back(e.at("action").get<std::string>() + "|" + e.at("original_src").get<std::string>() + "|" +
                    e.at("final_dst").get<std::string>());
  }
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("moved_atomic|" + late.string() + "|" + late_now.string())) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has("exif_datetime_writeback|" + late_now.string() + "|" + late_now.string()));
  EXPECT_TRUE(has("exif_datetime_writeback|" + noon_now.string() + "|" + noon_now.string()));
}
