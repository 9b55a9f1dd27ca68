// The JSON text writer and reader of the program's own files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8_ill_formed_cases.hpp"

using namespace kestrix;

namespace {

// A sample with every kind of value: non-ASCII text, an emoji, a name byte that is not UTF-8,
// numbers of each form, empty containers and the characters with short escapes.
JsonValue sample() {
  JsonValue v = JsonValue::object();
  v["name"] = "caf\u00e9 \U0001F600";
  v["path"] = std::string("/m/\xE9t\u00e9.jpg");  // \xE9 alone: a Latin-1 byte
  v["n"] = JsonValue::array({1, 2.5, 1e16, 1e-05, -0.0, 100.0, JsonValue::object(), JsonValue::array()});
  v["ok"] = true;
  v["none"] = nullptr;
  v["ctl"] = "a\"b\\c\n\t\x01\x7f/";
  return v;
}

}  // namespace

TEST(JsonWriter, IndentedFormKeepsOrderAndEscapesEverythingOutsidePrintableAscii) {
  EXPECT_EQ(json_dumps(sample(), json_indented_form()),
            "{\n"
            "  \"name\": \"caf\\u00e9 \\ud83d\\ude00\",\n"
            "  \"path\": \"/m/\\udce9t\\u00e9.jpg\",\n"
            "  \"n\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    1e+16,\n"
            "    1e-05,\n"
            "    -0.0,\n"
            "    100.0,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"ok\": true,\n"
            "  \"none\": null,\n"
            "  \"ctl\": \"a\\\"b\\\\c\\n\\t\\u0001\\u007f/\"\n"
            "}");
}

TEST(JsonWriter, OneLineFormUsesCommaSpaceAndColonSpace) {
  EXPECT_EQ(json_dumps(sample(), json_one_line_form()),
            "{\"name\": \"caf\\u00e9 \\ud83d\\ude00\", \"path\": \"/m/\\udce9t\\u00e9.jpg\", \"n\": [1, 2.5, 1e+16, "
            "1e-05, -0.0, 100.0, {}, []], \"ok\": true, \"none\": null, \"ctl\": \"a\\\"b\\\\c\\n\\t\\u0001\\u007f/\"}");
}

TEST(JsonWriter, OtherFormsSortedKeysUtf8AsIsCompactAndNoNan) {
  JsonValue keys = JsonValue::object();
  keys["b"] = 1;
  keys["a"] = 2;
  keys["\u00e9"] = 3;
  keys["z"] = 4;
  keys[std::string("\xE9")] = 5;  // sorts as U+DCE9: after U+00E9
  JsonWriteOptions sorted;
  sorted.sort_keys = true;
  EXPECT_EQ(json_dumps(keys, sorted), "{\"a\": 2, \"b\": 1, \"z\": 4, \"\\u00e9\": 3, \"\\udce9\": 5}");

  JsonWriteOptions utf8;
  utf8.ensure_ascii = false;
  EXPECT_EQ(json_dumps(JsonValue{{"x", std::string("\u00e9\U0001F600\x7f\x01\xFF")}}, utf8),
            "{\"x\": \"\u00e9\U0001F600\x7f\\u0001\\udcff\"}");

  JsonWriteOptions compact;
  compact.item_separator = ",";
  compact.key_separator = ":";
  EXPECT_EQ(json_dumps(JsonValue{{"a", JsonValue::array({1, 2})}, {"b", "c"}}, compact), "{\"a\":[1,2],\"b\":\"c\"}");

  JsonWriteOptions zero = json_indented_form(0);
  EXPECT_EQ(json_dumps(JsonValue::array({1, JsonValue::array({2})}), zero), "[\n1,\n[\n2\n]\n]");

  const JsonValue nan = JsonValue::array({std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity()});
  EXPECT_EQ(json_dumps(nan), "[NaN, Infinity, -Infinity]");
  JsonWriteOptions strict;
  strict.allow_nan = false;
  EXPECT_THROW(json_dumps(nan, strict), InvalidArgumentError);

  // A sorted map (nlohmann's plain json) is written in its own order.
  EXPECT_EQ(json_dumps(nlohmann::json{{"b", 1}, {"a", 2}}), "{\"a\": 2, \"b\": 1}");
}

TEST(JsonWriter, NumberFormsTable) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},           {-0.0, "-0.0"},          {1.0, "1.0"},
      {0.1, "0.1"},           {0.25, "0.25"},          {123.456, "123.456"},
      {1e15, "1000000000000000.0"}, {1e16, "1e+16"},   {1.5e16, "1.5e+16"},
      {0.0001, "0.0001"},     {1e-05, "1e-05"},        {1.2345e-7, "1.2345e-07"},
      {1e22, "1e+22"},        {5e-324, "5e-324"},      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1712345678.5, "1712345678.5"}, {-2.5, "-2.5"},  {1e100, "1e+100"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json_number_text(value), text) << text;
  EXPECT_EQ(json_dumps(JsonValue::array({-3, std::uint64_t{18446744073709551615u}})), "[-3, 18446744073709551615]");
}

