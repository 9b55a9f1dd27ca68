/*
 * Checks the CSV and HTML reports, both by calling the text and page builders directly and by
 * running the whole engine on temporary folders. run_engine collects metrics, log lines, progress
 * and the time stamp, and the tests use these to find the report files and check their bytes or
 * parsed elements. Dry and real runs, empty and full sources, a failed write and a cancelled run
 * are covered. The log and progress order matters, since several checks look at the last entry.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "dedup_test_tree.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/dedup_tool/engine/dedup_reports.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "page_test_util.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::dedup {
namespace {

namespace fs = std::filesystem;
using namespace testing_tree;

// Seven columns closed by CR LF. The byte-order mark is left out because dedup_csv_text does not
// return it; checks on the written file put it in front themselves.
constexpr const char* HEADER = "Action,Category,Size_Bytes,SHA256,Master_Kept_Path,Moved_From_Path,Moved_To_Or_Detail\r\n";

// What one run leaves for the checks. ts is the stamp inside the report file names, so a test can
// build the expected path without reading the clock.
struct Outcome {
  DedupMetrics metrics;
  std::vector<std::string> logs;
  std::vector<std::pair<std::string, double>> progress;
  std::string ts;
};

// Replaces the log and progress callbacks with its own, so a caller's own ones would be lost. The
// options come by value because those callbacks refer to the local o: the caller's copy, which
// tests reuse for a second run, must not keep them.
Outcome run_engine(DedupEngineOptions opt) {
  Outcome o;
  opt.log_cb = [&](const std::string& l) { o.logs.push_back(l); };
  opt.progress_cb = [&](const std::string& t, double p, const DedupMetrics&) { o.progress.emplace_back(t, p); };
  DedupEngine e(opt);
  o.metrics = e.run();
  o.ts = e.run_state().ts_str;
  return o;
}

// The prefix is shared by dry and real runs and by both file types, so an empty result means no
// report of either kind. A folder that does not exist also gives an empty list.
std::vector<fs::path> reports_in(const fs::path& folder) {
  std::vector<fs::path> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with("Relatorio_Kestrix_Dedup_")) out.push_back(e.path());
  }
  return out;
}

TEST(DedupReports, CsvSafeGuardsTextsOnly) {
  struct Case {
    CsvCell in;
    CsvCell out;
  };
  // The first character after leading spaces decides: =, +, -, @, tab or carriage return puts an
  // apostrophe before the whole text, spaces included. The number -5 stays a number while the text
  // "-5" is guarded, and a leading line feed is left alone.
  const Case cases[] = {
      {std::string("=SUM(A1:A2)"), std::string("'=SUM(A1:A2)")},
      {std::string("  @x"), std::string("'  @x")},
      {std::string("-5"), std::string("'-5")},
      {std::int64_t{-5}, std::int64_t{-5}},
      {std::string("+1"), std::string("'+1")},
      {std::string("\tx"), std::string("'\tx")},
      {std::string("\rx"), std::string("'\rx")},
      {std::string("\nx"), std::string("\nx")},
      {std::string("a=b"), std::string("a=b")},
      {std::string(""), std::string("")},
      {std::string("   "), std::string("   ")},
      {std::string("\u00a0=x"), std::string("\u00a0=x")},  // only U+0020 is set aside
      {CsvCell{}, CsvCell{}},
      {true, true},
      {false, false},
      {2.5, 2.5},
  };
  for (const Case& c : cases) EXPECT_EQ(_csv_safe(c.in), c.out);
}

TEST(DedupReports, CsvGoldenBytes) {
  EXPECT_EQ(dedup_csv_text({}), HEADER);
  // The first row passes through both steps: the guard turns =1+1 into '=1+1, then quoting wraps
  // only the cells with a comma, a quote or a line break and doubles inner quotes. The lone byte
  // E9 in the second row is not valid UTF-8 and becomes one U+FFFD, written as EF BF BD.
  const std::vector<DedupReportRow> rows = {
      {"=1+1", "  @x", -5, "-5", "a,b", "say \"hi\"", "line\nbreak"},
      {"MOVED", "EXACT_DUPLICATE", 12, "ab", "/m.jpg", std::string("/caf\xe9.jpg"), "/d/x.jpg"},
      // A cut four-byte sequence is one ill-formed part: one U+FFFD, as in every report.
      {"MOVED", "EXACT_DUPLICATE", 12, "ab", "/m.jpg", std::string("/a\xF0\x9F\x8E.jpg"), "/d/y.jpg"},
  };
  EXPECT_EQ(dedup_csv_text(rows), std::string(HEADER) +
                                      "'=1+1,'  @x,-5,'-5,\"a,b\",\"say \"\"hi\"\"\",\"line\nbreak\"\r\n"
                                      "MOVED,EXACT_DUPLICATE,12,ab,/m.jpg,/caf\xEF\xBF\xBD.jpg,/d/x.jpg\r\n"
                                      "MOVED,EXACT_DUPLICATE,12,ab,/m.jpg,/a\xEF\xBF\xBD.jpg,/d/y.jpg\r\n");

  // A run that found nothing writes the header alone, after the byte-order mark.
  test::TempDir dir;
  fs::create_directories(dir / "src");
  DedupEngineOptions opt;
  opt.source_dirs = {(dir / "src").string()};
  opt.dst_root = (dir / "new/dst").string();  // made with its parents
  const Outcome dry = run_engine(opt);
  const fs::path csv = dir / "new/dst" / ("Relatorio_Kestrix_Dedup_SIMULACAO_" + dry.ts + ".csv");
  EXPECT_EQ(dry.metrics.csv_report_path, csv.string());
  EXPECT_EQ(test::read_file(csv), std::string("\xEF\xBB\xBF") + HEADER);
  EXPECT_EQ(dry.metrics.html_report_path, (dir / "new/dst" / ("Relatorio_Kestrix_Dedup_SIMULACAO_" + dry.ts + ".html")).string());
  // The same options now run for real. The name loses its SIMULACAO_ part, so the two runs cannot
  // overwrite each other's reports even with equal time stamps.
  opt.dry_run = false;
  const Outcome real = run_engine(opt);
  EXPECT_EQ(real.metrics.csv_report_path, (dir / "new/dst" / ("Relatorio_Kestrix_Dedup_" + real.ts + ".csv")).string());
  EXPECT_TRUE(fs::exists(real.metrics.html_report_path));
}

TEST(DedupReports, RealRunClosingLineAndTheCsvOfEveryAction) {
  test::TempDir dir;
  const Tree t(dir.path());
  TreeRun run(t, false);
  const Outcome o = run_engine(run.opt);
  ASSERT_FALSE(o.logs.empty());
  EXPECT_EQ(o.logs.back(),
            "\u2705 EXECU\u00c7\u00c3O REAL FINALIZADA! Duplicatas: 3 (10.74 KB) | Variantes *(1).*: 1 | Temp: 2 | "
            "Pastas 100%/Alta Sobreposi\u00e7\u00e3o: 3 | Pastas vazias: 4 | Cache hits: 0.");
  ASSERT_FALSE(o.progress.empty());
  EXPECT_EQ(o.progress.back(), (std::pair<std::string, double>{"Conclu\u00eddo!", 100.0}));
  const std::string csv = test::read_file(o.metrics.csv_report_path);
  ASSERT_TRUE(csv.starts_with(std::string("\xEF\xBB\xBF") + HEADER));
  // Header + 3 + 1 + 2 moves + 4 folders, every record ended by CR LF.
  std::size_t records = 0;
  // Each search resumes two bytes on, past the pair just found. The header counts too: 1 + 3 + 1 +
  // 2 + 4 = 11. The three overlapping folders of the closing line add no record of their own.
  for (std::size_t at = csv.find("\r\n"); at != std::string::npos; at = csv.find("\r\n", at + 2)) ++records;
  EXPECT_EQ(records, 11u);
  // A removed folder has size 0 and no hash or kept file, so those two columns stay empty, but
  // their commas must remain for the path to land under Moved_From_Path.
  EXPECT_NE(csv.find("REMOVED_DIR,EMPTY_FOLDER,0,,,"), std::string::npos);
  EXPECT_TRUE(fs::path(o.metrics.csv_report_path).parent_path() == t.dst);
}

TEST(DedupReports, HtmlPagesOfAnEmptyAndAFullRunShowNamesOnlyAsText) {
  test::TempDir dir;
  fs::create_directories(dir / "empty_src");
  DedupEngineOptions opt;
  opt.source_dirs = {(dir / "empty_src").string()};
  opt.dst_root = (dir / "dst_empty").string();
  const Outcome empty = run_engine(opt);
  {
    test::ParsedPage page(test::read_file(empty.metrics.html_report_path));
    // The tables are present even with nothing to list; each then holds one of the messages
    // checked below, in page order.
    EXPECT_EQ(page.by_tag("table").size(), 3u);
    std::vector<std::string> muted;
    for (const auto& e : page.by_class("muted")) muted.push_back(e.text);
    EXPECT_EQ(muted, (std::vector<std::string>{"Nenhuma duplicata encontrada.",
                                               "Nenhuma pasta com alta sobreposi\u00e7\u00e3o detectada.",
                                               "Nenhum grupo de duplicatas encontrado."}));
    ASSERT_EQ(page.by_class("badge").size(), 1u);
    EXPECT_EQ(page.by_class("badge")[0].text, "MODO SIMULA\u00c7\u00c3O (DRY-RUN)");
    EXPECT_NE(page.by_class("badge")[0].attributes.at("style").find("#f59e0b"), std::string::npos);
    std::vector<std::string> subs;
    for (const auto& e : page.by_class("s")) subs.push_back(e.text);
    ASSERT_EQ(subs.size(), 5u);
    // An empty source gives no cache lookups to divide by, and the rate must still read 0%.
    EXPECT_EQ(subs[4], "Cache SQLite: 0% hits");
    std::vector<std::string> values;
    for (const auto& e : page.by_class("v")) values.push_back(e.text);
    EXPECT_EQ(values[4], "0 B");
    EXPECT_EQ(page.by_tag("title")[0].text, "Relat\u00f3rio Kestrix Sorvik (v6.0.2)");
  }

  // Names that look like mark-up, 41 folders that are copies throughout (h and 40 more), a locked source.
  const fs::path masters = dir / "masters";
  const fs::path copies = dir / "copies";
  // One name opens a tag, one closes a quoted attribute and one holds an apostrophe. The first
  // stops before the slash of a closing tag, since a slash would split the name into folders.
  const std::vector<std::string> hostile = {"<script>alert(1)<", "\"><img src=x onerror=alert(1)>", "it's"};
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    // Each name gets 100 bytes of its own letter, a, b or c, so the three pairs form separate
    // groups and folder h consists wholly of copies.
    put(masters / (hostile[i] + ".jpg"), std::string(100, static_cast<char>('a' + i)));
    put(copies / "h" / (hostile[i] + ".jpg"), std::string(100, static_cast<char>('a' + i)));
  }
  for (int i = 0; i < 40; ++i) {
    put(masters / ("m" + std::to_string(i) + ".png"), "folder copy " + std::to_string(i));
    // Every f folder holds a single file whose content also sits in masters under another name, so
    // each one is a complete copy: 40 of these plus h make 41.
    put(copies / ("f" + std::to_string(i)) / "x.png", "folder copy " + std::to_string(i));
  }
  DedupEngineOptions full;
  full.source_dirs = {masters.string(), copies.string()};
  full.locked_reference_dirs = std::set<std::string>{masters.string()};
  full.dst_root = (dir / "dst_full").string();
  full.dry_run = false;
  full.private_log_dir = (dir / "private_logs").string();  // where the run keeps its key and record
  const Outcome o = run_engine(full);
  EXPECT_EQ(o.metrics.duplicate_folders.size(), 41u);  // the 40 and h
  EXPECT_NE(o.logs.back().find("Pastas 100%/Alta Sobreposi\u00e7\u00e3o: 41 |"), std::string::npos) << o.logs.back();
  const std::string html = test::read_file(o.metrics.html_report_path);
  EXPECT_EQ(html.find('\r'), std::string::npos);
  test::ParsedPage page(html);
  EXPECT_TRUE(page.by_tag("script").empty());
  EXPECT_TRUE(page.by_tag("img").empty());
  EXPECT_TRUE(page.event_attributes().empty());
  std::size_t folder_rows = 0;
  std::string all_text;
  for (const auto& row : page.body_rows()) {
    for (const auto& c : row) all_text += c + "\n";
    // Rows with five cells belong to the folder table. It shows 40 rows although the metrics and
    // the closing line count 41, so the cut concerns the page alone.
    if (row.size() == 5) ++folder_rows;
  }
  EXPECT_EQ(folder_rows, 40u);
  // The parser has already decoded the entities, so finding the exact name in cell text shows that
  // escaping lost nothing. The raw form is checked next for the apostrophe.
  for (const std::string& h : hostile) EXPECT_NE(all_text.find(h + ".jpg"), std::string::npos) << h;
  EXPECT_NE(html.find("it&#x27;s.jpg"), std::string::npos);
  ASSERT_EQ(page.by_class("tag-lock").size(), 1u);
  EXPECT_EQ(page.by_class("badge")[0].text, "EXECU\u00c7\u00c3O REAL CONCLU\u00cdDA");

  // Skipping comes after the gumbo checks, so those still run where no browser is installed. From
  // here on a real browser parses the same file.
  if (test::chromium_path().empty()) GTEST_SKIP() << "no chromium installed; the gumbo parse stands alone";
  test::ParsedPage rendered(test::chromium_dump_dom(o.metrics.html_report_path));
  EXPECT_TRUE(rendered.by_tag("img").empty());
  EXPECT_EQ(rendered.by_tag("table").size(), 3u);
  test::chromium_screenshot(empty.metrics.html_report_path, "dedup_report_dry_run.png");
  test::chromium_screenshot(o.metrics.html_report_path, "dedup_report_real_run.png");
}

TEST(DedupReports, TablesCutAndBarsAndTags) {
  test::TempDir dir;
  DedupMetrics m;
  m.dry_run = false;
  InsertionOrderedMap<DedupExtStat> exts;
  exts[".big"] = {1, 1000};
  exts[""] = {2, 29};  // below 3 % of the largest: a bar of 2
  // With these there are 14 extensions for a table of 12 rows. The twelve are tied at 500 bytes,
  // and insertion order settles the tie, which is why .e10 is kept and .e11 is not.
  for (int i = 0; i < 12; ++i) exts[".e" + std::to_string(i)] = {1, 500};
  // Both percentages read 99.9 at one decimal, so the text alone could not tell the rows apart;
  // the tag classes do, with one row in each.
  std::vector<DedupFolderOverlap> folders = {
      {"/a", "/r", 999, 1000, 1, 99.9, 10},
      {"/b", "/r", 1, 1, 0, 99.86, 10},
  };
  const std::string out = (dir / "page.html").string();
  EXPECT_EQ(generate_dedup_html_report(out, m, {}, folders, exts, {"/src"}, {}), out);
  test::ParsedPage page(test::read_file(out));
  std::vector<std::vector<std::string>> ext_rows;
  for (const auto& row : page.body_rows()) {
    // Body rows of all tables arrive together, so cell count and a leading dot pick out the
    // extensions. The empty extension is shown as (sem ext) and would not pass this filter.
    if (row.size() == 4 && row[1] != "" && row[0].starts_with(".")) ext_rows.push_back(row);
  }
  ASSERT_EQ(ext_rows.size(), 12u);  // ".big" and 11 of the 500-byte ones; "" and ".e11" fall off
  EXPECT_EQ(ext_rows[0][0], ".big");
  EXPECT_EQ(ext_rows[11][0], ".e10");
  const std::string html = test::read_file(out);
  EXPECT_NE(html.find("class=\"bar-fill\" style=\"width:100%\""), std::string::npos);
  // Bars are relative to the largest extension: 500 of 1000 bytes gives 50%.
  EXPECT_NE(html.find("class=\"bar-fill\" style=\"width:50%\""), std::string::npos);
  ASSERT_EQ(page.by_class("tag-100").size(), 1u);
  ASSERT_EQ(page.by_class("tag-hi").size(), 1u);
  EXPECT_EQ(page.by_class("tag-hi")[0].text, "99.9% REPETIDA");

  exts = {};
  // With both sizes at 0 the largest is 0 as well, so there is no share to work out. Both bars
  // must still get the minimum width of 2%, hence the count of two below.
  exts[""] = {1, 0};
  exts[".z"] = {1, 0};
  generate_dedup_html_report(out, m, {}, {}, exts, {}, {});
  const std::string zero = test::read_file(out);
  EXPECT_NE(zero.find("<code>(sem ext)</code>"), std::string::npos);
  std::size_t bars = 0;
  for (std::size_t at = zero.find("style=\"width:2%\""); at != std::string::npos; at = zero.find("style=\"width:2%\"", at + 1)) ++bars;
  EXPECT_EQ(bars, 2u);
}

TEST(DedupReports, ADestinationWhereNothingCanBeWrittenAndACancelledRun) {
  test::TempDir dir;
  put(dir / "src/a.jpg", "same");
  put(dir / "src/b.jpg", "same");
  fs::create_directories(dir / "dst");
  DedupEngineOptions opt;
  opt.source_dirs = {(dir / "src").string()};
  opt.dst_root = (dir / "dst").string();
  opt.use_hash_cache = false;
  {
    FileSystemOps ops = real_file_system_ops();
    // Only the write step is replaced, failing as a full disk would; the other operations stay
    // real. The folder check at the end of this block thus also shows that no partly written
    // report stays behind.
    ops.write_all = [](int, std::string_view) { return ENOSPC; };
    ScopedFileSystemOps scoped(ops);
    const Outcome o = run_engine(opt);
    auto has = [&](const std::string& prefix) {
      return std::any_of(o.logs.begin(), o.logs.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    EXPECT_TRUE(has("\u26A0\uFE0F Falha ao salvar CSV: "));
    EXPECT_TRUE(has("\u26A0\uFE0F Falha ao salvar Relat\u00f3rio HTML: "));
    // A report that could not be saved leaves its path empty, but the run itself still finishes:
    // progress reaches 100 and the closing line counts one duplicate of 4 bytes, the length of
    // "same".
    EXPECT_EQ(o.metrics.csv_report_path, "");
    EXPECT_EQ(o.metrics.html_report_path, "");
    EXPECT_EQ(o.progress.back(), (std::pair<std::string, double>{"Conclu\u00eddo!", 100.0}));
    EXPECT_TRUE(o.logs.back().starts_with("\u2705 SIMULA\u00c7\u00c3O (Dry-Run) FINALIZADA! Duplicatas: 1 (4 B)"));
    EXPECT_TRUE(reports_in(dir / "dst").empty());
  }
  auto cancel = std::make_shared<platform::Event>();
  opt.cancel_event = cancel;
  opt.progress_cb = {};
  DedupEngineOptions cancelled = opt;
  Outcome o;
  // run_engine would overwrite this callback, so the engine is driven by hand. The event is shared
  // with the options, so setting it from inside a log line cancels the run while it is under way.
  cancelled.log_cb = [&](const std::string& l) {
    o.logs.push_back(l);
    if (l.starts_with("\U0001F4E6 Encontrados")) cancel->set();
  };
  DedupEngine e(cancelled);
  o.metrics = e.run();
  EXPECT_TRUE(o.metrics.cancelled);
  // This can blame the cancelled run for a report only because the first run was already shown to
  // leave none in the same folder.
  EXPECT_TRUE(reports_in(dir / "dst").empty());
  EXPECT_FALSE(o.logs.back().starts_with("\u2705"));
}

}  // namespace
}  // namespace kestrix::dedup
