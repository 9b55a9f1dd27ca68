/*
 * Exercises the city list reader from single numbers up to a whole file. Number parsing is checked
 * alone; most other tests hand JSON text to parse_city_list and look the records up in the
 * returned grid, so an expected key is the record's latitude and longitude rounded half to even. A
 * record that cannot be used is either skipped or fails the whole list with CityListParseError,
 * and the tests keep those two outcomes apart. The last test reads from disk, where an oversized
 * file surfaces as CityListIoError instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "kestrix/geocoder/city_list_reader.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::geocoder;

namespace {

// Every entry of a grid as "lat,lon=label" texts in cell-then-file order of one key.
std::vector<std::string> labels_at(const CityGrid& grid, GridKey key) {
  std::vector<std::string> out;
  // A key without a cell gives an empty vector, so a missing record shows up as a failed
  // comparison and not as a null dereference.
  if (const auto* cell = grid.cell(key)) {
    for (const auto& e : *cell) out.push_back(e.label);
  }
  return out;
}

}  // namespace

// Blanks around a number are accepted, blanks inside it are not. A magnitude too small for a
// double is still a valid number and reads as 0, as 1e-400 shows.
TEST(DecimalText, AcceptsPythonStyleFloatsOnly) {
  struct Case {
    std::string text;
    bool ok;
    double value;
  } cases[] = {
      {"-23.55", true, -23.55},   {"  -23.55\t", true, -23.55}, {"+4.5", true, 4.5},
      {"12", true, 12.0},         {".5", true, 0.5},           {"5.", true, 5.0},
      {"1e2", true, 100.0},       {"-2.5E-1", true, -0.25},    {"1e-400", true, 0.0},
      {"abc", false, 0},          {"", false, 0},              {"  ", false, 0},
      {"1,5", false, 0},          {"0x1A", false, 0},          {"1e", false, 0},
      {"--1", false, 0},          {"1.2.3", false, 0},         {"12 34", false, 0},
  };
  for (const auto& c : cases) {
    double v = 0.0;
    EXPECT_EQ(parse_decimal_text(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
  double v = 0.0;
  // Non-finite values pass at this level. It is the list parse that refuses them as coordinates:
  // "inf", "NaN" and 1e999 all fail the file in FailuresFailTheWholeFile.
  ASSERT_TRUE(parse_decimal_text("-Infinity", v));
  EXPECT_TRUE(std::isinf(v) && v < 0);
  ASSERT_TRUE(parse_decimal_text("nan", v));
  EXPECT_TRUE(std::isnan(v));
  ASSERT_TRUE(parse_decimal_text("1e999", v));
  EXPECT_TRUE(std::isinf(v));
}

TEST(CityListReader, RootArrayAndFieldKeys) {
  const auto grid = parse_city_list(R"([
    {"lat": -25.4284, "lon": -49.2733, "cidade": "Curitiba", "pais": "BR", "uf": "18"},
    {"lt": -23.55, "lg": -46.63, "city": "São Paulo", "country": "br", "state": 27},
    {"latitude": "48.85", "longitude": " 2.35 ", "name": "Paris", "p": "FR", "e": "A8"},
    {"lat": 40.71, "lng": -74.0, "c": "New York", "country": "US", "state": "ny"},
    {"lat": 41.9, "lon": 12.5, "city": "Roma", "country": "IT"}
  ])");
  EXPECT_EQ(grid->entry_count(), 5u);
  EXPECT_EQ(labels_at(*grid, {-25, -49}), std::vector<std::string>{"Curitiba - PR"});
  // -23.55 and -46.63 round to -24 and -47. The lower-case country and the numeric state 27 still
  // translate to SP.
  EXPECT_EQ(labels_at(*grid, {-24, -47}), std::vector<std::string>{"São Paulo - SP"});
  EXPECT_EQ(labels_at(*grid, {49, 2}), std::vector<std::string>{"Paris - IDF"});
  EXPECT_EQ(labels_at(*grid, {41, -74}), std::vector<std::string>{"New York - NY"});
  // 12.5 is a tie and goes to the even 12, not to 13.
  EXPECT_EQ(labels_at(*grid, {42, 12}), std::vector<std::string>{"Roma"});
  // The coordinates came as strings, one with blanks around it, and the entry keeps them
  // unrounded; only the key is rounded.
  const auto& paris = grid->cell({49, 2})->front();
  EXPECT_DOUBLE_EQ(paris.lat, 48.85);
  EXPECT_DOUBLE_EQ(paris.lon, 2.35);
}

// A null coordinate ends the search for that field, so the usable "lt" and "lng" behind it are not
// consulted. The record is skipped without failing the file, unlike a coordinate of a wrong type.
TEST(CityListReader, FirstPresentKeyDecidesEvenWhenNull) {
  const auto grid = parse_city_list(R"([
    {"lat": null, "lt": -23.5, "lon": -46.6, "city": "Skipped"},
    {"lat": -23.5, "lon": null, "lng": -46.6, "city": "Skipped too"},
    {"lon": -46.6, "city": "No latitude"},
    {"lat": -23.5, "lon": -46.6, "city": "Kept"}
  ])");
  EXPECT_EQ(grid->entry_count(), 1u);
  EXPECT_EQ(labels_at(*grid, {-24, -47}), std::vector<std::string>{"Kept"});
}

// Text fields follow another rule than coordinates: an empty string, null, false, zero, an empty
// array or an empty object passes the choice on to the next key.
TEST(CityListReader, EmptyValuesFallToTheNextKey) {
  const auto grid = parse_city_list(R"([
    {"lat": 1.1, "lon": 1.1, "cidade": "", "city": 0, "c": [], "name": "Fourth"},
    {"lat": 2.1, "lon": 2.1, "cidade": null, "city": false, "c": {}},
    {"lat": 3.1, "lon": 3.1, "city": "   "},
    {"lat": 4.1, "lon": 4.1, "city": "Town", "pais": "", "country": "br", "uf": 0, "state": " 18 "},
    {"lat": 5.1, "lon": 5.1, "city": "Brtown", "country": "br", "uf": "BR"},
    {"lat": 6.1, "lon": 6.1, "city": "Statetown", "uf": "BR"},
    {"lat": 7.1, "lon": 7.1, "city": 1234, "country": "US", "uf": 0.0, "state": "tx"},
    {"lat": 8.1, "lon": 8.1, "city": "Dup", "city": "Last"}
  ])");
  EXPECT_EQ(labels_at(*grid, {1, 1}), std::vector<std::string>{"Fourth"});
  EXPECT_EQ(labels_at(*grid, {2, 2}), std::vector<std::string>{"Unknown"});   // no city key with a value
  EXPECT_EQ(labels_at(*grid, {3, 3}), std::vector<std::string>{"Unknown"});   // blanks: the empty city
  // The empty "pais" yields to "country" and the 0 in "uf" yields to "state", whose " 18 " is
  // trimmed before it is translated.
  EXPECT_EQ(labels_at(*grid, {4, 4}), std::vector<std::string>{"Town - PR"});
  EXPECT_EQ(labels_at(*grid, {5, 5}), std::vector<std::string>{"Brtown"});    // state BR of country br
  EXPECT_EQ(labels_at(*grid, {6, 6}), std::vector<std::string>{"Statetown - BR"});  // no country
  // A numeric city becomes its text, and 0.0 counts as empty just like 0, so "tx" supplies the
  // state.
  EXPECT_EQ(labels_at(*grid, {7, 7}), std::vector<std::string>{"1234 - TX"});
  EXPECT_EQ(labels_at(*grid, {8, 8}), std::vector<std::string>{"Last"});      // a repeated key: the last value
}

TEST(CityListReader, ObjectRootUsesItsFirstArrayMember) {
  auto grid = parse_city_list(R"({"attribution": "x", "n": 3, "cities": [{"lat": 1.2, "lon": 3.4, "city": "A"}],
                                  "more": [{"lat": 5.0, "lon": 6.0, "city": "B"}]})");
  // "attribution" and "n" are passed over because they are not arrays; "cities" is the first that
  // is, so "more" adds nothing.
  EXPECT_EQ(grid->entry_count(), 1u);
  EXPECT_EQ(labels_at(*grid, {1, 3}), std::vector<std::string>{"A"});

  // The first array member holds no object: no records, even though a later member has some.
  grid = parse_city_list(R"({"a": [1, "x", [{"lat": 1.0, "lon": 1.0}]], "b": [{"lat": 5.0, "lon": 6.0, "city": "B"}]})");
  EXPECT_TRUE(grid->empty());
  // Members that are all objects: no records.
  grid = parse_city_list(R"({"a": {"lat": 1.0, "lon": 1.0}, "b": {"list": [{"lat": 1.0, "lon": 1.0}]}})");
  EXPECT_TRUE(grid->empty());
}

TEST(CityListReader, RecordsThatAreNotObjectsAreSkipped) {
  const auto grid = parse_city_list(R"([1, "text", null, [{"lat": 9.0, "lon": 9.0}],
      {"lat": 2.0, "lon": 2.0, "city": "Real", "extra": {"nested": [1, {"deep": true}]}, "list": []}])");
  // A count of 1 also shows that the array holding a record at (9, 9) is not descended into.
  EXPECT_EQ(grid->entry_count(), 1u);
  EXPECT_EQ(labels_at(*grid, {2, 2}), std::vector<std::string>{"Real"});
}

TEST(CityListReader, RangesAreNotCheckedAndEqualEntriesStay) {
  const auto grid = parse_city_list(R"([{"lat": 200, "lon": 10, "city": "Far"},
      {"lat": -25.5, "lon": 2.5, "city": "Twin"}, {"lat": -25.5, "lon": 2.5, "city": "Twin"},
      {"lat": 1e300, "lon": 0, "city": "Huge"}])");
  EXPECT_EQ(labels_at(*grid, {200, 10}), std::vector<std::string>{"Far"});
  // Both halves are ties: -25.5 goes to -26 and 2.5 to 2. The twins share that cell and neither
  // replaces the other.
  EXPECT_EQ(labels_at(*grid, {-26, 2}), (std::vector<std::string>{"Twin", "Twin"}));
  // 1e300 has no int64 value, so its key saturates at the maximum.
  EXPECT_EQ(labels_at(*grid, {std::numeric_limits<std::int64_t>::max(), 0}), std::vector<std::string>{"Huge"});
}

TEST(CityListReader, RootsWithoutRecords) {
  EXPECT_TRUE(parse_city_list("[]")->empty());
  EXPECT_TRUE(parse_city_list("{}")->empty());
  // A string root counts as a list without records, whereas a number, a boolean or null as the
  // root throws.
  EXPECT_TRUE(parse_city_list(R"("just text")")->empty());
  EXPECT_TRUE(parse_city_list(" [ ] \n")->empty());
}

TEST(CityListReader, AKeptValueNestedTooDeepFailsTheFile) {
  // Wraps `core` in `levels` arrays, so nested(2, "1") is [[1]].
  auto nested = [](std::size_t levels, const std::string& core) {
    return std::string(levels, '[') + core + std::string(levels, ']');
  };
  // Catches only CityListParseError: another exception type escapes and fails the test, and a
  // parse that succeeds returns a text that cannot equal the expected message.
  const auto fails = [](const std::string& text) {
    try {
      parse_city_list(text);
    } catch (const CityListParseError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const std::string line = "a value nested deeper than 512 levels";
  // 513 is the first depth over the limit; the larger ones can exhaust the stack of code that
  // recurses once per level.
  for (const std::size_t levels : {std::size_t{513}, std::size_t{60000}, std::size_t{250000}}) {
    SCOPED_TRACE(levels);
    const std::string deep = nested(levels, "\"x\"");
    const std::string kept = " {\"lat\": 3.0, \"lon\": 4.0, \"city\": \"Kept\", \"country\": \"BR\"}";
    EXPECT_EQ(fails("[{\"lat\": 1.0, \"lon\": 2.0, \"city\": " + deep + "}," + kept + "]"), line);
    // The good record now comes first, so entries already read do not survive a later failure.
    EXPECT_EQ(fails("[" + kept + ", {\"lat\": 5.0, \"lon\": 6.0, \"country\": " + deep + ", \"city\": \"C\"}]"), line);
    // The deep part sits between shallow siblings, so the check has to look inside a value and not
    // just at its opening brackets.
    EXPECT_EQ(fails("[{\"lat\": 7.0, \"lon\": 8.0, \"uf\": [1, " + nested(levels, "{\"a\": 1}") + ", 2]}]"), line);
    // An array is no valid latitude at any depth, but here the depth message is the one reported.
    EXPECT_EQ(fails("[{\"lat\": " + deep + ", \"lon\": 8.0}]"), line);
    // A member the reader does not keep is only checked for its syntax, however deep.
    const auto grid =
        parse_city_list("[{\"lat\": 9.0, \"lon\": 10.0, \"city\": \"Also kept\", \"other\": " + deep + "}]");
    EXPECT_EQ(labels_at(*grid, {9, 10}), std::vector<std::string>{"Also kept"});
  }
  // 512 levels are kept and the city is the value's text.
  const auto grid = parse_city_list("[{\"lat\": 1.0, \"lon\": 2.0, \"city\": " + nested(512, "1") + "}]");
  const auto labels = labels_at(*grid, {1, 2});
  // Stops the test here if the record is missing, since labels[0] is read next.
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_TRUE(labels[0].starts_with("[[[[")) << labels[0];
}

TEST(CityListReader, FailuresFailTheWholeFile) {
  const char* bad[] = {
      "42",
      "true",
      "false",
      "null",
      "",
      "[{\"lat\": 1.0, \"lon\": 2.0,",                                         // truncated
      "[{\"lat\": 1.0, \"lon\": 2.0}] trailing",
      "[{\"lat\": 1.0, \"lon\": 2.0, \"city\": \"A\"}, {\"lat\": \"north\", \"lon\": 2.0}]",
      "[{\"lat\": [1.0], \"lon\": 2.0}]",
      "[{\"lat\": true, \"lon\": 2.0}]",
      "[{\"lat\": \"inf\", \"lon\": 2.0}]",
      "[{\"lat\": 1.0, \"lon\": \"NaN\"}]",
      "[{\"lat\": 1e999, \"lon\": 2.0}]",
      "\xEF\xBB\xBF[{\"lat\": 1.0, \"lon\": 2.0}]",                           // byte-order mark
      "[{\"lat\": 1.0, \"lon\": 2.0, \"city\": \"S\xE3o\"}]",                 // Latin-1, not UTF-8
      "[{\"lat\": 1.0, \"lon\": 2.0}] \xFF",
  };
  // One bad coordinate is enough, even after a good record: the list with "north" throws and does
  // not return a grid holding "A".
  for (const char* text : bad) EXPECT_THROW(parse_city_list(text), CityListParseError) << text;
}

// The list is read within its own cap: a file over it (sparse here, so it costs no disk) is an
// I/O failure before a byte of it is read.
TEST(CityListReader, AFileOverTheListCapIsRefusedBeforeItIsRead) {
  const test::TempDir tmp;
  const std::filesystem::path list = tmp / "cidades_gps.json";
  test::write_file(list, "[{\"lat\": 1.0, \"lon\": 2.0, \"city\": \"A\"}]");
  // The small file reads correctly first, so the later failure can only come from its size.
  EXPECT_EQ(read_city_list_file(list.string())->entry_count(), 1u);
  // One byte past the cap is the smallest size that must be refused.
  std::filesystem::resize_file(list, CITY_LIST_MAX_BYTES + 1);
  try {
    read_city_list_file(list.string());
    // Reached only when the read does not throw, which would otherwise let the test pass silently.
    ADD_FAILURE() << "read";
  } catch (const CityListIoError& e) {
    // 268435456 is 256 * 1024 * 1024; the whole message is compared, so a change to the cap or the
    // wording has to be made here too.
    EXPECT_EQ(std::string(e.what()), "The file holds more than 268435456 bytes: File too large");
  }
}
