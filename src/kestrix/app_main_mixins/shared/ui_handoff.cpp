#include "kestrix/app_main_mixins/shared/ui_handoff.hpp"

#include <deque>
#include <exception>
#include <mutex>

#include "kestrix/tk/interp.hpp"

namespace kestrix {

struct UiCallQueue::Shared {
  std::mutex mutex;
  std::deque<std::function<void()>> calls;
  bool alive = true;
  tk::Interp* interp = nullptr;  // used only while alive, under the mutex
  const std::atomic<bool>* closing = nullptr;
  std::function<void(std::size_t)> observer;  // interface thread only

  bool is_closing() const { return closing->load(std::memory_order_acquire); }
};

UiCallQueue::UiCallQueue(tk::Interp& interp, const std::atomic<bool>& closing) : shared_(std::make_shared<Shared>()) {
  shared_->interp = &interp;
  shared_->closing = &closing;
}

UiCallQueue::~UiCallQueue() { shut_down(); }

void UiCallQueue::shut_down() {
  std::lock_guard lock(shared_->mutex);
  shared_->alive = false;
  shared_->interp = nullptr;
  shared_->calls.clear();
}

std::size_t UiCallQueue::pending() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->calls.size();
}

void UiCallQueue::set_pass_observer(std::function<void(std::size_t)> observer) {
  shared_->observer = std::move(observer);
}

void UiCallQueue::push(std::function<void()> call) {
  if (shared_->is_closing()) return;
  std::lock_guard lock(shared_->mutex);
  if (!shared_->alive) return;
  shared_->calls.push_back(std::move(call));
  // Every hand-off schedules its own pass; passes that find the queue empty return at once.
  std::weak_ptr<Shared> weak = shared_;
  shared_->interp->post([weak] {
    if (auto s = weak.lock()) drain(s);
  });
}

void UiCallQueue::drain(const std::shared_ptr<Shared>& s) {
  if (s->is_closing()) return;
  std::size_t ran = 0;
  while (ran < UI_DRAIN_MAX_CALLS) {
    std::function<void()> call;
    {
      std::lock_guard lock(s->mutex);
      if (!s->alive || s->calls.empty()) break;
      call = std::move(s->calls.front());
      s->calls.pop_front();
    }
    ++ran;
    try {
      call();
    } catch (const tk::TclError&) {
      // Typically a widget destroyed while the call waited: the call is dropped, the pass ends
      // and the calls behind it run in a later pass.
      break;
    } catch (const std::exception& e) {
      tk::Interp::report_callback_exception(e.what());
      break;
    } catch (...) {
      // An ExitRequest or an unknown failure: the event loop's barrier deals with it.
      if (s->observer) s->observer(ran);
      throw;
    }
  }
  if (s->observer) s->observer(ran);
  std::lock_guard lock(s->mutex);
  if (s->alive && !s->calls.empty() && !s->is_closing()) {
    std::weak_ptr<Shared> weak = s;
    s->interp->after(UI_DRAIN_REARM_MS, [weak] {
      if (auto again = weak.lock()) drain(again);
    });
  }
}

std::function<void()> guarded_window_call(tk::Interp& interp, std::string window_path, std::function<void()> fn) {
  return [&interp, path = std::move(window_path), fn = std::move(fn)] {
    if (!interp.call({"winfo", "exists", path}).as_bool()) return;
    fn();
  };
}

}  // namespace kestrix
