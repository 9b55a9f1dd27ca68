#pragma once
// The result of the integrity (bit-rot) audit of one catalog
// (SQLiteCatalogEngine::audit_collection_integrity).

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kestrix {

struct IntegrityAuditSummary {
  // Files larger than this are first compared by their head-and-tail hash.
  static constexpr std::int64_t WHOLE_HASH_MAX_BYTES = 157286400;
  // Progress is reported at positions 0, 15, 30, ... and at the last row.
  static constexpr std::int64_t PROGRESS_EVERY = 15;

  std::int64_t total_checked = 0;   // rows examined (rows without a destination are not counted)
  std::int64_t verified_ok = 0;     // files that passed every check
  std::int64_t verified_bytes = 0;  // their sizes on disk
  // Files present that failed a check or could not be read: (plain path, detail text).
  std::vector<std::pair<std::string, std::string>> corrupted_files;
  std::vector<std::string> missing_files;  // plain paths of files absent from disk
  bool cancelled = false;                  // the audit stopped at the cancel event
  // Empty normally. The database error's text when the catalog could not be read: then nothing
  // was examined, and the zero counts must not be shown as a clean audit.
  std::string error;

  bool operator==(const IntegrityAuditSummary&) const = default;
};

// Progress of the audit: (rows done, rows in all, file name). Called on the auditing thread.
using IntegrityProgressCallback = std::function<void(std::int64_t done, std::int64_t total, const std::string& name)>;

}  // namespace kestrix
