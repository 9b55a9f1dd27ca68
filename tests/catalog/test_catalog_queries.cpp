/*
 * Checks the catalog's read side: how search filters become one SQL statement with bound values,
 * which years, places and cameras are offered as filter choices, and which files a search returns.
 * The build tests need no database and compare clauses, values and text directly. The others
 * insert raw rows into an engine's catalog and query it. A search returns only rows whose file
 * still exists on disk, so the row helper can create that file or leave it out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog_test_util.hpp"
#include "kestrix/catalog/catalog_queries.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/platform/clock.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;
using catalog::SqlValue;
using test::RawRow;

namespace {

// The engine takes `db` and `clock`, so it has to be declared after them.
struct CatalogQueriesTest : ::testing::Test {
  test::TempDir tmp;
  std::string db = (tmp / "Photos_catalog.db").string();
  platform::FakeClock clock{1000.0};
  SQLiteCatalogEngine engine{db, clock};

  // A library row whose destination file exists (unless `on_disk` is false).
  std::string item(const std::string& rel, const std::optional<std::string>& date, const std::string& type = ".jpg",
                   bool on_disk = true, const std::string& status = "COMPLETED",
                   const std::string& src = "") {
    const fs::path p = tmp / "lib" / rel;
    if (on_disk) {
      fs::create_directories(p.parent_path());
      test::write_file(p, "x");
    }
    // The row is inserted raw, so a test can store a NULL date or an untrimmed type such as " .MP4
    // ".
    RawRow r;
    r.status = status;
    r.media_type = type;
    r.capture_date = date;
    r.final_dst = p.string();
    // An empty `src` keeps the source path that the raw row has by default.
    if (!src.empty()) r.file_path = src;
    test::insert_raw(engine, r);
    return p.string();
  }
  // Creates no file: the values offered as filters are taken from the rows and do not depend on
  // what is on disk.
  void facet_row(const std::optional<std::string>& date, const std::optional<std::string>& place,
                 const std::optional<std::string>& camera, const std::string& status = "COMPLETED") {
    RawRow r;
    r.status = status;
    r.capture_date = date;
    r.location = place;
    r.camera_model = camera;
    test::insert_raw(engine, r);
  }
};

}  // namespace

TEST(FacetedQueryBuild, ExampleBindsEighteenValuesInOrder) {
  FacetedQueryFilters f;
  f.year = "2023";
  f.media_kind = "image";
  f.search_text = "beach";
  const catalog::FacetedQuery q = catalog::build_faceted_query(f);
  // Three clauses are fixed, for status and a present, non-blank destination. Year, kind and
  // search text add one each.
  EXPECT_EQ(q.clauses.size(), 6u);
  std::vector<SqlValue> expected{std::string("2023")};
  for (const char* ext : {".arw", ".bmp", ".cr2", ".dng", ".heic", ".heif", ".jpeg", ".jpg", ".nef", ".png", ".raw",
                          ".tif", ".tiff", ".webp"}) {
    expected.emplace_back(std::string(ext));
  }
  expected.emplace_back(std::string("%beach%"));
  // Bound twice, because the text is looked for in both the destination and the source path.
  expected.emplace_back(std::string("%beach%"));
  expected.emplace_back(std::int64_t{5000});
  // The order matters as much as the content, since values are matched to the question marks by
  // position: 1 year, 14 extensions, 2 patterns and the limit make 18.
  EXPECT_EQ(q.values, expected);
  EXPECT_EQ(q.sql,
            "SELECT final_dst FROM catalog WHERE status = 'COMPLETED' AND final_dst IS NOT NULL AND "
            "trim(final_dst) != '' AND substr(trim(capture_date), 1, 4) = ? AND "
            "lower(trim(media_type)) IN (?,?,?,?,?,?,?,?,?,?,?,?,?,?) AND "
            "(kestrix_unicode_lower(final_dst) LIKE ? ESCAPE '\\' OR kestrix_unicode_lower(file_path) LIKE ? "
            "ESCAPE '\\') ORDER BY capture_date DESC, id DESC LIMIT ?;");
}

TEST(FacetedQueryBuild, FiltersInOrderTrimmedAndTheLimitAtLeastOne) {
  struct Case {
    FacetedQueryFilters filters;
    std::size_t clauses;
    std::vector<SqlValue> values;
  };
  FacetedQueryFilters all;
  all.year = " 2021 ";
  all.location = "\tParis ";
  all.camera_model = " X100 ";
  all.media_kind = "audio";
  // A limit below 1 is raised to 1, which is why the last value expected for this case is 1. The
  // -7 further down ends the same way.
  all.limit = 0;
  FacetedQueryFilters capital_kind;
  // Kinds are matched in exact lower case. "Image" is not recognised and adds no clause, so the
  // search is not narrowed.
  capital_kind.media_kind = "Image";
  capital_kind.limit = -7;
  FacetedQueryFilters spaces_only;
  // Text that is blank after trimming still counts as a search. It becomes the pattern "%%", which
  // matches any path, and adds a fourth clause.
  spaces_only.search_text = "   ";
  spaces_only.limit = 12;
  const std::vector<Case> cases = {
      {FacetedQueryFilters{}, 3, {std::int64_t{5000}}},
      {all, 7, {std::string("2021"), std::string("Paris"), std::string("X100"), std::string(".aac"),
                std::string(".flac"), std::string(".m4a"), std::string(".m4b"), std::string(".mp3"), std::string(".ogg"),
                std::string(".opus"), std::string(".wav"), std::string(".wma"), std::int64_t{1}}},
      {capital_kind, 3, {std::int64_t{1}}},
      {spaces_only, 4, {std::string("%%"), std::string("%%"), std::int64_t{12}}},
  };
  for (const Case& c : cases) {
    const catalog::FacetedQuery q = catalog::build_faceted_query(c.filters);
    EXPECT_EQ(q.clauses.size(), c.clauses) << q.sql;
    EXPECT_EQ(q.values, c.values) << q.sql;
  }
  FacetedQueryFilters video;
  video.media_kind = "video";
  // The closing bracket in the searched text pins the exact number of video extensions.
  EXPECT_NE(catalog::build_faceted_query(video).sql.find("IN (?,?,?,?,?,?,?,?,?,?,?)"), std::string::npos);
}

TEST(FacetedQueryBuild, SearchPatternEscapesLikeCharacters) {
  // The text is lowered, then "%" and "_" get a backslash, so LIKE takes them literally. The outer
  // "%" signs are the real wildcards.
  EXPECT_EQ(catalog::faceted_search_pattern("50%_OFF"), "%50\\%\\_off%");
  EXPECT_EQ(catalog::faceted_search_pattern("a\\b"), "%a\\\\b%");
  // Trimming removes the no-break space as well, and lowering works on letters outside ASCII.
  EXPECT_EQ(catalog::faceted_search_pattern("  Évian\u00A0"), "%évian%");
  // The capital sharp s becomes one "ß" and not "ss", so "strasse" and "straße" remain different
  // searches.
  EXPECT_EQ(catalog::faceted_search_pattern("STRASSE ẞ"), "%strasse ß%");
}

TEST_F(CatalogQueriesTest, FacetsListLibraryValues) {
  facet_row("2021-05-01", "Paris", "X100");
  // The year is read after trimming the date, but the place is offered as stored. That is why
  // "Paris " appears beside "Paris": trimming it here would offer a value that differs from the
  // stored one.
  facet_row(" 2023-01-01", "Paris ", "  ");
  facet_row("2019-07-07", "General", "Canon");
  facet_row("abcd-01-01", "Cinema", std::nullopt);
  facet_row(std::nullopt, "  ", "");
  facet_row("2021-12-31", "Audio", "X100");
  facet_row("1999-01-01", "Zurich", "Leica", "HYGIENE");  // not in the library
  for (const char* word : {"Unknown", "Unknown_Location", "Restored"}) facet_row("2020-01-01", word, std::nullopt);
  const CatalogFacets f = engine.get_catalog_facets();
  // Years run from newest to oldest and each appears once, though 2021 has two rows and 2020
  // three. "abcd" is not a year and is dropped.
  EXPECT_EQ(f.years, (std::vector<std::string>{"2023", "2021", "2020", "2019"}));
  // General, Cinema, Audio and the three words of the loop are not offered as places, and neither
  // is a blank one.
  EXPECT_EQ(f.locations, (std::vector<std::string>{"Paris", "Paris "}));
  EXPECT_EQ(f.cameras, (std::vector<std::string>{"Canon", "X100"}));

  engine.close();
  EXPECT_EQ(engine.get_catalog_facets(), CatalogFacets{});
}

TEST_F(CatalogQueriesTest, FacetsErrorIsReported) {
  facet_row("2021-05-01", "Paris", "X100");
  // Removing the table makes the query fail on an open engine, which has to be reported, whereas a
  // closed engine just gives empty facets.
  test::exec_on(engine, "DROP TABLE catalog;");
  test::CaptureStderr err;
  EXPECT_EQ(engine.get_catalog_facets(), CatalogFacets{});
  EXPECT_EQ(err.text(), "[SQLITE FACETS ERROR] Failed querying facets: no such table: catalog\n");
}

TEST_F(CatalogQueriesTest, QueryReturnsExistingLibraryFilesNewestFirst) {
  // SQLite sorts NULL below other values, so an undated row comes last in a descending order.
  const std::string undated = item("undated.jpg", std::nullopt);
  const std::string old = item("2019/old.jpg", "2019-01-01 10:00:00");
  const std::string same_a = item("2021/a.jpg", "2021-06-01 10:00:00");
  const std::string same_b = item("2021/b.jpg", "2021-06-01 10:00:00");  // same date, newer row
  item("2021/gone.jpg", "2021-07-01 10:00:00", ".jpg", false);            // file vanished
  item("2022/hyg.jpg", "2022-01-01 10:00:00", ".jpg", true, "HYGIENE");    // not in the library
  const std::string video = item("2020/v.MP4", "2020-03-03 10:00:00", " .MP4 ");

  // The two rows with equal dates are ordered by falling id, so the one inserted later comes
  // first.
  EXPECT_EQ(engine.query_faceted_items(), (std::vector<std::string>{same_b, same_a, video, old, undated}));
  FacetedQueryFilters images;
  images.media_kind = "image";
  EXPECT_EQ(engine.query_faceted_items(images), (std::vector<std::string>{same_b, same_a, old, undated}));
  FacetedQueryFilters videos;
  videos.media_kind = "video";
  EXPECT_EQ(engine.query_faceted_items(videos), (std::vector<std::string>{video}));
  FacetedQueryFilters year;
  year.year = "2021";
  EXPECT_EQ(engine.query_faceted_items(year), (std::vector<std::string>{same_b, same_a}));
  // The limit applies before the existence test: the vanished file takes one of the two rows.
  FacetedQueryFilters two;
  two.limit = 2;
  // The newest two rows are the vanished file and `same_b`. The first is dropped afterwards and
  // not replaced, so a search can return fewer files than its limit.
  EXPECT_EQ(engine.query_faceted_items(two), (std::vector<std::string>{same_b}));
  FacetedQueryFilters none;
  none.limit = 0;
  EXPECT_EQ(engine.query_faceted_items(none).size(), 0u);  // the one row read has vanished
  none.year = "2019";
  // The limit is still 0 here and again lets one row through. This time its file exists.
  EXPECT_EQ(engine.query_faceted_items(none), (std::vector<std::string>{old}));
}

TEST_F(CatalogQueriesTest, SearchFoldsEveryLetterAndMatchesLikeCharactersLiterally) {
  const std::string evian = item("Évian/IMG_1.jpg", "2021-01-01 10:00:00");
  const std::string sale = item("50%_OFF/a.jpg", "2021-01-02 10:00:00");
  // With unescaped wildcards "50%_off" would match this path too: "%" would take one x and "_" the
  // other.
  item("50xxOFF/b.jpg", "2021-01-03 10:00:00");  // "%" and "_" are no wildcards
  const std::string by_source = item("plain/c.jpg", "2021-01-04 10:00:00", ".jpg", true, "COMPLETED",
                                     "/home/ana/ÖSTERREICH/c.jpg");
  auto search = [&](const std::string& text) {
    FacetedQueryFilters f;
    f.search_text = text;
    return engine.query_faceted_items(f);
  };
  EXPECT_EQ(search("évian"), (std::vector<std::string>{evian}));
  EXPECT_EQ(search("ÉVIAN"), (std::vector<std::string>{evian}));
  // The word occurs only in the source path, since the destination is "plain/c.jpg".
  EXPECT_EQ(search("österreich"), (std::vector<std::string>{by_source}));
  EXPECT_EQ(search("50%_off"), (std::vector<std::string>{sale}));
  EXPECT_EQ(search("%"), (std::vector<std::string>{sale}));
  // The blank search matches all four rows, the same as no search text.
  EXPECT_EQ(search("   ").size(), 4u);
}

TEST_F(CatalogQueriesTest, QueryErrorAndClosedEngineGiveNothing) {
  item("a.jpg", "2021-01-01 10:00:00");
  test::exec_on(engine, "DROP TABLE catalog;");
  {
    test::CaptureStderr err;
    EXPECT_TRUE(engine.query_faceted_items().empty());
    EXPECT_EQ(err.text(), "[SQLITE FACETED SEARCH ERROR] no such table: catalog\n");
  }
  // The table is still missing at this point, so the silence that follows shows that a closed
  // engine returns before it runs a query.
  engine.close();
  test::CaptureStderr err;
  EXPECT_TRUE(engine.query_faceted_items().empty());
  EXPECT_EQ(err.text(), "");
}
