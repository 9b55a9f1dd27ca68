// The duplicate finder window as a person sees it, on the test's own display: its controls and
// initial states, the source buttons, a dry run and a real run through the start button on a
// generated tree, the group toggle, the rollback, the failure and close paths, the themes.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/dedup_tool/dedup_window/dedup_window.hpp"
#include "kestrix/dedup_tool/dedup_window/dedup_window_tables.hpp"
#include "kestrix/io_atomic/crypto/digest.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "support/event_pump.hpp"
#include "support/screenshot.hpp"
#include "support/temp_dir.hpp"
#include "support/recording_opener.hpp"

namespace kestrix::dedup {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  test::write_file(p, bytes);
}

// Maps the full path of each regular file to the SHA-256 of its bytes. Two snapshots are equal
// only when the same files exist with the same contents; folders are skipped, so an empty folder
// made or removed does not show. Full paths as keys also let the maps of separate roots be merged
// without clashes.
std::map<std::string, std::string> tree_digests(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    crypto::Digest d(crypto::DigestKind::Sha256);
    const std::string bytes = test::read_file(e.path());
    d.update(bytes.data(), bytes.size());
    out[e.path().string()] = d.hex();
  }
  return out;
}

using test::RecordingOpener;

// Holds what a window borrows: interpreter, thread registry, dialogs, opener and a temporary
// folder. The services carry plain pointers to these members, so a window must not be used past
// the fixture. A test's own window pointer goes out of scope before the destructor below runs.
struct DedupWindowTest : ::testing::Test {
  tk::Interp tk;
  platform::ThreadRegistry registry;
  ScriptedWindowDialogs dialogs;
  RecordingOpener opener;
  test::TempDir dir;

  DedupWindowTest() {
    tk("wm", "geometry", ".", "900x700+100+100");
    tk.update();
  }
  // The workers are ended first, while the interpreter and the temporary folder still exist; the
  // event rounds then handle what they had posted. Some tests have closed the registry already, so
  // a second close has to be harmless.
  ~DedupWindowTest() override {
    registry.close();
    for (int i = 0; i < 50; ++i) tk.do_one_event(false);
  }
  // Makes a new bundle at each call, so a test may replace a field, such as the engine or the
  // opener, without touching another window's services. Work given to post goes through the
  // interpreter, which is why tests pump events before they look for its effects.
  DedupWindowServices services() {
    DedupWindowServices s;
    s.registry = &registry;
    s.post = [this](std::function<void()> fn) { tk.post(std::move(fn)); };
    s.dialogs = &dialogs;
    s.opener = &opener;
    // As the application gives it: the private log folder of the runs' records and of the key
    // that proves their manifests' lines.
    s.private_log_dir = (dir / "private_logs").string();
    return s;
  }
  std::shared_ptr<KestrixDedupModal> open(const char* theme = "Dark", const char* lang = "English",
                                          DedupWindowServices s = {}) {
    // A null registry marks services the caller did not fill in. A test that changes one field
    // starts from services(), which sets the registry, and its bundle is then used as given.
    if (s.registry == nullptr) s = services();
    // The call hands out a weak pointer, and locking it makes the test a co-owner of the window
    // object. A test that checks the object's end has to drop this pointer first.
    return KestrixDedupModal::open(tk, ".", theme, lang, std::move(s)).lock();
  }
  std::string opt(const std::string& w, const char* o) { return tk.eval(w, "cget", o); }
  // Tk ignores invoke on a disabled button, so a press does what a click would, including nothing.
  void press(const std::string& button) { tk(button, "invoke"); }
  // The folder under test chosen as the source through the add button, and the destination typed.
  void choose_folders(KestrixDedupModal& w) {
    // The answer is queued before the press, because the handler asks for the folder inside the
    // invoke.
    dialogs.answer_directory((dir / "src").string());
    press(w.btn_add_src);
    tk.set_var(w.var_dst, tk::Obj((dir / "dst").string()));
  }
  // Pumps events until `_running` falls, since the end of a run reaches the window through the
  // event loop and would not arrive if the test merely slept. The further 50 rounds handle events
  // queued behind that change.
  void wait_idle(KestrixDedupModal& w) {
    test::pump_events_until(tk, [&] { return !w._running; }, 60000);
    for (int i = 0; i < 50; ++i) tk.do_one_event(false);
  }
  // Waits until the window is mapped, then gives it 100 rounds of events, sleeping 1 ms in a round
  // that had none. A quiet window thus settles for about a tenth of a second before its picture is
  // taken.
  void shoot(const std::string& w, const std::string& name) {
    test::pump_events_until(tk, [&] { return tk.eval("winfo", "viewable", w) == "1"; });
    for (int i = 0; i < 100; ++i) {
      if (!tk.do_one_event(false)) ::usleep(1000);
    }
    tk.update();
    test::grab_window(tk, w).save_png(test::screenshot_dir() + "/" + name);
  }
  std::vector<std::string> list_lines(KestrixDedupModal& w) {
    std::vector<std::string> out;
    for (const tk::Obj& o : tk(w.lst_sources, "get", 0, "end").as_list()) out.push_back(o.str());
    return out;
  }
};

