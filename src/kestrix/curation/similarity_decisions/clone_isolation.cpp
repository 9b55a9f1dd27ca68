/*
 * Splits the qualifying photo clusters on a small thread pool, stores each result under its
 * cluster's input position, then passes all decisions to the applier in a single call. The worker
 * threads only run the splitter; the calling thread collects results, polls for a cancel and
 * reports progress. The pool is closed before the first decision is applied, which is why a cancel
 * can return with the input unchanged. What moved is read from the applier's summary, not assumed
 * from the decisions.
 */
#include "kestrix/curation/similarity_decisions/clone_isolation.hpp"

#include <algorithm>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/platform/thread_pool.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_answer_store.hpp"

namespace kestrix::similarity_decisions {

// For example, 1 reported processor gives 2 threads, 0 (unknown) gives 4 and 16 gives 6.
std::size_t clone_pool_size(unsigned reported_processors) {
  const unsigned n = reported_processors == 0 ? 4u : reported_processors;
  return std::max<std::size_t>(2, std::min<std::size_t>(n, 6));
}

CloneSplitter clone_splitter(std::shared_ptr<const DocumentAnswerStore> known) {
  if (!known) return [](const CloneSplitCluster& c) { return split_recompressed_clones_in_cluster(c, &IMAGE_EXTS); };
  // The returned splitter shares ownership of the store, so the store lives as long as the
  // splitter; the inner callback only borrows it for the length of one split.
  return [known = std::move(known)](const CloneSplitCluster& c) {
    return split_recompressed_clones_in_cluster(c, &IMAGE_EXTS, [&known](const std::string& p) {
      if (std::optional<RecompressionFingerprint> fp = known->fingerprint_for_file(p)) return fp;
      return extract_recompression_fingerprint(p);
    });
  };
}

bool clone_audit_qualifies(const CloneSplitCluster& c) {
  return (!c.media_type || *c.media_type == "image") && c.items.size() >= 2;
}

CloneAuditOutcome auto_isolate_recompressed_clones(curation::CurationPassHost& host,
                                                   const std::vector<CloneSplitCluster>& clusters,
                                                   const DecisionApplier& apply, CloneSplitter split,
                                                   unsigned reported_processors) {
  CloneAuditOutcome out;
  // Maps task numbers to input positions: if clusters 0, 2 and 5 qualify, task 1 is the cluster at
  // position 2.
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    if (clone_audit_qualifies(clusters[i])) indices.push_back(i);
  }
  if (indices.empty()) return out;
  const std::size_t total = indices.size();
  host.append_log(fmt::format("\u26A1 [Phase 3 Auto-Clones] Auditing {} photo cluster(s) for exact re-compressed clones...",
                              total));
  if (!split) split = clone_splitter();
  if (reported_processors == 0) reported_processors = std::thread::hardware_concurrency();
  // The progress line measures its rate from this time on the host's clock (wall-clock seconds, as
  // every pass's start time): a time of another clock would make the pass look days old.
  const double start_t = host.wall_clock_seconds();
  // Sized for the whole input, so a cluster that is not audited keeps a default result without a
  // decision and is counted as remaining below.
  std::vector<CloneSplitResult> results(clusters.size());
  {
    platform::ThreadPool pool(clone_pool_size(reported_processors), "clone_audit");
    bool cancelled = false;
    {
      platform::TaskBatch<CloneSplitResult> batch(pool);
      for (const std::size_t idx : indices) {
        // The tasks share one splitter by reference, so it must bear being called from several
        // threads at once.
        batch.submit([&split, &clusters, idx] { return split(clusters[idx]); });
      }
      std::size_t done_n = 0;
      for (std::size_t k = 0; k < total; ++k) {
        const std::optional<std::size_t> next = batch.next_completed();
        if (!next) break;
        const std::size_t task = *next;
        if (host.check_pause_or_cancel()) {
          cancelled = true;
          pool.cancel();  // queued tasks never run; the batch waits for the running ones
          break;
        }
        const std::size_t pos = indices[task];
        try {
          // An exception from the split surfaces here; the cluster then keeps its default result,
          // and it still counts as done so that the progress reaches the total.
          results[pos] = batch.get(task);
        } catch (const std::exception& e) {
          write_stderr_line(fmt::format("[PHASE 3 AUTO-CLONE WARNING] Cluster {}: {}", pos, e.what()));
        }
        ++done_n;
        // With 32 clusters this reports at 15, 30 and 32.
        if (done_n % 15 == 0 || done_n == total) {
          host.update_pipeline_ui_eta(static_cast<std::int64_t>(done_n), static_cast<std::int64_t>(total), start_t,
                                      std::string(CLONE_PROGRESS_LABEL));
        }
      }
    }
    pool.close(/*drop_queued=*/cancelled);
    if (cancelled) {
      out.cancelled = true;
      return out;
    }
  }

