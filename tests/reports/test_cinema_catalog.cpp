// The cinema catalog: its text rules, row order, gap banner, the empty collection, a generated
// collection of real clips, and the pages as an HTML5 parser and a browser see them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "kestrix/reports/cinema_catalog.hpp"
#include "page_test_util.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using namespace cinema_catalog;
using test::ParsedPage;
using test::read_file;
using test::TempDir;
using test::write_file;

// Checks the cinema catalog from its small text helpers up to pages written to disk. The first
// tests compare pure functions with literal results, and entry() supplies rows with fixed
// defaults, so a test sets just the fields it depends on. Later tests run CinemaCatalogEngine on
// temporary folders, read the page and spreadsheet back and look at the page through ParsedPage.
// GeneratedCinemaCollection builds one folder tree for two tests, which share it and must leave it
// unchanged.
const std::string DASH = "\u2014";

// Rounding happens before the zero check, so 0.4 and 0.5 both become 0 and show the dash, as does
// a negative length. Exact halves go to the even neighbour: 1.5 and 2.5 both give 2, and 3.5 gives
// 4.
TEST(CinemaCatalogText, DurationRoundsHalfToEvenAndCountsDays) {
  // 6303 is 1*3600 + 45*60 + 3, shown as 1:45:03. From 86400 seconds on, whole days split off:
  // 86405 leaves 5 seconds after one day.
  const std::pair<double, std::string> cases[] = {
      {0.0, DASH},           {0.4, DASH},           {0.5, DASH},           {1.5, "0:00:02"},
      {2.5, "0:00:02"},      {3.5, "0:00:04"},      {5.0, "0:00:05"},      {6303.0, "1:45:03"},
      {86399.4, "23:59:59"}, {86405.0, "1 day, 0:00:05"}, {172803.0, "2 days, 0:00:03"}, {-3.0, DASH}};
  for (const auto& [s, text] : cases) EXPECT_EQ(duration_text(s), text) << s;
}

TEST(CinemaCatalogText, EpisodeTextAndKindLabel) {
  struct Case {
    std::string kind;
    bool extra;
    std::int64_t season, episode, end;
    std::string text;
  };
  // A movie shows the dash even with numbers set, and a series needs both season and episode above
  // zero. A range appears when end is greater than episode, so end 4 after 3 gives E03-E04 while 3
  // or 2 gives plain E03. Numbers are padded to two digits but not cut, hence E120.
  const Case cases[] = {
      {"movie", false, 1, 3, 0, DASH},          {"series", true, 1, 3, 0, "Extra"},
      {"series", false, 1, 3, 4, "S01E03-E04"}, {"series", false, 1, 3, 3, "S01E03"},
      {"series", false, 1, 3, 2, "S01E03"},     {"series", false, 0, 3, 0, DASH},
      {"series", false, 1, 0, 0, DASH},         {"series", false, 2, 120, 121, "S02E120-E121"},
      {"series", false, 1, 5, 0, "S01E05"},
  };
  for (const auto& c : cases) EXPECT_EQ(episode_text(c.kind, c.extra, c.season, c.episode, c.end), c.text);
  EXPECT_EQ(kind_label("movie"), "Movie");
  EXPECT_EQ(kind_label("series"), "Series");
  EXPECT_EQ(kind_label("music_video"), "Music Video");
  EXPECT_EQ(kind_label("documentary"), "Movie");
}

TEST(CinemaCatalogText, LastExtension) {
  EXPECT_EQ(last_extension("a.b.mkv"), ".mkv");
  // Dots at the start belong to the name, so ".mkv" and "..mkv" have no extension. ".hidden.mkv"
  // has another dot after a real character, and that one counts.
  EXPECT_EQ(last_extension(".mkv"), "");
  EXPECT_EQ(last_extension("..mkv"), "");
  EXPECT_EQ(last_extension(".hidden.mkv"), ".mkv");
  EXPECT_EQ(last_extension("noext"), "");
}

TEST(CinemaCatalogText, SubtitlePairing) {
  // A subtitle with a language tag between the stem and the extension shows the tag; one without
  // shows its bare extension, so these two files give "en, srt".
  EXPECT_EQ(paired_subtitles("Movie.mkv", {"Movie.en.srt", "Movie.srt"}), "en, srt");
  EXPECT_EQ(paired_subtitles("Movie.mkv", {"Movie.en.ass", "Movie.en.srt"}), "en");
  // Sharing a prefix is not enough: after the stem "Movie" comes a space where a dot is needed, so
  // the file belongs to another title.
  EXPECT_EQ(paired_subtitles("Movie.mkv", {"Movie 2.srt"}), "None");
  EXPECT_EQ(paired_subtitles("Movie.mkv", {"MOVIE.SRT"}), "SRT");
  EXPECT_EQ(paired_subtitles("Movie.mkv", {"movie.pt-br.srt", "Movie.spanish.srt"}), "pt-BR, es");
  EXPECT_EQ(paired_subtitles("Movie.mkv", {}), "None");
}

