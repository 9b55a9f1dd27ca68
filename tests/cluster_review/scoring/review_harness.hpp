#pragma once
// A fake review window for the scoring engine: it records what the engine does to the interface,
// answers its questions from a script, and runs posted calls when the test pumps them (the test's
// thread plays the interface thread).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/platform/thread_registry.hpp"
#include "kestrix/cluster_review/scoring/review_model.hpp"
#include "kestrix/cluster_review/scoring/review_ops.hpp"

namespace kestrix::test {

inline const char* control_name(ReviewControl c) {
  switch (c) {
    case ReviewControl::btn_auto_all: return "btn_auto_all";
    case ReviewControl::btn_auto_clones: return "btn_auto_clones";
    case ReviewControl::btn_keep_best: return "btn_keep_best";
    case ReviewControl::btn_keep_all: return "btn_keep_all";
    case ReviewControl::btn_discard_all: return "btn_discard_all";
    case ReviewControl::btn_prev: return "btn_prev";
    case ReviewControl::btn_next: return "btn_next";
    case ReviewControl::btn_confirm: return "btn_confirm";
    case ReviewControl::chk_open_eyes: return "chk_open_eyes";
    case ReviewControl::chk_write_xmp: return "chk_write_xmp";
  }
  return "?";
}

class FakeReviewView : public ReviewView {
 public:
  bool exists = true;
  bool open_eyes = false;
  bool has_xmp = true;
  std::deque<bool> answers;           // next yes/no answers (default yes)
  std::vector<std::string> events;    // what the engine did, in order
  std::map<std::string, bool> enabled;
  std::string status;
  std::string status_colour;
  int renders = 0;
  int applies = 0;
  std::function<void()> on_destroy;
  std::function<void()> during_ask;  // runs while a question is open (a modal box's own loop)

  bool winfo_exists() override { return exists; }
  void render_current_cluster() override {
    ++renders;
    events.push_back("render");
  }
  void set_status(const std::string& text, const std::string& key) override {
    status = text;
    status_colour = key;
    events.push_back("status:" + text);
  }
  void set_control_enabled(ReviewControl c, bool on) override {
    enabled[control_name(c)] = on;
    events.push_back(std::string(on ? "enable:" : "disable:") + control_name(c));
  }
  bool control_exists(ReviewControl c) override { return c != ReviewControl::chk_write_xmp || has_xmp; }
  bool ask_yes_no(const std::string& title, const std::string& message) override {
    events.push_back("ask:" + title + "|" + message);
    if (during_ask) during_ask();
    if (answers.empty()) return true;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void show_info(const std::string& title, const std::string& message) override {
    events.push_back("info:" + title + "|" + message);
  }
  bool open_eyes_value() override { return open_eyes; }
  void set_open_eyes_value(bool v) override {
    open_eyes = v;
    events.push_back(std::string("open_eyes:") + (v ? "1" : "0"));
  }
  void apply_and_close(bool from_auto) override {
    ++applies;
    events.push_back(std::string("apply:") + (from_auto ? "1" : "0"));
  }
  void shutdown_workers() override { events.push_back("shutdown"); }
  void grab_release() override { events.push_back("grab_release"); }
  void destroy() override {
    events.push_back("destroy");
    exists = false;
    if (on_destroy) on_destroy();
  }

  bool saw(const std::string& e) const {
    for (const auto& x : events) {
      if (x == e) return true;
    }
    return false;
  }
};

// A point a scorer stops at until the test opens it.
class Gate {
 public:
  void wait_open() {
    std::unique_lock<std::mutex> l(m_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(l, [this] { return open_; });
  }
  void wait_entered() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [this] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> l(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

inline ReviewClusterPtr make_cluster(std::vector<std::string> items, std::set<std::string> keep = {}) {
  auto c = std::make_shared<ReviewCluster>();
  c->items = std::move(items);
  c->keep_set = keep.empty() && !c->items.empty() ? std::set<std::string>{c->items.front()} : std::move(keep);
  return c;
}

struct Harness {
  platform::ThreadRegistry registry;
  FakeReviewView ui;
  ReviewStatePtr st = std::make_shared<ReviewState>();
  std::mutex qm;
  std::deque<std::function<void()>> queue;
  std::atomic<int> quality_calls{0};

  explicit Harness(std::vector<ReviewClusterPtr> clusters) {
    st->clusters = std::move(clusters);
    st->view = &ui;
    st->registry = &registry;
    st->post = [this](std::function<void()> fn) {
      std::lock_guard<std::mutex> l(qm);
      queue.push_back(std::move(fn));
    };
    // Scores from the path: the number after the last '=' ("a=5" scores 5).
    st->scorer.quality = [this](const std::string& p, bool) {
      ++quality_calls;
      const auto eq = p.rfind('=');
      return eq == std::string::npos ? 1.0 : std::stod(p.substr(eq + 1));
    };
    st->scorer.caption = [](const std::string& p, std::optional<double> sc, const JsonValue*) {
      return "cap " + p + (sc ? " " + std::to_string(static_cast<long long>(*sc)) : "");
    };
    st->processor_count = [] { return 4u; };
  }
  ~Harness() { shutdown(); }

  // Ends every run and joins the threads (the window's orderly close).
  void shutdown() {
    st->scoring_cancel->set();
    st->finish_dispatched = true;
    registry.close();
  }
  // Runs posted calls until `done` holds (or 10 s pass); true when it held.
  bool pump_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      pump_once();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void pump_once() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> l(qm);
      batch.swap(queue);
    }
    for (auto& fn : batch) fn();
  }
  // Waits for every thread started so far, then runs what they posted.
  void settle() {
    while (registry.any_alive()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pump_once();
    registry.join_retired();
  }
  // The review keys read under the lock.
  template <class F>
  auto locked(F fn) {
    std::lock_guard<std::mutex> l(st->cluster_lock);
    return fn();
  }
};

}  // namespace kestrix::test
