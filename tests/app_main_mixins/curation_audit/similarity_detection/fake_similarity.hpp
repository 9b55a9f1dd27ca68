/*
 * Lets similarity detection tests run against a host that records what it is told and cancels at a
 * chosen call, with service answers looked up in tables. Log lines, progress and retired pools
 * pile up in public members that a test reads afterwards. Cancellation is scripted by call number
 * before the run, separately for the two cancel queries.
 */
#pragma once
// A recording host and table-driven services for the similarity detection tests.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrix/app_main_mixins/curation_audit/similarity_detection/similarity_host.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

class FakeSimilarityHost : public similarity::SimilarityHost {
 public:
  struct Eta {
    std::int64_t processed;
    std::int64_t total;
    std::string label;
  };
  // Keepers go first, while the mutex and counters still exist: members die in reverse order, so
  // the counters declared after this list would otherwise be gone before it.
  ~FakeSimilarityHost() override { retired.clear(); }

  void append_log(const std::string& text) override {
    std::lock_guard lock(mutex);
    log.push_back(text);
  }
  bool check_pause_or_cancel() override {
    // The atomic post-increment gives concurrent callers distinct numbers. With cancel_at_check =
    // 2, calls 0 and 1 answer false and the third onwards true; a negative value never cancels.
    const int n = pause_checks++;
    return cancel_at_check >= 0 && n >= cancel_at_check;
  }
  bool cancel_requested() const override {
    const int n = cancel_reads++;
    return cancel_at_read >= 0 && n >= cancel_at_read;
  }
  void update_pipeline_eta(std::int64_t processed, std::int64_t total, double, const std::string& label) override {
    etas.push_back({processed, total, label});
  }
  void show_progress_value(double percent) override { progress.push_back(percent); }
  void retire_pool(std::shared_ptr<void> keeper) override { retired.push_back(std::move(keeper)); }
  unsigned hardware_concurrency() const override { return cpus; }

  // Reads without the mutex, so call it only when no other thread can still be logging.
  bool logged(const std::string& needle) const {
    for (const auto& l : log) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  // Guards log alone; etas, progress and retired are appended to without it.
  std::mutex mutex;
  std::vector<std::string> log;
  std::vector<Eta> etas;
  std::vector<double> progress;
  std::vector<std::shared_ptr<void>> retired;
  unsigned cpus = 8;
  int cancel_at_check = -1;  // check_pause_or_cancel answers true from this call on (0-based)
  int cancel_at_read = -1;   // cancel_requested likewise
  std::atomic<int> pause_checks{0};
  // Mutable because the const cancel_requested counts its own calls.
  mutable std::atomic<int> cancel_reads{0};
};

// Services answering from tables keyed by file name (last path component).
struct ServiceTables {
  std::map<std::string, ImageSignature> sigs;
  std::set<std::string> documents;
  std::map<std::string, double> video_durations;
  std::map<std::string, VideoFingerprint> fingerprints;
  std::map<std::string, CinemaMeta> cinema;
  std::map<std::string, AudioProbeInfo> audio;
  std::map<std::string, AcousticVector> vectors;
  std::map<std::string, MediaDateTime> dates;
  std::set<std::string> throwing_io;     // tasks that raise an operating-system error
  std::set<std::string> throwing_other;  // tasks that raise anything else
  std::atomic<int> fingerprint_calls{0};
};

std::shared_ptr<const similarity::SimilarityServices> table_services(std::shared_ptr<ServiceTables> tables);

// An empty file (and its folders).
void touch(const std::filesystem::path& p);

}  // namespace kestrix::test
