#include "kestrix/host_contract/host_records.hpp"

#include <algorithm>
#include <limits>

namespace kestrix {

const std::vector<std::string_view>& ExecutionSnapshot::typed_keys() {
  static const std::vector<std::string_view> keys = {
      "source_dirs",    "dst_root",  "client_name",       "profile",           "coll_suffix",
      "struct_idx",     "copy_only", "dry_run",           "shutdown",          "include_photos",
      "include_videos", "cinema_nfo_poster", "cinema_online_assist", "opensub_api_key", "exec_p1",
      "batch_p2",       "batch_p3",  "lang",              "prefix_photo",      "prefix_video"};
  return keys;
}

bool ExecutionSnapshot::is_typed_key(std::string_view key) {
  const auto& keys = typed_keys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

const JsonValue* ExecutionSnapshot::extra(std::string_view key) const {
  auto it = extras.find(std::string(key));
  return it == extras.end() ? nullptr : &*it;
}

void ExecutionSnapshot::set_extra(const std::string& key, JsonValue value) {
  if (is_typed_key(key)) throw InvalidArgumentError("'" + key + "' is a field of the snapshot, not an added entry");
  extras[key] = std::move(value);
}

bool ExecutionSnapshot::erase_extra(std::string_view key) { return extras.erase(std::string(key)) > 0; }

JsonValue ExecutionSnapshot::to_json() const {
  JsonValue m = JsonValue::object();
  m["source_dirs"] = source_dirs;
  m["dst_root"] = dst_root;
  m["client_name"] = client_name;
  m["profile"] = profile;
  m["coll_suffix"] = coll_suffix;
  m["struct_idx"] = struct_idx;
  for_each_run_option([&](const char* key, bool field) { m[key] = field; }, *this);
  m["opensub_api_key"] = opensub_api_key;
  m["exec_p1"] = exec_p1;
  m["batch_p2"] = batch_p2;
  m["batch_p3"] = batch_p3;
  m["lang"] = lang;
  m["prefix_photo"] = prefix_photo;
  m["prefix_video"] = prefix_video;
  for (auto it = extras.begin(); it != extras.end(); ++it) {
    if (!is_typed_key(it.key())) m[it.key()] = it.value();
  }
  return m;
}

ExecutionSnapshot ExecutionSnapshot::from_json(const JsonValue& map) {
  ExecutionSnapshot s;
  if (!map.is_object()) return s;
  auto text = [&](const char* key, std::string& field) {
    auto it = map.find(key);
    if (it != map.end() && it->is_string()) field = it->get<std::string>();
  };
  auto flag = [&](const char* key, bool& field) {
    auto it = map.find(key);
    if (it != map.end() && it->is_boolean()) field = it->get<bool>();
  };
  if (auto it = map.find("source_dirs"); it != map.end() && it->is_array()) {
    s.source_dirs.clear();
    for (const auto& e : *it) {
      if (e.is_string()) s.source_dirs.push_back(e.get<std::string>());
    }
  }
  text("dst_root", s.dst_root);
  text("client_name", s.client_name);
  text("profile", s.profile);
  text("coll_suffix", s.coll_suffix);
  if (auto it = map.find("struct_idx"); it != map.end()) {
    if (it->is_number_integer() && !it->is_number_unsigned()) {
      s.struct_idx = static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0,
                                                               std::numeric_limits<int>::max()));
    } else if (it->is_number_unsigned()) {
      s.struct_idx = static_cast<int>(std::min<std::uint64_t>(it->get<std::uint64_t>(),
                                                              std::numeric_limits<int>::max()));
    }
  }
  for_each_run_option(flag, s);
  text("opensub_api_key", s.opensub_api_key);
  flag("exec_p1", s.exec_p1);
  flag("batch_p2", s.batch_p2);
  flag("batch_p3", s.batch_p3);
  text("lang", s.lang);
  text("prefix_photo", s.prefix_photo);
  text("prefix_video", s.prefix_video);
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!is_typed_key(it.key())) s.extras[it.key()] = it.value();
  }
  return s;
}

bool operator==(const ExecutionSnapshot& a, const ExecutionSnapshot& b) { return a.to_json() == b.to_json(); }

}  // namespace kestrix