TEST_F(DedupWindowTest, OpensWithItsInitialStateAndControls) {
  auto w = open("Dark");
  ASSERT_TRUE(w);
  EXPECT_EQ(tk.eval("wm", "title", w->path()), "Duplicate File Finder \u2014 v6.0.2");
  EXPECT_EQ(opt(w->lbl_title, "-text"), "Duplicate File Finder v6.0.2");
  EXPECT_TRUE(opt(w->lbl_sub, "-text").starts_with("  \u2022  Compare files"));
  EXPECT_EQ(w->var_text(w->theme_name), "Dark Studio");
  EXPECT_EQ(w->var_text(w->var_category), "Todos os Arquivos");
  EXPECT_EQ(w->var_text(w->var_min_size), "Qualquer (> 0 B)");
  EXPECT_TRUE(w->var_flag(w->var_dry_run));
  EXPECT_TRUE(w->var_flag(w->var_protect_sw));
  EXPECT_TRUE(w->var_flag(w->var_variants));
  EXPECT_TRUE(w->var_flag(w->var_clean_empty));
  EXPECT_TRUE(w->var_flag(w->var_isolate_temp));
  EXPECT_TRUE(w->var_flag(w->var_remove_junk));
  EXPECT_FALSE(w->var_flag(w->var_prefer_newest));
  for (const std::string* b : {&w->btn_pause, &w->btn_cancel, &w->btn_open_html, &w->btn_open_csv}) {
    EXPECT_EQ(opt(*b, "-state"), "disabled") << *b;
  }
  for (const std::string* b : {&w->btn_start, &w->btn_rollback}) EXPECT_EQ(opt(*b, "-state"), "normal");
  EXPECT_EQ(opt(w->lbl_status, "-text"), "Ready to scan");
  EXPECT_EQ(opt(w->tiles.at("scanned"), "-text"), "0 (0 B)");
  EXPECT_EQ(opt(w->tiles.at("folders"), "-text"), "0 dup | 0 vazias");
  EXPECT_EQ(tk("winfo", "children", tk.eval("winfo", "parent", w->chk_dry)).as_list().size(), 6u);
  EXPECT_EQ(tk.eval(w->tree_prev, "heading", "copies", "-text"), "Match");
  EXPECT_EQ(tk.eval(w->nb, "select"), w->tab_log);
  // The Dark Studio colours.
  EXPECT_EQ(opt(w->txt_log, "-bg"), "#080b11");
  EXPECT_EQ(opt(w->btn_cancel, "-fg"), "#ffffff");
  shoot(w->path(), "dedup_window_dark_studio_english.png");
  EXPECT_EQ(tk.eval("wm", "minsize", w->path()), "920 680");

  // Soft Metal chosen in the header.
  tk.set_var(w->theme_name, tk::Obj("Soft Metal"));
  // Setting the variable does not raise the combobox's virtual event, as a person's choice would,
  // so the test raises it once the value is in place.
  tk("event", "generate", w->theme_combo, "<<ComboboxSelected>>");
  tk.update();
  EXPECT_EQ(opt(w->txt_log, "-bg"), "#e2e8f0");
  EXPECT_EQ(opt(w->txt_log, "-fg"), "#0f172a");
  EXPECT_EQ(opt(w->btn_start, "-bg"), "#15803D");
  shoot(w->path(), "dedup_window_soft_metal.png");
}

// A monitor lookup that fails every time, as a display without the extension may.
class FailingMonitors final : public MonitorProvider {
 public:
  std::optional<MonitorInfo> monitor_from_point(int, int) override { throw std::runtime_error("no monitor information"); }
  std::optional<WorkArea> primary_work_area() override { throw std::runtime_error("no monitor information"); }
};

TEST_F(DedupWindowTest, AFailingMonitorLookupStillOpensTheWholeWindow) {
  ScopedMonitorProvider failing(std::make_shared<FailingMonitors>());
  auto w = open("Dark");
  ASSERT_TRUE(w);
  test::pump_events_until(tk, [&] { return tk.eval("winfo", "viewable", w->path()) == "1"; });
  EXPECT_EQ(tk.eval("wm", "title", w->path()), "Duplicate File Finder \u2014 v6.0.2");
  EXPECT_EQ(opt(w->lbl_status, "-text"), "Ready to scan");
  EXPECT_EQ(opt(w->btn_start, "-state"), "normal");
  EXPECT_EQ(tk.eval("wm", "minsize", w->path()), "920 680");
  shoot(w->path(), "dedup_window_without_monitor_information.png");
}

TEST_F(DedupWindowTest, JapaneseLightGlacialUnknownThemesAndTheLogLine) {
  auto unknown = open("Neon");
  EXPECT_EQ(unknown->var_text(unknown->theme_name), "Dark Studio");
  unknown->_on_modal_close();
  auto w = open("Glacial", "\u65e5\u672c\u8a9e");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->var_text(w->theme_name), "Light Glacial");
  EXPECT_EQ(opt(w->txt_log, "-bg"), "#f1f7fd");
  EXPECT_TRUE(tk.eval("wm", "title", w->path()).starts_with("\u91cd\u8907"));
  w->_log("hello");
  test::pump_events_until(tk, [&] { return tk.eval(w->txt_log, "get", "1.0", "end-1c") != ""; });
  const std::string line = tk.eval(w->txt_log, "get", "1.0", "end-1c");
  // The time varies, so the shape is compared: a bracket and eight characters of time fill
  // positions 0 to 8, and the closing bracket stands at 9. Reading to end-1c leaves out the
  // newline Tk keeps at the end of a text widget; the one still expected is the line's own.
  ASSERT_EQ(line.size(), std::string("[00:00:00] hello\n").size());
  EXPECT_EQ(line[0], '[');
  EXPECT_EQ(line.substr(9), "] hello\n");
  shoot(w->path(), "dedup_window_light_glacial_japanese.png");
}

// The engine's log lines carry emoji of their own: a glyph no font draws leaves the line the pane
// shows, as it leaves the window's labels.
TEST_F(DedupWindowTest, ALogLineLosesTheGlyphNoFontDraws) {
  // Describes fonts that lack this one glyph. The services take its address, so it has to stay
  // alive while the window filters text.
  const GlyphCoverage no_broom({U'\U0001F9F9'});
  DedupWindowServices s = services();
  s.glyphs = &no_broom;
  auto w = open("Dark", "English", std::move(s));
  ASSERT_TRUE(w);
  w->_log("\U0001F9F9 Est\u00e1gio 4/4: Limpando Thumbs.db/desktop.ini e removendo subpastas vazias...");
  test::pump_events_until(tk, [&] { return tk.eval(w->txt_log, "get", "1.0", "end-1c") != ""; });
  const std::string line = tk.eval(w->txt_log, "get", "1.0", "end-1c");
  // Position 9 is the closing bracket. The blank after the dropped glyph goes with it, leaving one
  // blank before the text and not two.
  EXPECT_EQ(line.substr(9), "] Est\u00e1gio 4/4: Limpando Thumbs.db/desktop.ini e removendo subpastas vazias...\n");
  EXPECT_EQ(tk.eval(w->chk_emp, "cget", "-text").find("\U0001F9F9"), std::string::npos);
}

