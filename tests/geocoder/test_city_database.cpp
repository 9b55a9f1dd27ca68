// Loading the city list: which file is read, what a failing file says, and the built-in list.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "geo_fixture.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;
using namespace kestrix::test;
using G = GeoLocationEngine;

namespace {

// Two records with known labels: state code 18 becomes "Arquivo - PR", and the Italian city,
// without a state, stays "Roma".
const std::string kGood = city_list_json({{-25.43, -49.27, "Arquivo", "BR", "18"}, {41.9, 12.5, "Roma", "IT"}});

// The count of 71 tells the built-in list from the small lists of these tests; it has to follow
// any change to that list.
bool holds_built_in_list() {
  return G::_loaded() && !G::_loaded_from_file() && G::_grid()->entry_count() == 71;
}

}  // namespace

using CityDatabase = GeoTest;

// Epoch 0 means no list was installed yet. The tests below count from here: each installed grid
// adds one.
TEST_F(CityDatabase, StartsEmpty) {
  EXPECT_FALSE(G::_loaded());
  EXPECT_FALSE(G::_loaded_from_file());
  EXPECT_EQ(G::_db_epoch(), 0);
  EXPECT_TRUE(G::_grid()->empty());
  EXPECT_EQ(G::_last_file_retry_ts(), 0.0);
}

TEST_F(CityDatabase, NoFileInstallsTheBuiltInListSilently) {
  CaptureStderr err;
  G::_load_database();
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(holds_built_in_list());
  EXPECT_EQ(G::_db_epoch(), 1);
  // Cells are keyed by whole degrees rounded to the nearest: -25.43 falls in -25, while -23.55
  // further down falls in -24.
  const auto* curitiba = G::_grid()->cell({-25, -49});
  ASSERT_NE(curitiba, nullptr);
  EXPECT_EQ(curitiba->front().label, "BR - Curitiba - PR");  // built-in labels go in unchanged
}

TEST_F(CityDatabase, FirstNameInTheResourcesIsRead) {
  write_resource("cidades_gps.json", kGood);
  CaptureStderr err;
  G::_load_database();
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(G::_loaded_from_file());
  EXPECT_EQ(G::_db_epoch(), 1);
  EXPECT_EQ(G::_grid()->entry_count(), 2u);
  EXPECT_EQ(G::_grid()->cell({-25, -49})->front().label, "Arquivo - PR");
}

TEST_F(CityDatabase, SecondNameAndProgramFolderAreCandidates) {
  // Only the second name exists, and only in the program's folder, so the search must get past the
  // resource folder and the first name to find it.
  write_file(program_dir() / "cidades.json", kGood);
  G::_load_database();
  EXPECT_TRUE(G::_loaded_from_file());
  EXPECT_EQ(G::_grid()->entry_count(), 2u);
}

