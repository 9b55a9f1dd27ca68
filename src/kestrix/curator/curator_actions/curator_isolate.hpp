#pragma once
// The isolation worker: moves marked library items (and their ".aae", ".xmp" and short ".mov"
// companions) into the documents folder or a quarantine bucket through the host's verified
// transfer, points their catalog rows at the new paths with the target's status, and removes the
// folders the moves left empty. Nothing is deleted: every move is a verified, journalled
// transfer, and only empty folders go.
//
// Runs on a worker thread; it touches no widget and reaches the application only through
// `CuratorActionHost`.

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/io_atomic/files/library_lock.hpp"

namespace kestrix {

// What the corrective-action workers ask of the application. Every call passes all it needs.
class CuratorActionHost {
 public:
  virtual ~CuratorActionHost() = default;
  // The verified transfer of one file (moving it, with a collision suffix when `dst` is taken);
  // (success, committed path). A dry run touches nothing and returns the would-be path.
  virtual std::pair<bool, std::string> transfer(const std::string& src, const std::string& dst, bool dry_run) = 0;
  // The capture date and time of a media file (local).
  virtual std::chrono::local_time<std::chrono::microseconds> capture_date(const std::string& path) = 0;
  // The file's own timestamp (a photo's EXIF date, a video's creation time); none without one.
  virtual std::optional<std::chrono::local_time<std::chrono::microseconds>> own_timestamp(const std::string& /*path*/) {
    return std::nullopt;
  }
  // The run journal of the application; none (the default) where the host keeps no run manifest.
  // The host only hands it over: the workers append their lines.
  virtual run_journal::RunJournal* journal() { return nullptr; }
  // A line in the run manifest (a real run's), through journal(); nothing without one.
  virtual void manifest_line(const std::string& original_src, const std::string& final_dst,
                             const std::string& action);
  // The next free chronological file name in `dir` for that date, extension and prefix.
  virtual std::string next_chrono_name(const std::string& dir, std::chrono::local_time<std::chrono::microseconds> dt,
                                       const std::string& ext, const std::string& prefix) = 0;
  // The library destination (full path) an ingest with these settings gives the file; a real
  // call also creates its folder. Empty when the application cannot say.
  virtual std::string media_destination(const std::string& /*path*/, const std::string& /*prof*/,
                                        const std::string& /*suffix_clean*/, int /*struct_idx*/,
                                        const std::string& /*dst_root*/, bool /*dry_run*/) {
    return {};
  }
  // A warning line for the main window's log pane.
  virtual void log_warning(const std::string& text) = 0;
  // True once the application is closing: the worker stops before its next item.
  virtual bool stop_requested() { return false; }
};

// The library of a corrective action, held while the action moves its files (library_lock.hpp);
// an empty handle for a dry run. A library whose lock cannot be had (another run holds it) sets
// `error` to the refusal line, which also goes to the log pane: the action then changes nothing.
LibraryLock hold_action_library(CuratorActionHost& host, const std::string& library_root, bool dry_run,
                                std::optional<std::string>& error);

// The isolation's settings, frozen by the launcher.
struct CuratorIsolateSnapshot {
  std::vector<std::string> files_to_move;  // in the launcher's order
  bool dry_run_snap = false;
  std::string target_kind;  // "docs", "low_res" or "hygiene"
  std::string dest_dir;
  // The library the destination folder lies in: the folder is made with the check every library
  // folder gets (no link leading out of the library, nothing in place of a library that is gone).
  std::string library_root;
  std::string dest_label;
  std::string db_status;     // "DOCUMENT" or "HYGIENE"
  std::string db_p_snap;     // the catalog file, possibly empty or missing
  std::string term_photo;    // file-name prefixes of chronological names
  std::string term_video;
  // Folders never removed by the clean-up: the collection folder, the output folders, the
  // history folder and the destination root.
  std::vector<std::string> protected_roots;
};

struct CuratorIsolateResult {
  std::vector<std::pair<std::string, std::string>> moved_pairs;  // (old, new), companions included
  bool dry_run = false;
  std::string dest_label;
  std::optional<std::string> catalog_error;
  std::optional<std::string> error;  // an error that ended the worker early
  std::exception_ptr error_ptr;      // the same error, for the crash report
};

// A ".mov" companion moves only up to this size.
inline constexpr long long CURATOR_LIVE_MOV_MAX_BYTES = 47185920;

CuratorIsolateResult curator_isolate_worker(const CuratorIsolateSnapshot& snap, CuratorActionHost& host);

}  // namespace kestrix