// Walks the checks in their order: a source, then a destination that is not blank, then a
// destination outside the sources, and last the question before a real run. A refusal leaves the
// window idle, so one window can serve all the cases.
TEST_F(DedupWindowTest, StartChecksThroughTheButton) {
  auto w = open();
  press(w->btn_start);
  ASSERT_EQ(dialogs.shown("warning").size(), 1u);
  EXPECT_EQ(dialogs.shown("warning")[0].text, "Adicione pelo menos 1 pasta de backup de origem.");
  fs::create_directories(dir / "a/Fotos/inner");
  fs::create_directories(dir / "a/Fotos2");
  fs::create_directory_symlink(dir / "a/Fotos/inner", dir / "link");
  dialogs.answer_directory((dir / "a/Fotos").string());
  press(w->btn_add_src);
  tk.set_var(w->var_dst, tk::Obj("   "));
  press(w->btn_start);
  EXPECT_EQ(dialogs.shown("warning").back().text, "Escolha a pasta de Destino.");
  // The source itself, a folder inside it that does not exist yet, and a link whose own path lies
  // outside but leads into the source. The last is caught only if links are resolved before the
  // paths are compared.
  for (const fs::path& bad : {dir / "a/Fotos", dir / "a/Fotos/out", dir / "link"}) {
    dialogs.clear();
    tk.set_var(w->var_dst, tk::Obj(bad.string()));
    press(w->btn_start);
    ASSERT_EQ(dialogs.shown("error").size(), 1u) << bad;
    EXPECT_EQ(dialogs.shown("error")[0].title, "Destino Inv\u00e1lido");
    EXPECT_FALSE(w->_running);
  }
  // A sibling whose name begins like the source's is accepted; a real run asks first (No here).
  dialogs.clear();
  tk.set_var(w->var_dst, tk::Obj((dir / "a/Fotos2").string()));
  tk.set_var(w->var_dry_run, tk::Obj(0));
  w->_excluded_hashes = {"a", "b", "c"};
  press(w->btn_start);
  ASSERT_EQ(dialogs.shown("yesno").size(), 1u);
  EXPECT_EQ(dialogs.shown("yesno")[0].text, dedup_real_run_confirmation(3));
  EXPECT_FALSE(w->_running);
  EXPECT_EQ(opt(w->btn_start, "-state"), "normal");
}

// Takes one tree through the whole cycle: dry run, one group kept, real run, rollback. The digests
// taken at the start are the measure: equal after the dry run, and equal again once the rollback
// has put back what the real run moved.
TEST_F(DedupWindowTest, ADryRunARealRunWithAKeptGroupAndItsRollbackThroughTheButtons) {
  const fs::path fotos = dir / "Fotos";
  const fs::path backup = dir / "Backup";
  const fs::path ref = dir / "Ref";
  // The three groups are 15, 30 and 21 bytes long with one surplus copy each, which gives the tile
  // its 3 duplicates and 15 + 30 + 21 = 66 bytes.
  put(fotos / "a.jpg", "group one bytes");
  put(backup / "a.jpg", "group one bytes");
  put(fotos / "b.jpg", "group two, kept in both places");
  put(backup / "sub/b.jpg", "group two, kept in both places");
  put(ref / "c.jpg", "locked reference copy");
  put(backup / "c.jpg", "locked reference copy");
  auto sources_now = [&] {
    std::map<std::string, std::string> all;
    for (const fs::path& p : {fotos, backup, ref}) all.merge(tree_digests(p));
    return all;
  };
  const auto before = sources_now();
  const auto ref_before = tree_digests(ref);

  auto w = open();
  // Backup goes in first, so Fotos starts at index 1 and the reference at index 2. The up button
  // then has something to change: Fotos becomes entry 0 and with it the master.
  for (const fs::path& p : {backup, fotos, ref}) {
    dialogs.answer_directory(p.string());
    press(w->btn_add_src);
  }
  // Fotos moved up to be the master; the reference locked.
  tk(w->lst_sources, "selection", "set", 1);
  press(w->btn_up);
  // Cleared before the next row is selected, otherwise the lock could also fall on the row that
  // was just moved.
  tk(w->lst_sources, "selection", "clear", 0, "end");
  tk(w->lst_sources, "selection", "set", 2);
  press(w->btn_lock);
  EXPECT_EQ(list_lines(*w), (std::vector<std::string>{
                                "1. " + fotos.string() + " [MESTRE #1]", "2. " + backup.string() + " [Prioridade #2]",
                                "3. " + ref.string() + " [\U0001F512 REFER\u00caNCIA \u2014 SOMENTE LEITURA]"}));
  dialogs.answer_directory((dir / "dst").string());
  press(w->btn_dst);

  // The dry run.
  press(w->btn_start);
  EXPECT_TRUE(w->_running);
  EXPECT_EQ(opt(w->btn_start, "-state"), "disabled");
  wait_idle(*w);
  EXPECT_EQ(opt(w->tiles.at("dups"), "-text"), "3 (66 B)");
  EXPECT_EQ(tk.eval(w->nb, "select"), w->tab_prev);
  EXPECT_EQ(opt(w->btn_open_csv, "-state"), "normal");
  EXPECT_EQ(opt(w->btn_open_html, "-state"), "normal");
  EXPECT_EQ(opt(w->lbl_status, "-text"), "Scan finished: 3 group(s) found");
  const auto rows = tk(w->tree_prev, "children", "").as_list();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(sources_now(), before);  // a dry run changes no source

  // Group two kept in both places.
  std::string kept;
  // The row's id is the group's digest, so the row is found by its name in column 1 and the id is
  // taken from it. Column 0 holds the state that the toggle rewrites.
  for (const tk::Obj& id : rows) {
    const auto values = tk(w->tree_prev, "item", id.str(), "-values").as_list();
    if (values[1].str() == "b.jpg") kept = id.str();
  }
  ASSERT_FALSE(kept.empty());
  tk(w->tree_prev, "selection", "set", kept);
  press(w->btn_toggle_group);
  EXPECT_EQ(tk(w->tree_prev, "item", kept, "-values").as_list()[0].str(), "\u2716 Manter Ambos");
  press(w->btn_open_html);
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_TRUE(opener.opened[0].ends_with(".html"));

  // The real run, confirmed.
  tk.set_var(w->var_dry_run, tk::Obj(0));
  // The dry run left the preview in front. The log tab is put back so that the check after the
  // real run can tell whether that run switched tabs.
  tk(w->nb, "select", w->tab_log);
  dialogs.answer_yes_no(true);
  press(w->btn_start);
  wait_idle(*w);
  EXPECT_TRUE(fs::exists(backup / "sub/b.jpg"));  // the kept group stays
  EXPECT_TRUE(fs::exists(fotos / "b.jpg"));
  // Backup loses its a.jpg because Fotos stands above it in the list, and its c.jpg because the
  // locked folder holds that group's reference. The kept group is passed over, so two files move
  // in all, the number the rollback reports.
  EXPECT_FALSE(fs::exists(backup / "a.jpg"));
  EXPECT_TRUE(fs::exists(ref / "c.jpg"));  // the locked folder is untouched
  EXPECT_FALSE(fs::exists(backup / "c.jpg"));
  EXPECT_EQ(tree_digests(ref), ref_before);
  const auto now = sources_now();
  for (const fs::path& p : {fotos / "b.jpg", backup / "sub/b.jpg"}) {
    ASSERT_TRUE(now.contains(p.string())) << p;
    EXPECT_EQ(now.at(p.string()), before.at(p.string())) << p;
  }
  EXPECT_TRUE(fs::exists(dir / "dst/Arquivos Duplicados"));
  EXPECT_EQ(tk.eval(w->nb, "select"), w->tab_log);  // a real run does not turn to the preview
  EXPECT_FALSE(w->_last_manifest_path.empty());
  const std::string manifest = w->_last_manifest_path;

  // The rollback.
  dialogs.clear();
  dialogs.answer_yes_no(true);
  press(w->btn_rollback);
  wait_idle(*w);
  ASSERT_EQ(dialogs.shown("info").size(), 1u);
  EXPECT_EQ(dialogs.shown("info")[0].title, "Rollback Conclu\u00eddo");
  // The two moved files come back. No folder had to be made again, as Backup still held sub with
  // its kept b.jpg.
  EXPECT_EQ(dialogs.shown("info")[0].text, "Arquivos restaurados: 2\nPastas recriadas: 0\nErros: 0");
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_TRUE(w->_last_manifest_path.empty());
  EXPECT_EQ(sources_now(), before);  // the tree as before
  EXPECT_EQ(opt(w->lbl_status, "-text"), "\u21A9 Rollback finalizado.");

  // With no manifest left, the chooser opens in the destination's log folder.
  dialogs.clear();
  // No file is answered, so the request is recorded and nothing is rolled back. The recorded text
  // joins the file filter and the start folder with a newline; the folder is offered because it is
  // still on disk after the rollback.
  press(w->btn_rollback);
  ASSERT_EQ(dialogs.shown("open_file").size(), 1u);
  EXPECT_EQ(dialogs.shown("open_file")[0].text,
            "Kestrix Dedup Manifest|*.jsonl\n" + (dir / "dst/_Kestrix_Dedup_Logs").string());
}

