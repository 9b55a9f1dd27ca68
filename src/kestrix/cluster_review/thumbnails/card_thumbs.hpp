#pragma once
// The card pictures of the cluster review window: the cache of interface images (least recently
// used first, at most 90), the paths pending and failed, and the two pool workers that build the
// pictures. Plain C++: the window gives the toolkit steps (post to the interface thread, make and
// delete an interface image, the redraw request) as functions.
//
// Everything but the tasks runs on the interface thread. A task holds the workers' shared state
// weakly: it takes it when a worker starts it, tests once whether it went stale (the window shut
// down, or the page turned to another cluster) and otherwise builds; the result goes back through
// the window's post and lands only while the window exists and has not shut down. After the
// shutdown a build still running hands nothing back and nothing is cached.

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/picture/rgba_image.hpp"
#include "kestrix/cluster_review/thumbnails/card_picture.hpp"

namespace kestrix {

namespace platform {
class ThreadPool;
}

namespace cluster_review {

// What the window gives the card pictures.
struct CardThumbWindow {
  // Runs `fn` on the interface thread soon; callable from any thread; may drop `fn`.
  std::function<void(std::function<void()>)> safe_ui_call;
  // Interface thread: whether the window still exists.
  std::function<bool()> exists;
  // Interface thread: one coalesced re-render of the shown cluster.
  std::function<void()> schedule_redraw;
  // Interface thread: the items of the cluster on screen (empty when none is shown).
  std::function<std::vector<std::string>()> shown_items;
  // Interface thread: an interface image made of `picture` (its name); throws on failure.
  std::function<std::string(const RgbaImage& picture)> make_image;
  // Interface thread: deletes an interface image made by make_image.
  std::function<void(const std::string& image)> delete_image;
  // Runs `fn` on a thread of its own that the application joins (false when it cannot); the
  // pool is closed there, so that freeing the window never waits for a build still running.
  // Without it the pool is closed (and a running build waited for) where the object is freed.
  std::function<bool(std::function<void()> fn)> run_elsewhere;
};

class CardThumbs : public std::enable_shared_from_this<CardThumbs> {
 public:
  static constexpr std::size_t POOL_THREADS = 2;

  static std::shared_ptr<CardThumbs> create(CardThumbWindow window, CardPictureTools tools = {});
  // Shuts down (see shutdown) and closes the pool: through run_elsewhere when given, else here,
  // waiting for a build that is still running.
  ~CardThumbs();
  CardThumbs(const CardThumbs&) = delete;
  CardThumbs& operator=(const CardThumbs&) = delete;

  // The cached image of `path` (made the most recently used), else nothing; a path neither
  // pending nor failed is then submitted with the current index as its target, and is pending
  // from here on (a pool that refuses the task takes it out again).
  std::optional<std::string> _get_card_thumb_nonblocking(const std::string& path);
  // The hand-back of a task that went stale.
  void _discard_and_resched(const std::string& path);
  // The hand-back of a task that built (`picture` nothing when no picture was made).
  void _on_card_thumb_loaded(const std::string& path, std::optional<RgbaImage> picture);

  // The index of the cluster on screen, as the tasks compare it; the window writes it whenever
  // its current index changes.
  void set_current_idx(std::size_t idx);
  std::size_t current_idx() const;

  // The window shuts down: cancel set (never cleared), queued tasks dropped, the pool closed to
  // new tasks, pending emptied, every cached image deleted. Safe to call more than once.
  void shutdown();
  bool cancelled() const;

  bool is_pending(const std::string& path) const { return _pending_thumbs.count(path) != 0; }
  bool is_failed(const std::string& path) const { return _failed_thumbs.count(path) != 0; }
  // path -> image, least recently used first.
  const std::list<std::pair<std::string, std::string>>& thumb_cache() const { return thumb_cache_; }
  const std::set<std::string>& pending() const { return _pending_thumbs; }
  const std::set<std::string>& failed() const { return _failed_thumbs; }

  std::size_t max_cache_size = 90;

  // Test seam: closes the pool to new tasks without the shutdown (a refused submit).
  void _close_pool_for_test();

 private:
  struct Core;
  CardThumbs(CardThumbWindow window, CardPictureTools tools);
  static void bg_task(const std::weak_ptr<Core>& weak, const std::string& path, std::size_t target_idx);

  CardThumbWindow window_;
  std::shared_ptr<Core> core_;
  std::shared_ptr<platform::ThreadPool> pool_;
  bool pool_closed_ = false;
  std::list<std::pair<std::string, std::string>> thumb_cache_;
  std::set<std::string> _pending_thumbs;
  std::set<std::string> _failed_thumbs;
};

}  // namespace cluster_review
}  // namespace kestrix
