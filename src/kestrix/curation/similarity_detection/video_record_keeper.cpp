#include "kestrix/curation/similarity_detection/video_record_keeper.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/curation/similarity_detection/media_grouping.hpp"
#include "kestrix/curation/similarity_detection/similarity_detection.hpp"
#include "kestrix/io_atomic/files/verified_copy.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix::similarity {

namespace {

platform::UniqueFd open_for_reading(const std::string& w_path) {
  return platform::UniqueFd(::open(w_path.c_str(), O_RDONLY | O_CLOEXEC));
}

// The status of the open file; false when it could not be opened or stat'ed.
bool state_of(const platform::UniqueFd& file, struct stat& out) { return file.valid() && ::fstat(file.get(), &out) == 0; }

// The file at `w_path` is the file `state` describes, unchanged.
bool still_as(const std::string& w_path, const struct stat& state) {
  struct stat now {};
  return state_of(open_for_reading(w_path), now) && same_file_state(state, now);
}

}  // namespace

unsigned video_keeper_worker_count(unsigned hardware_concurrency) {
  return std::clamp(hardware_concurrency / 2, 1u, VIDEO_WORKER_CAP);
}

VideoRecordKeeper::VideoRecordKeeper(std::shared_ptr<const SimilarityServices> services, unsigned workers,
                                     std::function<bool()> hold_or_stop)
    : services_(std::move(services)), hold_or_stop_(std::move(hold_or_stop)), shared_(std::make_shared<Shared>()),
      pool_(std::max(1u, workers), "VideoFrames") {}

VideoRecordKeeper::~VideoRecordKeeper() {
  pool_.cancel();
  pool_.close(true);
}

void VideoRecordKeeper::committed(const std::string& committed_path) {
  if (VIDEO_EXTS.count(file_extension(committed_path)) == 0) return;
  const std::string path = clean_display_path(committed_path);
  // The task holds what it uses: the services, the controls and the records, by shared pointer
  // or by copy, and its own path.
  auto task = [services = services_, hold_or_stop = hold_or_stop_, shared = shared_, path] {
    examine(*services, hold_or_stop, *shared, path);
  };
  std::lock_guard<std::mutex> lock(tasks_mutex_);
  if (auto it = tasks_.find(path); it != tasks_.end()) {
    // The earlier task of the path ends before its record goes: a record of the bytes it read
    // then must not outlive this commit.
    it->second.cancel();
    it->second.wait();
    tasks_.erase(it);
  }
  {
    std::lock_guard<std::mutex> records_lock(shared_->mutex);
    shared_->records.erase(path);
  }
  tasks_.emplace(path, pool_.submit(std::move(task)));
}

void VideoRecordKeeper::examine(const SimilarityServices& services, const std::function<bool()>& hold_or_stop,
                                Shared& shared, const std::string& path) {
  if (hold_or_stop && hold_or_stop()) return;
  const std::string w_path = win_extended_path(path);
  // The identity of the bytes the tools read: the descriptor opened before them, unchanged after
  // them, and still what the path names.
  const platform::UniqueFd file = open_for_reading(w_path);
  struct stat before {};
  if (!state_of(file, before) || !S_ISREG(before.st_mode)) return;
  try {
    // The tools' lines are the pass's to write, when it meets the file: a record is kept only
    // when nothing had to be said (a time-out, an unreadable report).
    const StderrLinesWithheld quiet;
    KeptVideo video;
    video.probe = services.probe_video(path);
    if (video.probe.probe_error) return;
    const double dur =
        std::isfinite(video.probe.duration) && video.probe.duration > 0.0 ? video.probe.duration : 0.0;
    if (dur > VIDEO_FINGERPRINT_MIN_SEC) {
      if (hold_or_stop && hold_or_stop()) return;
      video.fingerprint = services.video_fingerprint(path, dur);
      if (!video.fingerprint) return;
    }
    if (quiet.count() != 0) return;
    struct stat after {};
    if (!state_of(file, after) || !same_file_state(before, after) || !still_as(w_path, before)) return;
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.records.insert_or_assign(path, Record{before, std::move(video)});
  } catch (...) {
    // No record: the similarity pass examines the file itself and reports what fails.
  }
}

std::optional<KeptVideo> VideoRecordKeeper::take(const std::string& asked_path) {
  const std::string path = clean_display_path(asked_path);
  platform::TaskResult<void> task;
  {
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    auto it = tasks_.find(path);
    if (it == tasks_.end()) return std::nullopt;
    task = std::move(it->second);
    tasks_.erase(it);
  }
  // A task not started yet is left to the caller; one under way is waited for (its work is the
  // caller's own, begun earlier).
  if (task.cancel()) return std::nullopt;
  task.wait();
  std::optional<Record> record;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto it = shared_->records.find(path);
    if (it == shared_->records.end()) return std::nullopt;
    record.emplace(std::move(it->second));
    shared_->records.erase(it);
  }
  if (!still_as(win_extended_path(path), record->state)) return std::nullopt;
  return std::move(record->video);
}

void VideoRecordKeeper::stop() { pool_.cancel(); }

void VideoRecordKeeper::wait_for_all() {
  std::vector<platform::TaskResult<void>> waiting;
  {
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    for (const auto& [path, task] : tasks_) waiting.push_back(task);
  }
  for (const platform::TaskResult<void>& task : waiting) task.wait();
}

std::size_t VideoRecordKeeper::kept_count() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->records.size();
}

}  // namespace kestrix::similarity
