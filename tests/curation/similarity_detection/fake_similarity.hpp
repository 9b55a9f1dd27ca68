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

#include "kestrix/curation/similarity_detection/similarity_host.hpp"
#include "support/fake_run_controls.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

// The run controls are the shared fake's: a test sets cancel_after_checks or cancel_after_reads
// to cancel the detection at that call.
class FakeSimilarityHost : public similarity::SimilarityHost, public FakeRunControls {
 public:
  ~FakeSimilarityHost() override { retired.clear(); }

  void show_progress_value(double percent) override { progress.push_back(percent); }
  void retire_pool(std::shared_ptr<void> keeper) override { retired.push_back(std::move(keeper)); }
  unsigned hardware_concurrency() const override { return cpus; }

  std::vector<double> progress;
  std::vector<std::shared_ptr<void>> retired;
  unsigned cpus = 8;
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
