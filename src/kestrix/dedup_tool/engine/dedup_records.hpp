#pragma once
// The records a duplicate-finder run makes and hands on: one per scanned file, the report rows,
// the run's metrics, and the two callbacks through which the engine reports.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrix::dedup {

// One scanned file. Made once by the scan; later stages fill `prehash` and `sha256`.
struct DedupFileRecord {
  std::string path;       // plain form: the visited folder joined with the name
  std::string path_norm;  // the comparison key (absolute, normal; case kept at run time)
  std::string dir_norm;   // the key of the parent folder
  std::string dir_disp;   // the parent folder, plain form
  int src_idx = 0;        // position of the file's source; 0 is the highest priority
  bool locked = false;    // the file's folder lies at or under a locked reference folder
  std::int64_t size = 0;
  double mtime = 0.0;
  std::int64_t mtime_ns = 0;
  std::uint64_t dev = 0;
  std::uint64_t inode = 0;
  std::string prehash;
  std::string sha256;
};

// A temporary junk file that the scan set aside (no DedupFileRecord).
struct TempJunkEntry {
  std::string path;
  int src_idx = 0;
  std::int64_t size = 0;
};

// One row of the run's CSV report, its seven cells in column order.
struct DedupReportRow {
  std::string action;
  std::string category;
  std::int64_t size_bytes = 0;
  std::string sha256;
  std::string master_kept_path;
  std::string moved_from_path;
  std::string moved_to_or_detail;
};

// One exact-duplicate group that has copies to move, as the preview lists it.
struct DedupPreviewGroup {
  std::string sha256;
  std::string name;  // the master's file name
  std::int64_t size = 0;
  std::int64_t dup_count = 0;
  std::int64_t saved_bytes = 0;
  std::string master_path;
  std::vector<std::string> dup_paths;  // in master-key order
  bool excluded = false;
};

// A folder whose scanned files are wholly or mostly copies of files kept elsewhere.
struct DedupFolderOverlap {
  std::string folder;
  std::string ref_folder;  // the folder holding most of the kept masters; "" when none
  std::int64_t dup_files = 0;
  std::int64_t total_files = 0;
  std::int64_t unique_left = 0;
  double overlap_pct = 0.0;
  std::int64_t dup_bytes = 0;
};

// The result of one run; the stages fill it as they go.
struct DedupMetrics {
  std::int64_t total_scanned = 0;
  std::int64_t total_bytes = 0;
  std::int64_t zero_byte_skipped = 0;
  std::int64_t software_dirs_skipped = 0;
  std::int64_t exact_dups_count = 0;
  std::int64_t exact_dups_bytes = 0;
  std::int64_t variants_count = 0;
  std::int64_t variants_bytes = 0;
  std::int64_t temp_junk_count = 0;
  std::int64_t temp_junk_bytes = 0;
  std::int64_t os_junk_removed = 0;
  std::int64_t empty_dirs_removed = 0;
  std::int64_t cache_hits = 0;
  std::int64_t cache_misses = 0;
  std::int64_t errors = 0;
  std::string csv_report_path;
  std::string html_report_path;
  std::string manifest_path;
  bool dry_run = true;
  bool cancelled = false;
  // Absent until the first cloud-only placeholder of the run; readers take absent as 0.
  std::optional<std::int64_t> cloud_only_skipped;
  // Filled once the exact-duplicate step has seen every group (empty after a cancel there).
  std::vector<DedupPreviewGroup> preview_groups;
  std::vector<DedupFolderOverlap> duplicate_folders;
};

// One complete line for the user's log.
using DedupLogCallback = std::function<void(const std::string& message)>;
// Status text, progress of the whole run (0.0 to 100.0), and the run's live metrics (valid
// during the call only: copy what is needed later).
using DedupProgressCallback = std::function<void(const std::string& status, double percent, const DedupMetrics& metrics)>;

}  // namespace kestrix::dedup
