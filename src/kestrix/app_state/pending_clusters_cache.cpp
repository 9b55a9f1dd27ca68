#include "kestrix/app_state/pending_clusters_cache.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "kestrix/app_state/app_state_files.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {

JsonValue cluster_cache_entry(const SimilarityCluster& c) {
  JsonValue e = JsonValue::object();
  e["cluster_id"] = c.cluster_id;
  e["media_type"] = c.media_type;
  e["items"] = c.items;
  e["reason"] = c.reason;
  if (c.edition_bundles.is_object() && !c.edition_bundles.empty()) e["edition_bundles"] = c.edition_bundles;
  return e;
}

JsonValue pending_clusters_payload(const std::vector<SimilarityCluster>& clusters, const std::string& dst_root,
                                   const std::string& profile, const std::string& saved_at) {
  JsonValue p = JsonValue::object();
  p["saved_at"] = saved_at;
  p["dst_root"] = dst_root;
  p["profile"] = profile;
  JsonValue list = JsonValue::array();
  for (const auto& c : clusters) list.push_back(cluster_cache_entry(c));
  p["clusters"] = std::move(list);
  return p;
}

std::string pending_clusters_text(const JsonValue& payload) { return json_dumps(payload, json_indented_form(2)); }

SimilarityCluster cluster_from_cache_entry(const JsonValue& entry) {
  if (!entry.is_object()) throw InvalidArgumentError("a cluster is not an object: " + json_dumps(entry));
  SimilarityCluster c;
  auto text = [&](const std::string& key, std::string& field) {
    const JsonValue& v = entry.at(key);
    if (v.is_null()) return;
    if (!v.is_string()) throw InvalidArgumentError("'" + key + "' of a cluster is not text: " + json_dumps(v));
    field = v.get<std::string>();
  };
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    const std::string& key = it.key();
    if (key == "cluster_id") {
      text(key, c.cluster_id);
    } else if (key == "media_type") {
      text(key, c.media_type);
    } else if (key == "reason") {
      text(key, c.reason);
    } else if (key == "items") {
      if (!it->is_array()) throw InvalidArgumentError("'items' of a cluster is not a list: " + json_dumps(*it));
      for (const auto& item : *it) {
        if (!item.is_string()) throw InvalidArgumentError("a member of a cluster is not a path: " + json_dumps(item));
        c.items.push_back(item.get<std::string>());
      }
    } else if (key == "edition_bundles") {
      c.edition_bundles = *it;
    } else if (key == "dst_root") {
      if (it->is_string()) c.dst_root = it->get<std::string>();
    } else {
      c.extras[key] = *it;
    }
  }
  return c;
}

std::string cached_destination(const JsonValue& payload) {
  auto it = payload.find("dst_root");
  if (it == payload.end() || it->is_null()) return {};
  return std::string(trim_ascii(it->is_string() ? it->get<std::string>() : json_dumps(*it)));
}

bool same_cache_destination(std::string_view a, std::string_view b, PathStyle style, const CurrentDirs& cwd) {
  try {
    auto key = [&](std::string_view p) {
      return path_comparison_key(full_path(clean_display_path(p, style), style, cwd), style);
    };
    return key(a) == key(b);
  } catch (const InvalidArgumentError&) {
    return false;
  }
}

std::vector<SimilarityCluster> surviving_cache_clusters(const JsonValue& payload, const std::string& cached_dst,
                                                        const std::function<bool(const std::string&)>& exists) {
  if (!payload.is_object()) throw InvalidArgumentError("the cache is not a JSON object");
  std::vector<SimilarityCluster> kept;
  auto it = payload.find("clusters");
  if (it == payload.end()) return kept;
  if (!it->is_array()) throw InvalidArgumentError("'clusters' is not a list: " + json_dumps(*it));
  for (const auto& entry : *it) {
    SimilarityCluster c = cluster_from_cache_entry(entry);
    std::vector<std::string> present;
    for (const auto& member : c.items) {
      if (exists(member)) present.push_back(member);
    }
    if (present.size() < MIN_RESTORED_CLUSTER_MEMBERS) continue;
    c.items = std::move(present);
    c.dst_root = cached_dst;
    kept.push_back(std::move(c));
  }
  return kept;
}

std::string restored_clusters_log_line(std::size_t count) {
  return "\u2139\uFE0F Restored " + std::to_string(count) +
         " pending Phase 3 similarity cluster(s) from previous run. Click Phase 3 'Curate' to review.";
}

void save_pending_clusters(const std::string& path, const std::vector<SimilarityCluster>& clusters,
                           const std::string& dst_root, const std::string& profile, const std::string& saved_at) {
  const std::string text = pending_clusters_text(pending_clusters_payload(clusters, dst_root, profile, saved_at));
  try {
    app_state::write_pending_clusters_file(path, text);
  } catch (const OSError& e) {
    get_app_logger()->warn("Could not persist clusters cache: {}", e.what());
    write_stderr_line(std::string("[CLUSTERS CACHE I/O WARNING] Could not persist clusters: ") + e.what());
  }
}

std::optional<std::vector<SimilarityCluster>> load_pending_clusters(
    const std::string& path, const std::string& current_dst, const std::function<bool(const std::string&)>& exists) {
  std::error_code ec;
  if (!std::filesystem::exists(win_extended_path(path), ec)) return std::nullopt;
  try {
    const JsonValue payload = json_load_file(path);
    if (!payload.is_object()) throw InvalidArgumentError("the cache is not a JSON object");
    const std::string cached = cached_destination(payload);
    if (cached.empty() || current_dst.empty()) return std::nullopt;
    if (!same_cache_destination(cached, current_dst, NATIVE_PATH_STYLE, process_current_dirs())) return std::nullopt;
    return surviving_cache_clusters(payload, cached, exists);
  } catch (const OSError& e) {
    write_stderr_line(std::string("[CLUSTERS CACHE LOAD I/O WARNING] Cannot read cache: ") + e.what());
  } catch (const InvalidArgumentError& e) {  // not JSON, not UTF-8, or a shape that cannot be used
    get_app_logger()->warn("Invalid clusters cache file: {}", e.what());
    write_stderr_line(std::string("[CLUSTERS CACHE PARSE WARNING] Invalid cache file: ") + e.what());
  } catch (const nlohmann::json::exception& e) {
    get_app_logger()->warn("Invalid clusters cache file: {}", e.what());
    write_stderr_line(std::string("[CLUSTERS CACHE PARSE WARNING] Invalid cache file: ") + e.what());
  }
  return std::nullopt;
}

}  // namespace kestrix
