#pragma once
// The source scan of the ingest phase: walks every source folder of a run, leaves out system,
// hidden, linked and software folders (asking about Downloads folders, setting aside audio
// folders that hold executables in the music profile), filters the files by extension, link and
// cloud state, reports what it leaves out, and returns the files the profile's ingest takes.
// It decides by names and file status only: no file is opened, read, moved or run.

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kestrix/ingest/scan/scan_host.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/platform/clock.hpp"

namespace kestrix {

// An audio folder set aside in the music profile because it also holds executables.
struct DeferredExecutableFolder {
  std::string folder;                    // its parent's plain path joined with its name as listed
  std::string trigger;                   // the software test's non-empty text
  std::vector<std::string> audio_files;  // never empty
  bool operator==(const DeferredExecutableFolder&) const = default;
};

struct SourceScanResult {
  std::vector<std::string> collected;  // plain paths in walk order
  std::vector<DeferredExecutableFolder> deferred_exec_audio_folders;
};

// The fixed values of the scan.
inline constexpr double SCAN_PROGRESS_INTERVAL_SEC = 0.4;
inline constexpr int SCAN_CLOUD_FILES_LOGGED = 5;
inline constexpr const char* SCAN_LINK_TRIGGER = "NTFS Reparse/Symlink";
inline constexpr const char* SCAN_CLOUD_TRIGGER = "OneDrive/Cloud Files On-Demand (not hydrated locally)";

// Test seams; empty members leave the real behaviour.
struct SourceScanSeams {
  // The clock of the progress line (the steady clock when null).
  const platform::Clock* clock = nullptr;
  // Called with a folder's path before the walk opens it; an error makes the folder unlistable.
  std::function<std::error_code(const std::string& path)> before_list;
  // Called once a folder is listed, before its entries are examined.
  std::function<void(const std::string& path)> after_list;
  // Called with a candidate file's plain path and its status after a successful query; may mark
  // the status (cloud placeholder bits), or return an error to make the query fail.
  std::function<std::error_code(const std::string& path, FileInfo& info)> adjust_status;
};

// `target_exts`: the lower-case extensions (with their dot) the profile's ingest takes.
SourceScanResult scan_phase1_sources(ScanHost& host, const std::vector<std::string>& src_dirs_snap,
                                     const std::string& prof, const ExtSet& target_exts, bool dry_run,
                                     const std::string& lang, const SourceScanSeams& seams = {});

// The plain paths of the audio files in and below `folder_path` (files of a folder sorted by
// name; system, hidden and linked sub-folders and cloud-only files left out silently). Empty when
// `folder_path` is no folder; a listing error ends the collection with what was found.
std::vector<std::string> collect_audio_files_under_dir(const std::string& folder_path);

// The comparison key of a folder path: its plain form made absolute, then the platform's key.
std::string folder_comparison_key(const std::string& path);

// The stderr line of a folder the scan could not list, and the log line of the scan's end.
std::string scan_list_warning_line(const std::string& folder, const std::string& error);
std::string scan_unreadable_summary_line(long long folders);

}  // namespace kestrix