// The defaults matter to the tests that count rows: 1080p falls in the HD figure and "Clean" stays
// out of the CAM figure. Callers change a field afterwards where they need another value.
CinemaCatalogEntry entry(std::string title, std::string kind, std::string ep, std::string source = "Clean") {
  CinemaCatalogEntry e;
  e.title = std::move(title);
  e.year = "2010";
  e.kind = std::move(kind);
  e.season_ep = std::move(ep);
  e.res = "1080p";
  e.audio = "Original";
  e.source = std::move(source);
  e.duration = "0:00:01";
  e.size_str = "1.00 KB";
  e.subtitles = "None";
  e.rel_path = "x.mkv";
  return e;
}

TEST(CinemaCatalogOrder, MoviesThenMusicVideosThenSeriesStable) {
  std::vector<CinemaCatalogEntry> es = {
      entry("show", "Series", DASH),        entry("Show", "Series", "S01E01"), entry("Show", "Series", "Extra"),
      entry("Zed", "Music Video", DASH),    entry("b movie", "Movie", DASH),   entry("A movie", "Movie", DASH),
  };
  es[0].rel_path = "first";
  sort_entries(es);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : es) got.emplace_back(e.title, e.season_ep);
  // Type ranks first, which puts Zed ahead of the shows. Within "Show" the episode text decides,
  // and "Extra" precedes "S01E01" because E comes before S. The "show" row ends last although it
  // went in first.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"A movie", DASH}, {"b movie", DASH}, {"Zed", DASH}, {"Show", "Extra"}, {"Show", "S01E01"}, {"show", DASH}};
  EXPECT_EQ(got, want);
}

TEST(CinemaCatalogBanner, GapsPerShowAndSeason) {
  EXPECT_EQ(missing_episode_banner({}), "");
  // Gaps are counted from episode 1 up to the highest one present, per show and season: Alpha has
  // 1 and 4, so 2 and 3 are missing, and Gamma's lone S02E05 reports 1 to 4. Beta gets no line
  // because the range E03-E04 fills both numbers. Delta has just an extra, and Zeta carries an
  // episode text but is a movie, so neither counts.
  const std::vector<CinemaCatalogEntry> es = {
      entry("Alpha", "Series", "S01E01"),     entry("Alpha", "Series", "S01E04"),
      entry("Beta", "Series", "S01E01"),      entry("Beta", "Series", "S01E02"),
      entry("Beta", "Series", "S01E03-E04"),  entry("Gamma", "Series", "S02E05"),
      entry("alpha", "Series", "S01E02"),     entry("Delta", "Series", "Extra"),
      entry("Epsilon", "Series", "S100E01"),  entry("Tom & Jerry", "Series", "S01E03"),
      entry("Zeta", "Movie", "S01E09"),
  };
  // Titles are grouped by exact spelling, so "Alpha" and "alpha" are separate shows, and byte
  // order puts the lower-case one last. The break tag goes between lines, not after the final one.
  EXPECT_EQ(missing_episode_banner(es),
            "<div style='background:#451A03;border:1px solid #F59E0B;border-radius:10px;padding:12px 16px;"
            "margin-bottom:16px;color:#FDE68A;font-size:13px;'><strong>\u26A0\uFE0F Series Episode Gaps "
            "Detected:</strong><br>"
            "<strong>Alpha</strong> (Season 01): missing E02, E03<br>"
            "<strong>Gamma</strong> (Season 02): missing E01, E02, E03, E04<br>"
            "<strong>Tom &amp; Jerry</strong> (Season 01): missing E01, E02<br>"
            "<strong>alpha</strong> (Season 01): missing E01"
            "</div>");
}

TEST(CinemaCatalogRows, EscapedInEveryCellAndAttribute) {
  // The title holds both kinds of quote. Single quotes need escaping as well, since the row writes
  // attributes such as data-source in single quotes, where a raw one would end the value early.
  CinemaCatalogEntry e = entry("Tom & \"Jerry\" 'x'", "Movie", DASH, "CAM");
  e.rel_path = "Movies/<b>.mkv";
  const std::string body = table_body({e});
  EXPECT_NE(body.find("<td><strong>Tom &amp; &quot;Jerry&quot; &#x27;x&#x27;</strong></td>"), std::string::npos);
  EXPECT_NE(body.find("data-source='CAM'"), std::string::npos);
  EXPECT_NE(body.find("font-weight:bold;'>CAM</span>"), std::string::npos);
  EXPECT_NE(body.find("Movies/&lt;b&gt;.mkv"), std::string::npos);
  EXPECT_EQ(table_body({}),
            "<tr><td colspan=\"11\" style=\"text-align:center;color:#94A3B8;\">No cinema media items found.</td></tr>");
}

