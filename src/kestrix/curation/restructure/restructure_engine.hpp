#pragma once
// The library restructuring: re-files a collection folder that earlier runs organised into one of
// the four photo layouts, in place.
//
//   0  year / month
//   1  year / "Pictures" or "Videos"
//   2  year / place
//   3  year / month / place
//
// Every photo and video moves into the folder its layout gives it, taking along its sidecars
// (".xmp", ".aae") and, for a photo, its short motion clip (".mov" of at most 45 MiB) under its
// final name stem. Nothing is overwritten and nothing is deleted: files only move (each move
// journalled in a run manifest before it is made), and only folders left empty are removed. The
// collection catalog gets the new paths (and, for the place layouts, the places), written in
// batches of CATALOG_BATCH_MOVES during the run and whatever remains on every way out. Dot
// folders, the program's output roots and links are neither scanned nor pruned. A dry run
// decides and counts the same moves without changing a file, a manifest, the catalog or a
// folder.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kestrix/curation/restructure/restructure_host.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/platform/clock.hpp"

namespace kestrix::restructure {

inline constexpr int LAYOUT_MIN = 0;
inline constexpr int LAYOUT_MAX = 3;
// A ".mov" beside a photo of at most this many bytes is that photo's motion clip.
inline constexpr std::uint64_t MOTION_CLIP_MAX_BYTES = 47185920;
// Seconds of monotonic time between two progress reports (the last file is always reported).
inline constexpr double PROGRESS_INTERVAL_SEC = 0.25;
// Catalog changes collected before they are written in one transaction during the run.
inline constexpr std::size_t CATALOG_BATCH_MOVES = 500;
// The phase under which the host keeps the restructuring's manifest.
inline constexpr std::string_view RESTRUCTURE_PHASE = "restructure";
// The catalog's fall-back file and folder names.
inline constexpr std::string_view FALLBACK_CATALOG_NAME = "kestrix_catalog.db";
inline constexpr std::string_view AUDIT_REPORTS_FOLDER = "Kestrix Audit Reports";

// A folder whose lower-cased own name begins with one of these is the program's own output and
// is never scanned, moved from or removed.
bool is_protected_folder_name(std::string_view name);

// The layout clamped into LAYOUT_MIN .. LAYOUT_MAX.
int clamp_layout(long long index);
// A layout given as text ("2"): its integer, clamped. Throws InvalidArgumentError for a text that
// is not an integer.
int parse_layout_index(std::string_view text);

// The outcome of one restructuring.
struct RestructureResult {
  std::int64_t total = 0;        // primary files found (companions and ignored files not counted)
  std::int64_t moved = 0;        // files moved (would move, in a dry run), companions included
  std::int64_t unchanged = 0;    // primary files already in their target folder
  std::int64_t errors = 0;       // moves that failed, companions included
  std::int64_t pruned_dirs = 0;  // empty folders removed
  bool dry_run = false;
  bool cancelled = false;
  std::string manifest;  // the run manifest's path, "" when none was started
  int target_struct_idx = 0;
  bool operator==(const RestructureResult&) const = default;
  // The nine entries in this order: total, moved, unchanged, errors, pruned_dirs, dry_run,
  // cancelled, manifest, target_struct_idx.
  JsonValue to_json() const;
};

// (done, total, text): done is the 1-based count of primary files handled.
using ProgressCallback = std::function<void(std::int64_t done, std::int64_t total, const std::string& text)>;
// Asked before each primary file; true stops the run.
using CancelCheck = std::function<bool()>;

// Where the time of one call went, in seconds of the steady clock (for measurements).
struct RestructureTimings {
  double scan_and_plan = 0.0;  // catalog search, the walk, pairing, the manifest's start
  double catalog = 0.0;        // reading the catalog and writing its changes
  double moves = 0.0;          // deciding and moving the files, with their journal lines
  double pruning = 0.0;
};

struct RestructureOptions {
  // The monotonic clock of the progress cadence and estimate; null: the steady clock.
  const platform::Clock* clock = nullptr;
  // Catalog changes written together during the run.
  std::size_t catalog_batch_moves = CATALOG_BATCH_MOVES;
  // Filled with the split of the call's time when given.
  RestructureTimings* timings = nullptr;
};

// The catalog of a collection folder (absolute plain path) when none is given: the locator's
// answer for the collection (no other collection's catalog), else "kestrix_catalog.db" in the
// collection folder, in its parent, or in the parent's "Kestrix Audit Reports". "" for none.
std::string find_collection_catalog(const std::string& collection_dir);

// The progress text of a tracker reading: "12.5/s | ETA: ~0:03:10", or "ETA: ..." while the rate
// is 0.
std::string progress_text(double rate, std::string_view eta);

// Re-files `collection_dir` (plain form of an existing folder) into layout `target_struct_idx`
// (clamped). `db_path`: the catalog to read and update; "" looks it up. Runs wholly on the
// calling thread; `progress_cb` and `cancel_check` are called there. Throws
// InvalidArgumentError for an empty `collection_dir` (before anything is read); an error raised
// while moving (a target folder that cannot be made, a callback's error) ends the call after
// the catalog changes collected so far are written, and passes to the caller.
RestructureResult restructure_library_folders(RestructureHost& host, const std::string& collection_dir,
                                              long long target_struct_idx, bool dry_run = false,
                                              const std::string& db_path = "",
                                              const ProgressCallback& progress_cb = {},
                                              const CancelCheck& cancel_check = {},
                                              const RestructureOptions& options = {});

}  // namespace kestrix::restructure
