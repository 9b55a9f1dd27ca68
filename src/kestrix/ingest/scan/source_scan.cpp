/*
 * Walks the source folders one after another and sorts what it finds into media files to ingest,
 * audio folders put off for a later question, and skipped items reported through the host. In each
 * folder the sub-folder step runs first and cuts the list the walk goes on with; the file step
 * then tests the files. One scan object carries the counters, the Downloads answers and the result
 * across the sources of a run. The audio collector is a separate, silent walk, used for music
 * folders that hold an executable and offered to other callers.
 */
#include "kestrix/ingest/scan/source_scan.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "kestrix/progress/live_eta.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/folder_rules.hpp"

namespace kestrix {

namespace {

constexpr const char* FOLDER = "FOLDER";
constexpr const char* FILE_ITEM = "FILE";

// Puts a comma before a digit when the digits left, itself included, are a multiple of 3: 1234567
// gets one at i = 1 (6 left) and at i = 4 (3 left), giving "1,234,567". The sign is added last so
// that it does not shift the count.
std::string grouped(long long n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return n < 0 ? "-" + out : out;
}

bool is_hidden_name(const std::string& name) { return !name.empty() && name.front() == '.'; }

// The link test of a sub-folder from the walk's own status query (no second query by path).
bool subfolder_is_link(const platform::WalkFolder& folder, const platform::DirEntry& entry) {
  if (entry.is_link) return true;
  platform::WalkStatus st;
  if (folder.stat(entry, st)) return false;  // cannot be examined: no link; the walk reports it
  return is_reparse_or_symlink_status(file_info_of_entry(st.is_symlink, st.is_mount_point));
}

// Leaves in `folder`'s sub-folder list only those that are neither system nor hidden folders
// nor links, silently.
void prune_quietly(platform::WalkFolder& folder) {
  auto& subs = folder.subfolders();
  subs.erase(std::remove_if(subs.begin(), subs.end(),
                            [&](const platform::DirEntry& e) {
                              // The two name tests come first, so a folder already ruled out by
                              // its name costs no status query.
                              return TOXIC_DIR_NAMES.contains(unicode_lower(e.name)) || is_hidden_name(e.name) ||
                                     subfolder_is_link(folder, e);
                            }),
             subs.end());
}

// A file whose status cannot be read, or for which the seam reports an error, counts as not
// cloud-only, so collect_audio keeps it. The seam changes the record before the placeholder test
// sees it.
bool is_cloud_only(const std::string& path, const SourceScanSeams* seams) {
  if (seams == nullptr || !seams->adjust_status) return is_cloud_only_placeholder(path);
  std::optional<FileInfo> info = read_file_info(path);
  if (!info) return false;
  if (seams->adjust_status(path, *info)) return false;
  return is_cloud_only_placeholder(path, info);
}

// Gathers the audio files of a whole subtree without rows or log lines. Names are sorted within
// each folder, so the order there does not depend on the directory listing. A path that is empty,
// missing or not a folder gives an empty list.
std::vector<std::string> collect_audio(const std::string& folder_path, const SourceScanSeams* seams) {
  std::vector<std::string> found;
  const std::string top = win_extended_path(folder_path);
  std::error_code ec;
  if (top.empty() || !std::filesystem::is_directory(top, ec)) return found;
  bool failed = false;
  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    // The error callback cannot end the walk itself, so it sets the flag and the next folder stops
    // here. Files found before the failure are still returned.
    if (failed) return platform::WalkAction::stop;
    const std::string plain = clean_display_path(folder.path());
    prune_quietly(folder);
    std::vector<std::string> names;
    names.reserve(folder.files().size());
    for (const auto& e : folder.files()) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string ext = file_extension(name);
      // The block list wins: an extension in both sets is left out.
      if (SYSTEM_EXTS_BLOCK.contains(ext) || !AUDIO_EXTS.contains(ext)) continue;
      std::string path = join_path(plain, name);
      if (!is_cloud_only(path, seams)) found.push_back(std::move(path));
    }
    return platform::WalkAction::proceed;
  };
  visitor.on_error = [&](const std::string&, std::error_code) { failed = true; };
  platform::WalkOptions options;
  if (seams != nullptr) {
    options.before_list = seams->before_list;
    options.after_list = seams->after_list;
  }
  platform::walk_directory(top, visitor, options);
  return found;
}