TEST(CinemaCatalogKpis, CountsByKindQualityAndSource) {
  // Row b is an extra and still counts under Series Episodes, and its Telesync source is the one
  // in the CAM figure.
  std::vector<CinemaCatalogEntry> es = {entry("a", "Movie", DASH), entry("b", "Series", "Extra", "Telesync"),
                                        entry("c", "Music Video", DASH)};
  es[2].res = "720p";
  EXPECT_EQ(kpi_boxes(es),
            "<div class='kpi'><h3>Total Titles</h3><p>3</p></div><div class='kpi'><h3>Movies</h3><p>1</p></div>"
            "<div class='kpi'><h3>Series Episodes</h3><p>1</p></div><div class='kpi'><h3>Music Videos</h3><p>1</p>"
            "</div><div class='kpi'><h3>1080p / 4K HD</h3><p>2</p></div><div class='kpi'><h3>CAM / Pre-Retail</h3>"
            "<p style='color:#FBBF24;'>1</p></div>");
}

TEST(CinemaCatalogGate, DryRunAndNonCinemaFoldersWriteNothing) {
  TempDir dir;
  const fs::path coll = dir / "Lib";
  fs::create_directories(coll / "Movies");
  EXPECT_EQ(CinemaCatalogEngine::generate_catalog_if_cinema(coll.string(), true), std::nullopt);
  EXPECT_FALSE(fs::exists(coll / "Kestrix_Cinema_Catalog.csv"));
  const fs::path photos = dir / "Photos";
  fs::create_directories(photos);
  EXPECT_EQ(CinemaCatalogEngine::generate_catalog_if_cinema(photos.string()), std::nullopt);
  EXPECT_TRUE(fs::is_empty(photos));
}

TEST(CinemaCatalogGate, EmptyCinemaCollection) {
  TempDir dir;
  // The folder name alone lets the gate through, since there are no subfolders or clips to judge
  // by.
  const fs::path coll = dir / "Kestrix Cinema";
  fs::create_directories(coll);
  const auto page_path = CinemaCatalogEngine::generate_catalog_if_cinema(coll.string());
  ASSERT_TRUE(page_path);
  EXPECT_EQ(*page_path, coll.string() + "/Kestrix_Cinema_Catalog.html");
  // With no rows the spreadsheet is still written: the UTF-8 byte order mark, which helps
  // spreadsheet programs detect the encoding, then the header line ended by CRLF.
  EXPECT_EQ(read_file(coll / "Kestrix_Cinema_Catalog.csv"),
            "\xEF\xBB\xBFTitle,Year,Type,Season_Episode,Resolution,Audio,Release_Source,Duration,Size,"
            "Paired_Subtitles,Relative_Path\r\n");
  const std::string page = read_file(*page_path);
  EXPECT_EQ(page.find("Series Episode Gaps"), std::string::npos);
  EXPECT_NE(page.find("<title>Kestrix Cinema Catalog \u2014 Kestrix Cinema</title>"), std::string::npos);
  ParsedPage parsed(page);
  const auto kpis = parsed.by_class("kpi");
  ASSERT_EQ(kpis.size(), 6u);
  // A KPI box's text is its heading followed by the figure, so the last character belongs to the
  // count.
  for (const auto& k : kpis) EXPECT_EQ(k.text.back(), '0');
  const auto rows = parsed.body_rows();
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 1u);
  EXPECT_EQ(rows[0][0], "No cinema media items found.");
  const auto cells = parsed.by_tag("td");
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].attributes.at("colspan"), "11");
}

