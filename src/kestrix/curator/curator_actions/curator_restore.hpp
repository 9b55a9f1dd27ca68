#pragma once
// The smart restore worker: moves set-aside items (quarantine, documents, messengers, a past
// run's items) back into the organised library at the place an ingest with the current settings
// gives them, takes a photo's ".aae", ".xmp" and short ".mov" companions along, records each
// committed file in the catalog as a library file, and removes the folders the moves left empty.
// Nothing is deleted: every move is the host's verified, journalled transfer.
//
// Runs on a worker thread; it touches no widget and reaches the application only through
// `CuratorActionHost`.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/curator/curator_actions/curator_isolate.hpp"

namespace kestrix {

// A committed file of the restore, as the catalog records it.
struct CuratorRestoreRow {
  std::string file_path;  // where it lay before the restore
  std::int64_t file_size = 0;
  std::string sha256;
  std::string media_type;    // lower-case extension, dot included
  std::string capture_date;  // "YYYY-MM-DD HH:MM:SS[.ffffff]"
  std::string final_dst;     // the committed path
};

// The catalog as the restore uses it.
class CuratorRestoreCatalog {
 public:
  virtual ~CuratorRestoreCatalog() = default;
  // Removes the rows whose destination is `row.file_path` and records `row` as a completed
  // library file, both or neither (one transaction). Throws on failure.
  virtual void restore_row(const CuratorRestoreRow& row) = 0;
  virtual void close() = 0;
};

// Opens the collection catalog at `db_path`. `before_register` (a fault seam for tests) runs
// inside the transaction after the old rows are removed and before the new one is written.
std::unique_ptr<CuratorRestoreCatalog> open_curator_restore_catalog(const std::string& db_path,
                                                                    std::function<void()> before_register = {});

using CuratorRestoreCatalogOpener = std::function<std::unique_ptr<CuratorRestoreCatalog>(const std::string&)>;

// The restore's settings, frozen by the launcher.
struct CuratorRestoreSnapshot {
  std::vector<std::string> files_to_restore;  // photos first, then the rest (launcher's order)
  bool dry_run_snap = false;
  std::string prof_snap;
  std::string suffix_clean;
  int struct_idx_snap = 0;
  std::string dst_root_snap;
  std::string db_p_snap;  // the catalog file, possibly empty or missing
  // Folders never removed by the clean-up: the output folders, the history folder, the root.
  std::vector<std::string> protected_roots;
};

struct CuratorRestoreResult {
  std::vector<std::string> restored_paths;  // each item followed by its companions
  bool dry_run = false;
  std::optional<std::string> error;  // an error that ended the worker early
  std::exception_ptr error_ptr;      // the same error, for the crash report
};

// Files up to this size are hashed whole; larger ones by their first and last 16 MiB.
inline constexpr std::int64_t CURATOR_FULL_HASH_MAX_BYTES = 157286400;

// The digest the catalog keeps for a committed file of `size` bytes.
std::string curator_committed_digest(const std::string& path, std::int64_t size);

// "YYYY-MM-DD HH:MM:SS", with ".ffffff" only when there is a fraction of a second.
std::string curator_capture_date_text(std::chrono::local_time<std::chrono::microseconds> dt);

CuratorRestoreResult curator_restore_worker(const CuratorRestoreSnapshot& snap, CuratorActionHost& host,
                                            const CuratorRestoreCatalogOpener& open_catalog = {});

}  // namespace kestrix
