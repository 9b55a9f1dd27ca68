/*
 * Checks that parsing a manifest and writing it out again gives one fixed byte form: members
 * sorted by key, no blanks between tokens, raw UTF-8 for non-ASCII characters. Text goes through
 * parse_manifest_json into a ManifestValue, and canonical_json turns that into bytes. A signature
 * made elsewhere can only match when these bytes are equal to the signer's. The remaining tests
 * look at the parsed value itself, at its truthiness and at text the parser refuses.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/updater/manifest/canonical_json.hpp"

using namespace kestrix;

// Expected bytes made once with Python's json.dumps(json.loads(text), sort_keys=True,
// separators=(",", ":"), ensure_ascii=False), the form the maker signs.
TEST(CanonicalJson, BytesEqualTheSignersForm) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({"b":1,"a":{"z":[3,{"y":null,"x":true}],"é":"\u00e9","A":false}})",
       "{\"a\":{\"A\":false,\"z\":[3,{\"x\":true,\"y\":null}],\"\xC3\xA9\":\"\xC3\xA9\"},\"b\":1}"},
      {R"({"t":"q\"b\\s/\b\f\n\r\t\u0001\u001f\u007f€"})",
       "{\"t\":\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xE2\x82\xAC\"}"},
      {R"({"big":123456789012345678901234567890,"neg":-98765432109876543210,"mz":-0})",
       R"({"big":123456789012345678901234567890,"mz":0,"neg":-98765432109876543210})"},
      {R"({"f":[1.5,3.0,1e-05,1.5e+16,1000000000000000.0,0.0001,1.50,-0.0,1e16,123456.789e3,5e-324,1.7976931348623157e308]})",
       R"({"f":[1.5,3.0,1e-05,1.5e+16,1000000000000000.0,0.0001,1.5,-0.0,1e+16,123456789.0,5e-324,1.7976931348623157e+308]})"},
      {R"({"k":1,"k":2,"a":{"x":1,"x":{"b":2,"a":1}}})", R"({"a":{"x":{"a":1,"b":2}},"k":2})"},
      {R"({"\ud83d\ude00":"😀","Z":1,"a":2,"_":3})", "{\"Z\":1,\"_\":3,\"a\":2,\"\xF0\x9F\x98\x80\":\"\xF0\x9F\x98\x80\"}"},
      {" [ 1 , \"x\" , { } , [ ] ] ", R"([1,"x",{},[]])"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_json(parse_manifest_json(c.input)), c.expected) << c.input;
}

TEST(CanonicalJson, ManyMembersKeepTheirFirstPlaceAndTheLastValue) {
  std::string text = "{";
  std::string expected = "{";
  // Keys are written downward, the reverse of the sorted output. Adding 10000 keeps every number
  // five digits long, so byte order and numeric order agree.
  for (int i = 4999; i >= 0; --i) text += "\"k" + std::to_string(10000 + i) + "\":" + std::to_string(i) + ",";
  text += "\"k14999\":\"last\"}";
  for (int i = 0; i < 5000; ++i) {
    expected += "\"k" + std::to_string(10000 + i) + "\":" + (i == 4999 ? std::string("\"last\"") : std::to_string(i));
    expected += i == 4999 ? "}" : ",";
  }
  const ManifestValue v = parse_manifest_json(text);
  // The text holds 5001 members, but the second k14999 replaces the value of the first instead of
  // adding an entry.
  ASSERT_EQ(v.members.size(), 5000u);
  EXPECT_EQ(v.members.front().first, "k14999");
  EXPECT_EQ(v.find("k14999")->text, "last");
  EXPECT_EQ(canonical_json(v), expected);
}

TEST(CanonicalJson, ByteOrderMarkAndBrokenTextAreRefused) {
  EXPECT_THROW(parse_manifest_json("\xEF\xBB\xBF{}"), InvalidArgumentError);
  EXPECT_THROW(parse_manifest_json("{\"a\":}"), InvalidArgumentError);
  EXPECT_THROW(parse_manifest_json("{} x"), InvalidArgumentError);
  EXPECT_THROW(parse_manifest_json(""), InvalidArgumentError);
}

TEST(CanonicalJson, AbsentMeansTheFalsyValues) {
  // Zero counts as falsy in both its integer and its float form, while a string holding one blank
  // is truthy: nothing is trimmed here.
  for (const char* falsy : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
    EXPECT_FALSE(parse_manifest_json(falsy).truthy()) << falsy;
  for (const char* truthy : {"true", "1", "-0.5", "\" \"", "[0]", "{\"a\":0}"})
    EXPECT_TRUE(parse_manifest_json(truthy).truthy()) << truthy;
}
