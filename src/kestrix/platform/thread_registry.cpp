#include "kestrix/platform/thread_registry.hpp"

#include <thread>

namespace kestrix::platform {

namespace {

// Sets the entry's finished flag when the body ends, also when it fails.
struct FinishedGuard {
  Event& finished;
  ~FinishedGuard() { finished.set(); }
};

}  // namespace

ThreadRegistry::~ThreadRegistry() { close(); }

ThreadRegistry::EntryPtr ThreadRegistry::launch(std::string name, Body body) {
  auto entry = std::make_shared<Entry>();
  // The body holds the entry's events by reference; the entry outlives the thread because the
  // registry joins the thread before it lets the entry go.
  Entry* raw = entry.get();
  entry->thread = Thread(std::move(name), [raw, body = std::move(body)] {
    FinishedGuard guard{raw->finished};
    body(raw->stop);
  });
  return entry;
}

bool ThreadRegistry::start(const std::string& slot, std::string name, Body body) {
  return start(slot, std::move(name), std::move(body), {});
}

void ThreadRegistry::signal_stop(Entry& e) {
  e.stop.set();
  if (e.on_stop) e.on_stop();
}

bool ThreadRegistry::start(const std::string& slot, std::string name, Body body, std::function<void()> on_stop) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  EntryPtr entry = launch(std::move(name), std::move(body));
  entry->on_stop = std::move(on_stop);
  auto it = slots_.find(slot);
  if (it != slots_.end()) {
    retired_.push_back(std::move(it->second));
    it->second = std::move(entry);
  } else {
    slots_.emplace(slot, std::move(entry));
  }
  return true;
}

bool ThreadRegistry::start_unslotted(std::string name, Body body) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // A one-off thread goes straight to the retired list: nothing looks it up by slot, and
  // `join_retired` joins it once it has finished.
  retired_.push_back(launch(std::move(name), std::move(body)));
  return true;
}

ThreadRegistry::EntryPtr ThreadRegistry::current(const std::string& slot) const {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(slot);
  return it == slots_.end() ? nullptr : it->second;
}

bool ThreadRegistry::is_alive(const std::string& slot) const {
  EntryPtr e = current(slot);
  return e && !e->finished.is_set();
}

bool ThreadRegistry::is_current_thread(const std::string& slot) const {
  EntryPtr e = current(slot);
  return e && e->thread.get_id() == std::this_thread::get_id();
}

void ThreadRegistry::request_stop(const std::string& slot) {
  if (EntryPtr e = current(slot)) signal_stop(*e);
}

bool ThreadRegistry::wait_for(const std::string& slot, std::chrono::duration<double> timeout) const {
  EntryPtr e = current(slot);
  return !e || e->finished.wait_for(timeout);
}

std::size_t ThreadRegistry::join_retired() {
  std::vector<EntryPtr> done;
  {
    std::lock_guard lock(mutex_);
    std::vector<EntryPtr> keep;
    for (auto& e : retired_) {
      bool joinable_here = e->finished.is_set() && e->thread.get_id() != std::this_thread::get_id();
      (joinable_here ? done : keep).push_back(std::move(e));
    }
    retired_ = std::move(keep);
  }
  // Joined outside the lock: a finished body has at most its last few instructions left.
  for (auto& e : done) e->thread.join();
  return done.size();
}

void ThreadRegistry::close() {
  std::vector<EntryPtr> all;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [slot, e] : slots_) all.push_back(std::move(e));
    slots_.clear();
    for (auto& e : retired_) all.push_back(std::move(e));
    retired_.clear();
  }
  for (auto& e : all) signal_stop(*e);
  for (auto& e : all) {
    if (e->thread.get_id() == std::this_thread::get_id()) {
      // Closing from a registered thread: that thread cannot join itself. Wait for the others and
      // keep this one registered so its owner still joins it.
      std::lock_guard lock(mutex_);
      retired_.push_back(e);
      continue;
    }
    e->thread.join();
  }
}

bool ThreadRegistry::any_alive() const {
  std::lock_guard lock(mutex_);
  for (const auto& e : retired_)
    if (!e->finished.is_set()) return true;
  for (const auto& [slot, e] : slots_)
    if (e && !e->finished.is_set()) return true;
  return false;
}

std::size_t ThreadRegistry::unjoined_count() const {
  std::lock_guard lock(mutex_);
  std::size_t n = retired_.size();
  for (const auto& [slot, e] : slots_)
    if (e) ++n;
  return n;
}

}  // namespace kestrix::platform
