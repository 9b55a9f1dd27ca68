/*
 * Gives scan tests a host that answers from preset fields and appends what the scan reports to
 * public vectors. A test sets cancel_when and downloads_answer first, runs the scan, then compares
 * the vectors with its expectations. Nothing is cleared between scans, so a host used for two of
 * them holds the records of both in call order.
 */
#pragma once
// A recording scan host and the fixture tree the scan tests share.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "kestrix/ingest/run_journal/skipped_report.hpp"
#include "kestrix/ingest/scan/scan_host.hpp"
#include "support/fake_run_controls.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

struct SkipRow {
  std::string item_type, reason, path, trigger;
  bool dry_run = false;
  // Equality and order both leave out dry_run, so expected rows can be written with four fields; a
  // test that cares about the flag has to check it separately.
  bool operator==(const SkipRow& o) const {
    return std::tie(item_type, reason, path, trigger) == std::tie(o.item_type, o.reason, o.path, o.trigger);
  }
  bool operator<(const SkipRow& o) const {
    return std::tie(item_type, reason, path, trigger) < std::tie(o.item_type, o.reason, o.path, o.trigger);
  }
};

class RecordingScanHost : public ScanHost, public SilentRunControls {
 public:
  bool cancel_is_set() const override { return cancel_when ? cancel_when() : false; }
  void append_log(const std::string& text) override { logs.push_back(text); }
  void record_skipped_item(const std::string& item_type, const std::string& profile, const std::string& reason_code,
                           const std::string& path, const std::string& trigger_detail, bool dry_run) override {
    rows.push_back({item_type, reason_code, path, trigger_detail, dry_run});
    profiles.push_back(profile);
    if (report) report->record(item_type, profile, reason_code, path, trigger_detail, dry_run);
  }
  void record_accepted_file(const std::string& name, const std::string& ext_low, std::int64_t size) override {
    accepted.emplace_back(name + "|" + ext_low, size);
  }
  void show_scan_status(const std::string& text) override { statuses.push_back(text); }
  bool ask_downloads_authorization(const std::string& folder_path, const std::string& lang) override {
    asked.push_back(folder_path + "|" + lang);
    return downloads_answer;
  }

  // Called afresh on every cancel check, so a counting callback can cancel at a chosen one; left
  // empty, the run is not cancelled.
  std::function<bool()> cancel_when;
  bool downloads_answer = false;
  // Borrowed: must outlive the scan. Null means rows are kept in memory alone.
  run_journal::SkippedItemsReport* report = nullptr;
  std::vector<std::string> logs;
  std::vector<SkipRow> rows;
  std::vector<std::string> profiles;
  std::vector<std::pair<std::string, std::int64_t>> accepted;
  std::vector<std::string> statuses;
  std::vector<std::string> asked;
};

template <class T>
std::vector<T> sorted_copy(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace kestrix::test
