#pragma once
// The review window's rules that need no display: the window's size for a monitor's work area,
// the keep-set normalisation of the caller's records, the grid of a cluster page, the best copy,
// the caption choice, the wheel steps and the hand-back of a window closed without confirming.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/host_contract/host_records.hpp"

namespace kestrix::cluster_review {

struct ReviewGeometry {
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// The window's size on a work area of `work_w` x `work_h` (before centring): at most 1360 x 780,
// 94 % of the width and the height less 40; the minimum at most 1060 x 620.
ReviewGeometry safe_review_geometry(int work_w, int work_h);

// Gives the record the keep set the window reads: `keep_set` made a set (duplicates dropped, order
// kept); a record without one keeps its first item, or nothing without items.
void normalize_review_cluster(SimilarityCluster& cluster);

// Columns of a cluster page: 3 for more than 2 items, else 2.
int review_columns(std::size_t item_count);
struct GridCell {
  int row = 0;
  int column = 0;
  bool operator==(const GridCell&) const = default;
};
GridCell review_cell(std::size_t position, int columns);

// The best copy's position: none without items; the first item while there are no scores;
// otherwise the highest score (an item without one counts as -1.0), the earlier item on a tie.
std::optional<std::size_t> best_copy(const std::vector<std::string>& items, const std::map<std::string, double>& scores);
// Whether the card at `position` carries the best tag (only once scores exist).
bool shows_best_tag(std::size_t position, const std::vector<std::string>& items,
                    const std::map<std::string, double>& scores);

// A card's caption: the cached caption when not empty, else (for an edition, until its scoring
// caption exists) and otherwise the file name.
std::string card_caption(const std::string& path, const std::map<std::string, std::string>& meta_cache);

// Canvas units of one wheel event (negative scrolls up): 0 for a delta of 0; a whole notch or more
// gives -delta / 120 truncated; a finer step one unit against its sign.
int wheel_units(int delta);

// The hand-back of a window closed without confirming: every cluster with every item kept, the
// record's own keep set made the full set too.
std::vector<SimilarityCluster> close_hand_back(const std::vector<std::shared_ptr<SimilarityCluster>>& clusters);

}  // namespace kestrix::cluster_review
