/*
 * Looks up parts of a parsed report by reference instead of copying them. A missing member yields
 * a shared static null, empty object or empty array, so lookups can be chained without a check at
 * each step, while report_object and report_array throw for a member of the wrong kind. References
 * into a report or a tag map are valid only while that container lives unchanged.
 */
#include "kestrix/media_cinema_audio/probe/probe_report.hpp"

#include <limits>

#include "kestrix/text/text_case.hpp"
#include "kestrix/media_cinema_audio/probe/probe_values.hpp"

namespace kestrix {

namespace {

using Json = nlohmann::ordered_json;

const Json& null_json() {
  static const Json value;
  return value;
}
const Json& empty_object() {
  static const Json value = Json::object();
  return value;
}
const Json& empty_array() {
  static const Json value = Json::array();
  return value;
}

}  // namespace

Json parse_probe_report(std::string_view report) {
  Json data = Json::parse(report.begin(), report.end());
  if (!data.is_object()) throw ProbeValueError("the report is not a JSON object");
  return data;
}

const Json& report_member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return null_json();
  const auto it = obj.find(key);
  // Both branches are const lvalues, so a reference comes out; a branch yielding a temporary would
  // leave it dangling.
  return it == obj.end() ? null_json() : *it;
}

const Json& report_object(const Json& obj, std::string_view key) {
  const Json& value = report_member(obj, key);
  if (value.is_null()) return empty_object();
  if (!value.is_object()) throw ProbeValueError("report member '" + std::string(key) + "' is not an object");
  return value;
}

const Json& report_array(const Json& obj, std::string_view key) {
  const Json& value = report_member(obj, key);
  if (value.is_null()) return empty_array();
  if (!value.is_array()) throw ProbeValueError("report member '" + std::string(key) + "' is not a list");
  return value;
}

std::string member_text(const Json& obj, std::string_view key) {
  const Json& value = report_member(obj, key);
  // The number 0 and false count as empty and give "", but the text "0" is kept.
  return json_is_empty(value) ? std::string() : json_text(value);
}

TagMap lowered_tags(const Json& holder) {
  TagMap tags;
  // Assigning through operator[] is what lets a later duplicate win; emplace would keep the first.
  // Values are copied, so the map may outlive the report.
  for (const auto& [name, value] : report_object(holder, "tags").items()) tags[unicode_lower(name)] = value;
  return tags;
}

// `name` must already be lower case, since the match is exact.
const Json& tag_value(const TagMap& tags, const std::string& name) {
  const auto it = tags.find(name);
  return it == tags.end() ? null_json() : it->second;
}

std::string tag_text(const TagMap& tags, const std::string& name) {
  const Json& value = tag_value(tags, name);
  return json_is_empty(value) ? std::string() : json_text(value);
}

std::int64_t ascii_whole_number(std::string_view digits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') throw ProbeValueError("not a whole number: '" + std::string(digits) + "'");
    const int d = c - '0';
    // Tested before multiplying, because signed overflow is undefined. With 922337203685477580
    // read so far, a next digit 7 just fits and 8 is refused. An empty run skips the loop and
    // gives 0.
    if (value > (kMax - d) / 10) throw ProbeValueError("whole number out of the 64-bit range: " + std::string(digits));
    value = value * 10 + d;
  }
  return value;
}

}  // namespace kestrix
