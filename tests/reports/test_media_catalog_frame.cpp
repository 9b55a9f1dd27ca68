// The catalog frame: the CSV bytes, the 40-line page shell, the sub-folder test and the audio gate.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "kestrix/app_info.hpp"
#include "kestrix/io_atomic/formats/html_escape.hpp"
#include "kestrix/reports/media_catalog_frame.hpp"
#include "kestrix/reports/report_text.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The ampersand has to be replaced before the other four: done last, the "&" of a fresh "&lt;"
// would itself turn into "&amp;lt;". Text that is already escaped is escaped again, so "&amp;"
// gives "&amp;amp;" and a caller must escape a text once only. Characters outside ASCII pass
// through unchanged.
TEST(HtmlEscape, ReplacesTheFiveCharactersAmpersandFirst) {
  EXPECT_EQ(html_escape("a & b < c > d \" e ' f"), "a &amp; b &lt; c &gt; d &quot; e &#x27; f");
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(html_escape("<script>alert(1)</script>"), "&lt;script&gt;alert(1)&lt;/script&gt;");
  EXPECT_EQ(html_escape("Caf\u00e9 \U0001F3AC"), "Caf\u00e9 \U0001F3AC");
  EXPECT_EQ(html_escape(""), "");
}

// The cases sit on the edges of the grouping: 999 has no comma and 1000 has the first one. 100000
// has a digit count that divides by three and must not begin with a comma, and the minus sign of
// -1234 does not count as a digit.
TEST(ReportText, GroupsThousandsWithCommas) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"}, {7, "7"}, {999, "999"}, {1000, "1,000"}, {1234, "1,234"}, {1234567, "1,234,567"},
      {100000, "100,000"}, {-1234, "-1,234"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(reports::group_thousands(n), text) << n;
}

// Header cells are written as given, so "=Header" gets no apostrophe, unlike a data cell that
// starts the same way. The byte order mark lets spreadsheet programs read the file as UTF-8. An
// empty row list is valid input and still gives a complete header line.
TEST(CatalogCsv, NoRowsGivesByteOrderMarkAndHeaderWithCrLf) {
  TempDir dir;
  const std::string path = (dir / "c.csv").string();
  BaseMediaCatalogEngine::_write_csv_atomic(path, {"Title", "Year", "=Header"}, {});
  EXPECT_EQ(read_file(path), "\xEF\xBB\xBFTitle,Year,=Header\r\n");
}

// Two separate rules meet here. A text cell that could be read as a formula gets a leading
// apostrophe, and a cell with a comma, quote or line feed is put in quotes with inner quotes
// doubled. Lines end in CR LF, but a line feed inside a cell stays a bare one.
TEST(CatalogCsv, CellsAreGuardedQuotedAndNumbersKeepTheirForm) {
  TempDir dir;
  const std::string path = (dir / "c.csv").string();
  // The spelled-out types choose the kind of cell, and the kind decides the treatment: the text
  // "-5" comes out as '-5, while the integer -5 stays -5 so that it remains a number. In "  @x"
  // the guard looks past the leading spaces but keeps them. The monostate and the empty text both
  // give an empty cell.
  BaseMediaCatalogEngine::_write_csv_atomic(
      path, {"A", "B", "C", "D"},
      {{std::string("=1+1"), std::string("  @x"), std::string("-5"), std::int64_t{-5}},
       {std::string("a,b"), std::string("say \"hi\""), std::string("two\nlines"), std::monostate{}},
       {1.5, 2.0, std::string("+x"), std::string("plain")},
       {std::string("\tTab"), std::string(""), 1e16, 0.0001}});
  // The byte order mark has a literal of its own because a hex escape takes in every hex digit
  // that follows it. Joined to the header, "\xBF" and the column name "A" would be read as one
  // escape.
  EXPECT_EQ(read_file(path),
            "\xEF\xBB\xBF"
            "A,B,C,D\r\n"
            "'=1+1,'  @x,'-5,-5\r\n"
            "\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\r\n"
            "1.5,2.0,'+x,plain\r\n"
            "'\tTab,,1e+16,0.0001\r\n");
}

