#pragma once
// The score of one item of a review cluster: an audiobook edition's bundle score, or the file's
// keeper score; and the choice of the best item among scored ones.

#include <optional>
#include <string>
#include <vector>

#include "kestrix/cluster_review/scoring/review_model.hpp"

namespace kestrix {

// The bundle score of an edition record: whole kbps x 100, 15000 when its formats are exactly
// {"M4B"}, 10 points a MiB up to 20000, 500 for two files or more. A value of the wrong kind
// throws InvalidArgumentError.
double bundle_score(const JsonValue& edition);

// The edition record of `path` in `bundles` when it is an object there, else null.
const JsonValue* edition_record(const JsonValue& bundles, const std::string& path);

struct ScoredItem {
  double score = 0.0;
  std::string caption;
};

// The score and, when `with_caption`, the caption of `path`, by the scorer's seams.
ScoredItem score_review_item(const ItemScorer& scorer, const JsonValue& bundles, const std::string& path,
                             bool check_eyes, bool with_caption = true);

// The first of the items with the highest entry in `scores` (0.0 for an item without one);
// nullopt for no items.
std::optional<std::string> choose_best_item(const std::vector<std::string>& items,
                                            const std::map<std::string, double>& scores);

}  // namespace kestrix