TEST_F(DedupWindowTest, AFailingRunAThrowingConstructorAndClosingDuringARun) {
  DedupWindowServices s = services();
  // 200 characters are more than the status line takes: it shows the first 90 after its prefix,
  // while the box shows the whole text.
  s.run_engine = [](DedupEngineOptions) -> DedupMetrics { throw OSError(std::string(200, 'x')); };
  auto w = open("Dark", "English", s);
  fs::create_directories(dir / "src");
  choose_folders(*w);
  press(w->btn_start);
  wait_idle(*w);
  EXPECT_EQ(opt(w->lbl_status, "-text"), "\u274C Erro: " + std::string(90, 'x'));
  ASSERT_EQ(dialogs.shown("error").size(), 1u);
  EXPECT_EQ(dialogs.shown("error")[0].title, "Kestrix Dedup \u2014 Erro");
  EXPECT_EQ(dialogs.shown("error")[0].text, std::string(200, 'x'));
  EXPECT_EQ(opt(w->btn_start, "-state"), "normal");
  EXPECT_EQ(opt(w->btn_open_csv, "-state"), "disabled");

  // A run held until the window closes: the close cancels it, the worker ends.
  DedupWindowServices held = services();
  std::atomic<bool> saw_cancel{false};
  held.run_engine = [&saw_cancel](DedupEngineOptions o) {
    while (!o.cancel_event->is_set()) o.cancel_event->wait_for(std::chrono::milliseconds(20));
    saw_cancel = true;
    DedupMetrics m;
    m.cancelled = true;
    return m;
  };
  auto w2 = open("Dark", "English", held);
  choose_folders(*w2);
  press(w2->btn_start);
  press(w2->btn_pause);
  EXPECT_EQ(opt(w2->btn_pause, "-text"), "\u25B6 Retomar");
  // Once the test's own pointer is dropped, this one tells whether the worker or a queued callback
  // still keeps the object alive.
  std::weak_ptr<KestrixDedupModal> weak = w2;
  w2->_on_modal_close();
  w2.reset();
  test::pump_events_until(tk, [&] { return saw_cancel.load() && !registry.any_alive(); }, 20000);
  EXPECT_TRUE(saw_cancel);
  EXPECT_FALSE(registry.any_alive());
  // The object goes once the destroy's events are handled.
  test::pump_events_until(tk, [&] { return weak.expired(); });
  EXPECT_TRUE(weak.expired());
}

TEST_F(DedupWindowTest, ClosingDuringARollbackAndTheOrderlyCloseDuringARun) {
  fs::create_directories(dir / "src");
  test::write_file(dir / "m.jsonl", "");
  // A rollback held until released: the window closes meanwhile; the rollback ends on its own.
  platform::Event release;
  std::atomic<bool> rolled{false};
  DedupWindowServices s = services();
  // Takes no notice of the stop function and waits for the release, so it is certain to be still
  // at work when the window closes. Its log line then has no window left to go to.
  s.rollback = [&](const std::string&, DedupLogCallback log, const std::function<bool()>&) {
    release.wait();
    log("late line");
    rolled = true;
    return DedupRollbackStats{};
  };
  auto w = open("Dark", "English", s);
  dialogs.answer_open_file((dir / "m.jsonl").string());
  dialogs.answer_yes_no(true);
  press(w->btn_rollback);
  EXPECT_TRUE(w->_running);
  EXPECT_EQ(opt(w->btn_start, "-state"), "disabled");
  press(w->btn_start);  // refused while the rollback runs
  // No source was added, so a start that got through would have warned about the missing source.
  // No box means the press was refused.
  EXPECT_TRUE(dialogs.shown("warning").empty());
  std::weak_ptr<KestrixDedupModal> weak = w;
  w->_on_modal_close();
  w.reset();
  release.set();
  test::pump_events_until(tk, [&] { return rolled.load() && !registry.any_alive() && weak.expired(); }, 20000);
  EXPECT_TRUE(rolled);
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(dialogs.shown("info").empty());  // the summary of a closed window is dropped

  // The orderly close of the application asks a run to stop: it is cancelled and joined.
  std::atomic<bool> cancelled{false};
  DedupWindowServices held = services();
  held.run_engine = [&cancelled](DedupEngineOptions o) {
    while (!o.cancel_event->is_set()) o.cancel_event->wait_for(std::chrono::milliseconds(20));
    cancelled = true;
    return DedupMetrics{};
  };
  auto w2 = open("Dark", "English", held);
  choose_folders(*w2);
  press(w2->btn_start);
  // No events are pumped around this call: it has to cancel the run and join the worker by itself.
  // If it asked without waiting, the checks below would race the worker.
  registry.close();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(registry.any_alive());
}