// Holds references to the caller's arguments, so it must not outlive them. It serves one run only:
// the counters are not reset and run() moves the result out.
class SourceScan {
 public:
  SourceScan(ScanHost& host, const std::string& prof, const ExtSet& target_exts, bool dry_run, const std::string& lang,
             const SourceScanSeams& seams)
      : host_(host),
        prof_(prof),
        target_exts_(target_exts),
        dry_run_(dry_run),
        lang_(lang),
        seams_(seams),
        clock_(seams.clock != nullptr ? *seams.clock : platform::steady_clock()),
        start_(clock_.now()) {
    options_.before_list = seams.before_list;
    options_.after_list = seams.after_list;
  }

  // Cancelling ends the loop but not the method: the summary lines for what was skipped so far are
  // still logged and the partial result is returned.
  SourceScanResult run(const std::vector<std::string>& src_dirs) {
    for (const std::string& src : src_dirs) {
      if (host_.cancel_is_set()) break;
      walk_source(src);
    }
    if (cloud_count_ > 0) {
      host_.append_log("\u2601\uFE0F Cloud Files Protection: Skipped " + std::to_string(cloud_count_) +
                       " cloud-only placeholder file(s) not downloaded to disk (logged to Kestrix_Skipped_Report.csv).");
    }
    if (archive_count_ > 0) {
      host_.append_log("\U0001F4E6 Compressed Archives Ignored: " + std::to_string(archive_count_) +
                       " compressed file(s) (.zip/.rar/.7z) found in source and skipped \u2014 extract first to "
                       "organize (logged to Kestrix_Skipped_Report.csv).");
    }
    // Folders that could not be listed get no row in the skipped report; this line and the
    // standard error output are their only trace.
    if (unreadable_count_ > 0) host_.append_log(scan_unreadable_summary_line(unreadable_count_));
    return std::move(result_);
  }

 private:
  // Called in a dry run too: the flag travels with the row and is not tested here.
  void row(const char* item_type, const char* reason, const std::string& path, const std::string& trigger) {
    host_.record_skipped_item(item_type, prof_, reason, path, trigger, dry_run_);
  }

  void walk_source(const std::string& src) {
    const std::string top = win_extended_path(src);
    if (top.empty()) return;
    platform::WalkVisitor visitor;
    visitor.before = [this](platform::WalkFolder& folder) {
      // Cancel is tested once per folder, so the files of a folder already begun are still worked
      // through.
      if (host_.cancel_is_set()) return platform::WalkAction::stop;
      const std::string plain = clean_display_path(folder.path());
      subfolder_step(folder, plain);
      file_step(folder, plain);
      return platform::WalkAction::proceed;
    };
    visitor.on_error = [this, &top](const std::string& path, std::error_code ec) {
      // A source that is not there (or is a file) contributes nothing, silently.
      if (path == top && (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)) return;
      // Reached also when a folder below the source vanishes during the walk, since its path
      // differs from top, and when the source exists but cannot be listed.
      ++unreadable_count_;
      const std::string line = scan_list_warning_line(clean_display_path(path), ec.message());
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    };
    platform::walk_directory(top, visitor, options_);
  }

