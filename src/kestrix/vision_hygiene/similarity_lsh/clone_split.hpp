#pragma once
// Splitting the exact re-compressed clones out of one photo similarity cluster: copies of one
// picture that differ only by re-encoding or resizing (a camera file and a messenger's copy of
// it) are joined into clone groups, one master of each group is kept, and the other copies are
// set aside by a decision that needs no review. What is left goes on to visual review.
//
// The split reads the member files only through the re-compression fingerprint, decides pairs
// only through the clone test (default limits), writes nothing and never changes its input.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/cluster_decision.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/recompression_fingerprint.hpp"

namespace kestrix {

// The extensions the split accepts when its caller names none: not IMAGE_EXTS (".avif" is in,
// the raw formats are out).
extern const ExtSet RECOMP_CLONE_IMAGE_EXTS;

inline constexpr std::string_view RECOMP_CLONE_REASON = "Auto-Isolated Re-Compressed Clone";

// What the split reads of a similarity cluster.
struct CloneSplitCluster {
  std::vector<std::string> items;          // member paths (an absent list: empty)
  std::optional<std::string> media_type;   // nullopt: absent or none (photos)
  std::optional<std::string> cluster_id;   // its text form; nullopt: absent ("img")
  // The paths of the cluster's keep_set when it is a set or a list; nullopt for any other value,
  // absent included.
  std::optional<std::vector<std::string>> keep_set;
};

// The cluster left for review after a decision: the input's record with these two entries
// replaced (every other key carried over unchanged by the caller).
struct RemainingCluster {
  std::vector<std::string> items;   // the survivors: masters, unmatched members, unreadable ones
  std::set<std::string> keep_set;   // the input's keep_set narrowed to the survivors

  bool operator==(const RemainingCluster&) const = default;
};

struct CloneSplitResult {
  // No decision: nothing was decided and the input cluster stays exactly as it is.
  std::optional<ClusterDecision> decision;
  // With a decision: what is left to review, or nullopt when fewer than two members are left.
  std::optional<RemainingCluster> remaining;

  bool unchanged() const { return !decision.has_value(); }
};

// One fingerprint a member; extract_recompression_fingerprint unless a test gives another.
using RecompressionFingerprinter = std::function<std::optional<RecompressionFingerprint>(const std::string&)>;

// `image_exts`: lower-case extensions with the dot; nullptr for the built-in set (an empty set
// accepts nothing). Every member's extension is tested before any file is opened; then the
// members are fingerprinted one after the other in member order, a member without a fingerprint
// staying for review. Safe on many clusters at once.
CloneSplitResult split_recompressed_clones_in_cluster(const CloneSplitCluster& cluster, const ExtSet* image_exts = nullptr,
                                                      const RecompressionFingerprinter& fingerprint = {});

// The master rank of a fingerprint, the greater the better: (pixels div 50000, camera lens 1 or 0,
// file size, sharpness), compared in that order.
using RecompressedMasterRank = std::tuple<std::int64_t, int, std::int64_t, double>;
RecompressedMasterRank _recompressed_master_rank_key(const RecompressionFingerprint& fp_info);

// The extension the split tests: from the last dot of the last path component (after the last
// '/' or '\'), dot included, when a character other than a dot comes before that dot in the
// component; otherwise empty. Not lower-cased.
std::string recomp_clone_extension(std::string_view path);

}  // namespace kestrix