// Unlike the close of a window, the close of the registry does reach a rollback, through the stop
// function it polls. The scripted one loops until that function returns true, so a close that did
// not raise it would wait for the thread without end.
TEST_F(DedupWindowTest, TheOrderlyCloseStopsARollbackAfterTheEntryAtHand) {
  test::write_file(dir / "m.jsonl", "");
  std::atomic<bool> stopped{false};
  DedupWindowServices s = services();
  s.rollback = [&stopped](const std::string&, DedupLogCallback, const std::function<bool()>& should_stop) {
    while (!should_stop()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stopped = true;
    return DedupRollbackStats{};
  };
  auto w = open("Dark", "English", s);
  dialogs.answer_open_file((dir / "m.jsonl").string());
  dialogs.answer_yes_no(true);
  press(w->btn_rollback);
  ASSERT_TRUE(w->_running);
  registry.close();
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(registry.any_alive());
}

// The start checks as a table, each row through the start button with a scripted engine: the
// refused rows show their box and start nothing, the accepted rows run.
TEST_F(DedupWindowTest, StartRunTable) {
  fs::create_directories(dir / "a/Fotos/inner");
  fs::create_directories(dir / "a/Fotos2");
  fs::create_directories(dir / "b");
  // One link leads inside the source, the other to the source itself. The row with into_inner/out
  // names a folder that does not exist, so the link has to be resolved from the part of the path
  // that does.
  fs::create_directory_symlink(dir / "a/Fotos/inner", dir / "into_inner");
  fs::create_directory_symlink(dir / "a/Fotos", dir / "into_fotos");
  const std::string fotos = (dir / "a/Fotos").string();
  const std::string refused = "A pasta de Destino n\u00e3o pode ser igual nem estar dentro de uma pasta de origem!";
  // One case: the sources to add, the destination as typed, and the box expected. An empty
  // box_kind selects the branch where the run must start; title and text are then unused.
  struct Row {
    const char* name;
    std::vector<std::string> sources;
    std::string dst;
    std::string box_kind;  // "" when the run starts
    std::string box_title;
    std::string box_text;
  };
  // The accepted rows guard the other side of the rule. Fotos2 begins with the text Fotos but is
  // another folder, so whole path parts have to be compared and not text; a destination above its
  // source is allowed as well.
  const std::vector<Row> rows = {
      {"no source", {}, (dir / "dst").string(), "warning", "Aten\u00e7\u00e3o",
       "Adicione pelo menos 1 pasta de backup de origem."},
      {"blank destination", {fotos}, " \t ", "warning", "Aten\u00e7\u00e3o", "Escolha a pasta de Destino."},
      {"destination equal to a source", {fotos}, fotos, "error", "Destino Inv\u00e1lido", refused},
      {"equal with a trailing slash and a dot", {fotos}, fotos + "/./", "error", "Destino Inv\u00e1lido", refused},
      {"destination inside a source", {fotos}, fotos + "/Saida/2024", "error", "Destino Inv\u00e1lido", refused},
      {"inside the second source", {(dir / "b").string(), fotos}, fotos + "/x", "error", "Destino Inv\u00e1lido",
       refused},
      {"through a link into a source", {fotos}, (dir / "into_inner/out").string(), "error", "Destino Inv\u00e1lido",
       refused},
      {"a link to the source itself", {fotos}, (dir / "into_fotos").string(), "error", "Destino Inv\u00e1lido",
       refused},
      {"a sibling whose name begins like the source", {fotos}, (dir / "a/Fotos2").string(), "", "", ""},
      {"a source inside the destination", {fotos}, (dir / "a").string(), "", "", ""},
      {"a destination elsewhere, padded with blanks", {fotos}, "  " + (dir / "dst").string() + "  ", "", "", ""},
  };
  std::vector<std::string> engine_dsts;
  DedupWindowServices s = services();
  s.run_engine = [&engine_dsts](DedupEngineOptions o) {
    engine_dsts.push_back(o.dst_root);
    return DedupMetrics{};
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto w = open("Dark", "English", s);
    for (const std::string& src : row.sources) {
      dialogs.answer_directory(src);
      press(w->btn_add_src);
    }
    tk.set_var(w->var_dst, tk::Obj(row.dst));
    // Drops what was recorded while the sources were added, so that the counts below cover the
    // start alone.
    dialogs.clear();
    const std::size_t runs_before = engine_dsts.size();
    press(w->btn_start);
    if (row.box_kind.empty()) {
      EXPECT_TRUE(dialogs.shown().empty());
      EXPECT_TRUE(w->_running);
      wait_idle(*w);
      ASSERT_EQ(engine_dsts.size(), runs_before + 1);
      // The destination reaches the engine trimmed: the padded row must arrive as the bare path,
      // and rows without blanks are unchanged by the same trim.
      EXPECT_EQ(engine_dsts.back(), trim_ascii(row.dst, " \t"));
    } else {
      ASSERT_EQ(dialogs.shown().size(), 1u);
      EXPECT_EQ(dialogs.shown()[0].kind, row.box_kind);
      EXPECT_EQ(dialogs.shown()[0].title, row.box_title);
      EXPECT_EQ(dialogs.shown()[0].text, row.box_text);
      EXPECT_FALSE(w->_running);
      EXPECT_EQ(opt(w->btn_start, "-state"), "normal");
      EXPECT_EQ(opt(w->lbl_status, "-text"), "Ready to scan");
      for (int i = 0; i < 20; ++i) tk.do_one_event(false);
      EXPECT_EQ(engine_dsts.size(), runs_before);
    }
    w->_on_modal_close();
    for (int i = 0; i < 20; ++i) tk.do_one_event(false);
  }
}

// A real run asks first; with three unticked groups the question names them, and Yes hands the
// three digests and the frozen choices to the engine.
TEST_F(DedupWindowTest, TheConfirmationWithThreeUntickedGroupsAndTheFrozenChoices) {
  fs::create_directories(dir / "src");
  std::vector<DedupEngineOptions> seen;
  DedupWindowServices s = services();
  s.run_engine = [&seen](DedupEngineOptions o) {
    seen.push_back(o);
    return DedupMetrics{};
  };
  auto w = open("Dark", "English", s);
  choose_folders(*w);
  tk.set_var(w->var_dry_run, tk::Obj(0));
  // Texts that match no entry do not stop the run: the category then sets no extension filter, and
  // the size falls back to 1 byte, the least that a limit above zero allows.
  tk.set_var(w->var_category, tk::Obj("not a category"));
  tk.set_var(w->var_min_size, tk::Obj("not a size"));
  w->_excluded_hashes = {std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c')};
  // No first: nothing changes.
  dialogs.answer_yes_no(false);
  press(w->btn_start);
  ASSERT_EQ(dialogs.shown("yesno").size(), 1u);
  EXPECT_EQ(dialogs.shown("yesno")[0].title, "Confirmar Execu\u00e7\u00e3o Real");
  const std::string question = dialogs.shown("yesno")[0].text;
  EXPECT_NE(question.find("\n\u2022 3 grupo(s) desmarcado(s) na Pr\u00e9via ser\u00e3o mantidos intactos.\n\nDeseja continuar?"),
            std::string::npos);
  EXPECT_FALSE(w->_running);
  EXPECT_EQ(opt(w->lbl_status, "-text"), "Ready to scan");
  EXPECT_TRUE(seen.empty());
  // Yes: the run starts with the choices of this moment.
  dialogs.answer_yes_no(true);
  press(w->btn_start);
  tk.set_var(w->var_dry_run, tk::Obj(1));  // a change after the start does not reach the run
  wait_idle(*w);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].dry_run);
  EXPECT_EQ(seen[0].excluded_group_hashes, w->_excluded_hashes);
  EXPECT_FALSE(seen[0].allowed_exts.has_value());  // an unknown category: every file
  EXPECT_EQ(seen[0].min_file_size, 1);
  EXPECT_TRUE(seen[0].use_hash_cache);
  // Without unticked groups the question has no such line.
  w->_excluded_hashes.clear();
  tk.set_var(w->var_dry_run, tk::Obj(0));
  dialogs.clear();
  dialogs.answer_yes_no(false);
  press(w->btn_start);
  ASSERT_EQ(dialogs.shown("yesno").size(), 1u);
  EXPECT_EQ(dialogs.shown("yesno")[0].text.find("grupo(s) desmarcado(s)"), std::string::npos);
}