  // The first test that matches decides a sub-folder's fate: name, link, then executable trigger.
  // Only entries put in `kept` are walked, and their own sub-folders come through here in turn.
  void subfolder_step(platform::WalkFolder& folder, const std::string& plain) {
    std::vector<platform::DirEntry> kept;
    for (const platform::DirEntry& entry : folder.subfolders()) {
      const std::string sub = join_path(plain, entry.name);
      const std::string lower = unicode_lower(entry.name);
      if (TOXIC_DIR_NAMES.contains(lower) || is_hidden_name(entry.name)) {
        row(FOLDER, "system_or_hidden_folder", sub, entry.name);
        continue;
      }
      if (subfolder_is_link(folder, entry)) {
        row(FOLDER, "symlink_or_junction", sub, SCAN_LINK_TRIGGER);
        continue;
      }
      // The listing taken here is the one the walk uses when it enters the folder.
      std::error_code ec;
      // A listing that fails yields an empty trigger, so the folder is kept and the failure is
      // left for the walk to meet.
      const platform::Listing* listing = folder.list_subfolder(entry.name, ec);
      const std::string trigger = listing != nullptr ? find_software_or_executable_trigger(sub, listing->entry_names())
                                                     : std::string();
      if (trigger.empty()) {
        kept.push_back(entry);
        continue;
      }
      // This comes before the Downloads test, so under the music profile a Downloads folder with a
      // trigger is deferred or skipped and the user is not asked here. The walk does not enter the
      // folder either way, which is why its audio is gathered now. A deferred folder gets no row.
      if (prof_ == "music") {
        std::vector<std::string> audio = collect_audio(sub, &seams_);
        if (!audio.empty()) {
          host_.append_log("\u23F3 Deferred audio folder containing executable (" + trigger + ", " +
                           std::to_string(audio.size()) + " audio file(s)) \u2014 will ask at the end of Phase 1: " +
                           sub);
          // The list is moved away here, so the log line that reads its size has to come first.
          result_.deferred_exec_audio_folders.push_back({sub, trigger, std::move(audio)});
        } else {
          host_.append_log("\U0001F6E1\uFE0F Skipped software/executable folder (" + trigger + "): " + sub);
          row(FOLDER, "software_or_executable_folder", sub, trigger);
        }
        continue;
      }
      if (lower == "downloads" || lower == "download") {
        // Keyed by the comparison form of the path, so a folder reached again through overlapping
        // sources reuses the first answer, whether yes or no, instead of asking twice.
        const std::string key = folder_comparison_key(sub);
        auto cached = downloads_auth_cache_.find(key);
        if (cached == downloads_auth_cache_.end()) {
          cached = downloads_auth_cache_.emplace(key, host_.ask_downloads_authorization(sub, lang_)).first;
        }
        if (cached->second) {
          host_.append_log("\u2714 User authorized Downloads folder containing executables: " + sub);
          // Consent covers this folder only: a software folder inside it is still tested when the
          // walk gets there.
          kept.push_back(entry);
        } else {
          host_.append_log("\U0001F6E1\uFE0F User declined Downloads folder containing executables (" + trigger +
                           "): " + sub);
          row(FOLDER, "downloads_declined_by_user", sub, trigger);
        }
        continue;
      }
      host_.append_log("\U0001F6E1\uFE0F Skipped software/executable folder (" + trigger + "): " + sub);
      row(FOLDER, "software_or_executable_folder", sub, trigger);
    }
    // The walk descends into whatever this list holds on return; without the assignment the
    // folders reported as skipped would be entered all the same.
    folder.subfolders() = std::move(kept);
  }

