#pragma once
// A scorer for the review window's tests that holds every item until the test lets it go, so
// the keep sets stay as the test sets them while the background scoring waits. It must outlive
// the application, which joins the scoring threads: declare it before the app in a fixture.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/cluster_review/scoring/review_model.hpp"

namespace kestrix::test {

struct HeldScorer {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  ItemScorer scorer() {
    ItemScorer s;
    s.quality = [this](const std::string&, bool) {
      std::unique_lock<std::mutex> l(m);
      cv.wait(l, [this] { return released; });
      return 1.0;
    };
    s.caption = [](const std::string&, std::optional<double>, const JsonValue*) { return std::string(); };
    return s;
  }
  void release() {
    std::lock_guard<std::mutex> l(m);
    released = true;
    cv.notify_all();
  }
};

}  // namespace kestrix::test
