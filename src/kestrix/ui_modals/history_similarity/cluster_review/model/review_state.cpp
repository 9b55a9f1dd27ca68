/*
 * Converts the caller's records into review clusters and carries the results back. Loading
 * normalises the record in place, then splits its extras into typed scores, captions and flags,
 * with other keys kept aside. Both ways back share the same two helpers, one ordering the keep set
 * and one rebuilding the extras. No lock is taken here.
 */
#include "kestrix/ui_modals/history_similarity/cluster_review/model/review_state.hpp"

#include <set>

#include "kestrix/ui_modals/history_similarity/cluster_review/model/review_model.hpp"

namespace kestrix::cluster_review {

namespace {

// The review holds its keep set sorted, so order has to be recovered. If `before` has the same
// members it is returned untouched. Otherwise item order decides, and kept paths that aren't items
// follow in sorted order: items b, a, c with a, b and x kept give b, a, x.
std::vector<std::string> keep_list(const ReviewCluster& c, const std::optional<std::vector<std::string>>& before) {
  if (before && std::set<std::string>(before->begin(), before->end()) == c.keep_set) return *before;
  std::vector<std::string> out;
  std::set<std::string> placed;
  for (const std::string& p : c.items) {
    if (c.keep_set.count(p) != 0 && placed.insert(p).second) out.push_back(p);
  }
  for (const std::string& p : c.keep_set) {
    if (placed.insert(p).second) out.push_back(p);
  }
  return out;
}

void put_review_keys(const ReviewCluster& c, JsonValue& extras) {
  if (!extras.is_object()) extras = JsonValue::object();
  // Carried keys go in first, so the typed values below win on a shared name. Keys found only in
  // the target stay.
  if (c.extras.is_object()) {
    for (auto e = c.extras.begin(); e != c.extras.end(); ++e) extras[e.key()] = e.value();
  }
  // Scores and captions replace the old objects whole, so entries that loading skipped, such as a
  // non-numeric score, disappear on write-back.
  JsonValue scores = JsonValue::object();
  for (const auto& [p, v] : c.scores) scores[p] = v;
  extras["scores"] = std::move(scores);
  JsonValue captions = JsonValue::object();
  for (const auto& [p, v] : c.meta_cache) captions[p] = v;
  extras["meta_cache"] = std::move(captions);
  // An unset flag leaves the target's existing value alone instead of writing false.
  if (c.scored) extras["scored"] = *c.scored;
  if (c.user_edited) extras["user_edited"] = *c.user_edited;
}

}  // namespace

ReviewClusterPtr review_cluster_of(SimilarityCluster& record) {
  // Must come first: it guarantees a keep set, which is dereferenced without a check further down.
  normalize_review_cluster(record);
  if (!record.extras.is_object()) record.extras = JsonValue::object();
  if (!record.extras.contains("scores")) record.extras["scores"] = JsonValue::object();
  if (!record.extras.contains("meta_cache")) record.extras["meta_cache"] = JsonValue::object();

  auto c = std::make_shared<ReviewCluster>();
  if (!record.cluster_id.empty()) c->cluster_id = record.cluster_id;
  c->media_type = record.media_type;
  c->items = record.items;
  c->reason = record.reason;
  c->dst_root = record.dst_root;
  c->edition_bundles = record.edition_bundles.is_object() ? record.edition_bundles : JsonValue::object();
  c->keep_set = std::set<std::string>(record.keep_set->begin(), record.keep_set->end());
  for (auto e = record.extras.begin(); e != record.extras.end(); ++e) {
    const std::string& key = e.key();
    const JsonValue& v = e.value();
    if (key == "scores") {
      if (!v.is_object()) continue;
      for (auto s = v.begin(); s != v.end(); ++s) {
        if (s.value().is_number()) c->scores[s.key()] = s.value().get<double>();
      }
    } else if (key == "meta_cache") {
      if (!v.is_object()) continue;
      for (auto s = v.begin(); s != v.end(); ++s) {
        if (s.value().is_string()) c->meta_cache[s.key()] = s.value().get<std::string>();
      }
    } else if (key == "scored") {
      if (v.is_boolean()) c->scored = v.get<bool>();
    } else if (key == "user_edited") {
      if (v.is_boolean()) c->user_edited = v.get<bool>();
    } else {
      c->extras[key] = v;
    }
  }
  return c;
}

void write_back(const ReviewCluster& c, SimilarityCluster& record) {
  // Only the keep set and extras flow back; the record's items, reason and other fields stay as
  // they were.
  record.keep_set = keep_list(c, record.keep_set);
  put_review_keys(c, record.extras);
}

SimilarityCluster similarity_cluster_of(const ReviewCluster& c) {
  SimilarityCluster r;
  r.cluster_id = c.cluster_id.value_or("");
  if (c.media_type) r.media_type = *c.media_type;
  r.items = c.items;
  r.reason = c.reason;
  r.dst_root = c.dst_root;
  r.edition_bundles = c.edition_bundles.is_object() ? c.edition_bundles : JsonValue::object();
  // There is no earlier list to match, so the keep set comes out in item order.
  r.keep_set = keep_list(c, std::nullopt);
  put_review_keys(c, r.extras);
  return r;
}

std::vector<ReviewClusterPtr> review_clusters_of(const ClusterRecords& records) {
  std::vector<ReviewClusterPtr> out;
  out.reserve(records.size());
  for (const auto& r : records) {
    // Null records are skipped, so positions in the result can differ from those in `records`.
    if (r) out.push_back(review_cluster_of(*r));
  }
  return out;
}

}  // namespace kestrix::cluster_review