TEST(JsonReader, ReadsBackWhatTheWriterWroteByteForByte) {
  const JsonValue v = sample();
  for (const auto& form : {json_indented_form(), json_one_line_form()}) {
    const JsonValue back = json_loads(json_dumps(v, form));
    EXPECT_EQ(back, v);
    EXPECT_EQ(back["path"].get<std::string>(), std::string("/m/\xE9t\u00e9.jpg"));
    EXPECT_EQ(json_dumps(back, form), json_dumps(v, form));
  }
  // Every single byte value survives a round trip inside a name.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(json_loads(json_dumps(JsonValue(all))).get<std::string>(), all);
  JsonWriteOptions utf8;
  utf8.ensure_ascii = false;
  EXPECT_EQ(json_loads(json_dumps(JsonValue(all), utf8)).get<std::string>(), all);
  // The stored form keeps each byte outside UTF-8 as its own escape (not one per ill-formed
  // unit), so names in another encoding come back byte for byte.
  for (const auto& c : test::utf8_ill_formed_cases()) {
    const std::string text = json_dumps(JsonValue(c.bytes), utf8);  // well-formed text as it is
    std::size_t escapes = 0;
    for (std::size_t at = text.find("\\udc"); at != std::string::npos; at = text.find("\\udc", at + 1)) ++escapes;
    std::size_t outside = 0;  // bytes not in a well-formed sequence
    for (std::size_t i = 0; i < c.bytes.size();) {
      char32_t cp = 0;
      const std::size_t len = utf8_decode_at(c.bytes, i, cp);
      if (len == 0) {
        ++outside;
        ++i;
      } else {
        i += len;
      }
    }
    EXPECT_EQ(escapes, outside) << text;
    EXPECT_EQ(json_loads(text).get<std::string>(), c.bytes);
  }
}

TEST(JsonReader, KeepsOrderTypesAndTheLaterValueOfARepeatedKey) {
  const JsonValue v = json_loads(" {\"z\": 1, \"a\": 2.0, \"m\": -0, \"z\": [true, false, null], \"big\": 99999999999999999999,"
                                 " \"e\": 1E2, \"s\": \"\\u00E9\\/\\ud83d\\ude00\", \"x\": NaN, \"y\": -Infinity}\r\n");
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "big", "e", "s", "x", "y"}));
  EXPECT_TRUE(v["z"].is_array());
  EXPECT_TRUE(v["a"].is_number_float());
  EXPECT_TRUE(v["m"].is_number_integer());
  EXPECT_TRUE(v["big"].is_number_float());
  EXPECT_TRUE(v["e"].is_number_float());
  EXPECT_EQ(v["e"].get<double>(), 100.0);
  EXPECT_EQ(v["s"].get<std::string>(), "\u00e9/\U0001F600");
  EXPECT_TRUE(std::isnan(v["x"].get<double>()));
  EXPECT_EQ(v["y"].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(json_loads("1e400").get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(json_loads("-1e-400").get<double>(), 0.0);
  EXPECT_EQ(json_loads("18446744073709551615").get<std::uint64_t>(), 18446744073709551615u);
}

TEST(JsonReader, ObjectsOfManyMembersKeepTheirOrderAndTheLaterValueOfARepeatedKey) {
  // Sizes below, at and above the point from which keys are indexed; every key is given twice
  // (at its place and again near the end), one of them three times.
  for (const std::size_t n : {std::size_t{3}, std::size_t{8}, std::size_t{9}, std::size_t{20000}}) {
    SCOPED_TRACE(n);
    std::string text = "{";
    for (std::size_t i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    for (std::size_t i = n; i-- > 0;) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i + n) + ", ";
    text += "\"k0\": \"last\"}";
    const JsonValue v = json_loads(text);
    ASSERT_EQ(v.size(), n);
    std::size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
      EXPECT_EQ(it.key(), "k" + std::to_string(i));
      if (i == 0) {
        EXPECT_EQ(it.value(), "last");
      } else {
        EXPECT_EQ(it.value(), i + n);
      }
    }
    EXPECT_EQ(json_dumps(json_loads(json_dumps(v))), json_dumps(v));
  }
  JsonObjectBuilder b;
  for (const char* k : {"b", "a", "b", "c", "d", "e", "f", "g", "h", "i", "a"}) b.set(k, std::string(k) + "!");
  EXPECT_EQ(b.size(), 9u);
  EXPECT_EQ(json_dumps(b.take()),
            R"({"b": "b!", "a": "a!", "c": "c!", "d": "d!", "e": "e!", "f": "f!", "g": "g!", "h": "h!", "i": "i!"})");
  EXPECT_EQ(b.size(), 0u);
  b.set("again", 1);
  EXPECT_EQ(json_dumps(b.take()), R"({"again": 1})");
}

TEST(JsonReader, NlohmannsParserAndDestructorDoNotRecurse) {
  // The answers of online services are parsed with nlohmann's parser and only read member by
  // member; that holds only while its parser and its destructor keep their own stack.
  const std::size_t levels = 250000;
  const nlohmann::json deep = nlohmann::json::parse(std::string(levels, '[') + std::string(levels, ']'));
  EXPECT_TRUE(deep.is_array());
}

