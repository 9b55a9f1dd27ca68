#pragma once
// Phase 3's automatic isolation of exact re-compressed photo clones: every photo cluster of two or
// more items is split on a pool of 2 to 6 threads (results stored by cluster position, taken in
// completion order), and the clone copies of all clusters are set aside in one application of
// decisions. A cancel during the audit leaves everything as it was.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/curation/document_pass/curation_pass_host.hpp"
#include "kestrix/curation/similarity_decisions/similarity_decisions.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/clone_split.hpp"

namespace kestrix {
class DocumentAnswerStore;
}

namespace kestrix::similarity_decisions {

inline constexpr std::string_view CLONE_PROGRESS_LABEL = "Phase 3 (Re-Compressed Clones)";
// The progress line of the clone copies' moves, which follow the audit (the applier passes it to
// apply_similar_decisions).
inline constexpr std::string_view CLONE_MOVES_PROGRESS_LABEL = "Phase 3 (Moving Re-Compressed Clones)";

// max(2, min(reported or 4 when 0, 6)).
std::size_t clone_pool_size(unsigned reported_processors);

// True for a cluster the audit splits: a photo cluster (media type absent or "image") of at least
// two items.
bool clone_audit_qualifies(const CloneSplitCluster& c);

using CloneSplitter = std::function<CloneSplitResult(const CloneSplitCluster&)>;
// split_recompressed_clones_in_cluster with IMAGE_EXTS; with `known`, a member's fingerprint is
// the one this run's photo ingest already made of that library picture, where it made one.
CloneSplitter clone_splitter(std::shared_ptr<const DocumentAnswerStore> known = nullptr);
// Applies the decisions and tells what it moved (the discard moves with their companions).
using DecisionApplier = std::function<DecisionSummary(const std::vector<ClusterDecision>&)>;

struct CloneAuditOutcome {
  // The input stays as it is: nothing to audit, or cancelled during the audit.
  bool input_unchanged = true;
  bool cancelled = false;
  // Per input position: the split's result; unchanged() for clusters not audited, failed, or
  // without clones. Empty when `input_unchanged`.
  std::vector<CloneSplitResult> per_cluster;
  // The clone copies the decisions discard that really left their place (each path once); a copy
  // that another decision keeps, or whose move failed, is not among them.
  int clones_moved = 0;
  // The clone copies the decisions discard that stayed where they were, and why, in the order the
  // decisions name them.
  int clones_kept_in_place = 0;
  std::vector<std::pair<std::string, std::string>> stayed_in_place;  // (path, reason)
  int resolved_clusters = 0;
  int remaining_clusters = 0;
};

// Audits `clusters`, applies the decisions through `apply` (once, when there are any) and logs the
// summary lines: what moved, and each copy that stayed in place with its reason. `split` defaults to clone_splitter().
CloneAuditOutcome auto_isolate_recompressed_clones(curation::CurationPassHost& host,
                                                   const std::vector<CloneSplitCluster>& clusters,
                                                   const DecisionApplier& apply, CloneSplitter split = {},
                                                   unsigned reported_processors = 0);

}  // namespace kestrix::similarity_decisions
