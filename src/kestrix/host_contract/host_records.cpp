/*
 * Turns a run's settings snapshot into one JSON object and back, and looks after the entries
 * callers add beside its typed fields. for_each_snapshot_entry drives the key list, the writer and
 * the reader alike, so the three agree on names and order. is_typed_key then decides whether a key
 * belongs to a field or to extras.
 */
#include "kestrix/host_contract/host_records.hpp"

#include <algorithm>
#include <limits>

namespace kestrix {

const std::vector<std::string_view>& ExecutionSnapshot::typed_keys() {
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> out;
    // Walking a default snapshot yields the names; its values are ignored. The views stay for the
    // life of the program, so each visited name must last as long, as a string literal does.
    const ExecutionSnapshot defaults;
    for_each_snapshot_entry([&out](std::string_view key, const auto&) { out.push_back(key); }, defaults);
    return out;
  }();
  return keys;
}

bool ExecutionSnapshot::is_typed_key(std::string_view key) {
  const auto& keys = typed_keys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

const JsonValue* ExecutionSnapshot::extra(std::string_view key) const {
  auto it = extras.find(std::string(key));
  // The pointer leads into extras: use it before extras next changes.
  return it == extras.end() ? nullptr : &*it;
}

void ExecutionSnapshot::set_extra(const std::string& key, JsonValue value) {
  if (is_typed_key(key)) throw InvalidArgumentError("'" + key + "' is a field of the snapshot, not an added entry");
  extras[key] = std::move(value);
}

bool ExecutionSnapshot::erase_extra(std::string_view key) { return extras.erase(std::string(key)) > 0; }

JsonValue ExecutionSnapshot::to_json() const {
  JsonValue m = JsonValue::object();
  for_each_snapshot_entry([&m](const char* key, const auto& field) { m[key] = field; }, *this);
  for (auto it = extras.begin(); it != extras.end(); ++it) {
    // extras is a public member and may hold a typed key without passing set_extra; the field's
    // value wins here.
    if (!is_typed_key(it.key())) m[it.key()] = it.value();
  }
  return m;
}

namespace {

// Reads each typed entry of a stored snapshot into its field when the stored value has the
// field's JSON type; any other value leaves the field as it is.
struct SnapshotEntryReader {
  const JsonValue& map;

  const JsonValue* find(const char* key) const {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
  }
  void operator()(const char* key, std::string& field) const {
    if (const JsonValue* v = find(key); v != nullptr && v->is_string()) field = v->get<std::string>();
  }
  void operator()(const char* key, bool& field) const {
    if (const JsonValue* v = find(key); v != nullptr && v->is_boolean()) field = v->get<bool>();
  }
  // The structure position: an integer only, raised to 0 and bounded by the largest int.
  void operator()(const char* key, int& field) const {
    const JsonValue* v = find(key);
    if (v == nullptr) return;
    if (v->is_number_integer() && !v->is_number_unsigned()) {
      // A stored -1 is read back as 0.
      field = static_cast<int>(std::clamp<std::int64_t>(v->get<std::int64_t>(), 0, std::numeric_limits<int>::max()));
    } else if (v->is_number_unsigned()) {
      // Compared unsigned, so a huge value cannot turn negative first: 3000000000 gives
      // 2147483647.
      field = static_cast<int>(std::min<std::uint64_t>(v->get<std::uint64_t>(), std::numeric_limits<int>::max()));
    }
  }
  // The source list: its texts, when the stored value is a list.
  void operator()(const char* key, std::vector<std::string>& field) const {
    const JsonValue* v = find(key);
    if (v == nullptr || !v->is_array()) return;
    // Cleared only once the value is known to be a list; ["a", 3, "b"] gives "a" and "b".
    field.clear();
    for (const auto& e : *v) {
      if (e.is_string()) field.push_back(e.get<std::string>());
    }
  }
};

}  // namespace

ExecutionSnapshot ExecutionSnapshot::from_json(const JsonValue& map) {
  ExecutionSnapshot s;
  if (!map.is_object()) return s;
  for_each_snapshot_entry(SnapshotEntryReader{map}, s);
  for (auto it = map.begin(); it != map.end(); ++it) {
    // A typed key with a value of the wrong type is dropped, not kept as an extra: "dry_run": 1
    // leaves the flag false.
    if (!is_typed_key(it.key())) s.extras[it.key()] = it.value();
  }
  return s;
}

bool operator==(const ExecutionSnapshot& a, const ExecutionSnapshot& b) { return a.to_json() == b.to_json(); }

}  // namespace kestrix
