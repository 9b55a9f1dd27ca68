#pragma once
// Applying the keep and discard decisions of similarity clusters. Nothing is deleted: every move
// is a verified transfer (no-replace commit, one manifest line each); besides that only empty
// folders are removed.
//
// The road of each item, first rule that holds:
//   1. kept (by any cluster of the list, edition files of a kept edition included): left where it
//      is, or brought back into the library when it lies in "Kestrix Quarantine" or
//      "Kestrix Messengers"; rated 5 when the cluster asks for rating sidecars;
//   2. inside "Kestrix Quarantine": left alone;
//   3. an audiobook edition of the cluster: the whole edition discarded as one folder;
//   4. present on disk: moved to "Kestrix Quarantine/Similarity_Discards/<profile folder>" under a
//      free name with its companions, rated 1 when asked;
//   5. gone: nothing.
// Each discard's catalog row gets its new path and the status "SIMILARITY_DISCARD" right after
// the move (the rows an earlier, killed pass of the run left behind are brought in line from the
// run's journal first); then the emptied folders are pruned and one summary line is logged.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/curation/similarity_decisions/decision_host.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/cluster_decision.hpp"

namespace kestrix::similarity_decisions {

inline constexpr std::string_view SIMILARITY_DISCARDS_BUCKET = "Similarity_Discards";

// The key under which two paths name the same item: the plain form made absolute and lexically
// normal, then the style's comparison key (Windows: lower case, '\'; POSIX: case-sensitive). No
// trailing separator.
std::string decision_comparison_key(std::string_view path, PathStyle style, const CurrentDirs& cwd);
std::string decision_comparison_key(std::string_view path);
// True when the item key lies inside the root key (the separator after the root is required).
bool key_inside_root(std::string_view item_key, std::string_view root_key, PathStyle style);

// The first name free in `quarantine_sim` for the file name of `src_file`: the name itself, then
// stem + "_001" + extension and on (no upper bound). A folder counts as taken.
std::string get_unique_sim_dst(const std::string& quarantine_sim, const std::string& src_file);

// The seven-line XMP packet carrying `rating` (LF line ends).
std::string xmp_rating_packet(int rating);

// Writes the rating sidecar of `media_fp` (its plain path with the extension replaced by ".xmp")
// unless the run is dry, the media file is missing or a sidecar already exists. The packet is
// staged and flushed beside the target and committed with a no-replace rename, so an existing
// sidecar is never overwritten. Journalled as "xmp_rating_sidecar". Operating-system errors give
// one warning line on standard error.
void write_xmp_rating_atomic(DecisionHost& host, bool is_dry, const std::string& media_fp, int rating_val);

// Why an item that its cluster discards is still where it was.
enum class StayReason {
  in_quarantine,  // it lies in "Kestrix Quarantine" already
  missing,        // it is no longer on disk
  move_failed,    // its verified move did not commit (the transfer reported why)
};

// The words the log gives a reason.
std::string_view stay_reason_text(StayReason reason);

struct DecisionSummary {
  std::vector<std::pair<std::string, std::string>> moved_pairs;  // discard moves, in order
  std::set<std::string> emptied_dirs;
  // The items the decisions discard that stayed in place, by their path as the decision names it.
  std::map<std::string, StayReason> stayed;
};

// The progress of the discard moves on the run's progress line and bar: `label` with the items
// handled out of the items to discard, from 0 at the start to the whole at the end.
struct DecisionProgress {
  std::string label;
};

// Applies `clusters` under `dst_root` with the run's settings. An error outside the per-item
// handlers passes to the caller after the pruning and the catalog sync have run for the moves
// already made. With `progress`, the discard moves report their progress.
DecisionSummary apply_similar_decisions(DecisionHost& host, const std::vector<ClusterDecision>& clusters,
                                        const std::string& dst_root, const curation::CurationPassSettings& settings,
                                        const DecisionProgress* progress = nullptr);

}  // namespace kestrix::similarity_decisions