  out.input_unchanged = false;
  std::vector<ClusterDecision> decisions;
  for (const CloneSplitResult& r : results) {
    if (r.decision) {
      // Copied, because the results themselves are handed to the caller afterwards.
      decisions.push_back(*r.decision);
      // A decision can set clones aside and still leave a remainder to curate; only one without a
      // remainder resolves its cluster.
      if (!r.remaining) ++out.resolved_clusters;
      if (r.remaining) ++out.remaining_clusters;
    } else {
      ++out.remaining_clusters;
    }
  }
  out.per_cluster = std::move(results);
  if (!decisions.empty()) {
    const DecisionSummary applied = apply(decisions);
    // The figure logged is what left the library: each discarded copy once, counted only when
    // its move was made (a copy another decision keeps, or whose move failed, stays in place).
    std::unordered_set<std::string> moved_sources;
    for (const auto& [src, dst] : applied.moved_pairs) moved_sources.insert(src);
    std::unordered_set<std::string> kept_keys;
    // Gathered from all decisions before the counting starts, since a later cluster may keep what
    // an earlier one discards; comparison keys match paths that are spelled differently.
    for (const ClusterDecision& d : decisions) {
      for (const std::string& k : d.keep_set) kept_keys.insert(decision_comparison_key(k));
    }
    std::unordered_set<std::string> discarded;
    for (const ClusterDecision& d : decisions) {
      const std::unordered_set<std::string> keep(d.keep_set.begin(), d.keep_set.end());
      for (const std::string& item : d.items) {
        // A copy discarded by two clusters is counted at its first mention only; one kept by its
        // own decision is skipped without being marked, so another cluster can still count it.
        if (keep.count(item) != 0 || !discarded.insert(item).second) continue;
        if (moved_sources.count(item) != 0) {
          ++out.clones_moved;
          continue;
        }
        ++out.clones_kept_in_place;
        std::string reason;
        // Tested before the recorded reasons because apply_similar_decisions leaves a kept item in
        // place without an entry in `stayed`.
        if (kept_keys.count(decision_comparison_key(item)) != 0) {
          reason = "kept by another cluster's decision";
        } else if (const auto it = applied.stayed.find(item); it != applied.stayed.end()) {
          reason = std::string(stay_reason_text(it->second));
        } else {
          reason = std::string(stay_reason_text(StayReason::move_failed));
        }
        out.stayed_in_place.emplace_back(item, std::move(reason));
      }
    }
    host.append_log(fmt::format(
        "\u26A1 [Phase 3 Auto-Clones] Isolated {} exact re-compressed clone(s) ({} cluster(s) resolved "
        "automatically; {} genuine cluster(s) left for visual curation).",
        out.clones_moved, out.resolved_clusters, out.remaining_clusters));
    if (out.clones_kept_in_place > 0) {
      host.append_log(fmt::format(
          "\u26A0\uFE0F [Phase 3 Auto-Clones] {} re-compressed clone(s) stayed in place (kept by another "
          "decision, or their move failed).",
          out.clones_kept_in_place));
      // Each of them, so that the person can see which stayed and why.
      for (const auto& [path, reason] : out.stayed_in_place) {
        host.append_log(fmt::format("   \u2022 '{}': {}", path, reason));
      }
    }
  }
  return out;
}

}  // namespace kestrix::similarity_decisions
