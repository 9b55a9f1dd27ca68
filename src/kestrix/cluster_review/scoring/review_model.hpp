#pragma once
// The state of the cluster review window that its background work shares: the review clusters,
// the lock that guards them, the cancel event of the scoring, the busy and finished flags, and the
// narrow view through which the work reaches the window on the interface thread.
//
// Workers hold the state (a shared_ptr), never the window. Every interface change is posted with
// `post`; a posted call reaches the window only while `view` is set, and the window clears `view`
// (on the interface thread) when it is destroyed, which is what `winfo_exists` tests.

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/platform/event.hpp"
#include "kestrix/platform/thread_registry.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/clone_split.hpp"

namespace kestrix {

// One near-duplicate cluster as the review window holds it.
struct ReviewCluster {
  std::optional<std::string> cluster_id;
  std::optional<std::string> media_type;
  std::vector<std::string> items;                // display order
  std::string reason;
  std::optional<std::string> dst_root;           // the destination a restored cluster was cached for
  JsonValue edition_bundles = JsonValue::object();  // path -> edition record (audiobooks)
  std::set<std::string> keep_set;
  std::map<std::string, double> scores;
  std::map<std::string, std::string> meta_cache;
  std::optional<bool> scored;
  std::optional<bool> user_edited;
  JsonValue extras = JsonValue::object();        // every other key, carried through
};

using ReviewClusterPtr = std::shared_ptr<ReviewCluster>;

// The window's controls that the automatic runs disable and give back.
enum class ReviewControl {
  btn_auto_all,
  btn_auto_clones,
  btn_keep_best,
  btn_keep_all,
  btn_discard_all,
  btn_prev,
  btn_next,
  btn_confirm,
  chk_open_eyes,
  chk_write_xmp,
};

// What the work asks of the window; every call is made on the interface thread.
class ReviewView {
 public:
  virtual ~ReviewView() = default;
  virtual bool winfo_exists() = 0;
  virtual void render_current_cluster() = 0;
  // The status label's text and its palette colour key ("warning", "success").
  virtual void set_status(const std::string& text, const std::string& palette_key) = 0;
  virtual void set_control_enabled(ReviewControl control, bool enabled) = 0;
  // False when the window has no such control or it no longer exists (the XMP box).
  virtual bool control_exists(ReviewControl /*control*/) { return true; }
  virtual bool ask_yes_no(const std::string& title, const std::string& message) = 0;
  virtual void show_info(const std::string& title, const std::string& message) = 0;
  virtual bool open_eyes_value() = 0;
  virtual void set_open_eyes_value(bool value) = 0;
  // The window's finishing path (`_apply_and_close`).
  virtual void apply_and_close(bool from_auto) = 0;
  virtual void shutdown_workers() = 0;
  virtual void grab_release() = 0;
  virtual void destroy() = 0;
};

// The slow per-item work, replaceable in tests.
struct ItemScorer {
  // The keeper score of one file; calculate_multimedia_quality_score by default.
  std::function<double(const std::string& path, bool check_open_eyes)> quality;
  // The card caption; get_meta_desc in the window's language by default.
  std::function<std::string(const std::string& path, std::optional<double> score, const JsonValue* edition)> caption;
};

// The clone split of one cluster copy, replaceable in tests.
using CloneSplitter = std::function<CloneSplitResult(const CloneSplitCluster& cluster)>;

struct ReviewState {
  // Interface language, set once.
  std::string lang = "English";

  // Guards `clusters`, `current_idx` and the review keys of every cluster. Not reentrant.
  // `clusters` and `current_idx` change on the interface thread only (under the lock), so the
  // interface thread may read them without it; workers copy the list under the lock.
  std::mutex cluster_lock;
  std::vector<ReviewClusterPtr> clusters;
  std::size_t current_idx = 0;
  int last_rendered_idx = -1;

  // The event of the current scoring pass; replaced (interface thread) before every restart.
  std::shared_ptr<platform::Event> scoring_cancel = std::make_shared<platform::Event>();
  std::atomic<bool> finish_dispatched{false};
  std::atomic<bool> is_auto_selecting{false};

  // Interface thread only; null once the window is gone.
  ReviewView* view = nullptr;
  // Schedules a call on the interface thread (the window's `_safe_ui_call`); callable from any
  // thread; drops the call when the event loop is gone.
  std::function<void(std::function<void()>)> post;
  // Where the runs' threads live (the application's registry).
  platform::ThreadRegistry* registry = nullptr;

  // Owner callbacks.
  std::function<void(bool)> on_open_eyes_changed;
  std::function<void(const std::vector<ClusterDecision>&, const std::vector<ReviewClusterPtr>&)> on_auto_isolate_clones;

  // Seams.
  ItemScorer scorer;
  CloneSplitter clone_splitter;
  // The processor count the clone pool is sized from (hardware_concurrency by default).
  std::function<unsigned()> processor_count;

  // Interface thread: whether the window still exists.
  bool winfo_exists() const { return view != nullptr && view->winfo_exists(); }
};

using ReviewStatePtr = std::shared_ptr<ReviewState>;

// Fills the seams left empty with the real operations.
void install_default_review_seams(ReviewState& st);

// Starts `body` as a thread of the review's runs (in the registry when there is one).
void start_review_thread(ReviewState& st, const std::string& name, std::function<void()> body);

}  // namespace kestrix
