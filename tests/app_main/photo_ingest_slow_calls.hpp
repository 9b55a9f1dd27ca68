#pragma once
// Slow stand-ins of the photo inspector and the video probe for the photo ingest on the
// application object (kept apart: the inspector's records and the host records share names).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kestrix::photo_ingest {
struct PhotoIngestSeams;
}

namespace kestrix::test {

struct SlowIndexingCounters {
  std::atomic<int> started{0};
  std::atomic<int> in_flight{0};
};

// Holds each file's indexing until the test lets it go: `release(n)` lets the next n files
// through, `release_all()` every file from then on.
class IndexingGate {
 public:
  void release(int n) {
    {
      const std::lock_guard lock(m_);
      allowed_ += n;
    }
    cv_.notify_all();
  }
  void release_all() {
    {
      const std::lock_guard lock(m_);
      all_ = true;
    }
    cv_.notify_all();
  }
  // Waits until this file may go on.
  void pass() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return all_ || allowed_ > 0; });
    if (!all_) --allowed_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int allowed_ = 0;
  bool all_ = false;
};

// Every file's indexing waits at `gate`; four workers index them.
std::shared_ptr<const photo_ingest::PhotoIngestSeams> make_gated_photo_seams(std::shared_ptr<SlowIndexingCounters> counters,
                                                                             std::shared_ptr<IndexingGate> gate);

// Every file takes `delay_ms`; four workers index them.
std::shared_ptr<const photo_ingest::PhotoIngestSeams> make_slow_photo_seams(std::shared_ptr<SlowIndexingCounters> counters,
                                                                            int delay_ms);

// Every photo is dated 2024-05-01 10:00 and kept, as a camera photo; no file is opened.
std::shared_ptr<const photo_ingest::PhotoIngestSeams> make_dated_photo_seams();

// The same, with `hook` called at each step of a grouped commit ("staged", "renamed", "journalled").
std::shared_ptr<const photo_ingest::PhotoIngestSeams> make_dated_photo_seams(std::function<void(const char*)> hook);

// Every photo is dated 2024-05-01 10:MM, the minute given by `minute_of` its path, and kept.
std::shared_ptr<const photo_ingest::PhotoIngestSeams> make_photo_seams_dated_by_minute(std::function<int(const std::string&)> minute_of);

}  // namespace kestrix::test
