/*
 * Splits the recompressed copies out of an image cluster, keeping one master per group of copies.
 * The files are fingerprinted, compared in pairs and joined into groups, and the highest-ranked
 * member of a group becomes its master. The result holds a decision about those groups and, if at
 * least two files survive, a cluster of the survivors for further work. An empty result means that
 * the cluster is left as it was.
 */
#include "kestrix/vision_hygiene/similarity_lsh/clone_split.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/recompressed_clones.hpp"

namespace kestrix {

// Entries are lower case and keep their dot, the form in which a path's extension is looked up.
const ExtSet RECOMP_CLONE_IMAGE_EXTS = {".jpg", ".jpeg", ".png", ".webp", ".heic",
                                        ".heif", ".tif", ".tiff", ".bmp", ".avif"};

namespace {

constexpr std::int64_t kResolutionBucket = 50000;

// Grouping of this split alone (not UnionFind): parents by path, path halving, no ranks; the root
// of the second member goes under the root of the first.
class CloneGroups {
 public:
  // A path listed twice gets one entry, since emplace leaves an existing key alone.
  explicit CloneGroups(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) parent_.emplace(p, p);
  }
  std::string find(std::string x) {
    for (;;) {
      std::string& up = parent_.at(x);
      if (up == x) return x;
      // Points x at its grandparent before moving there: with a under b and b under c, a lookup of
      // a leaves a directly under c, which shortens later walks. A path not given to the
      // constructor makes at() throw.
      up = parent_.at(up);
      x = up;
    }
  }
  void unite(const std::string& a, const std::string& b) {
    const std::string ra = find(a);
    const std::string rb = find(b);
    if (ra != rb) parent_.at(rb) = ra;
  }

 private:
  std::map<std::string, std::string> parent_;
};

}  // namespace

std::string recomp_clone_extension(std::string_view path) {
  const std::string_view name = path_file_name(path, "/\\");
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  // A name with nothing but dots before its last dot has no extension: ".jpg" gives an empty
  // string, while "a.b.jpg" gives ".jpg".
  if (name.substr(0, dot).find_first_not_of('.') == std::string_view::npos) return {};
  return std::string(name.substr(dot));
}

RecompressedMasterRank _recompressed_master_rank_key(const RecompressionFingerprint& fp_info) {
  // Dividing by the bucket makes near-equal resolutions tie: 2,000,000 and 2,049,999 pixels both
  // give 40, so the other fields decide between them.
  return {fp_info.pixels / kResolutionBucket, fp_info.has_lens ? 1 : 0, fp_info.file_size, fp_info.sharpness};
}

CloneSplitResult split_recompressed_clones_in_cluster(const CloneSplitCluster& cluster, const ExtSet* image_exts,
                                                      const RecompressionFingerprinter& fingerprint) {
  const std::vector<std::string> items = cluster.items;
  if (items.size() < 2) return {};
  const ExtSet& exts = image_exts != nullptr ? *image_exts : RECOMP_CLONE_IMAGE_EXTS;
  // A missing media type is accepted; only a stated type other than "image" ends the split.
  if (cluster.media_type && *cluster.media_type != "image") return {};
  for (const std::string& p : items) {
    // One file with an extension outside the set leaves the whole cluster unsplit.
    if (exts.find(ascii_lower(recomp_clone_extension(p))) == exts.end()) return {};
  }

  std::map<std::string, RecompressionFingerprint> fps;
  std::vector<std::string> valid_paths;
  for (const std::string& p : items) {
    std::optional<RecompressionFingerprint> fp = fingerprint ? fingerprint(p) : extract_recompression_fingerprint(p);
    // A file without a fingerprint is neither kept nor discarded by the decision, but it still
    // counts among the survivors below.
    if (!fp) continue;
    fps.insert_or_assign(p, std::move(*fp));
    valid_paths.push_back(p);
  }
  if (valid_paths.size() < 2) return {};

  CloneGroups groups(valid_paths);
  for (std::size_t i = 0; i < valid_paths.size(); ++i) {
    for (std::size_t j = i + 1; j < valid_paths.size(); ++j) {
      const std::string& a = valid_paths[i];
      const std::string& b = valid_paths[j];
      // Skips comparisons that could change nothing, including a path against its own second
      // listing. Groups are transitive: if a matches b and b matches c, all three join even when a
      // and c do not match.
      if (groups.find(a) == groups.find(b)) continue;
      if (are_images_recompressed_clones(fps.at(a), fps.at(b))) groups.unite(a, b);
    }
  }

  // Groups in the order of their first member, members in member order.
  std::vector<std::string> roots;
  std::map<std::string, std::vector<std::string>> members;
  for (const std::string& p : valid_paths) {
    const std::string root = groups.find(p);
    auto [it, fresh] = members.try_emplace(root);
    if (fresh) roots.push_back(root);
    it->second.push_back(p);
  }

  std::set<std::string> auto_keep, auto_discards;
  for (const std::string& root : roots) {
    const std::vector<std::string>& group = members.at(root);
    if (group.size() < 2) continue;
    const std::string* master = &group.front();
    for (const std::string& m : group) {
      // The comparison is strict, so on a tie the member listed first remains master.
      if (_recompressed_master_rank_key(fps.at(m)) > _recompressed_master_rank_key(fps.at(*master))) master = &m;
    }
    auto_keep.insert(*master);
    // A path listed twice is one file: its second listing is never a copy of itself.
    for (const std::string& m : group) {
      if (m != *master) auto_discards.insert(m);
    }
  }
  // Reached with a group when its members are one path listed twice: that path is kept and there
  // is nothing to discard.
  if (auto_discards.empty()) return {};

  CloneSplitResult result;
  ClusterDecision& decision = result.decision.emplace();
  decision.cluster_id = cluster.cluster_id.value_or("img") + "_recomp";
  decision.media_type = "image";
  // With A and B copies, A the master and C unrelated, the decision lists A and B and keeps A; the
  // survivors below are A and C.
  for (const std::string& p : items) {
    if (auto_keep.count(p) != 0 || auto_discards.count(p) != 0) decision.items.push_back(p);
  }
  decision.keep_set = auto_keep;
  decision.reason = std::string(RECOMP_CLONE_REASON);
  decision.write_xmp = false;

  std::vector<std::string> survivors;
  for (const std::string& p : items) {
    if (auto_discards.count(p) == 0) survivors.push_back(p);
  }
  if (survivors.size() < 2) return result;

  RemainingCluster& remaining = result.remaining.emplace();
  if (cluster.keep_set) {
    const std::set<std::string> alive(survivors.begin(), survivors.end());
    for (const std::string& k : *cluster.keep_set) {
      // Earlier keep choices carry over unless the file was just discarded as a copy.
      if (alive.count(k) != 0) remaining.keep_set.insert(k);
    }
  }
  // Ensures that the remaining cluster keeps at least one file. This must come before the move
  // below, which empties survivors.
  if (remaining.keep_set.empty()) remaining.keep_set.insert(survivors.front());
  remaining.items = std::move(survivors);
  return result;
}

}  // namespace kestrix