// The generated collection: clips in Movies, Series and Music Videos, subtitles beside them.
class GeneratedCinemaCollection : public ::testing::Test {
 protected:
  // GoogleTest calls this before the first test of the suite and not again for the second, so the
  // clips are generated once for both. The state therefore sits in static pointers instead of
  // per-test members.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const fs::path c = dir_->path() / "Kestrix Movies";
    const std::string movie = "Movies/Inception (2010)/Inception (2010)";
    test::make_clip((c / (movie + ".mkv")).string(), 2.0);
    write_file(c / (movie + ".en.srt"), "1\n00:00:00,000 --> 00:00:01,000\nHi\n");
    write_file(c / (movie + ".srt"), "1\n00:00:00,000 --> 00:00:01,000\nHi\n");
    // Must not pair with the film: the name goes on with " 2" after the stem, so the film's
    // subtitle cell stays "en, srt".
    write_file(c / "Movies/Inception (2010)/Inception (2010) 2.srt", "x");
    test::make_clip((c / "Series/Alpha/Season 01/Alpha S01E01.mkv").string(), 1.0);
    test::make_clip((c / "Series/Alpha/Season 01/Alpha S01E04.mkv").string(), 1.0);
    test::make_clip((c / "Series/Beta/Season 01/Beta S01E01.mkv").string(), 1.0);
    test::make_clip((c / "Series/Beta/Season 01/Beta S01E02.mkv").string(), 1.0);
    test::make_clip((c / "Series/Beta/Season 01/Beta S01E03-E04.mkv").string(), 1.0);
    test::make_clip((c / "Music Videos/Artist - Song (Official Video).mp4").string(), 1.0);
    // Never entered: a hidden folder, a never-entered folder name and a link to a folder.
    test::make_clip((c / ".hidden/Secret (2001).mkv").string(), 1.0);
    test::make_clip((c / "node_modules/Other (2002).mkv").string(), 1.0);
    fs::create_directories(dir_->path() / "Outside");
    test::make_clip((dir_->path() / "Outside/Linked (2003).mkv").string(), 1.0);
    fs::create_directory_symlink(dir_->path() / "Outside", c / "Movies/Linked");
    // page_ holds the path of the written page, not its HTML; the tests read the file themselves.
    page_ = new std::string(*CinemaCatalogEngine::generate_catalog_if_cinema(c.string()));
  }
  static void TearDownTestSuite() {
    delete page_;
    delete dir_;
    page_ = nullptr;
    dir_ = nullptr;
  }
  static fs::path coll() { return dir_->path() / "Kestrix Movies"; }
  static TempDir* dir_;
  static std::string* page_;
};
TempDir* GeneratedCinemaCollection::dir_ = nullptr;
std::string* GeneratedCinemaCollection::page_ = nullptr;

TEST_F(GeneratedCinemaCollection, RowsInOrderWithLanguagesAndBanner) {
  const std::string page = read_file(*page_);
  ParsedPage parsed(page);
  const auto rows = parsed.body_rows();
  // One film, one music video and five episode files make seven rows; the double episode is a
  // single row. Cell indexes follow the spreadsheet header, for example 3 episode text, 7
  // duration, 9 subtitles and 10 path.
  ASSERT_EQ(rows.size(), 7u) << page;
  for (const auto& r : rows) EXPECT_EQ(r.size(), 11u);
  // Movie first, then the music video, then the series by title and episode text.
  EXPECT_EQ(rows[0][2], "Movie");
  EXPECT_EQ(rows[0][3], DASH);
  EXPECT_EQ(rows[0][9], "en, srt");
  EXPECT_EQ(rows[0][7], "0:00:02");
  EXPECT_EQ(rows[0][10], "Movies/Inception (2010)/Inception (2010).mkv");
  EXPECT_EQ(rows[1][2], "Music Video");
  std::vector<std::string> episodes;
  for (std::size_t i = 2; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][2], "Series");
    episodes.push_back(rows[i][0] + " " + rows[i][3]);
  }
  EXPECT_EQ(episodes, (std::vector<std::string>{"Alpha S01E01", "Alpha S01E04", "Beta S01E01", "Beta S01E02",
                                                "Beta S01E03-E04"}));
  EXPECT_NE(page.find("<strong>Alpha</strong> (Season 01): missing E02, E03</div>"), std::string::npos);
  const std::size_t banner_at = page.find("Series Episode Gaps Detected");
  ASSERT_NE(banner_at, std::string::npos);
  // Beta also stands in the table, so the search for it is narrowed to the text from the banner
  // heading to the next closing div.
  const std::string banner = page.substr(banner_at, page.find("</div>", banner_at) - banner_at);
  EXPECT_EQ(banner.find("Beta"), std::string::npos) << banner;
  EXPECT_EQ(page.find("Secret"), std::string::npos);
  EXPECT_EQ(page.find("Other"), std::string::npos);
  EXPECT_EQ(page.find("Linked"), std::string::npos);
  // The spreadsheet holds the same rows, in the same order.
  const std::string csv = read_file(coll() / "Kestrix_Cinema_Catalog.csv");
  std::size_t records = 0;
  // Counts line ends, stepping two bytes past each match; the header plus seven rows gives 8.
  for (std::size_t at = 0; (at = csv.find("\r\n", at)) != std::string::npos; at += 2) ++records;
  EXPECT_EQ(records, 8u);
  EXPECT_NE(csv.find(",\"en, srt\",Movies/Inception (2010)/Inception (2010).mkv\r\n"), std::string::npos);
}

