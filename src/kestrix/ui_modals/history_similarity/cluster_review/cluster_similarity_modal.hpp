#pragma once
// The cluster review window: one similarity cluster per page as a grid of cards, the copies to
// keep marked by the person, every cluster handed back once. The window is not modal: no grab,
// no transient, no focus taken; the main window stays usable and learns the end from the
// window's <Destroy>.
//
// The window owns its C++ object until its <Destroy>: open() hands back a weak reference. The
// clusters and flags that background threads touch live in the shared review state of the
// scoring library (`kestrix::ReviewState`), made of the caller's records; the review keys flow
// back into those records on the interface thread. The scoring pass, keep-best, auto-selection
// and clone isolation run on threads of the application's registry that hold that state, never
// the window, and reach the window only through _safe_ui_call and the state's view (this
// window, cleared at its <Destroy>). The hand-back runs on the interface thread right after the
// window is destroyed; the owner starts its own thread from there when it needs one.
//
// A clone isolation that resolves every cluster closes the window without the finish callback:
// the owner has had every decision through on_auto_isolate_clones, and its only sign of the end
// is the window's <Destroy>, so whatever the owner keeps as "a review is open" must be cleared
// in its <Destroy> handler as well.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/tk/owned_toplevel.hpp"
#include "kestrix/ui_modals/history_similarity/cluster_review/model/review_state.hpp"
#include "kestrix/cluster_review/scoring/review_model.hpp"
#include "kestrix/cluster_review/thumbnails/card_thumbs.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/cluster_decision.hpp"

namespace kestrix {

class MediaLightboxModal;

namespace platform {
class ThreadPool;
class ThreadRegistry;
}
class WindowDialogs;

using ClusterFinishFn = std::function<void(std::vector<ClusterDecision>)>;
using ClusterIsolateFn = std::function<void(std::vector<ClusterDecision>, std::vector<SimilarityCluster>)>;

struct ClusterReviewArgs {
  std::string parent = ".";                   // the main window: placement and master
  cluster_review::ClusterRecords clusters;    // the caller's own records, changed in place
  const Palette* theme_cfg = nullptr;
  ClusterFinishFn on_finish_callback;         // once, on the interface thread after the destroy
  bool initial_open_eyes = false;
  std::function<void(bool)> on_open_eyes_changed;
  std::string lang = "English";
  ClusterIsolateFn on_auto_isolate_clones;
  // Where the review's threads run (the application's registry); without one the window keeps a
  // registry of its own, joined when the window's object goes. The card pictures' pool is closed
  // on a thread of it too, so that closing the window never waits for a build still running.
  platform::ThreadRegistry* registry = nullptr;
  // What the card pictures are built with (the real store and tools by default).
  cluster_review::CardPictureTools thumb_tools;
  // The question and information boxes; the toolkit's own without one.
  WindowDialogs* dialogs = nullptr;
  // Seams of the slow work, the real operations when empty.
  ItemScorer scorer;
  CloneSplitter clone_splitter;
  std::function<unsigned()> processor_count;
};

// The decision of one record (interface thread, under the cluster lock): a copy of every key,
// with `keep_set` as given.
ClusterDecision cluster_decision_of(const SimilarityCluster& c, std::vector<std::string> keep_set);

class ClusterSimilarityModal {
 public:
  // Builds, places and draws the window. Throws what a step throws; the window is removed again.
  static std::weak_ptr<ClusterSimilarityModal> open(tk::Interp& tk, ClusterReviewArgs args);

  ~ClusterSimilarityModal();
  ClusterSimilarityModal(const ClusterSimilarityModal&) = delete;
  ClusterSimilarityModal& operator=(const ClusterSimilarityModal&) = delete;

  const std::string& path() const { return path_; }
  bool winfo_exists() const;

  // What the window's threads share; posts and workers hold it by shared pointer.
  struct Shared {
    explicit Shared(ReviewStatePtr review);
    ~Shared();
    ReviewStatePtr state;  // the review: clusters, lock, scoring event, flags, view
    std::atomic<bool> thumb_cancel{false};
    // The card pictures: the cache, pending and failed paths and the pool of 2 workers.
    std::shared_ptr<cluster_review::CardThumbs> thumbs;
  };
  const std::shared_ptr<Shared>& shared() const { return shared_; }
  ReviewState& state() const { return *shared_->state; }
  const ReviewStatePtr& review_state() const { return shared_->state; }

  // What the review's runs change of the window (interface thread): the status label's text in a
  // palette colour, the state of one of the ten controls, whether a control still exists, and
  // the boxes with this window as their parent.
  void set_scoring_status(const std::string& text, const std::string& palette_key);
  void set_control_enabled(ReviewControl control, bool enabled);
  bool control_exists(ReviewControl control) const;
  bool ask_yes_no(const std::string& title, const std::string& message);
  void show_info(const std::string& title, const std::string& message);
  bool open_eyes_value() const;
  void set_open_eyes_value(bool value);
  void grab_release_now();
  // Destroys the window when it still exists.
  void destroy_now();

