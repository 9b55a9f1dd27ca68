#pragma once
// The batch time shift worker: moves the capture time of marked items by whole hours. A
// chronologically named item gets the name of its new date, an item whose folder path carries the
// old year (below the destination root) moves into the new year and month folder, its ".aae",
// ".xmp" and short ".mov" companions follow, JPEG and WebP files may get their EXIF dates
// rewritten, the file's modification time becomes the new capture time and the catalog row
// follows. Nothing is deleted: every move is the host's verified, journalled transfer, and only
// empty folders go.
//
// Runs on a worker thread; it touches no widget and reaches the application only through
// `CuratorActionHost`.

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/curator/curator_actions/curator_isolate.hpp"

namespace kestrix {

using CuratorDateTime = std::chrono::local_time<std::chrono::microseconds>;

// The time shift's settings, frozen by the launcher.
struct CuratorShiftSnapshot {
  int delta_hours = 0;
  std::vector<std::string> files_to_shift;  // photos first, then the rest (launcher's order)
  bool dry_run_snap = false;
  bool write_exif_snap = false;
  std::string prefix_photo_snap = "photo";
  std::string prefix_video_snap = "video";
  std::string db_p_shift;  // the catalog file, possibly empty or missing
  // The destination root: the old year is looked for only in the folder names below it.
  std::string dst_root;
  // Folders never removed by the clean-up.
  std::vector<std::string> protected_roots;
};

struct CuratorShiftResult {
  int delta_hours = 0;
  bool dry_run = false;
  int shifted_count = 0;
  // Old path -> path after the shift, in the order of the moves (companions included). An item
  // that failed after its move keeps its new path here.
  std::vector<std::pair<std::string, std::string>> updated_map;
  std::optional<std::string> error;  // an error that ended the worker early
  std::exception_ptr error_ptr;
};

// The earliest year a shifted capture time may have.
inline constexpr int CURATOR_SHIFT_MIN_YEAR = 1980;

// `dt` moved by `hours` as plain calendar arithmetic, its year raised to 1980 when below.
CuratorDateTime curator_shifted_time(CuratorDateTime dt, int hours);

// The folder an item of `parent_dir` belongs in after its capture time moved from `old_dt` to
// `new_dt`: the last folder name equal to the old year (searched only below `dst_root` when the
// folder lies under it and `dst_root` is not empty) becomes the new year, and a following month
// folder the new month. Unchanged when no such folder name exists.
std::string curator_shift_target_dir(const std::string& parent_dir, const std::string& dst_root, CuratorDateTime old_dt,
                                     CuratorDateTime new_dt);

CuratorShiftResult curator_time_shift_worker(const CuratorShiftSnapshot& snap, CuratorActionHost& host);

}  // namespace kestrix
