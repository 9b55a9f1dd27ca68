#pragma once
// Walking the JSON report of ffprobe: members that may be missing, the parts that must be objects
// or lists, and tag maps whose names are compared in lower case.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrix {

// The report parsed in document order. Throws nlohmann's parse error for text that is not JSON
// and ProbeValueError for a document that is not an object.
nlohmann::ordered_json parse_probe_report(std::string_view report);

// The member `key` of an object, or null when it is missing (or `obj` is no object).
const nlohmann::ordered_json& report_member(const nlohmann::ordered_json& obj, std::string_view key);
// The member `key` as an object: an empty object when missing or null; ProbeValueError otherwise.
const nlohmann::ordered_json& report_object(const nlohmann::ordered_json& obj, std::string_view key);
// The member `key` as a list: an empty list when missing or null; ProbeValueError otherwise.
const nlohmann::ordered_json& report_array(const nlohmann::ordered_json& obj, std::string_view key);
// The member as text: empty when it is missing or empty (json_is_empty), else json_text.
std::string member_text(const nlohmann::ordered_json& obj, std::string_view key);

// Tag names in lower case to their values.
using TagMap = std::unordered_map<std::string, nlohmann::ordered_json>;
// The "tags" object of a format or stream with every name lower-cased; of two names that differ
// only in case the later in the report wins. Missing tags give an empty map.
TagMap lowered_tags(const nlohmann::ordered_json& holder);
// The value of a tag, or null.
const nlohmann::ordered_json& tag_value(const TagMap& tags, const std::string& name);
// The tag as text: empty when missing or empty, else json_text.
std::string tag_text(const TagMap& tags, const std::string& name);

// The value of a run of ASCII digits. Throws ProbeValueError when it exceeds the 64-bit range.
std::int64_t ascii_whole_number(std::string_view digits);

}  // namespace kestrix
