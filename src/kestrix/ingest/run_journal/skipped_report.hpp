#pragma once
// The skipped-items report: one CSV row for every folder or file an ingest leaves where it was,
// written the moment it is skipped to up to three targets: the collection's report
// "Kestrix_Skipped_Report.csv" (grows from run to run), and two copies holding the current run
// only, "skipped_<stamp>.csv" in the history folder beside a standard collection folder and in
// the per-user log folder. Rows end with CR LF; a file that receives the header begins with the
// UTF-8 byte-order mark; columns 2 to 7 are guarded against spreadsheet formulas.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::run_journal {

inline constexpr std::string_view SKIPPED_REPORT_NAME = "Kestrix_Skipped_Report.csv";
inline constexpr std::string_view SKIPPED_CSV_WARNING = "[SKIPPED CSV WRITE WARNING] ";

// The fixed English explanation of a reason code ("Skipped (" + code + ")" for a code without a
// text of its own), with " (" + trigger + ")" after the codes that carry their trigger.
std::string build_skip_explanation(std::string_view reason_code, std::string_view trigger_detail = "");

// The targets of a run whose report was prepared at `stamp` ("%Y%m%d_%H%M%S"), in writing order.
std::vector<std::string> skipped_report_targets(std::string_view collection_folder, std::string_view log_dir,
                                                std::string_view stamp);

class SkippedItemsReport;

// The log-pane lines that end a run which recorded `count` items (none for 0): one naming each
// target that missed rows, with how many and why, and the line that names where the report was
// saved, for the first target that holds every row (the collection report when it does).
std::vector<std::string> skipped_report_end_lines(std::int64_t count, const SkippedItemsReport& report);

// The report of the current run. One per application object; the lock inside serialises every
// row and the preparation of a run, so rows are whole, counted once and in the same order in
// every target, and an item recorded by another thread while a run is prepared goes wholly to
// the old targets or wholly to the new ones.
class SkippedItemsReport {
 public:
  // Prepares a new run: new targets (none in a dry run), nothing written yet, count 0.
  // Creates nothing on disk.
  void init(std::string_view collection_folder, std::string_view log_dir, bool dry_run,
            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
  // Appends one row to every target; a target that fails gets one warning line on standard error,
  // counts the row as missed (misses()) and the others still get the row. A failed write takes
  // back what it put in the file, and a file it created holds nothing afterwards and goes: no
  // empty or torn report is left. Nothing in a dry run or before any preparation.
  void record(std::string_view item_type, std::string_view profile, std::string_view reason_code,
              std::string_view path, std::string_view trigger_detail, bool dry_run);

  // The library the run writes into is gone: the rows that follow go to the copy in the per-user
  // log folder only, never onto whatever now lies where the library was. Until the next init.
  void keep_private_copy_only();

  std::int64_t count() const;
  std::vector<std::string> targets() const;

  // A target that did not get every row of the run: how many it missed and the last error.
  struct Miss {
    std::string target;
    std::int64_t rows_missed = 0;
    std::string reason;
    bool operator==(const Miss&) const = default;
  };
  // The targets of the current run that missed at least one row, in target order.
  std::vector<Miss> misses() const;

 private:
  mutable std::mutex lock_;  // the report's lock, made with the object
  std::vector<std::string> targets_;
  std::string private_target_;  // the copy in the per-user log folder; "" for none
  std::set<std::string> initialized_;
  std::vector<Miss> misses_;
  std::int64_t count_ = 0;
};

}  // namespace kestrix::run_journal
