#pragma once
// The probe records and three-point fingerprints of the library's videos, made while a run's photo
// ingest still walks its files: each video is examined as soon as its copy is committed, on a
// pool of its own, so that the similarity pass that follows takes the record instead of running
// ffprobe and ffmpeg again. The walk commits its files once the indexing has read them all, and
// then mostly waits for the device, so the processors are free for the tools.
//
// A record is the very work the similarity pass does on the file (the same services, so the same
// ffprobe and ffmpeg arguments on the same path), kept with the status of the descriptor opened
// before the tools read the file. It is kept only when that status did not change while the tools
// ran and the path still named that file afterwards, and only when the work succeeded without a
// word to say (a probe without an error and, for a video long enough to have one, a fingerprint;
// the tools' lines are withheld): a time-out or a failure leaves no record and no line, and the
// similarity pass meets the file as before and reports it. The pass takes a
// record only while the file at the path has that status still; a file changed, replaced or
// touched since is examined again.
//
// Pause holds the pool's tasks between two steps, a cancel drops the queued ones and ends the
// running ones at their next step; destroying the keeper waits for the running tasks and joins
// the pool's threads.

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestrix/curation/similarity_detection/similarity_host.hpp"
#include "kestrix/platform/thread_pool.hpp"

namespace kestrix::similarity {

// The keeper's workers: half the processors, one to as many as the similarity pass gives its own
// video work.
unsigned video_keeper_worker_count(unsigned hardware_concurrency);

class VideoRecordKeeper {
 public:
  // `services`: the similarity pass's own (probe_video and video_fingerprint are called).
  // `hold_or_stop`: holds while the run is paused; true once it is cancelled (any thread).
  VideoRecordKeeper(std::shared_ptr<const SimilarityServices> services, unsigned workers,
                    std::function<bool()> hold_or_stop);
  ~VideoRecordKeeper();
  VideoRecordKeeper(const VideoRecordKeeper&) = delete;
  VideoRecordKeeper& operator=(const VideoRecordKeeper&) = delete;

  // A copy committed at `path` (plain absolute form): a video (by its extension) is examined on
  // the pool; any other file is ignored. A path already submitted is submitted again (its old
  // record goes).
  void committed(const std::string& path);

  // The record of the video at `path` when it was made and the file is still as it was then. A
  // task for it that has not started is dropped (the caller does the work itself); a running one
  // is waited for. Any thread.
  std::optional<KeptVideo> take(const std::string& path);

  // Drops the queued tasks; running ones stop at their next step.
  void stop();
  // Waits until every submitted task has ended (tests and benchmarks).
  void wait_for_all();

  // Records kept so far (tests).
  std::size_t kept_count() const;

 private:
  struct Record {
    struct stat state {};
    KeptVideo video;
  };
  struct Shared {
    std::mutex mutex;
    std::map<std::string, Record> records;
  };
  static void examine(const SimilarityServices& services, const std::function<bool()>& hold_or_stop, Shared& shared,
                      const std::string& path);

  std::shared_ptr<const SimilarityServices> services_;
  std::function<bool()> hold_or_stop_;
  std::shared_ptr<Shared> shared_;
  mutable std::mutex tasks_mutex_;
  std::map<std::string, platform::TaskResult<void>> tasks_;
  platform::ThreadPool pool_;
};

}  // namespace kestrix::similarity
