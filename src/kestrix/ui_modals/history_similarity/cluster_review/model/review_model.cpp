/*
 * Works out layout, best-copy, caption and scroll answers from plain arguments, with no state kept
 * between calls. Only the keep-set normalisation and the closing hand-back change the records they
 * are given. The best tag relies on the best-copy search, so both follow one tie rule.
 */
#include "kestrix/ui_modals/history_similarity/cluster_review/model/review_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::cluster_review {

// The floors of 800 and 600 apply first, so a smaller work area gets a window larger than itself:
// 700 x 500 gives 752 x 560. On 1366 x 768 the result is 1284 x 728. The minimum is capped by the
// size and so can't exceed it.
ReviewGeometry safe_review_geometry(int work_w, int work_h) {
  const int sw = std::max(800, work_w);
  const int sh = std::max(600, work_h);
  ReviewGeometry g;
  g.width = std::min(1360, static_cast<int>(sw * 0.94));
  g.height = std::min(780, sh - 40);
  g.min_width = std::min(1060, g.width);
  g.min_height = std::min(620, g.height);
  return g;
}

void normalize_review_cluster(SimilarityCluster& cluster) {
  // A keep set that is present but empty stays empty; only an absent one falls back to the first
  // item.
  if (cluster.keep_set) {
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const std::string& p : *cluster.keep_set) {
      if (seen.insert(p).second) unique.push_back(p);
    }
    cluster.keep_set = std::move(unique);
    return;
  }
  cluster.keep_set = cluster.items.empty() ? std::vector<std::string>{} : std::vector<std::string>{cluster.items.front()};
}

int review_columns(std::size_t item_count) { return item_count > 2 ? 3 : 2; }

GridCell review_cell(std::size_t position, int columns) {
  const auto c = static_cast<std::size_t>(columns);
  return GridCell{static_cast<int>(position / c), static_cast<int>(position % c)};
}

std::optional<std::size_t> best_copy(const std::vector<std::string>& items, const std::map<std::string, double>& scores) {
  if (items.empty()) return std::nullopt;
  if (scores.empty()) return 0;
  std::size_t best = 0;
  double best_score = -1.0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto it = scores.find(items[i]);
    const double s = it == scores.end() ? -1.0 : it->second;
    // Taking item 0 unconditionally lets scores below -1.0 compete: with -5 and -3 the second item
    // wins, while a start at -1.0 would beat both.
    if (i == 0 || s > best_score) {
      best = i;
      best_score = s;
    }
  }
  return best;
}

bool shows_best_tag(std::size_t position, const std::vector<std::string>& items,
                    const std::map<std::string, double>& scores) {
  // Needed because the search answers position 0 when there are no scores, which would tag the
  // first card too early.
  if (scores.empty()) return false;
  const auto best = best_copy(items, scores);
  return best && *best == position;
}

std::string card_caption(const std::string& path, const std::map<std::string, std::string>& meta_cache) {
  auto it = meta_cache.find(path);
  if (it != meta_cache.end() && !it->second.empty()) return it->second;
  // Edition captions come with the scoring; until then an edition shows its file name too.
  return std::string(path_file_name(path, "/\\"));
}

int wheel_units(int delta) {
  if (delta == 0) return 0;
  // Truncation drops part notches: 240 gives -2 and -180 gives 1.
  if (std::abs(delta) >= 120) return static_cast<int>(std::trunc(-static_cast<double>(delta) / 120.0));
  return delta > 0 ? -1 : 1;
}

std::vector<SimilarityCluster> close_hand_back(const std::vector<std::shared_ptr<SimilarityCluster>>& clusters) {
  std::vector<SimilarityCluster> out;
  out.reserve(clusters.size());
  for (const auto& c : clusters) {
    if (!c) continue;
    c->keep_set = c->items;
    SimilarityCluster copy = *c;
    copy.keep_set = c->items;
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace kestrix::cluster_review
