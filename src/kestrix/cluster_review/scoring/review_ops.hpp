#pragma once
// The review window's scoring and automatic selection over its shared state:
// - the background scoring pass (scores, captions, proposed keeper, one refresh per cluster) and
//   the open-eyes toggle that restarts it;
// - keep-best of the cluster on screen (at once when every item is scored, else on a thread);
// - auto-selection of all clusters, which finishes the review through the window;
// - live clone isolation on the project pool, whose decisions go to the owner from the worker,
//   and its results on the interface thread.
// Entry points run on the interface thread; their threads hold the state, never the window, and
// reach the interface only through `post`.
//
// How the review window uses them: its constructor fills a ReviewState (clusters with their keep
// sets made sets and empty score and caption maps, the language, `view` = itself, `post` = its
// `_safe_ui_call`, `registry` = the application's thread registry, the owner's callbacks), calls
// install_default_review_seams and, as its last step, start_async_scoring. Its close handler sets
// the current `scoring_cancel` and then `finish_dispatched` under `cluster_lock`; its finishing
// path sets `finish_dispatched` under the lock too; its <Destroy> handler clears `view`. Its card
// rendering copies `keep_set`, `scores` and `meta_cache` under the lock and captions an edition
// item without a cached caption with get_meta_desc. The buttons and the b / B keys call the entry
// points below. A clone run that resolves every cluster destroys the window without the owner's
// finish callback: the owner learns of it only through the window's <Destroy>, so whatever the
// owner keeps "a review is open" must be cleared there as well.

#include <cstddef>
#include <vector>

#include "kestrix/cluster_review/scoring/review_model.hpp"

namespace kestrix {

// Reads the open-eyes value and the current cancel event and starts one scoring pass.
void start_async_scoring(const ReviewStatePtr& st);
// Redraws when `target_idx` is the cluster shown and the window still exists.
void refresh_if_current(const ReviewStatePtr& st, std::size_t target_idx);
// The command of the open-eyes check box (the box has already changed its value).
void on_toggle_open_eyes(const ReviewStatePtr& st);

// The keep-best button and the b / B keys.
void cluster_keep_best(const ReviewStatePtr& st);

// The auto-select button.
void auto_select_best_all(const ReviewStatePtr& st);
// Gives the window back after a failed auto-selection.
void recover_auto_ui(const ReviewStatePtr& st);

// The auto-isolate button.
void auto_isolate_recompressed_clones(const ReviewStatePtr& st);
// The clone pool's size for a reported processor count: max(2, min(c, 6)), 0 counting as 4.
std::size_t clone_pool_size(unsigned processor_count);
// The completion of a clone run that did not fail (interface thread).
void finish_clones_ui(const ReviewStatePtr& st, const std::vector<ClusterDecision>& auto_decisions,
                      const std::vector<ReviewClusterPtr>& remaining_clusters, std::size_t clones_isolated_count,
                      std::size_t resolved_count);
// Gives the window back after a failed clone run.
void recover_clones_ui(const ReviewStatePtr& st);

}  // namespace kestrix
