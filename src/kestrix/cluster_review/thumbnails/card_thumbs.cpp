// Before anything that may pull in X11's headers: its `Status` macro meets the pool's task states.
#include "kestrix/platform/thread_pool.hpp"

#include "kestrix/cluster_review/thumbnails/card_thumbs.hpp"

#include <algorithm>
#include <exception>
#include <iostream>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::cluster_review {

// What the window's workers share with it: the cancel flag, the index the tasks compare with,
// the build tools and the way back. Only the CardThumbs object holds it strongly; tasks hold it
// weakly and for the length of one task.
struct CardThumbs::Core {
  std::atomic<bool> thumb_cancel{false};
  std::atomic<std::size_t> current_idx{0};
  CardPictureTools tools;
  std::function<void(std::function<void()>)> safe_ui_call;
  std::weak_ptr<CardThumbs> owner;
};

std::shared_ptr<CardThumbs> CardThumbs::create(CardThumbWindow window, CardPictureTools tools) {
  std::shared_ptr<CardThumbs> out(new CardThumbs(std::move(window), std::move(tools)));
  out->core_->owner = out;
  return out;
}

CardThumbs::CardThumbs(CardThumbWindow window, CardPictureTools tools)
    : window_(std::move(window)),
      core_(std::make_shared<Core>()),
      pool_(std::make_shared<platform::ThreadPool>(POOL_THREADS, "sim_thumbs")) {
  core_->tools = std::move(tools);
  core_->safe_ui_call = window_.safe_ui_call;
}

CardThumbs::~CardThumbs() {
  core_->thumb_cancel = true;
  std::shared_ptr<platform::ThreadPool> pool = std::move(pool_);
  try {
    pool->cancel();
    // Closing drops what is queued and waits for a build still running: elsewhere when we can.
    if (window_.run_elsewhere && window_.run_elsewhere([pool] { pool->close(true); })) return;
    pool->close(true);
  } catch (const std::exception& e) {
    std::cerr << ("[SIMILARITY MODAL SHUTDOWN WARNING] Executor cleanup error: " + std::string(e.what()) + "\n");
  }
}

void CardThumbs::set_current_idx(std::size_t idx) { core_->current_idx = idx; }
std::size_t CardThumbs::current_idx() const { return core_->current_idx.load(); }
bool CardThumbs::cancelled() const { return core_->thumb_cancel.load(); }

std::optional<std::string> CardThumbs::_get_card_thumb_nonblocking(const std::string& path) {
  auto hit = std::find_if(thumb_cache_.begin(), thumb_cache_.end(), [&](const auto& e) { return e.first == path; });
  if (hit != thumb_cache_.end()) {
    thumb_cache_.splice(thumb_cache_.end(), thumb_cache_, hit);  // the most recently used end
    return thumb_cache_.back().second;
  }
  if (_pending_thumbs.count(path) != 0 || _failed_thumbs.count(path) != 0 || core_->thumb_cancel.load()) {
    return std::nullopt;
  }
  _pending_thumbs.insert(path);
  bool queued = false;
  if (!pool_closed_) {
    const std::size_t target = core_->current_idx.load();
    auto result = pool_->submit([weak = std::weak_ptr<Core>(core_), path, target] { bg_task(weak, path, target); });
    queued = !result.cancelled();
  }
  if (!queued) _pending_thumbs.erase(path);
  return std::nullopt;
}

void CardThumbs::bg_task(const std::weak_ptr<Core>& weak, const std::string& path, std::size_t target_idx) {
  const std::shared_ptr<Core> core = weak.lock();
  if (!core) return;  // the window's state is gone: nothing to build for, nobody to tell
  try {
    if (core->thumb_cancel.load() || core->current_idx.load() != target_idx) {
      core->safe_ui_call([owner = core->owner, path] {
        if (auto o = owner.lock()) o->_discard_and_resched(path);
      });
      return;
    }
    auto picture = std::make_shared<std::optional<RgbaImage>>(
        _build_card_picture_bg(path, &core->thumb_cancel, core->tools));
    if (core->thumb_cancel.load()) return;
    core->safe_ui_call([owner = core->owner, path, picture] {
      if (auto o = owner.lock()) o->_on_card_thumb_loaded(path, std::move(*picture));
    });
  } catch (const std::exception& e) {
    // The build reports its own failures; this is a failure of the hand-back itself.
    std::cerr << ("[SIM THUMB DECODE WARNING] Failed decoding '" +
                  std::string(path_file_name(path_without_trailing_slashes(path))) + "': " + e.what() + "\n");
  }
}

void CardThumbs::_discard_and_resched(const std::string& path) {
  _pending_thumbs.erase(path);
  if (!window_.exists() || core_->thumb_cancel.load()) return;
  const std::vector<std::string> items = window_.shown_items();
  if (std::find(items.begin(), items.end(), path) != items.end()) window_.schedule_redraw();
}

void CardThumbs::_on_card_thumb_loaded(const std::string& path, std::optional<RgbaImage> picture) {
  _pending_thumbs.erase(path);
  if (!window_.exists() || core_->thumb_cancel.load()) return;
  if (!picture) {
    _failed_thumbs.insert(path);
    window_.schedule_redraw();
    return;
  }
  try {
    const std::string image = window_.make_image(*picture);
    auto hit = std::find_if(thumb_cache_.begin(), thumb_cache_.end(), [&](const auto& e) { return e.first == path; });
    if (hit != thumb_cache_.end()) {
      const std::string old = hit->second;
      thumb_cache_.erase(hit);
      if (old != image) window_.delete_image(old);
    }
    thumb_cache_.emplace_back(path, image);
    if (thumb_cache_.size() > max_cache_size) {
      const std::string evicted = thumb_cache_.front().second;
      thumb_cache_.pop_front();
      window_.delete_image(evicted);
    }
    window_.schedule_redraw();
  } catch (const std::exception&) {
    // A toolkit failure: nothing more is cached, the path is not failed, and the next page
    // drawing asks for it again.
  }
}

void CardThumbs::shutdown() {
  core_->thumb_cancel = true;
  try {
    pool_->cancel();  // queued tasks dropped; a running build ends on its own
  } catch (const std::exception& e) {
    std::cerr << ("[SIMILARITY MODAL SHUTDOWN WARNING] Executor cleanup error: " + std::string(e.what()) + "\n");
  }
  pool_closed_ = true;
  _pending_thumbs.clear();
  const auto cached = std::move(thumb_cache_);
  thumb_cache_.clear();
  for (const auto& [path, image] : cached) {
    try {
      if (window_.delete_image) window_.delete_image(image);
    } catch (const std::exception&) {
    }
  }
}

void CardThumbs::_close_pool_for_test() {
  pool_->close(true);
}

}  // namespace kestrix::cluster_review