namespace {

// An engine whose construction fails before any work, as a real one refusing its options would.
struct ThrowingEngine {
  // Throws from the constructor, so run is not reached and there is no metrics object to hand
  // back.
  explicit ThrowingEngine(const DedupEngineOptions&) { throw InvalidArgumentError("dst_root must not be empty"); }
  DedupMetrics run() { return {}; }
};
// Derives from nothing, so a handler for std::exception does not take it and a catch-all is
// needed. With no text to read, the window shows "unknown error".
struct NotAnException {};
struct StrangelyThrowingEngine {
  explicit StrangelyThrowingEngine(const DedupEngineOptions&) { throw NotAnException{}; }
  DedupMetrics run() { return {}; }
};

}  // namespace

TEST_F(DedupWindowTest, AConstructorThatThrowsReturnsTheWindowToIdle) {
  fs::create_directories(dir / "src");
  // Chooses the engine's behaviour and is captured by reference, so the test steers the next run
  // by changing it between starts, when no worker is reading it.
  int kind = 0;
  DedupWindowServices s = services();
  s.run_engine = [&kind](DedupEngineOptions o) -> DedupMetrics {
    if (kind == 0) return ThrowingEngine(o).run();
    if (kind == 1) return StrangelyThrowingEngine(o).run();
    DedupMetrics m;
    m.dry_run = true;
    return m;
  };
  auto w = open("Dark", "English", s);
  choose_folders(*w);
  const std::vector<std::string> statuses = {"\u274C Erro: dst_root must not be empty", "\u274C Erro: unknown error"};
  // The loop counts in the captured variable itself. It leaves kind at 2, past both throwing
  // cases, so the start after the loop gets the good result without another assignment.
  for (kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind);
    dialogs.clear();
    press(w->btn_start);
    wait_idle(*w);
    EXPECT_FALSE(w->_running);
    EXPECT_EQ(opt(w->lbl_status, "-text"), statuses[static_cast<std::size_t>(kind)]);
    ASSERT_EQ(dialogs.shown("error").size(), 1u);
    EXPECT_EQ(dialogs.shown("error")[0].title, "Kestrix Dedup \u2014 Erro");
    EXPECT_EQ(opt(w->btn_start, "-state"), "normal");
    EXPECT_EQ(opt(w->btn_rollback, "-state"), "normal");
    EXPECT_EQ(opt(w->btn_pause, "-state"), "disabled");
    EXPECT_EQ(opt(w->btn_cancel, "-state"), "disabled");
    EXPECT_FALSE(registry.any_alive());
  }
  // The window is not stuck: the next start runs.
  dialogs.clear();
  press(w->btn_start);
  EXPECT_TRUE(w->_running);
  wait_idle(*w);
  EXPECT_TRUE(dialogs.shown().empty());
  EXPECT_EQ(opt(w->lbl_status, "-text"), "No duplicate files were found.");
  const std::string log = tk.eval(w->txt_log, "get", "1.0", "end-1c");
  EXPECT_NE(log.find("\u274C [DEDUP ERROR] dst_root must not be empty"), std::string::npos);
}

// A failure after a good run keeps that run's preview and report buttons; an empty error text is
// still a failure.
TEST_F(DedupWindowTest, AFailureKeepsThePreviousResultAndAnEmptyErrorIsStillAFailure) {
  fs::create_directories(dir / "src");
  test::write_file(dir / "r.csv", "x");
  test::write_file(dir / "r.html", "x");
  // Counts the engine calls and picks the outcome: the first run gives a result, the second throws
  // a long text, the third an empty one.
  int run = 0;
  DedupWindowServices s = services();
  s.run_engine = [&](DedupEngineOptions) -> DedupMetrics {
    ++run;
    if (run == 2) throw OSError(std::string(200, 'e'));
    if (run == 3) throw std::runtime_error("");
    DedupMetrics m;
    m.dry_run = true;
    m.csv_report_path = (dir / "r.csv").string();
    m.html_report_path = (dir / "r.html").string();
    DedupPreviewGroup g;
    g.sha256 = std::string(64, 'f');
    g.name = "a.jpg";
    g.dup_count = 1;
    g.saved_bytes = 10;
    g.master_path = (dir / "src/a.jpg").string();
    m.preview_groups.push_back(g);
    return m;
  };
  auto w = open("Dark", "English", s);
  choose_folders(*w);
  press(w->btn_start);
  wait_idle(*w);
  ASSERT_EQ(tk(w->tree_prev, "children", "").as_list().size(), 1u);
  press(w->btn_start);
  wait_idle(*w);
  const std::string shown = "\u274C Erro: " + std::string(90, 'e');
  EXPECT_EQ(opt(w->lbl_status, "-text"), shown);
  // The length in characters is two below the length in bytes, because the cross mark is one
  // character stored in three UTF-8 bytes: 3 + 7 + 90 = 100 bytes against 98 characters.
  EXPECT_EQ(tk.eval("string", "length", opt(w->lbl_status, "-text")), std::to_string(shown.size() - 2));
  ASSERT_EQ(dialogs.shown("error").size(), 1u);
  EXPECT_EQ(dialogs.shown("error")[0].text, std::string(200, 'e'));
  EXPECT_EQ(tk(w->tree_prev, "children", "").as_list().size(), 1u);
  EXPECT_EQ(opt(w->btn_open_csv, "-state"), "normal");
  EXPECT_EQ(opt(w->btn_open_html, "-state"), "normal");
  EXPECT_EQ(w->_last_csv_path, (dir / "r.csv").string());
  press(w->btn_start);
  wait_idle(*w);
  // The prefix stands alone. Were an empty text taken to mean no error, the run would count as
  // finished and neither this line nor the box would appear.
  EXPECT_EQ(opt(w->lbl_status, "-text"), "\u274C Erro: ");
  ASSERT_EQ(dialogs.shown("error").size(), 2u);
  EXPECT_EQ(dialogs.shown("error")[1].text, "");
}