  std::string lang;
  const Palette* t_cfg = nullptr;
  ClusterFinishFn on_finish_callback;
  std::function<void(bool)> on_open_eyes_changed;
  ClusterIsolateFn on_auto_isolate_clones;
  std::string var_open_eyes;   // Tcl variable names
  std::string var_write_xmp;
  int max_cache_size = 90;
  std::vector<std::string> card_widgets;
  std::map<std::string, std::uint64_t> _click_after_ids;
  bool _redraw_scheduled = false;
  long long _last_rendered_idx = -1;
  bool _is_fullscreen = false;
  std::string _pre_fs_state;
  std::string _pre_fs_geometry;
  // The photo lightbox opened from a card; expired when none is open.
  std::weak_ptr<MediaLightboxModal> _active_lightbox;
  // What fullscreen asked of the window manager, in order: ("-fullscreen", "1"), ("geometry",
  // "<saved>"), ("-zoomed", "1"), ... (a seam for tests: Xvfb has no window manager to obey).
  std::vector<std::pair<std::string, std::string>> wm_asked;

  // Widgets.
  std::string lbl_counter, btn_fullscreen, btn_auto_all, btn_auto_clones, lbl_scoring_status, chk_open_eyes,
      chk_write_xmp, canvas, v_scroll, grid_frame, btn_keep_best, btn_keep_all, btn_discard_all, btn_prev, btn_next,
      btn_confirm, hint_label;
  std::string canvas_win_id;

  void _safe_ui_call(std::function<void()> fn);
  void _shutdown_workers();
  void _on_window_close_safe();
  void _calculate_safe_geometry();
  void _toggle_fullscreen(std::optional<bool> force_state = std::nullopt);
  void _build_ui();
  void _place_header_info();
  void _on_toggle_open_eyes();
  void _start_async_scoring();
  void _schedule_cluster_redraw();
  void _render_current_cluster();
  void _on_wheel_scroll(int delta);
  void _bind_scroll_events(const std::string& widget);
  void _on_card_single_click(const std::string& fp);
  void _execute_debounced_toggle(const std::string& fp, std::optional<std::size_t> expected_idx);
  void _open_cluster_media_preview(const std::string& fp);
  bool _is_kept(const std::string& p) const;
  void _clear_lb_ref();
  // The card's cached Tk photo image, else nothing (the picture is then asked for).
  std::optional<std::string> _get_card_thumb_nonblocking(const std::string& path);
  void _on_card_double_click(const std::string& fp);
  void _toggle_keep_item(const std::string& fp);
  void _cluster_keep_best();
  void _cluster_keep_all();
  void _cluster_discard_all();
  void _auto_select_best_all();
  void _auto_isolate_recompressed_clones();
  void _cancel_pending_clicks();
  void _prev_cluster();
  void _next_cluster();
  void _apply_and_close(bool from_auto = false);
  void _on_sim_escape();
  void _toggle_by_digit(int idx_0);

 private:
  explicit ClusterSimilarityModal(tk::Interp& tk);
  void construct(ClusterReviewArgs args);
  void dispatch(const tk::Args& a);
  void finish_window(std::vector<ClusterDecision> hand_back);
  // Writes the review keys back into the caller's records: the shown one, or all.
  void sync_records(bool all);
  std::string control_widget(ReviewControl control) const;
  std::string text(const char* key, const I18nArgs& kwargs = {}) const;
  std::string colour(const char* key) const;
  void make_card_thumbs(cluster_review::CardPictureTools tools, platform::ThreadRegistry* registry);
  // Fills the card's image label: the picture, "⏳ ..." while pending, else the unavailable text.
  void fill_card_picture(const std::string& label, const std::string& fp);
  // Closes the open lightbox; a failure is logged at debug level with `fallback` ("... %s").
  void close_active_lightbox(const char* fallback);
  void wm_ask(const char* what, const tk::Obj& value);

  tk::Interp& tk_;
  std::string path_;
  std::string parent_;
  std::string cmd_;  // the window's one Tcl command: "<cmd> <action> ?arg?"
  std::shared_ptr<Shared> shared_;
  std::weak_ptr<ClusterSimilarityModal> weak_self_;
  std::vector<std::string> page_items_;  // the items of the page on screen, by card position
  std::unique_ptr<ReviewView> view_;     // this window as the review's view
  std::unique_ptr<platform::ThreadRegistry> own_registry_;
  std::unique_ptr<WindowDialogs> own_dialogs_;
  WindowDialogs* dialogs_ = nullptr;
  // Each review cluster with the caller's record it was made of.
  std::vector<std::pair<ReviewClusterPtr, std::shared_ptr<SimilarityCluster>>> origins_;
  tk::OwnedToplevel window_;  // last: its commands go right after the destructor's body
};

}  // namespace kestrix