TEST(JsonReader, RefusesWhatIsNotJsonWithPlaceAndReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"{\"a\": 1,", "Expecting property name enclosed in double quotes: line 1 column 9 (char 8)"},
      {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {"{\n  \"a\": tru\n}", "Expecting value: line 2 column 8 (char 9)"},
      {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"\"a\nb\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {"\"\\x\"", "Invalid \\escape: line 1 column 2 (char 1)"},
      {"\"\\u12G4\"", "Invalid \\uXXXX escape: line 1 column 2 (char 1)"},
      {"\"\\ud800\"", "Lone surrogate \\ud800 cannot be read: line 1 column 2 (char 1)"},
      {"\"\\udc41\"", "Lone surrogate \\udc41 cannot be read: line 1 column 2 (char 1)"},
      {"[1] x", "Extra data: line 1 column 5 (char 4)"},
      {"01", "Extra data: line 1 column 2 (char 1)"},
      {"-", "Expecting value: line 1 column 1 (char 0)"},
      {"\xEF\xBB\xBF{}", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
  };
  for (const auto& [text, message] : cases) {
    try {
      json_loads(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const JsonParseError& e) {
      EXPECT_EQ(std::string(e.what()), message) << text;
    }
  }
  // Raw bytes that are not UTF-8 are refused before any parsing.
  try {
    json_loads("{\"a\": \"\xE9\"}");
    ADD_FAILURE();
  } catch (const EncodingError& e) {
    EXPECT_EQ(std::string(e.what()), "'utf-8' codec can't decode byte 0xe9 in position 7: invalid UTF-8");
  }
  // Deep nesting is refused instead of exhausting the stack.
  EXPECT_NO_THROW(json_loads(std::string(JSON_MAX_DEPTH, '[') + std::string(JSON_MAX_DEPTH, ']')));
  EXPECT_THROW(json_loads(std::string(100000, '[')), JsonParseError);
}

TEST(JsonReader, FilesAndTheirErrors) {
  test::TempDir dir;
  test::write_file(dir / "a.json", "{\"k\": \"\\udce9\"}");
  EXPECT_EQ(json_load_file((dir / "a.json").string())["k"].get<std::string>(), "\xE9");
  try {
    json_load_file(dir.str());
    ADD_FAILURE();
  } catch (const OSError& e) {
    EXPECT_EQ(std::string(e.what()), "Is a directory");
  }
  EXPECT_THROW(json_load_file((dir / "missing.json").string()), OSError);
}

TEST(JsonReader, OnlyRegularFilesAreRead) {
  test::TempDir dir;
  // A FIFO that no one writes: opening it for reading would wait for a writer.
  const std::string fifo = (dir / "writerless.json").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO whose writer holds bytes: it is refused without a byte read from it.
  const std::string held = (dir / "held.json").string();
  ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
  const int held_fd = ::open(held.c_str(), O_RDWR | O_NONBLOCK);  // a reader and a writer: never waits
  ASSERT_GE(held_fd, 0);
  ASSERT_EQ(::write(held_fd, "{}", 2), 2);
  // A device that never ends, reached through a link.
  const std::string device = (dir / "device.json").string();
  std::filesystem::create_symlink("/dev/zero", device);
  for (const std::string& path : {fifo, held, device}) {
    SCOPED_TRACE(path);
    try {
      json_load_file(path);
      ADD_FAILURE();
    } catch (const OSError& e) {
      EXPECT_EQ(std::string(e.what()), "Not a regular file");
    }
  }
  char back[4] = {};
  EXPECT_EQ(::read(held_fd, back, sizeof back), 2);
  EXPECT_EQ(std::string(back, 2), "{}");
  ::close(held_fd);
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(JsonReader, AFileLargerThanItsCapIsRefused) {
  test::TempDir dir;
  const std::string path = (dir / "marker").string();
  test::write_file(path, std::string(100, 'x'));
  EXPECT_EQ(read_file_bytes(path, 100), std::string(100, 'x'));  // exactly the cap: read
  try {
    read_file_bytes(path, 99);
    ADD_FAILURE();
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), EFBIG);
    EXPECT_EQ(std::string(e.what()), "The file holds more than 99 bytes: File too large");
  }
  // A file that grows while it is read (its size said less) is cut off at the cap, not held whole:
  // /proc files report a size of 0 and deliver more.
  try {
    read_file_bytes("/proc/self/maps", 8);
    ADD_FAILURE();
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), EFBIG);
  }
}

TEST(JsonTruth, FalseOnlyForEmptyAndZeroValues) {
  for (const char* text : {"false", "null", "0", "0.0", "-0.0", "\"\"", "[]", "{}"}) {
    EXPECT_FALSE(json_truthy(json_loads(text))) << text;
  }
  for (const char* text : {"true", "1", "-1", "0.5", "\"no\"", "\" \"", "[0]", "{\"a\": false}", "NaN"}) {
    EXPECT_TRUE(json_truthy(json_loads(text))) << text;
  }
}
