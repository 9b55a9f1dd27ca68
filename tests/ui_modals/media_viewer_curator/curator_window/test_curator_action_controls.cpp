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

#include "app_main/app_fixture.hpp"
#include "kestrix/platform/thread_pool.hpp"
// (the pool before the toolkit headers)
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/catalog_reports/catalog/catalog_locator.hpp"
#include "kestrix/catalog_reports/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/hashes.hpp"
#include "kestrix/io_atomic/monitors.hpp"
#include "kestrix/ui_modals/history_similarity/undo_engine/manifest_reading.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/document_curator_modal.hpp"
#include "ui_modals/widgets/ui_test_util.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

class AnswerDialogs final : public WindowDialogs {
 public:
  bool answer = true;
  std::vector<std::string> infos, questions, errors, warnings;
  void show_warning(const std::string&, const std::string& title, const std::string& text) override {
    warnings.push_back(title + "|" + text);
  }
  void show_error(const std::string&, const std::string& title, const std::string& text) override {
    errors.push_back(title + "|" + text);
  }
  void show_info(const std::string&, const std::string& title, const std::string& text) override {
    infos.push_back(title + "|" + text);
  }
  bool ask_yes_no(const std::string&, const std::string& title, const std::string& text) override {
    questions.push_back(title + "|" + text);
    return answer;
  }
  bool ask_yes_no_warning(const std::string&, const std::string&, const std::string&) override { return false; }
  void open_preflight_checklist(PreflightChecklistRequest) override {}
  void open_deferred_folders(DeferredFoldersRequest) override {}
  void open_privacy_terms(PrivacyTermsRequest) override {}
  std::string choose_directory(const std::string&, const std::string&, const std::string&) override { return ""; }
  std::string ask_open_filename(const std::string&, const std::string&,
                                const std::vector<std::pair<std::string, std::string>>&) override {
    return "";
  }
};

class DialogApp : public KestrixApp {
 public:
  DialogApp() {
    auto d = std::make_unique<AnswerDialogs>();
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
  }
  void _prompt_privacy_terms() override {}
  void _check_incomplete_session_on_startup() override {}
  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    const std::string& known_sha256, std::optional<bool> dry_run,
                                    const std::string& profile) override {
    ++transfers_started;
    while (hold_transfers.load()) ::usleep(1000);  // a slow transfer
    return KestrixApp::safe_transfer_file(src, dst, copy_only, known_sha256, dry_run, profile);
  }
  AnswerDialogs* dialogs = nullptr;
  std::atomic<bool> hold_transfers{false};
  std::atomic<int> transfers_started{0};
};

std::string jpeg_bytes() {
  vips::VImage img = vips::VImage::black(32, 24, vips::VImage::option()->set("bands", 3)).new_from_image({30, 140, 90});
  void* buf = nullptr;
  size_t len = 0;
  img.cast(VIPS_FORMAT_UCHAR).write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("Q", 90));
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

std::string pixels(const fs::path& p) {
  vips::VImage img = vips::VImage::new_from_file(p.c_str(), vips::VImage::option()->set("access", "sequential"));
  size_t len = 0;
  void* mem = img.write_to_memory(&len);
  std::string out(static_cast<const char*>(mem), len);
  g_free(mem);
  return out;
}

std::string run_text(const std::string& cmd) {
  FILE* f = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (f != nullptr && std::fgets(buf, sizeof buf, f) != nullptr) out += buf;
  if (f != nullptr) ::pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The EXIF capture date as the exiv2 tool reads it back.
std::string exiv2_original_date(const fs::path& p) {
  return run_text("exiv2 -q -K Exif.Photo.DateTimeOriginal -Pv '" + p.string() + "' 2>/dev/null");
}

void write_exif_date(const fs::path& p, const std::string& value) {
  const std::string cmd = "exiv2 -q -M'set Exif.Photo.DateTimeOriginal Ascii " + value + "' -M'set Exif.Image.DateTime Ascii " +
                          value + "' '" + p.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  ASSERT_EQ(exiv2_original_date(p), value);
}

std::time_t local_epoch(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::time_t mtime_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mtime;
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

class CuratorActionControlsTest : public test::FreshHome {
 protected:
  CuratorActionControlsTest()
      : monitors(std::make_shared<StaticMonitorProvider>(
            std::vector<MonitorInfo>{MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}})) {
    app.update();
  }
  ~CuratorActionControlsTest() override {
    app.hold_transfers = false;
    if (auto w = cur.lock(); w && w->winfo_exists()) w->_close_cleanly();
    settle(30);
  }
  ScopedMonitorProvider monitors;
  test::TempDir dst;
  test::TempDir logs;
  DialogApp app;
  std::weak_ptr<DocumentCuratorModal> cur;
  int restored = 0;

  void settle(int ms = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (!app.do_one_event(false)) ::usleep(500);
    }
    app.update();
  }
  fs::path docs() const { return dst.path() / "Kestrix Documents"; }
  std::shared_ptr<DocumentCuratorModal> open_view(const std::string& source) {
    app.var_dst.set(dst.str());
    CuratorArgs a;
    a.dst_root = dst.str();
    a.log_dir = logs.str();
    a.theme_cfg = &app.t_cfg;
    a.initial_source = source;
    a.on_restore_callback = [this](int n) { restored = n; };
    cur = DocumentCuratorModal::open(app, a);
    auto w = cur.lock();
    test::pump_until(app, [&] { return app.eval("winfo", "viewable", w->path()) == "1"; });
    settle(100);
    return w;
  }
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
  const std::string late_pixels = pixels(late);
  const std::string noon_pixels = pixels(noon);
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
  EXPECT_EQ(pixels(late_now), late_pixels);
  EXPECT_EQ(mtime_of(late_now), local_epoch(2021, 6, 1, 1, 30));
  // 14:05 + 3 h the same day: the EXIF time counts, not the name's midnight.
  std::vector<fs::path> in_july;
  for (const auto& e : fs::directory_iterator(july)) in_july.push_back(e.path());
  ASSERT_EQ(in_july.size(), 1u);
  const fs::path noon_now = in_july[0];
  EXPECT_EQ(noon_now.filename().string().rfind("photo_2021_07_04_", 0), 0u) << noon_now;
  EXPECT_EQ(exiv2_original_date(noon_now), "2021:07:04 17:05:00");
  EXPECT_EQ(pixels(noon_now), noon_pixels);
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
  ASSERT_TRUE(app.current_manifest_file.has_value());
  const undo::ManifestRead read = undo::read_manifest_entries(*app.current_manifest_file);
  ASSERT_EQ(read.status, undo::ManifestReadStatus::ok) << read.error;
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