TEST_F(GeneratedCinemaCollection, BrowserSeesTheSameRows) {
  if (test::chromium_path().empty()) GTEST_SKIP() << "no chromium installed; the gumbo parse stands alone";
  const std::string dom = test::chromium_dump_dom(*page_);
  ParsedPage rendered(dom);
  const auto rows = rendered.body_rows();
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0][9], "en, srt");
  EXPECT_EQ(rendered.by_class("kpi").size(), 6u);
  test::chromium_screenshot(*page_, "cinema_catalog_generated.png");
}

TEST(CinemaCatalogWalk, HiddenVideoFilesAreListedAndRelativePathsUseSlashes) {
  TempDir dir;
  const fs::path coll = dir / "Lib";
  // Hidden folders are skipped in the generated collection, but a hidden file inside a visible
  // folder is listed.
  test::make_clip((coll / "Movies/.Hidden Clip (2004).mkv").string(), 1.0);
  write_file(coll / "Movies/notes.txt", "not a video");
  write_file(coll / "Movies/.mkv", "a name without an extension");
  const std::string page_path = CinemaCatalogEngine::generate_catalog(coll.string() + "/");
  EXPECT_EQ(page_path, coll.string() + "/Kestrix_Cinema_Catalog.html");
  const std::string page = read_file(page_path);
  ParsedPage parsed(page);
  const auto rows = parsed.body_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][10], "Movies/.Hidden Clip (2004).mkv");
  EXPECT_NE(rows[0][8].find(" KB"), std::string::npos);
  // A folder path given with a trailing separator has no last component to name the collection.
  EXPECT_NE(page.find("<title>Kestrix Cinema Catalog \u2014 </title>"), std::string::npos);
}

TEST(CinemaCatalogPage, HostileNamesStayText) {
  // The three strings try an element of their own, a way out of a double-quoted attribute and a
  // way out of a single-quoted one.
  const std::vector<std::string> hostile = {"<script>alert(1)</script>", "\"><img src=x onerror=alert(1)>",
                                            "' onmouseover='x"};
  std::vector<CinemaCatalogEntry> es;
  for (const auto& h : hostile) {
    // Series with S01E02 leaves E01 missing, so each hostile title also passes through the banner,
    // besides its cells and attributes.
    CinemaCatalogEntry e = entry(h, "Series", "S01E02", h);
    e.res = h;
    e.audio = h;
    e.subtitles = h;
    e.rel_path = h;
    e.year = h;
    es.push_back(e);
  }
  sort_entries(es);
  const std::string page = render_page(es, hostile[1]);
  ParsedPage parsed(page);
  const auto scripts = parsed.by_tag("script");
  // The page brings one script of its own, the table filter; a second one would mean that a name
  // was parsed as markup.
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].text.find("function filterTable()"), std::string::npos);
  EXPECT_TRUE(parsed.by_tag("img").empty());
  // The only event attributes are the filter controls' own.
  for (const auto& a : parsed.event_attributes())
    EXPECT_TRUE(a == "input@oninput" || a == "select@onchange") << a;
  const auto rows = parsed.body_rows();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 11u);
    EXPECT_NE(std::find(hostile.begin(), hostile.end(), r[0]), hostile.end()) << r[0];
    EXPECT_EQ(r[0], r[10]);
  }
  for (const auto& tr : parsed.by_tag("tr")) {
    if (!tr.attributes.count("data-kind")) continue;
    EXPECT_NE(std::find(hostile.begin(), hostile.end(), tr.attributes.at("data-source")), hostile.end());
  }
  EXPECT_NE(page.find("Gaps Detected"), std::string::npos);

  // Skipping this late keeps the checks above, which have already run without a browser.
  if (test::chromium_path().empty()) GTEST_SKIP() << "no chromium installed; the gumbo parse stands alone";
  TempDir dir;
  const std::string path = (dir / "hostile.html").string();
  write_file(path, page);
  ParsedPage rendered(test::chromium_dump_dom(path));
  EXPECT_EQ(rendered.by_tag("script").size(), 1u);
  EXPECT_TRUE(rendered.by_tag("img").empty());
  EXPECT_EQ(rendered.body_rows().size(), 3u);
  test::chromium_screenshot(path, "cinema_catalog_hostile.png");
}

}  // namespace
}  // namespace kestrix
