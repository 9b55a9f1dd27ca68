#pragma once
// A curation-pass host for tests: real verified transfers (journalled into a recording transfer
// host), the collection's own catalog through the real locator, the shared fake run controls (the
// pause/cancel gate a test scripts), and injected answers for the detector, the photo verdict and
// capture dates. The probes stay real unless a test sets them.

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ingest/transfer/recording_host.hpp"
#include "kestrix/curation/document_pass/curation_pass_host.hpp"
#include "kestrix/curation/similarity_decisions/decision_host.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "support/fake_run_controls.hpp"

namespace kestrix::test {

inline MediaDateTime local_date(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return MediaDateTime{local_days{year{y} / month{m} / day{d}}};
}

template <class Base>
class FakePassHost : public Base, public FakeRunControls {
 public:
  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    bool dry_run) override {
    transfer_calls.emplace_back(src, dst);
    if (transfer_fails && transfer_fails(src)) return {false, ""};
    return transfer::safe_transfer_file(transfer_host, src, dst, copy_only, "", dry_run);
  }
  MediaDateTime extract_date_robust(const std::string& path) override {
    ++date_calls;
    const auto it = dates.find(std::string(path_file_name(path_without_trailing_slashes(path))));
    return it != dates.end() ? it->second : local_date(2024, 3, 5);
  }
  std::string resolve_existing_catalog_db(const std::string& dst_root, const std::string& coll_name,
                                          const std::string& client_name) override {
    return CatalogLocator::resolve_existing_catalog_db(dst_root, coll_name, client_name, std::nullopt, false);
  }
  curation::PhotoHygieneVerdict check_fast_hygiene_photos(const std::string& path) override {
    photo_checks.push_back(std::string(path_file_name(path_without_trailing_slashes(path))));
    const auto it = photo_verdicts.find(std::string(path_file_name(path_without_trailing_slashes(path))));
    return it != photo_verdicts.end() ? it->second : curation::PhotoHygieneVerdict{false, ""};
  }
  bool is_document_or_screenshot(const std::string& path) override {
    {
      const std::lock_guard<std::mutex> lock(detector_mutex);
      detector_calls.push_back(std::string(path_file_name(path_without_trailing_slashes(path))));
    }
    return documents.count(std::string(path_file_name(path_without_trailing_slashes(path)))) != 0;
  }
  // One thread by default, so that the detector's calls come in the walk's order.
  unsigned document_test_workers() const override { return detector_workers; }
  VideoProbeInfo probe_video(const std::string& path) override {
    ++video_probes;
    probed.push_back(std::string(path_file_name(path_without_trailing_slashes(path))));
    return Base::probe_video(path);
  }
  AudioProbeInfo probe_audio(const std::string& path) override {
    ++audio_probes;
    probed.push_back(std::string(path_file_name(path_without_trailing_slashes(path))));
    return Base::probe_audio(path);
  }
  CatalogStatusSyncOptions catalog_sync_options() const override { return sync_options; }

  RecordingHost transfer_host;
  std::function<bool(const std::string& src)> transfer_fails;  // a transfer that reports failure
  std::set<std::string> documents;  // base names the detector accepts
  std::map<std::string, MediaDateTime> dates;
  std::map<std::string, curation::PhotoHygieneVerdict> photo_verdicts;
  CatalogStatusSyncOptions sync_options;

  int date_calls = 0;
  int video_probes = 0;
  int audio_probes = 0;
  std::vector<std::pair<std::string, std::string>> transfer_calls;
  std::vector<std::string> photo_checks;
  std::vector<std::string> detector_calls;
  std::mutex detector_mutex;
  unsigned detector_workers = 1;
  std::vector<std::string> probed;  // base names, video and audio alike, in probe order
};

using FakeCurationHost = FakePassHost<curation::CurationPassHost>;

// The decisions' host: a recorded run journal and a fixed library place for rescued items
// ("<dst>/Kestrix <suffix>/Restored/<name>").
class FakeDecisionHost : public FakePassHost<similarity_decisions::DecisionHost> {
 public:
  bool has_open_manifest() override { return manifest_open; }
  void start_new_manifest(const std::string& dst_root) override {
    manifest_open = true;
    manifest_started_for.push_back(dst_root);
  }
  // The lines are recorded here, in place of the journal's own appends.
  run_journal::RunJournal& journal() override { return run_journal_; }
  void log_manifest_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                          bool dry_run) override {
    lines.push_back({original_src, final_dst, action, dry_run});
  }
  std::string compute_media_destination_for_file(const std::string& fpath, const std::string&,
                                                 const std::string& coll_suffix, int, const std::string& dst_root,
                                                 bool dry_run) override {
    if (destination_error) throw std::runtime_error(*destination_error);
    const std::filesystem::path dir = std::filesystem::path(dst_root) / ("Kestrix " + coll_suffix) / "Restored";
    if (!dry_run) std::filesystem::create_directories(dir);
    return (dir / std::string(path_file_name(path_without_trailing_slashes(fpath)))).string();
  }
  std::string extract_location(const std::string&) override { return "Lisbon"; }

  bool manifest_open = false;
  std::vector<std::string> manifest_started_for;
  std::vector<ManifestLine> lines;
  std::optional<std::string> destination_error;

 private:
  run_journal::RunJournal run_journal_;
};

}  // namespace kestrix::test