// Closing keeps nothing running: with the window's object still held, the close of a paused run
// wakes and cancels it, the worker ends and `_running` falls back; a rollback goes on to its end
// and then leaves `_running` false too, with no box over the closed window.
TEST_F(DedupWindowTest, ClosingDuringARunAndARollbackEndsTheWorkerAndClearsRunning) {
  fs::create_directories(dir / "src");
  std::atomic<bool> started{false};
  std::atomic<bool> woke{false};
  std::atomic<bool> paused_seen{false};
  DedupWindowServices held = services();
  held.run_engine = [&](DedupEngineOptions o) {
    started = true;
    // Between files the engine waits while paused and stops once cancelled.
    while (!o.cancel_event->is_set()) {
      // For this event, set means go on and clear means paused.
      if (!o.pause_event->is_set()) paused_seen = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // True only if the pause was noticed and the event is set again when the cancel is seen. The
    // close therefore has to set the pause event before the cancel event, or the worker could
    // leave the loop and read it still clear.
    woke = paused_seen && o.pause_event->is_set();
    o.log_cb("a line after the close");
    DedupMetrics m;
    m.cancelled = true;
    return m;
  };
  auto w = open("Dark", "English", held);
  choose_folders(*w);
  press(w->btn_pause);  // disabled while idle: nothing
  EXPECT_TRUE(w->_pause_event->is_set());
  press(w->btn_start);
  test::pump_events_until(tk, [&] { return started.load(); });
  press(w->btn_pause);
  ASSERT_FALSE(w->_pause_event->is_set());
  test::pump_events_until(tk, [&] { return paused_seen.load(); });
  w->_on_modal_close();
  EXPECT_FALSE(w->winfo_exists());
  EXPECT_TRUE(w->_cancel_event->is_set());
  EXPECT_TRUE(w->_pause_event->is_set());
  // The flag is cleared by work the event loop does, and that must still happen for a closed
  // window, so events are pumped until the worker has ended and the flag has fallen.
  test::pump_events_until(tk, [&] { return !registry.any_alive() && !w->_running; }, 20000);
  EXPECT_TRUE(woke);
  EXPECT_FALSE(registry.any_alive());
  EXPECT_FALSE(w->_running);
  w->_log("after the close");  // finds the window gone
  for (int i = 0; i < 50; ++i) tk.do_one_event(false);
  EXPECT_TRUE(dialogs.shown("error").empty());

  test::write_file(dir / "m.jsonl", "");
  platform::Event release;
  std::atomic<bool> rolled{false};
  DedupWindowServices s = services();
  s.rollback = [&](const std::string&, DedupLogCallback log, const std::function<bool()>&) {
    release.wait();
    log("a line after the close");
    rolled = true;
    return DedupRollbackStats{1, 0, 0};
  };
  auto w2 = open("Dark", "English", s);
  dialogs.answer_open_file((dir / "m.jsonl").string());
  dialogs.answer_yes_no(true);
  press(w2->btn_rollback);
  ASSERT_TRUE(w2->_running);
  w2->_on_modal_close();
  EXPECT_TRUE(w2->_running);  // the rollback goes on to its end
  release.set();
  test::pump_events_until(tk, [&] { return rolled.load() && !registry.any_alive() && !w2->_running; }, 20000);
  EXPECT_FALSE(registry.any_alive());
  EXPECT_FALSE(w2->_running);
  for (int i = 0; i < 50; ++i) tk.do_one_event(false);
  EXPECT_TRUE(dialogs.shown("info").empty());
  EXPECT_TRUE(dialogs.shown("error").empty());
}

// Pause, then cancel: the run stops without a resume, shows no box, and keeps the last run's
// reports; the next start shows the pause button's own text again.
TEST_F(DedupWindowTest, PauseThenCancelAndACancelledRunKeepsTheLastReports) {
  fs::create_directories(dir / "src");
  test::write_file(dir / "r.csv", "x");
  test::write_file(dir / "r.html", "x");
  int run = 0;
  std::atomic<bool> paused_seen{false};
  DedupWindowServices s = services();
  s.run_engine = [&](DedupEngineOptions o) {
    DedupMetrics m;
    m.dry_run = true;
    // The first call returns at once with two report paths. Later calls report a stage, loop until
    // cancelled, whether paused or not, and return metrics without report paths.
    if (++run == 1) {
      m.csv_report_path = (dir / "r.csv").string();
      m.html_report_path = (dir / "r.html").string();
      return m;
    }
    o.progress_cb("Est\u00e1gio 1/4: Varrendo arquivos...", 5.0, m);
    while (!o.cancel_event->is_set()) {
      if (!o.pause_event->is_set()) paused_seen = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m.cancelled = true;
    return m;
  };
  auto w = open("Dark", "English", s);
  choose_folders(*w);
  press(w->btn_start);
  wait_idle(*w);
  ASSERT_EQ(opt(w->btn_open_csv, "-state"), "normal");

  dialogs.clear();
  press(w->btn_start);
  EXPECT_EQ(opt(w->btn_pause, "-state"), "normal");
  EXPECT_EQ(opt(w->btn_cancel, "-state"), "normal");
  EXPECT_EQ(opt(w->btn_rollback, "-state"), "disabled");
  press(w->btn_start);  // refused while running: no box, no second run
  press(w->btn_pause);
  EXPECT_EQ(opt(w->btn_pause, "-text"), "\u25B6 Retomar");
  test::pump_events_until(tk, [&] { return paused_seen.load(); });
  press(w->btn_cancel);
  wait_idle(*w);
  EXPECT_EQ(run, 2);
  EXPECT_TRUE(dialogs.shown().empty());
  EXPECT_EQ(opt(w->btn_pause, "-state"), "disabled");
  // A cancel changes the button's state but not its text; the next start restores the text.
  EXPECT_EQ(opt(w->btn_pause, "-text"), "\u25B6 Retomar");
  EXPECT_EQ(opt(w->btn_cancel, "-state"), "disabled");
  EXPECT_EQ(opt(w->lbl_status, "-text"), "No duplicate files were found.");
  EXPECT_EQ(opt(w->btn_open_csv, "-state"), "normal");
  EXPECT_EQ(opt(w->btn_open_html, "-state"), "normal");
  EXPECT_EQ(w->_last_csv_path, (dir / "r.csv").string());
  EXPECT_EQ(w->_last_html_path, (dir / "r.html").string());
  const std::string log = tk.eval(w->txt_log, "get", "1.0", "end-1c");
  // The messages are searched with the closing bracket of the time in front and the newline
  // behind, so each has to be a whole line. Their positions then prove the order.
  const auto paused = log.find("] \u23F8 Execu\u00e7\u00e3o pausada.\n");
  const auto cancel = log.find("] \u23F9 Cancelamento solicitado...\n");
  ASSERT_NE(paused, std::string::npos);
  ASSERT_NE(cancel, std::string::npos);
  EXPECT_LT(paused, cancel);
  EXPECT_EQ(log.find("retomada"), std::string::npos);  // no resume

  press(w->btn_start);
  EXPECT_EQ(opt(w->btn_pause, "-text"), "\u23F8 Pausar");
  // A start has to reset both events. A cancel left set from the last run would end this one at
  // once, and a cleared pause event would hold it from the beginning.
  EXPECT_TRUE(w->_pause_event->is_set());
  EXPECT_FALSE(w->_cancel_event->is_set());
  press(w->btn_cancel);
  wait_idle(*w);
}

struct RefusingOpener : ExternalOpener {
  // Error number 13 is Permission denied on Linux; the message shown to the user joins the given
  // text, a colon and that reason.
  void open(const std::string&) override { throw OSError(13, "Cannot start the opener"); }
};

TEST_F(DedupWindowTest, AReportThatIsGoneIsSilentAndARefusingOpenerIsLoggedAndShown) {
  RefusingOpener refusing;
  DedupWindowServices s = services();
  s.opener = &refusing;
  auto w = open("Dark", "English", s);
  w->_last_csv_path = (dir / "gone.csv").string();
  press(w->btn_open_csv);  // disabled: nothing
  // Called directly, past the disabled button, to reach the check for the file: the path is set
  // but nothing lies there, and no box appears.
  w->_open_csv();
  EXPECT_TRUE(dialogs.shown().empty());
  // This time the file exists, so the call gets as far as the opener, which throws. The error has
  // to end in a box and a log line and must not leave the handler.
  test::write_file(dir / "r.html", "<html></html>");
  w->_last_html_path = (dir / "r.html").string();
  w->_open_html();
  ASSERT_EQ(dialogs.shown("error").size(), 1u);
  EXPECT_EQ(dialogs.shown("error")[0].title, "Kestrix Dedup");
  EXPECT_EQ(dialogs.shown("error")[0].text, "Cannot start the opener: Permission denied");
  test::pump_events_until(tk, [&] { return tk.eval(w->txt_log, "get", "1.0", "end-1c") != ""; });
  EXPECT_NE(tk.eval(w->txt_log, "get", "1.0", "end-1c")
                .find("] \u26A0\uFE0F N\u00e3o foi poss\u00edvel abrir o HTML: Cannot start the opener: Permission denied"),
            std::string::npos);
}

// WCAG contrast of two colours Tk knows.
double contrast(tk::Interp& tk, const std::string& a, const std::string& b) {
  auto luminance = [&tk](const std::string& colour) {
    double rgb[3];
    // Tk resolves colour names and hex forms alike and returns 16-bit channels, hence the division
    // by 65535.
    const auto v = tk("winfo", "rgb", ".", colour).as_list();
    for (int i = 0; i < 3; ++i) {
      const double c = static_cast<double>(v[i].as_int()) / 65535.0;
      // Undoes the sRGB curve: linear near black, a power above. A channel of 0.5 becomes about
      // 0.214, so weighting the stored values directly would give wrong ratios.
      rgb[i] = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Pause and Cancel while no run is going: the card's colour with muted text, legible (at least
// 4.5:1) and unlike their enabled fills; during a run their orange and red; disabled again after
// it. The preview's hint bar and its toggle button in the theme, not Tk's grey.
TEST_F(DedupWindowTest, DisabledActionsLookDisabledAndStayLegibleInEveryTheme) {
  fs::create_directories(dir / "src");
  DedupWindowServices s = services();
  s.run_engine = [&](DedupEngineOptions o) {
    DedupMetrics m;
    m.dry_run = true;
    while (!o.cancel_event->is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m.cancelled = true;
    return m;
  };
  for (const char* theme : {"Dark Studio", "Light Glacial", "Soft Metal"}) {
    SCOPED_TRACE(theme);
    const DedupPalette& p = *find_dedup_palette(theme);
    auto w = open(theme, "English", s);
    ASSERT_TRUE(w);
    // Used before the run and again after it, since a button that went back to disabled but kept
    // its orange or red would pass the first time.
    auto disabled_look = [&] {
      for (const std::string* b : {&w->btn_pause, &w->btn_cancel}) {
        EXPECT_EQ(opt(*b, "-state"), "disabled") << *b;
        EXPECT_EQ(opt(*b, "-bg"), p.at("card_bg")) << *b;
        EXPECT_EQ(opt(*b, "-disabledforeground"), p.at("text_muted")) << *b;
        EXPECT_GE(contrast(tk, opt(*b, "-disabledforeground"), opt(*b, "-bg")), 4.5) << *b;
      }
    };
    disabled_look();
    const std::string prev_bar = w->tab_prev + ".prev_bar";
    EXPECT_EQ(opt(prev_bar, "-bg"), p.at("card_bg"));
    EXPECT_EQ(opt(prev_bar + ".hint", "-bg"), p.at("card_bg"));
    EXPECT_EQ(opt(w->btn_toggle_group, "-bg"), p.at("input_bg"));
    EXPECT_EQ(opt(w->btn_toggle_group, "-fg"), p.at("text_title"));
    if (std::string(theme) == "Dark Studio") {
      tk(w->nb, "select", w->tab_prev);
      shoot(w->path(), "dedup_window_dark_studio_preview_tab.png");
      tk(w->nb, "select", w->tab_log);
    }

    choose_folders(*w);
    press(w->btn_start);
    EXPECT_EQ(opt(w->btn_pause, "-bg"), p.at("warning"));
    EXPECT_EQ(opt(w->btn_cancel, "-bg"), p.at("danger"));
    EXPECT_EQ(opt(w->btn_start, "-bg"), p.at("card_bg"));  // the start button, disabled meanwhile
    press(w->btn_cancel);
    wait_idle(*w);
    disabled_look();
    EXPECT_EQ(opt(w->btn_start, "-bg"), p.at("success"));
    // Destroys the window through Tk and not through its close method, then handles the events of
    // the destroy before the next theme opens its own window.
    tk("destroy", w->path());
    for (int i = 0; i < 50; ++i) tk.do_one_event(false);
  }
}

}  // namespace
}  // namespace kestrix::dedup