TEST_F(CityDatabase, FileCasesAndTheirLines) {
  // Two kinds of failure are told apart: a list that parses but yields no city falls back to the
  // built-in one in silence, while a parse error also writes one line. A single bad record refuses
  // the whole file, as in "not a number", where the sound city A is lost too.
  struct Case {
    const char* what;
    std::string bytes;
    bool from_file;
    std::string line;  // empty: no message
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + kGood, false, "[GEODB PARSE ERROR] Failed parsing 'cidades_gps.json': "},
      {"lat null before lt",
       R"([{"lat": null, "lt": -23.5, "lon": -46.6, "city": "Skipped"}, {"lat": -23.5, "lon": -46.6, "city": "Kept"}])",
       true, ""},
      {"text coordinates", R"([{"lat": " -23.55 ", "lon": "-46.63", "city": "Texto"}])", true, ""},
      {"state BR of country br", R"([{"lat": -15.8, "lon": -47.9, "city": "Capital", "country": "br", "uf": "BR"}])",
       true, ""},
      {"object root", R"({"about": "list", "cidades": [{"lat": 1.5, "lon": 2.5, "city": "Obj"}]})", true, ""},
      {"object root of objects", R"({"a": {"lat": 1.5, "lon": 2.5}, "b": {}})", false, ""},
      {"empty array", "[]", false, ""},
      {"string root", R"("cities")", false, ""},
      {"number root", "42", false, "[GEODB PARSE ERROR] Failed parsing 'cidades_gps.json': "},
      {"null root", "null", false, "[GEODB PARSE ERROR] Failed parsing 'cidades_gps.json': "},
      {"invalid JSON", "[{\"lat\": 1", false, "[GEODB PARSE ERROR] Failed parsing 'cidades_gps.json': "},
      {"not a number", R"([{"lat": 1.0, "lon": 1.0, "city": "A"}, {"lat": "north", "lon": 1.0}])", false,
       "[GEODB PARSE ERROR] Failed parsing 'cidades_gps.json': "},
      {"array coordinate", R"([{"lat": [1.0], "lon": 1.0}])", false,
       "[GEODB PARSE ERROR] Failed parsing 'cidades_gps.json': "},
      {"not finite", R"([{"lat": "Infinity", "lon": 1.0}])", false,
       "[GEODB PARSE ERROR] Failed parsing 'cidades_gps.json': "},
      {"not UTF-8", "[{\"lat\": 1.0, \"lon\": 1.0, \"city\": \"S\xE3o\"}]", false,
       "[GEODB PARSE ERROR] Failed parsing 'cidades_gps.json': "},
      {"a city nested 60,000 levels",
       "[{\"lat\": 1.0, \"lon\": 1.0, \"city\": " + std::string(60000, '[') + std::string(60000, ']') +
           "}, {\"lat\": 2.0, \"lon\": 2.0, \"city\": \"Kept\"}]",
       false, "[GEODB PARSE ERROR] Failed parsing 'cidades_gps.json': a value nested deeper than 512 levels\n"},
      {"a state nested 600 levels",
       "[{\"lat\": 1.0, \"lon\": 1.0, \"state\": " + std::string(600, '[') + std::string(600, ']') +
           "}, {\"lat\": 1.0, \"lon\": 1.0, \"country\": " + std::string(600, '[') + std::string(600, ']') + "}]",
       false, "[GEODB PARSE ERROR] Failed parsing 'cidades_gps.json': a value nested deeper than 512 levels\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A grid read from a file is never replaced, so without a fresh state the first case that
    // loads would decide all later ones, and the epoch would not be 1. The temporary folder stays
    // the same, and each case writes its bytes under the same name.
    G::reset_state_for_testing();
    SetUp();
    write_resource("cidades_gps.json", c.bytes);
    CaptureStderr err;
    G::_load_database();
    const std::string text = err.text();
    EXPECT_EQ(G::_loaded_from_file(), c.from_file);
    EXPECT_TRUE(G::_loaded());
    EXPECT_EQ(G::_db_epoch(), 1);
    if (c.line.empty()) {
      EXPECT_EQ(text, "");
    } else {
      // Compared as a prefix, because most cases leave the parser's own wording open; the newline
      // count then makes sure that nothing else was written.
      EXPECT_TRUE(text.starts_with(c.line)) << text;
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
      EXPECT_TRUE(text.ends_with("\n"));
    }
    if (!c.from_file) {
      EXPECT_TRUE(holds_built_in_list());
    }
  }
}

// The four records leave three entries. A null "lat" still counts as the latitude field, so the
// first record is skipped instead of falling back to "lt". Text coordinates are trimmed and read
// as numbers, and code 27 becomes SP. State "BR" is dropped when the country is Brazil in either
// case of letters, but stays in the label when no country is given.
TEST_F(CityDatabase, FileRecordsBecomeLabels) {
  write_resource("cidades_gps.json",
                 R"([{"lat": null, "lt": -23.5, "lon": -46.6, "city": "Skipped"},
                     {"lat": " -23.55 ", "lon": "-46.63", "city": "Texto", "country": "BR", "uf": "27"},
                     {"lat": -15.8, "lon": -47.9, "city": "Capital", "country": "br", "uf": "BR"},
                     {"lat": -15.2, "lon": -47.2, "city": "Sem pais", "uf": "BR"}])");
  G::_load_database();
  const auto grid = G::_grid();
  EXPECT_EQ(grid->entry_count(), 3u);
  const auto& texto = grid->cell({-24, -47})->front();
  EXPECT_DOUBLE_EQ(texto.lat, -23.55);
  EXPECT_EQ(texto.label, "Texto - SP");
  EXPECT_EQ(grid->cell({-16, -48})->front().label, "Capital");
  EXPECT_EQ(grid->cell({-15, -47})->front().label, "Sem pais - BR");
}

