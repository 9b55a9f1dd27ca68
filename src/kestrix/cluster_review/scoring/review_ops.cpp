/*
 * Scores the review's clusters in the background and carries out keep-best, automatic selection
 * and clone isolation. The interface thread checks the flags, reads the window's settings and
 * starts a thread when slow work is needed. Work lists are copied under the cluster lock, the slow
 * calls run without it, and results are stored under it or handed to a posted step on the
 * interface thread. A set scoring event or `finish_dispatched` ends work early, and
 * `is_auto_selecting` turns other actions away during an automatic run. A cancelled event is
 * replaced by a new one before scoring starts again.
 */
#include "kestrix/cluster_review/scoring/review_ops.hpp"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/media_cinema_audio/probe/quality_score.hpp"
#include "kestrix/platform/thread_pool.hpp"
#include "kestrix/cluster_review/scoring/card_caption.hpp"
#include "kestrix/cluster_review/scoring/item_score.hpp"

namespace kestrix {

namespace {

using Lock = std::lock_guard<std::mutex>;
using EventPtr = std::shared_ptr<platform::Event>;

std::string tr(const ReviewState& st, std::string_view key, const I18nArgs& args = {}) {
  return t_drawn(st.lang, key, args);
}

void post(const ReviewStatePtr& st, std::function<void()> fn) {
  // Without a `post` function the call is dropped.
  if (st->post) st->post(std::move(fn));
}

constexpr ReviewControl kActionButtons[] = {ReviewControl::btn_auto_all,    ReviewControl::btn_auto_clones,
                                            ReviewControl::btn_keep_best,   ReviewControl::btn_keep_all,
                                            ReviewControl::btn_discard_all, ReviewControl::btn_confirm};

// Disables the eight buttons and the two boxes in their order, for an automatic run.
void disable_for_run(ReviewView& v) {
  for (ReviewControl c : {ReviewControl::btn_auto_all, ReviewControl::btn_auto_clones, ReviewControl::btn_keep_best,
                          ReviewControl::btn_keep_all, ReviewControl::btn_discard_all, ReviewControl::btn_prev,
                          ReviewControl::btn_next, ReviewControl::btn_confirm}) {
    v.set_control_enabled(c, false);
  }
  v.set_control_enabled(ReviewControl::chk_open_eyes, false);
  if (v.control_exists(ReviewControl::chk_write_xmp)) v.set_control_enabled(ReviewControl::chk_write_xmp, false);
}

// The six action buttons and the two boxes back to normal (previous and next follow the render).
void enable_after_run(ReviewView& v) {
  for (ReviewControl c : kActionButtons) v.set_control_enabled(c, true);
  v.set_control_enabled(ReviewControl::chk_open_eyes, true);
  if (v.control_exists(ReviewControl::chk_write_xmp)) v.set_control_enabled(ReviewControl::chk_write_xmp, true);
}

std::vector<ReviewClusterPtr> clusters_snapshot(ReviewState& st) {
  Lock lock(st.cluster_lock);
  // The copied pointers keep the clusters alive for a worker even when clone isolation replaces
  // the list meanwhile.
  return st.clusters;
}

// ---- background scoring ----

void bg_score(const ReviewStatePtr& st, bool check_eyes, const EventPtr& cancel_ev) {
  // One scoring pass: each item's score and caption are stored as soon as they are known, and the
  // keep set is chosen once the whole cluster is done. `cancel_ev` is this pass's own event, so a
  // later replacement in the state does not revive it.
  const std::vector<ReviewClusterPtr> clusters = clusters_snapshot(*st);
  for (std::size_t idx = 0; idx < clusters.size(); ++idx) {
    if (cancel_ev->is_set()) return;
    ReviewCluster& c = *clusters[idx];
    std::vector<std::string> items;
    JsonValue bundles;
    {
      Lock lock(st->cluster_lock);
      items = c.items;
      bundles = c.edition_bundles;
    }
    std::optional<std::string> best_fp;
    // Starting below zero lets an item that scores 0.0 be chosen; the strict comparison further
    // down keeps the first of equal scores.
    double best_sc = -1.0;
    for (const std::string& p : items) {
      if (cancel_ev->is_set()) return;
      // The slow step, without the lock. What it throws ends the pass (the thread's failure hook).
      const ScoredItem r = score_review_item(st->scorer, bundles, p, check_eyes);
      {
        Lock lock(st->cluster_lock);
        // Tested again under the lock, because the event may have been set during the slow call.
        // The open-eyes toggle sets the event first and clears the maps under this lock
        // afterwards, so a stale score cannot land in the cleared maps.
        if (cancel_ev->is_set()) return;
        c.scores[p] = r.score;
        c.meta_cache[p] = r.caption;
      }
      if (r.score > best_sc) {
        best_sc = r.score;
        best_fp = p;
      }
    }
    {
      Lock lock(st->cluster_lock);
      if (cancel_ev->is_set()) return;
      c.scored = true;
      // A choice made by hand stays; only the scores and captions are refreshed around it.
      if (best_fp && !c.user_edited.value_or(false)) c.keep_set = {*best_fp};
    }
    post(st, [st, idx] { refresh_if_current(st, idx); });
  }
  if (!cancel_ev->is_set()) {
    post(st, [st] {
      if (st->winfo_exists()) st->view->set_status(tr(*st, "sim_lbl_scored_done"), "success");
    });
  }
}

// ---- keep-best ----

void done_kb(const ReviewStatePtr& st, std::size_t target_idx, bool cancelled) {
  if (!st->winfo_exists()) return;
  // During an automatic run the button stays disabled, since that run has disabled it too and
  // gives it back itself.
  if (!st->is_auto_selecting) st->view->set_control_enabled(ReviewControl::btn_keep_best, true);
  if (!cancelled && st->current_idx == target_idx) st->view->render_current_cluster();
}

// Scores only the items in `missing`, then chooses among all of `items` from the cluster's score
// map. The choice is marked as edited by hand, so a background pass will not overwrite it.
void bg_keep_best(const ReviewStatePtr& st, const ReviewClusterPtr& cluster, const std::vector<std::string>& items,
                  const std::vector<std::string>& missing, bool check_eyes, const EventPtr& cancel_ev,
                  std::size_t target_idx) {
  bool cancelled = false;
  try {
    JsonValue bundles;
    {
      Lock lock(st->cluster_lock);
      bundles = cluster->edition_bundles;
    }
    for (const std::string& p : missing) {
      if (cancel_ev->is_set() || st->finish_dispatched) {
        cancelled = true;
        break;
      }
      const ScoredItem r = score_review_item(st->scorer, bundles, p, check_eyes);
      // This lock lasts to the end of the loop turn and is released by `break` as well. That
      // matters because the mutex is not reentrant and is taken again below.
      Lock lock(st->cluster_lock);
      if (cancel_ev->is_set() || st->finish_dispatched) {
        cancelled = true;
        break;
      }
      cluster->scores[p] = r.score;
      cluster->meta_cache[p] = r.caption;
    }
    if (!cancelled && !st->is_auto_selecting) {
      Lock lock(st->cluster_lock);
      // Repeated under the lock, as the state can change between the first test and getting the
      // lock. An automatic run that has begun by then owns the keep sets.
      if (!cancel_ev->is_set() && !st->finish_dispatched && !st->is_auto_selecting) {
        if (const auto best = choose_best_item(items, cluster->scores)) {
          cluster->keep_set = {*best};
          cluster->user_edited = true;
        }
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "[SIM KEEP BEST ERROR] Failed scoring cluster: " << e.what() << "\n" << std::flush;
  }
  // Also reached after an exception, with `cancelled` still false, so the button comes back and
  // the scores stored so far are shown.
  if (!st->finish_dispatched) post(st, [st, target_idx, cancelled] { done_kb(st, target_idx, cancelled); });
}

// ---- auto-selection ----

void bg_auto_worker(const ReviewStatePtr& st, bool check_eyes) {
  // Goes through the clusters in order, fills in missing scores and sets each keep set to the
  // single best item. A finished review ends the work without posting anything; a failure posts
  // the recovery of the controls.
  try {
    const std::vector<ReviewClusterPtr> clusters = clusters_snapshot(*st);
    for (const ReviewClusterPtr& cp : clusters) {
      if (st->finish_dispatched) return;
      ReviewCluster& c = *cp;
      std::vector<std::string> items;
      JsonValue bundles;
      {
        Lock lock(st->cluster_lock);
        items = c.items;
        bundles = c.edition_bundles;
      }
      if (items.empty()) continue;
      for (const std::string& p : items) {
        if (st->finish_dispatched) return;
        bool has_sc = false;
        {
          Lock lock(st->cluster_lock);
          has_sc = c.scores.count(p) != 0;
        }
        // Scores left by an earlier pass are reused, so only the gaps cost time. Captions are not
        // made here, because the run ends by applying the choices and closing the window.
        if (has_sc) continue;
        const double sc = score_review_item(st->scorer, bundles, p, check_eyes, /*with_caption=*/false).score;
        Lock lock(st->cluster_lock);
        c.scores[p] = sc;
      }
      Lock lock(st->cluster_lock);
      if (st->finish_dispatched) return;
      // Unlike background scoring, this does not look at `user_edited`: the automatic run replaces
      // choices made by hand too.
      if (const auto best = choose_best_item(items, c.scores)) c.keep_set = {*best};
    }
    if (!st->finish_dispatched) {
      post(st, [st] {
        if (st->view) st->view->apply_and_close(/*from_auto=*/true);
      });
    }
  } catch (const std::exception& e) {
    std::cerr << "[SIM AUTO-SELECT ERROR] Failed auto-selecting best items: " << e.what() << "\n" << std::flush;
    post(st, [st] { recover_auto_ui(st); });
  }
}

// ---- clone isolation ----

CloneSplitCluster split_input(const ReviewCluster& c) {
  CloneSplitCluster in;
  in.items = c.items;
  in.media_type = c.media_type;
  in.cluster_id = c.cluster_id;
  // The set is copied in its sorted order, not in the display order of `items`.
  in.keep_set = std::vector<std::string>(c.keep_set.begin(), c.keep_set.end());
  return in;
}

void upd_clone_status(const ReviewStatePtr& st, std::size_t d, std::size_t t) {
  if (!st->winfo_exists()) return;
  st->view->set_status(tr(*st, "sim_clones_running", {{"done", d}, {"total", t}}), "warning");
}

// Splits the clusters in parallel, then gathers the decisions and the clusters still to be
// reviewed in their input order. The clusters here are copies, so the shared list stays untouched
// until `finish_clones_ui` replaces it.
void bg_clone_worker(const ReviewStatePtr& st, std::size_t total_cl, const std::vector<ReviewCluster>& clusters_input) {
  std::vector<ClusterDecision> auto_decisions;
  std::vector<ReviewClusterPtr> remaining_clusters;
  std::size_t resolved_count = 0;
  std::size_t clones_isolated_count = 0;
  try {
    const std::size_t workers = clone_pool_size(st->processor_count ? st->processor_count() : 0);
    std::vector<std::pair<std::optional<ClusterDecision>, ReviewClusterPtr>> results_ordered;
    results_ordered.reserve(clusters_input.size());
    for (const ReviewCluster& entry : clusters_input) {
      // Each slot starts with no decision and a copy of its cluster. When a split throws or
      // returns no decision, that copy goes on to the remaining clusters unchanged.
      results_ordered.emplace_back(std::nullopt, std::make_shared<ReviewCluster>(entry));
    }
    std::size_t done_n = 0;
    {
      platform::ThreadPool pool(workers, "SimCloneSplit");
      platform::TaskBatch<CloneSplitResult> batch(pool);
      for (std::size_t i = 0; i < clusters_input.size(); ++i) {
        // The task refers to `clusters_input` instead of copying it, so the vector must outlive
        // the pool's scope. The index lets a result find its slot whatever order the tasks finish
        // in.
        batch.submit([st, &clusters_input, i] { return st->clone_splitter(split_input(clusters_input[i])); });
      }
      while (const auto idx = batch.next_completed()) {
        if (st->finish_dispatched) {
          // The review is being finished: drop what has not started; leaving waits for the rest.
          batch.cancel();
          return;
        }
        try {
          CloneSplitResult r = batch.get(*idx);
          if (r.decision) {
            // Stays null when the split leaves nothing to review. Otherwise the copy keeps the
            // cluster's other fields, such as scores and captions, and takes only its items and
            // keep set from the result.
            ReviewClusterPtr rem;
            if (r.remaining) {
              rem = std::make_shared<ReviewCluster>(clusters_input[*idx]);
              rem->items = std::move(r.remaining->items);
              rem->keep_set = std::move(r.remaining->keep_set);
            }
            results_ordered[*idx] = {std::move(r.decision), std::move(rem)};
          }
        } catch (const std::exception& e) {
          // A failed split costs only its own cluster; the loop goes on and still counts it as
          // done.
          std::cerr << "[SIM CLONE SPLIT WARNING] Cluster " << *idx << ": " << e.what() << "\n" << std::flush;
        }
        ++done_n;
        // Limits the calls posted to the interface: 40 clusters report at 15, 30 and 40.
        if (done_n % 15 == 0 || done_n == total_cl) {
          post(st, [st, d = done_n, t = total_cl] { upd_clone_status(st, d, t); });
        }
      }
    }
    for (auto& [decision, remaining] : results_ordered) {
      if (decision) {
        const std::size_t n_items = decision->items.size();
        const std::size_t n_keep = decision->keep_set.size();
        // Counts the items not kept: 5 items with 2 kept add 3. The test matters because the sizes
        // are unsigned and a negative difference would wrap to a huge number.
        clones_isolated_count += n_items > n_keep ? n_items - n_keep : 0;
        if (!remaining) ++resolved_count;
        auto_decisions.push_back(std::move(*decision));
      }
      // A remaining cluster always carries its score and caption maps and a keep set (the record
      // holds them as values), so it needs no further normalising.
      if (remaining) remaining_clusters.push_back(remaining);
    }
    // Runs on this worker thread, before the closing step is posted. `finish_clones_ui` depends on
    // that order when it closes the window without a finish callback of its own.
    if (!auto_decisions.empty() && st->on_auto_isolate_clones) st->on_auto_isolate_clones(auto_decisions, remaining_clusters);
    post(st, [st, auto_decisions, remaining_clusters, clones_isolated_count, resolved_count] {
      finish_clones_ui(st, auto_decisions, remaining_clusters, clones_isolated_count, resolved_count);
    });
  } catch (const std::exception& e) {
    std::cerr << "[SIM AUTO-CLONES ERROR] " << e.what() << "\n" << std::flush;
    post(st, [st] { recover_clones_ui(st); });
  }
}

// What follows the clone results: controls back, fresh event, render, scoring.
void resume_after_clones(const ReviewStatePtr& st) {
  // Needs a live window. The new event must be in place before scoring starts, because
  // `start_async_scoring` captures the current one and the run has already set the old one.
  enable_after_run(*st->view);
  st->scoring_cancel = std::make_shared<platform::Event>();
  st->view->render_current_cluster();
  start_async_scoring(st);
}

}  // namespace

void install_default_review_seams(ReviewState& st) {
  if (!st.scorer.quality) {
    st.scorer.quality = [](const std::string& path, bool eyes) { return calculate_multimedia_quality_score(path, eyes); };
  }
  if (!st.scorer.caption) {
    // The language is copied when the seam is installed, so `lang` has to be set before this call.
    st.scorer.caption = [lang = st.lang](const std::string& path, std::optional<double> score, const JsonValue* ed) {
      return get_meta_desc(lang, path, score, ed);
    };
  }
  if (!st.clone_splitter) {
    st.clone_splitter = [](const CloneSplitCluster& c) { return split_recompressed_clones_in_cluster(c, &IMAGE_EXTS); };
  }
  if (!st.processor_count) st.processor_count = [] { return std::thread::hardware_concurrency(); };
}

void start_review_thread(ReviewState& st, const std::string& name, std::function<void()> body) {
  if (!st.registry) throw std::logic_error("the review state has no thread registry");
  // The registry's own event is not passed on to `body`, which has to end through the review's
  // flags or its scoring event.
  st.registry->start_unslotted(name, [body = std::move(body)](const platform::Event&) { body(); });
}

void start_async_scoring(const ReviewStatePtr& st) {
  // The checkbox and the event are read here, on the interface thread; the worker gets both as
  // fixed values and does not touch the window for them.
  const bool check_eyes = st->view ? st->view->open_eyes_value() : false;
  EventPtr cancel_ev = st->scoring_cancel;
  start_review_thread(*st, "SimScoring", [st, check_eyes, cancel_ev] { bg_score(st, check_eyes, cancel_ev); });
}

void refresh_if_current(const ReviewStatePtr& st, std::size_t target_idx) {
  if (st->winfo_exists() && st->current_idx == target_idx) st->view->render_current_cluster();
}

// A new setting makes the old scores invalid, so it cancels the pass, empties every cluster's
// scores and captions and starts again. Keep sets and `user_edited` are left alone, so choices
// made by hand survive.
void on_toggle_open_eyes(const ReviewStatePtr& st) {
  if (st->is_auto_selecting || !st->view) return;
  const bool value = st->view->open_eyes_value();
  if (value) {
    const bool yes = st->view->ask_yes_no(tr(*st, "sim_open_eyes_warn_title"), tr(*st, "sim_open_eyes_warn_msg"));
    // The box is modal: the window may have been closed while it was open, and then nothing follows.
    if (!st->winfo_exists()) return;
    if (!yes) {
      // Refusing the warning puts the box back and leaves the running pass and its scores as they
      // are.
      st->view->set_open_eyes_value(false);
      return;
    }
  }
  ReviewView& v = *st->view;
  if (st->on_open_eyes_changed) st->on_open_eyes_changed(v.open_eyes_value());
  // Must come before the clearing. A worker already holding the lock writes first and is then
  // cleared; one that gets the lock later sees the event set and writes nothing.
  st->scoring_cancel->set();
  {
    Lock lock(st->cluster_lock);
    for (const ReviewClusterPtr& c : st->clusters) {
      c->scores.clear();
      c->meta_cache.clear();
      c->scored = false;
    }
  }
  st->scoring_cancel = std::make_shared<platform::Event>();
  v.set_status(tr(*st, "sim_lbl_scoring"), "warning");
  start_async_scoring(st);
}

// Chooses at once when every item of the shown cluster has a score, otherwise leaves the missing
// ones to a thread. The cluster pointer and index are fixed here, so moving to another cluster
// does not redirect the result.
void cluster_keep_best(const ReviewStatePtr& st) {
  if (st->is_auto_selecting || st->finish_dispatched || !st->view) return;
  if (st->current_idx >= st->clusters.size()) return;
  const std::size_t target_idx = st->current_idx;
  const ReviewClusterPtr cluster = st->clusters[target_idx];
  std::vector<std::string> items;
  std::vector<std::string> missing;
  bool chosen = false;
  {
    Lock lock(st->cluster_lock);
    items = cluster->items;
    for (const std::string& p : items) {
      if (!cluster->scores.count(p)) missing.push_back(p);
    }
    if (!items.empty() && missing.empty()) {
      // The dereference holds because `items` is not empty here, and `choose_best_item` returns
      // nullopt only for an empty list.
      cluster->keep_set = {*choose_best_item(items, cluster->scores)};
      cluster->user_edited = true;
      chosen = true;
    }
  }
  if (items.empty()) return;
  if (chosen) {
    st->view->render_current_cluster();
    return;
  }
  const bool check_eyes = st->view->open_eyes_value();
  EventPtr cancel_ev = st->scoring_cancel;
  st->view->set_control_enabled(ReviewControl::btn_keep_best, false);
  start_review_thread(*st, "SimKeepBest", [st, cluster, items, missing, check_eyes, cancel_ev, target_idx] {
    bg_keep_best(st, cluster, items, missing, check_eyes, cancel_ev, target_idx);
  });
}

void auto_select_best_all(const ReviewStatePtr& st) {
  if (st->is_auto_selecting || st->finish_dispatched || !st->view) return;
  const std::string message = fmt::format("{} ({})?\n\n{}", tr(*st, "sim_btn_auto_all"), st->clusters.size(),
                                          tr(*st, "sim_hdr_info"));
  if (!st->view->ask_yes_no(tr(*st, "msg_warning"), message)) return;
  // The box is modal: a window closed or finished meanwhile starts nothing.
  if (!st->winfo_exists() || st->finish_dispatched || st->is_auto_selecting) return;
  ReviewView& v = *st->view;
  // Set before the thread starts, so that hand changes, cluster steps and a second run are refused
  // from here on. Cancelling the scoring event next keeps a background pass from competing for the
  // keep sets.
  st->is_auto_selecting = true;
  st->scoring_cancel->set();
  disable_for_run(v);
  v.set_status(tr(*st, "sim_auto_running"), "warning");
  const bool check_eyes = v.open_eyes_value();
  start_review_thread(*st, "SimAutoSelect", [st, check_eyes] { bg_auto_worker(st, check_eyes); });
}

void recover_auto_ui(const ReviewStatePtr& st) {
  // Cleared first, and even when the window is gone, because hand changes and cluster steps are
  // refused while it is set.
  st->is_auto_selecting = false;
  if (!st->winfo_exists()) return;
  enable_after_run(*st->view);
  st->view->render_current_cluster();
}

std::size_t clone_pool_size(unsigned processor_count) {
  const unsigned c = processor_count == 0 ? 4u : processor_count;
  // Between 2 and 6 workers: a count of 1 gives 2, 4 gives 4, 16 gives 6, and an unknown count of
  // 0 is taken as 4.
  return std::max(2u, std::min(c, 6u));
}

void auto_isolate_recompressed_clones(const ReviewStatePtr& st) {
  if (st->is_auto_selecting || st->finish_dispatched || st->clusters.empty() || !st->view) return;
  const std::size_t total_cl = st->clusters.size();
  if (!st->view->ask_yes_no(tr(*st, "sim_clones_confirm_title"), tr(*st, "sim_clones_confirm_msg", {{"n", total_cl}}))) {
    return;
  }
  // The box is modal: a window closed or finished meanwhile starts nothing.
  if (!st->winfo_exists() || st->finish_dispatched || st->is_auto_selecting) return;
  ReviewView& v = *st->view;
  st->is_auto_selecting = true;
  st->scoring_cancel->set();
  disable_for_run(v);
  v.set_status(tr(*st, "sim_clones_running", {{"done", 0}, {"total", total_cl}}), "warning");
  std::vector<ReviewCluster> clusters_input;
  {
    // Copies the clusters themselves, not just the pointers, so the splits work on fixed items and
    // keep sets and need no lock.
    Lock lock(st->cluster_lock);
    clusters_input.reserve(st->clusters.size());
    for (const ReviewClusterPtr& c : st->clusters) clusters_input.push_back(*c);
  }
  start_review_thread(*st, "SimAutoClones", [st, total_cl, clusters_input = std::move(clusters_input)] {
    bg_clone_worker(st, total_cl, clusters_input);
  });
}

// Closing step of clone isolation on the interface thread. With no decisions the list stays and
// scoring resumes; otherwise the remaining clusters replace it, and the window closes if none are
// left.
void finish_clones_ui(const ReviewStatePtr& st, const std::vector<ClusterDecision>& auto_decisions,
                      const std::vector<ReviewClusterPtr>& remaining_clusters, std::size_t clones_isolated_count,
                      std::size_t resolved_count) {
  st->is_auto_selecting = false;
  if (!st->winfo_exists() || st->finish_dispatched) return;
  const std::string title = tr(*st, "sim_clones_confirm_title");
  if (auto_decisions.empty()) {
    resume_after_clones(st);
    if (st->view) st->view->show_info(title, tr(*st, "sim_clones_none_msg"));
    return;
  }
  {
    Lock lock(st->cluster_lock);
    st->clusters = remaining_clusters;
    // The old index may lie beyond the shorter list, so the review restarts at the first cluster.
    // Resetting the rendered index to -1 makes it match no cluster.
    st->current_idx = 0;
    st->last_rendered_idx = -1;
  }
  st->view->show_info(title, tr(*st, "sim_clones_done_msg",
                                {{"clones", clones_isolated_count},
                                 {"resolved", resolved_count},
                                 {"remaining", remaining_clusters.size()}}));
  // The box is modal: the window may have gone while it was open.
  if (!st->view) return;
  if (remaining_clusters.empty()) {
    // Every decision has reached the owner through on_auto_isolate_clones: no finish callback.
    st->finish_dispatched = true;
    ReviewView& v = *st->view;
    v.shutdown_workers();
    try {
      // A failure to release the grab is ignored so that the window is still destroyed.
      v.grab_release();
    } catch (const std::exception&) {
    }
    v.destroy();
    return;
  }
  resume_after_clones(st);
}

// The shared list was not changed by the failed run, so the review goes on with the same clusters.
// Unlike `recover_auto_ui`, this also restarts the scoring that the run cancelled.
void recover_clones_ui(const ReviewStatePtr& st) {
  st->is_auto_selecting = false;
  if (!st->winfo_exists()) return;
  resume_after_clones(st);
}

}  // namespace kestrix
