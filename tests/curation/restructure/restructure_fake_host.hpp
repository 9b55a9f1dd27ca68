/*
 * Stands in for the application side of a restructuring: a test presets the maps, the callback and
 * the scripted result, runs the engine, then reads the recording vectors. start_new_manifest picks
 * the path that manifest_entry appends to, so lines recorded before it stay in memory only. A real
 * transfer in safe_transfer_file reports through manifest_entry too, and so shows up in both
 * `transfers` and `lines`.
 */
#pragma once
// A restructuring host for tests: real manifest files (one new file per run, in a log folder of
// the test), every call recorded, dates and places given per file, the verified transfer scripted.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/curation/restructure/restructure_host.hpp"
#include "kestrix/ingest/run_journal/run_manifest.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"

namespace kestrix::test {

// Also used for `transfers`, where the action is left empty.
struct RecordedLine {
  std::string original_src, final_dst, action;
  bool operator==(const RecordedLine&) const = default;
};

class FakeRestructureHost : public restructure::RestructureHost {
 public:
  explicit FakeRestructureHost(std::string log_dir = "") : log_dir_(std::move(log_dir)) {}

  std::string start_new_manifest(const std::string& dst_root) override {
    manifest_roots.push_back(dst_root);
    // Without a log folder current_manifest stays empty, which keeps manifest_entry off the disk.
    if (log_dir_.empty()) return {};
    std::filesystem::create_directories(log_dir_);
    // Takes the lowest free number: with manifest_run1.jsonl already in the folder, the run gets
    // manifest_run2.jsonl.
    for (int i = 1;; ++i) {
      const std::string candidate = log_dir_ + "/manifest_run" + std::to_string(i) + ".jsonl";
      if (!std::filesystem::exists(candidate)) {
        current_manifest = candidate;
        // As a run's journal does before its first line: the record of the folders it reads.
        write_source_record(source_record_path(candidate), std::filesystem::path(candidate).filename().string(),
                            describe_source_folders({dst_root}));
        return candidate;
      }
    }
  }
  void set_phase_manifest(const std::string& phase, const std::string& manifest_path) override {
    // A later run of the same phase replaces the path of the earlier one.
    phase_manifests[phase] = manifest_path;
  }
  // Unused: manifest_entry below records the lines and writes them itself.
  run_journal::RunJournal& journal() override { return journal_; }
  void manifest_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                      const run_journal::PlacedBytes& bytes) override {
    lines.push_back({original_src, final_dst, action});
    // Pushed in step with `lines`, so the same index in both vectors belongs to one line.
    line_bytes.push_back(bytes);
    // Runs before the line is appended to the manifest, but `bytes` was fixed by the caller, so a
    // file edited here is still journalled with its earlier size and hash.
    if (after_line) after_line(lines.back());
    if (current_manifest.empty()) return;
    run_journal::append_manifest_line(current_manifest, std::nullopt,
                                      run_journal::manifest_entry_line(run_journal::manifest_time_now(), original_src,
                                                                       final_dst, action, bytes.size(), bytes.sha256()));
  }
  std::vector<std::string> journal_folders() override { return {log_dir_}; }
  double pause_total_sec() override { return pause_sec; }
  restructure::LocalDateTime extract_date_robust(const std::string& filepath) override {
    date_reads.push_back(filepath);
    if (auto it = dates.find(filepath); it != dates.end()) return it->second;
    // Paths must match the map key exactly; any other file is dated 1 January 2000 and lands in
    // 2000/01 in the month layout.
    return date_of(2000, 1, 1);
  }
  std::string extract_location(const std::string& filepath) override {
    place_reads.push_back(filepath);
    if (auto it = places.find(filepath); it != places.end()) return it->second;
    return "General";
  }
  restructure::MoveResult safe_transfer_file(const std::string& src, const std::string& dst) override {
    transfers.push_back({src, dst, ""});
    // A scripted result returns before the disk is touched and without a manifest line; the
    // attempt is still in `transfers`.
    if (transfer_result) return *transfer_result;
    std::error_code ec;
    if (std::filesystem::exists(dst, ec)) return {false, ""};
    std::filesystem::copy_file(src, dst, ec);
    if (ec) return {false, ""};
    std::filesystem::remove(src, ec);
    // Size and hash are read from `dst`, since the source has been removed by now.
    manifest_entry(src, dst, "moved_atomic",
                   run_journal::PlacedBytes(static_cast<std::int64_t>(std::filesystem::file_size(dst)),
                                            calc_sha256(dst)));
    return {true, dst};
  }

  void log(const std::string& line) override {
    // Guards `logged` alone; the other recording members are changed without a lock.
    std::lock_guard guard(log_mutex);
    logged.push_back(line);
  }
  std::string lang() override { return language; }

  static restructure::LocalDateTime date_of(int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    // Local midnight of the day, widened from days to microseconds.
    return local_time<microseconds>(local_days(year(y) / month(m) / day(d)).time_since_epoch());
  }

  std::string current_manifest;
  std::vector<std::string> manifest_roots;
  std::map<std::string, std::string> phase_manifests;
  std::vector<RecordedLine> lines;
  std::vector<run_journal::PlacedBytes> line_bytes;  // the bytes each of `lines` names
  // Called right after each line is recorded (a test changes the disk between a line and its move).
  std::function<void(const RecordedLine&)> after_line;
  std::vector<RecordedLine> transfers;
  std::vector<std::string> date_reads, place_reads;
  std::map<std::string, restructure::LocalDateTime> dates;
  std::map<std::string, std::string> places;
  // While set, it answers every transfer; reset() brings back the real copy and remove.
  std::optional<restructure::MoveResult> transfer_result;
  double pause_sec = 0.0;
  std::mutex log_mutex;
  std::vector<std::string> logged;
  std::string language = "English";

 private:
  std::string log_dir_;
  run_journal::RunJournal journal_;
};

}  // namespace kestrix::test