// The candidate exists, so it is chosen and its failure reported; the search does not treat a
// folder as a missing file.
TEST_F(CityDatabase, AFolderInPlaceOfTheFileIsAnIoError) {
  std::filesystem::create_directories(resources() / "cidades_gps.json");
  CaptureStderr err;
  G::_load_database();
  EXPECT_EQ(err.text(), "[GEODB I/O ERROR] Failed reading 'cidades_gps.json': Is a directory\n");
  EXPECT_TRUE(holds_built_in_list());
}

TEST_F(CityDatabase, AFifoInPlaceOfTheFileIsAnIoErrorWithoutWaiting) {
  // No one ever writes the FIFO: a reader that waited for a writer would hold the load for ever.
  ASSERT_EQ(::mkfifo((resources() / "cidades_gps.json").c_str(), 0600), 0);
  CaptureStderr err;
  G::_load_database();
  EXPECT_EQ(err.text(), "[GEODB I/O ERROR] Failed reading 'cidades_gps.json': Not a regular file\n");
  EXPECT_TRUE(holds_built_in_list());
}

// The first candidate found decides: when it fails, the built-in list is installed and the sound
// second file is neither read nor mentioned.
TEST_F(CityDatabase, AFailingFirstNameIsNotFollowedByTheSecond) {
  write_resource("cidades_gps.json", "[{broken");
  write_resource("cidades.json", kGood);
  CaptureStderr err;
  G::_load_database();
  const std::string text = err.text();
  EXPECT_TRUE(text.starts_with("[GEODB PARSE ERROR] Failed parsing 'cidades_gps.json': ")) << text;
  EXPECT_EQ(text.find("cidades.json'"), std::string::npos);
  EXPECT_TRUE(holds_built_in_list());
}

TEST_F(CityDatabase, AFileGridIsFinal) {
  write_resource("cidades_gps.json", kGood);
  G::_load_database();
  const auto first = G::_grid();
  // Removing the file and offering another under the second name would show any new search, as the
  // list would then hold "Other".
  std::filesystem::remove(resources() / "cidades_gps.json");
  write_resource("cidades.json", city_list_json({{1.0, 1.0, "Other"}}));
  G::_load_database();
  EXPECT_EQ(G::_db_epoch(), 1);
  // Compares the grids by identity, so even a reload with equal contents would fail.
  EXPECT_EQ(G::_grid(), first);
}

TEST_F(CityDatabase, AFileReplacesTheBuiltInListWhole) {
  G::_load_database();
  ASSERT_TRUE(holds_built_in_list());
  // Kept across the second load to show that a reader's grid is swapped for a new one, not changed
  // in place.
  const auto built_in = G::_grid();
  write_resource("cidades_gps.json", kGood);
  G::_load_database();
  EXPECT_EQ(G::_db_epoch(), 2);
  EXPECT_TRUE(G::_loaded_from_file());
  // A multiset keeps duplicates, so a city entered twice would show as well.
  std::multiset<std::string> labels;
  for (const auto& [key, cell] : G::_grid()->cells()) {
    for (const auto& e : cell) labels.insert(e.label);
  }
  EXPECT_EQ(labels, (std::multiset<std::string>{"Arquivo - PR", "Roma"}));  // no built-in city left
  // The old grid is untouched for whoever still reads it.
  EXPECT_EQ(built_in->entry_count(), 71u);
}

// The built-in list does not end the search, so the second load does read the file. Its failure is
// reported but installs nothing, which is why the epoch stays at 1.
TEST_F(CityDatabase, ALaterFailureKeepsTheBuiltInListAndItsEpoch) {
  G::_load_database();
  write_resource("cidades_gps.json", "[{\"lat\": \"x\", \"lon\": 1}]");
  CaptureStderr err;
  G::_load_database();
  EXPECT_TRUE(err.text().starts_with("[GEODB PARSE ERROR] Failed parsing 'cidades_gps.json': "));
  EXPECT_EQ(G::_db_epoch(), 1);
  EXPECT_TRUE(holds_built_in_list());
}

TEST_F(CityDatabase, BackgroundLoaderIsJoined) {
  write_resource("cidades_gps.json", kGood);
  G::init_database_async();
  G::init_database_async();  // a second loader finds the file grid and returns
  // The loads run on other threads, so their results may be checked only after this join. Epoch 1
  // then shows that just one of the two loaders installed a grid.
  G::join_loader_threads();
  EXPECT_TRUE(G::_loaded_from_file());
  EXPECT_EQ(G::_db_epoch(), 1);
  G::join_loader_threads();  // nothing left to join
}
