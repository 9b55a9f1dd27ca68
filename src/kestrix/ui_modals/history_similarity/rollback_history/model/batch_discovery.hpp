#pragma once
// The history list of the rollback window as plain data: finding the batch manifests of past runs
// in the history folders, one row per manifest name, newest first; the strict newest-first rule
// per destination; the detach test of the journal after a revert; the progress line. Nothing here
// touches the interface, so it runs headless and any thread may call it.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::rollback {

// One row of the history list: one batch manifest name.
struct BatchHistoryRow {
  std::string date;  // modification time of the copy read, local, "%Y-%m-%d %H:%M:%S"
  std::string type;  // the batch id: the name without "manifest_" and ".jsonl"
  std::string count;  // counted lines of the copy read, decimal
  std::string file;   // the name as listed
  std::string path;   // the copy read: folder (as written) joined with the name
  std::vector<std::string> all_paths;  // every copy found, in search-folder order
  std::string dst_root_key;            // the batch's destination key, or empty
};

// True for "manifest_<anything>.jsonl" (both parts compared case-sensitively).
bool is_manifest_name(std::string_view name);
// The name with every "manifest_" and every ".jsonl" removed.
std::string batch_id_of(std::string_view name);

// The folders to search, in order: `extra_log_dirs` then `log_dir`; empty and missing ones left
// out, each folder once by its comparison key (the first written form wins).
std::vector<std::string> search_folders(const std::vector<std::string>& extra_log_dirs, const std::string& log_dir);

// Counted lines and destination key of one manifest copy.
struct ManifestPreview {
  long long count = 0;
  std::string dst_root_key;
  // Set when the copy could not be read whole (the error's text); the count and key are those
  // reached before it.
  std::optional<std::string> read_error;
};

// Counts the lines of `bytes` (ended by LF, CR or CR LF) that are not blank after trimming white
// space, and takes the destination key from the first counted line that yields one. Text that is
// not UTF-8 ends the count at the line that holds it, with `read_error` set. `file_name` names the
// file in the debug lines of lines that give no key.
ManifestPreview preview_manifest_bytes(std::string_view bytes, std::string_view file_name);
// The same for the copy at `path` (plain form); a copy that cannot be read gets `read_error`.
ManifestPreview read_manifest_preview(const std::string& path, std::string_view file_name);

// A time as local time in the form "%Y-%m-%d %H:%M:%S" (times before 1970 as well).
std::string format_local_time(std::time_t when);

// Discovery: every batch manifest of the search folders, one row per name, sorted by name from
// the largest byte value down (newest run first). Reads files only. A folder that cannot be
// listed writes "[ROLLBACK DISCOVER I/O ERROR] Cannot list '<folder>': <error>"; a copy that cannot
// be read "[ROLLBACK MANIFEST I/O WARNING] Cannot read '<name>': <error>" (its row stays).
std::vector<BatchHistoryRow> discover_batches(const std::vector<std::string>& extra_log_dirs, const std::string& log_dir);

// The strict newest-first rule: row `item_idx` may be reverted when it is the top row, or when its
// destination key is not empty and no row above it has the same key.
bool _is_latest_for_destination(const std::vector<BatchHistoryRow>& rows, long long item_idx);

// The progress line of a revert: "13/250 (5.2%)...".
std::string progress_text(double c_pct, int c_idx, int c_tot);

// True when `current_manifest` (the journal's open manifest) is one of the copies of the reverted
// batch (`all_paths`, or `manifest_path` alone when it is empty), compared by folder key.
bool manifest_is_among(const std::vector<std::string>& all_paths, const std::string& manifest_path,
                       const std::optional<std::string>& current_manifest);

}  // namespace kestrix::rollback
