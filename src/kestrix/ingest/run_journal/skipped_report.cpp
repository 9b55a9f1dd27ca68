#include "kestrix/ingest/run_journal/skipped_report.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "kestrix/ingest/run_journal/journal_files.hpp"
#include "kestrix/io_atomic/formats/csv_writer.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/platform/ascii_text.hpp"

namespace kestrix::run_journal {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 7> HEADER = {"Timestamp",          "Item_Type", "Profile", "Reason_Code",
                                                    "Trigger_Detail",     "Client_Explanation", "Path"};

// The folder in display form with repeated separators and "." and ".." segments collapsed, and
// no separator at its end (but the root's).
fs::path normalised_folder(std::string_view folder) {
  std::string text = fs::path(clean_display_path(folder)).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

// Writes one row (with the header first when it is due) to one target; throws on any failure.
// The append takes a part of the row that reached the file back out; a file this write created
// is removed again when it failed, so a full volume leaves no empty report behind.
void write_target(const std::string& target, bool initialized, const std::string& header, const std::string& row) {
  const std::string w_target = win_extended_path(target);
  const fs::path parent = fs::path(w_target).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw OSError(ec, "Cannot create folder '" + parent.string() + "'");
  }
  struct stat st {};
  bool existed = true;
  if (::lstat(w_target.c_str(), &st) != 0) {
    if (errno != ENOENT) throw OSError(errno, "Cannot read the size of '" + target + "'");
    existed = false;
  }
  const bool need_header = !initialized && (!existed || st.st_size == 0);
  try {
    append_whole(target, need_header ? header + row : row, /*sync=*/false);
  } catch (const std::exception&) {
    struct stat now {};
    if (!existed && ::lstat(w_target.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_size == 0) {
      static_cast<void>(::unlink(w_target.c_str()));
    }
    throw;
  }
}

}  // namespace

std::string build_skip_explanation(std::string_view reason_code, std::string_view trigger_detail) {
  const std::string suffix = trigger_detail.empty() ? std::string() : " (" + std::string(trigger_detail) + ")";
  if (reason_code == "software_or_executable_folder") {
    return "Skipped for safety: folder contains executable/software files" + suffix;
  }
  if (reason_code == "downloads_declined_by_user") {
    return "Skipped by user choice: Downloads folder contains executables" + suffix;
  }
  if (reason_code == "system_or_hidden_folder") return "Skipped system, hidden, or Kestrix output folder" + suffix;
  if (reason_code == "commercial_cinema_in_photos") {
    return "Skipped in Photos profile: detected commercial movie/series (organize in Movies profile)";
  }
  if (reason_code == "personal_media_in_cinema") {
    return "Skipped in Movies profile: detected personal/home video (organize in Photos profile)";
  }
  if (reason_code == "ffprobe_transient_error") {
    return "Skipped due to transient ffprobe read error (file preserved safely in source)";
  }
  return "Skipped (" + std::string(reason_code) + ")" + suffix;
}

std::vector<std::string> skipped_report_targets(std::string_view collection_folder, std::string_view log_dir,
                                                std::string_view stamp) {
  std::vector<std::string> targets;
  const std::string copy_name = "skipped_" + std::string(stamp) + ".csv";
  if (!collection_folder.empty()) {
    targets.push_back(join_path(collection_folder, SKIPPED_REPORT_NAME));
    const fs::path folder = normalised_folder(collection_folder);
    const std::string parent = folder.parent_path().string();
    const std::string name = folder.filename().string();
    if (!parent.empty() && ascii_lower(name).starts_with("kestrix ")) {
      const std::string history = get_history_dir(parent);
      if (!history.empty()) targets.push_back(join_path(history, copy_name));
    }
  }
  if (!log_dir.empty()) targets.push_back(join_path(log_dir, copy_name));
  return targets;
}

void SkippedItemsReport::init(std::string_view collection_folder, std::string_view log_dir, bool dry_run,
                              std::chrono::system_clock::time_point now) {
  const std::string stamp = local_time_text(now, "%Y%m%d_%H%M%S");
  std::vector<std::string> targets;
  if (!dry_run) targets = skipped_report_targets(collection_folder, log_dir, stamp);
  std::string private_target;
  if (!dry_run && !log_dir.empty()) private_target = targets.back();
  std::lock_guard guard(lock_);
  targets_ = std::move(targets);
  private_target_ = std::move(private_target);
  initialized_.clear();
  misses_.clear();
  count_ = 0;
}

void SkippedItemsReport::record(std::string_view item_type, std::string_view profile, std::string_view reason_code,
                                std::string_view path, std::string_view trigger_detail, bool dry_run) {
  if (dry_run) return;
  std::lock_guard guard(lock_);
  if (targets_.empty()) return;
  const CsvRecordWriter csv;
  // A path or trigger need not be UTF-8: each ill-formed part becomes U+FFFD, as in every report.
  const std::string row = utf8_replacing(csv.record({
      local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S"),
      csv_safe_cell(item_type),
      csv_safe_cell(profile),
      csv_safe_cell(reason_code),
      csv_safe_cell(trigger_detail),
      csv_safe_cell(build_skip_explanation(reason_code, trigger_detail)),
      csv_safe_cell(clean_display_path(path)),
  }));
  std::string header(csv.preamble());
  csv.append_record(header, std::span<const std::string_view>(HEADER.data(), HEADER.size()));
  ++count_;
  for (const std::string& target : targets_) {
    try {
      write_target(target, initialized_.count(target) != 0, header, row);
      initialized_.insert(target);
    } catch (const std::exception& e) {
      write_stderr_line(std::string(SKIPPED_CSV_WARNING) + e.what());
      auto miss = std::find_if(misses_.begin(), misses_.end(), [&](const Miss& m) { return m.target == target; });
      if (miss == misses_.end()) miss = misses_.insert(misses_.end(), Miss{target, 0, {}});
      ++miss->rows_missed;
      const auto* os = dynamic_cast<const OSError*>(&e);
      miss->reason = os != nullptr && os->code() ? os->code().message() : std::string(e.what());
    }
  }
}

void SkippedItemsReport::keep_private_copy_only() {
  std::lock_guard guard(lock_);
  std::erase_if(targets_, [this](const std::string& t) { return t != private_target_; });
}

std::int64_t SkippedItemsReport::count() const {
  std::lock_guard guard(lock_);
  return count_;
}

std::vector<std::string> skipped_report_end_lines(std::int64_t count, const SkippedItemsReport& report) {
  std::vector<std::string> lines;
  if (count <= 0) return lines;
  const std::vector<SkippedItemsReport::Miss> misses = report.misses();
  std::string saved;
  for (const std::string& target : report.targets()) {
    const auto miss = std::find_if(misses.begin(), misses.end(),
                                   [&](const SkippedItemsReport::Miss& m) { return m.target == target; });
    if (miss != misses.end()) {
      lines.push_back("\u26A0\uFE0F [REPORT ERROR] Could not write " + target + " (" +
                      std::to_string(std::min(miss->rows_missed, count)) + " of " + std::to_string(count) +
                      " item(s) missing): " + miss->reason);
    } else if (saved.empty()) {
      saved = target;
    }
  }
  if (!saved.empty()) {
    lines.push_back("\U0001F4CB Skipped Report CSV saved (" + std::to_string(count) + " item(s)): " + saved);
  }
  return lines;
}

std::vector<SkippedItemsReport::Miss> SkippedItemsReport::misses() const {
  std::lock_guard guard(lock_);
  std::vector<Miss> out;
  for (const std::string& target : targets_) {
    for (const Miss& m : misses_) {
      if (m.target == target) out.push_back(m);
    }
  }
  return out;
}

std::vector<std::string> SkippedItemsReport::targets() const {
  std::lock_guard guard(lock_);
  return targets_;
}

}  // namespace kestrix::run_journal