// The text is the shortest one that reads back as the same double, as Python's repr gives it.
// Whole values keep ".0" (2.0, not 2), 1e16 is already in exponent form, and exponents have at
// least two digits, so 1e-5 becomes 1e-05.
TEST(CatalogCsv, RealNumbersReadLikePythonFloats) {
  const std::pair<double, const char*> cases[] = {{1.5, "1.5"},     {2.0, "2.0"},         {-5.0, "-5.0"},
                                                  {0.1, "0.1"},     {1e16, "1e+16"},      {1e-5, "1e-05"},
                                                  {123456.0, "123456.0"}, {0.0, "0.0"}, {1.0 / 3, "0.3333333333333333"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(catalog_csv_cell_text(v), text) << v;
  // Booleans also follow Python, with a capital letter, and a cell without a value gives empty
  // text rather than a word such as "None".
  EXPECT_EQ(catalog_csv_cell_text(true), "True");
  EXPECT_EQ(catalog_csv_cell_text(std::monostate{}), "");
}

TEST(CatalogCsv, AFailedWriteLeavesThePreviousFile) {
  TempDir dir;
  const fs::path target = dir / "sub";
  fs::create_directories(target);  // a folder where the file should be: the replace fails
  EXPECT_ANY_THROW(BaseMediaCatalogEngine::_write_csv_atomic(target.string(), {"A"}, {}));
  EXPECT_TRUE(fs::is_directory(target));
  // The folder may hold nothing but the target itself, so a temporary file left beside it by the
  // failed write would show up here.
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "sub");
}

// The page is compared byte by byte: unlike the CSV it gets no byte order mark, and its line feeds
// are not turned into CR LF.
TEST(CatalogHtml, WritesThePageUnchangedAndReturnsItsPath) {
  TempDir dir;
  const std::string path = (dir / "p.html").string();
  EXPECT_EQ(BaseMediaCatalogEngine::_write_html_atomic(path, "a\nb \u2014"), path);
  EXPECT_EQ(read_file(path), "a\nb \u2014");
}

// The parts mix two kinds of text. page_title is already HTML and goes in as it is, whereas
// collection_name is raw and the shell escapes it; escaping the title as well would show
// "&amp;amp;" in the page. No part holds a line feed, so the page keeps its base line count, and
// tests that need another value change a copy.
CatalogShellParts sample_parts() {
  CatalogShellParts p;
  p.page_title = "Kestrix Audio &amp; Books";
  p.heading_html = "<span>H</span>";
  p.collection_name = "Tom & Jerry's";
  p.accent_hex = "#10B981";
  p.kpis_html = "K";
  p.banner_html = "";
  p.filters_html = "F";
  p.table_id = "audTable";
  p.thead_html = "<tr><th>X</th></tr>";
  p.tbody_html = "<tr><td>1</td></tr>";
  p.script_js = "S";
  return p;
}

// The whole page is compared, so any change to the shell's markup or style has to be made here
// too. The accent colour appears in three places: the header border, the h1 and the table head.
// The empty banner still takes up its line, which then holds just the two spaces of indentation.
TEST(CatalogShell, FortyLinesExactWithAnEmptyBanner) {
  const std::string version(APP_VERSION);
  const std::string expected =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"UTF-8\">\n"
      "<title>Kestrix Audio &amp; Books \u2014 Tom &amp; Jerry&#x27;s</title>\n"
      "<style>\n"
      "  body { font-family: 'Segoe UI', Tahoma, sans-serif; background: #090A0F; color: #F8FAFC; margin: 0; padding: 24px; }\n"
      "  .hdr { border-bottom: 2px solid #10B981; padding-bottom: 14px; margin-bottom: 20px; display: flex; justify-content: space-between; align-items: center; flex-wrap: wrap; gap: 10px; }\n"
      "  .hdr h1 { margin: 0; color: #10B981; font-size: 24px; }\n"
      "  .kpis { display: grid; grid-template-columns: repeat(auto-fit, minmax(150px, 1fr)); gap: 12px; margin-bottom: 20px; }\n"
      "  .kpi { background: #151926; border: 1px solid #1E293B; border-radius: 10px; padding: 14px; text-align: center; }\n"
      "  .kpi h3 { margin: 0; font-size: 11px; color: #94A3B8; text-transform: uppercase; }\n"
      "  .kpi p { margin: 6px 0 0; font-size: 22px; font-weight: bold; color: #F8FAFC; }\n"
      "  .filters { display: flex; flex-wrap: wrap; gap: 10px; background: #151926; padding: 14px; border-radius: 10px; border: 1px solid #1E293B; margin-bottom: 16px; }\n"
      "  .filters input, .filters select { background: #0F111A; color: #F8FAFC; border: 1px solid #334155; border-radius: 6px; padding: 8px 10px; font-size: 13px; }\n"
      "  .filters input { flex: 1; min-width: 220px; }\n"
      "  table { width: 100%; border-collapse: collapse; background: #151926; border-radius: 10px; overflow: hidden; }\n"
      "  th, td { padding: 10px 12px; text-align: left; border-bottom: 1px solid #1E293B; font-size: 13px; }\n"
      "  th { background: #1E293B; color: #10B981; font-size: 12px; text-transform: uppercase; }\n"
      "  tr:hover { background: #1E293B; }\n"
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "  <div class=\"hdr\">\n"
      "    <div>\n"
      "      <h1><span>H</span></h1>\n"
      "      <div style=\"color:#94A3B8;font-size:13px;\">Collection: <strong>Tom &amp; Jerry&#x27;s</strong> | " +
      version +
      "</div>\n"
      "    </div>\n"
      "    <div style=\"color:#34D399;font-size:12px;font-weight:bold;\">\u2714 100% Offline Self-Contained Catalog + Excel CSV</div>\n"
      "  </div>\n"
      "  <div class=\"kpis\">K</div>\n"
      "  \n"
      "  <div class=\"filters\">F</div>\n"
      "  <table id=\"audTable\">\n"
      "    <thead><tr><th>X</th></tr></thead>\n"
      "    <tbody><tr><td>1</td></tr></tbody>\n"
      "  </table>\n"
      "<script>S</script>\n"
      "</body>\n"
      "</html>";
  const std::string page = BaseMediaCatalogEngine::_render_catalog_shell(sample_parts());
  EXPECT_EQ(page, expected);
  // The count starts at 1 because the page does not end in a line feed: 39 line feeds make 40
  // lines.
  std::size_t lines = 1;
  for (char c : page) lines += c == '\n';
  EXPECT_EQ(lines, 40u);
}

// The script goes in unescaped and untrimmed. Its two line feeds raise the count from 40 to 42,
// and the first stands directly after the opening tag.
TEST(CatalogShell, TextsWithLineFeedsAddLines) {
  CatalogShellParts p = sample_parts();
  p.script_js = "\nfunction f() {}\n";
  const std::string page = BaseMediaCatalogEngine::_render_catalog_shell(p);
  std::size_t lines = 1;
  for (char c : page) lines += c == '\n';
  EXPECT_EQ(lines, 42u);
  EXPECT_NE(page.find("<script>\nfunction f() {}\n</script>"), std::string::npos);
}

// A folder passes if it contains one of the named sub-folders or if its own name ends in the
// suffix. Each folder built here isolates one way to pass or to fail.
TEST(HasAnySubdir, FoldersNamesAndTheSuffix) {
  TempDir dir;
  const fs::path with_music = dir / "Lib";
  fs::create_directories(with_music / "Music");
  const fs::path named = dir / "Kestrix AUDIO";
  fs::create_directories(named);
  const fs::path file_only = dir / "Plain";
  fs::create_directories(file_only);
  // A plain file with the wanted name must not count as a sub-folder.
  write_file(file_only / "Music", "not a folder");
  const fs::path contains_word = dir / "Audiophile";
  fs::create_directories(contains_word);

  struct Case {
    std::string dir;
    std::vector<std::string> subdirs;
    std::string suffix;
    bool expected;
  };
  // An empty path and a missing folder fail first, even where the missing one's name ends in
  // "audio". The suffix ignores case and may be the whole name ("Plain" with "plain"), and a
  // trailing "/" or "//." does not hide the name. An empty suffix turns the name test off;
  // otherwise it would match every folder. "Audiophile" fails because the word is at its start,
  // not its end.
  const std::vector<Case> cases = {
      {"", {"Music"}, "audio", false},
      {(dir / "Missing audio").string(), {"Music"}, "audio", false},
      {with_music.string(), {"Music", "Audiobooks"}, "audio", true},
      {with_music.string(), {"Audiobooks", "Music"}, "", true},
      {named.string(), {"Music", "Audiobooks"}, "audio", true},
      {named.string() + "/", {"Music", "Audiobooks"}, "audio", true},
      {named.string() + "//.", {}, "audio", true},
      {named.string(), {"Music"}, "", false},
      {file_only.string(), {"Music"}, "", false},
      {file_only.string(), {}, "plain", true},
      {contains_word.string(), {"Music"}, "audio", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BaseMediaCatalogEngine::_has_any_subdir(c.dir, c.subdirs, c.suffix), c.expected) << c.dir;
}

// "Coll" qualifies through its Music sub-folder, not its name. The calls that must write nothing
// come first, since the last one creates the very files whose absence is checked.
TEST(AudioGate, DryRunAndOtherFoldersWriteNothing) {
  TempDir dir;
  const fs::path coll = dir / "Coll";
  fs::create_directories(coll / "Music");
  EXPECT_EQ(AudioCatalogEngine::generate_catalog_if_audio(coll.string(), true), std::nullopt);
  EXPECT_EQ(AudioCatalogEngine::generate_catalog_if_audio((dir / "Other").string(), false), std::nullopt);
  EXPECT_FALSE(fs::exists(coll / "Kestrix_Audio_Catalog.csv"));
  EXPECT_FALSE(fs::exists(coll / "Kestrix_Audio_Catalog.html"));
  // The result is the path of the HTML page; the CSV is written beside it and has to be checked
  // separately.
  EXPECT_EQ(AudioCatalogEngine::generate_catalog_if_audio(coll.string(), false),
            (coll / "Kestrix_Audio_Catalog.html").string());
  EXPECT_TRUE(fs::exists(coll / "Kestrix_Audio_Catalog.csv"));
}

}  // namespace
}  // namespace kestrix