  void file_step(platform::WalkFolder& folder, const std::string& plain) {
    for (const platform::DirEntry& entry : folder.files()) {
      const std::string ext = file_extension(entry.name);
      // Tested before the profile's extensions, so an archive is counted and reported whatever the
      // profile collects. Files dropped by the next test leave no row.
      if (ARCHIVE_EXTS.contains(ext)) {
        ++archive_count_;
        row(FILE_ITEM, "compressed_archive_ignored", join_path(plain, entry.name),
            ext + " (extract archive first to organize)");
        continue;
      }
      if (SYSTEM_EXTS_BLOCK.contains(ext) || !target_exts_.contains(ext)) continue;
      std::string path = join_path(plain, entry.name);
      // One status query, without following a link; its record serves both tests below.
      std::optional<FileInfo> info;
      std::int64_t size = 0;
      platform::WalkStatus st;
      std::error_code ec = folder.stat(entry, st);
      if (!ec) {
        FileInfo fi = file_info_of_entry(st.is_symlink, false);
        if (seams_.adjust_status) ec = seams_.adjust_status(path, fi);
        if (!ec) {
          info = fi;
          size = static_cast<std::int64_t>(st.size);
        }
      }
      // A failed query does not drop the file: `info` stays empty, the tests below fall back on
      // the path, and if the file is accepted its size is recorded as 0.
      if (ec) {
        std::fprintf(stderr, "[PHASE 1 SCAN STAT WARNING] '%s': %s\n", entry.name.c_str(), ec.message().c_str());
        std::fflush(stderr);
      }
      // The link test precedes the cloud test, so an item that is both is reported as a link.
      const bool link = info ? is_reparse_or_symlink_status(*info) : is_reparse_or_symlink_file(path);
      if (link) {
        row(FILE_ITEM, "symlink_or_junction", path, SCAN_LINK_TRIGGER);
        continue;
      }
      if (is_cloud_only_placeholder(path, info)) {
        ++cloud_count_;
        // Limits the log lines over the whole scan, not per source; the row below is still written
        // for each such file.
        if (cloud_count_ <= SCAN_CLOUD_FILES_LOGGED) {
          host_.append_log(
              "\u2601\uFE0F Skipped cloud-only file not downloaded locally (OneDrive/Cloud Files On-Demand): " + path);
        }
        row(FILE_ITEM, "cloud_only_placeholder_offline", path, SCAN_CLOUD_TRIGGER);
        continue;
      }
      result_.collected.push_back(std::move(path));
      host_.record_accepted_file(entry.name, ext, size);
      const double now = clock_.now();
      // The first accepted file updates the status at once, as no time is stored yet; later ones
      // only after the interval. With no update after the last file, the shown count can trail the
      // total.
      if (!last_progress_ || now - *last_progress_ >= SCAN_PROGRESS_INTERVAL_SEC) {
        last_progress_ = now;
        host_.show_scan_status("Phase 1: Scanning folders... (" +
                               grouped(static_cast<long long>(result_.collected.size())) + " media files found | " +
                               format_eta_duration(now - start_) + ")");
      }
    }
  }

  ScanHost& host_;
  const std::string& prof_;
  const ExtSet& target_exts_;
  const bool dry_run_;
  const std::string& lang_;
  const SourceScanSeams& seams_;
  const platform::Clock& clock_;
  // Must stay declared after clock_: members are initialised in declaration order and this one
  // reads the clock.
  const double start_;
  platform::WalkOptions options_;
  std::optional<double> last_progress_;
  // Lives as long as the scan, so a new scan asks again.
  std::map<std::string, bool> downloads_auth_cache_;
  long long cloud_count_ = 0;
  long long archive_count_ = 0;
  long long unreadable_count_ = 0;
  SourceScanResult result_;
};

}  // namespace

SourceScanResult scan_phase1_sources(ScanHost& host, const std::vector<std::string>& src_dirs_snap,
                                     const std::string& prof, const ExtSet& target_exts, bool dry_run,
                                     const std::string& lang, const SourceScanSeams& seams) {
  SourceScan scan(host, prof, target_exts, dry_run, lang, seams);
  return scan.run(src_dirs_snap);
}

std::vector<std::string> collect_audio_files_under_dir(const std::string& folder_path) {
  return collect_audio(folder_path, nullptr);
}

// The path is brought to display form before the extended form is built, so that either spelling
// of a folder leads to the same key.
std::string folder_comparison_key(const std::string& path) {
  return path_comparison_key(win_extended_path(clean_display_path(path)), NATIVE_PATH_STYLE);
}

std::string scan_list_warning_line(const std::string& folder, const std::string& error) {
  return "[PHASE 1 SCAN LIST WARNING] Cannot list '" + folder + "': " + error;
}

// Gives a line for 0 as well; run() asks for it only when at least one folder failed.
std::string scan_unreadable_summary_line(long long folders) {
  return "\u26A0\uFE0F Unreadable folders: " + std::to_string(folders) +
         " folder(s) could not be listed and were left out of the scan (their files are not organized; see the "
         "error output for each folder).";
}

}  // namespace kestrix
