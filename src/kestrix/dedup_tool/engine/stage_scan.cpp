// Stage 1: the sources walked in priority order into file records grouped by size.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>

#include "kestrix/constants_i18n/text_case.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/dedup_tool/engine/dedup_paths.hpp"
#include "kestrix/dedup_tool/engine/dedup_tables.hpp"
#include "kestrix/io_atomic/links.hpp"
#include "kestrix/io_atomic/names.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/platform/thread_pool.hpp"

namespace kestrix::dedup {

namespace {

constexpr const char* LINK_DETAIL = "NTFS Reparse/Symlink";

// Scanning threads for the sources, and how many files each may hold ready before it waits
// for the engine to take them (a bound on the memory of a walk that runs ahead).
constexpr std::size_t SCAN_AHEAD_THREADS = 3;
constexpr std::size_t SCAN_AHEAD_FILES = 16384;
// The engine is woken for a batch of folders, not for each one (every wake-up is a switch of
// threads, and on a busy machine a wait for a processor): once the folders ready hold this
// many entries (files, and one for each folder), or the walk has ended.
constexpr std::size_t SCAN_HANDOFF_ENTRIES = 512;

}  // namespace

// One file of a scanned folder: its names and its one status (or the error of taking it).
struct ScannedFile {
  std::string name;
  std::string path;
  std::string path_norm;
  std::error_code stat_error;
  platform::WalkStatus status;
};

// A sub-folder the walk does not enter that leaves a row: a link or junction (no trigger), or
// a software folder with the name that gave it away.
struct SkippedFolder {
  std::string path;
  std::string trigger;
};

// What the walk found in one folder, or, with `list_error` set, a folder it could not list.
struct ScannedFolder {
  std::string plain;
  std::string dir_key;
  bool locked = false;
  std::vector<SkippedFolder> skipped;
  std::vector<ScannedFile> files;
  std::error_code list_error;
};

namespace {

// The folders one scanning thread has walked, handed to the engine in walk order.
class ScanQueue {
 public:
  // False when the engine no longer takes folders (`stop`).
  bool push(ScannedFolder folder, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return held_files_ < SCAN_AHEAD_FILES || stop.load(); });
    if (stop.load()) return false;
    held_files_ += folder.files.size();
    ready_entries_ += folder.files.size() + 1;
    items_.push_back(std::move(folder));
    if (ready_entries_ >= SCAN_HANDOFF_ENTRIES) ready_.notify_one();
    return true;
  }
  void finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    ready_.notify_one();
  }
  // Wakes a thread waiting for room (the engine has stopped taking folders).
  void wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    room_.notify_all();
  }
  // The next folder; nothing once the thread has finished and everything was taken. With
  // nothing ready it waits for a batch.
  std::optional<ScannedFolder> pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (items_.empty()) {
      ready_entries_ = 0;
      ready_.wait(lock, [&] { return ready_entries_ >= SCAN_HANDOFF_ENTRIES || finished_; });
    }
    if (items_.empty()) return std::nullopt;
    ScannedFolder out = std::move(items_.front());
    items_.pop_front();
    held_files_ -= out.files.size();
    room_.notify_one();
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<ScannedFolder> items_;
  std::size_t held_files_ = 0;
  std::size_t ready_entries_ = 0;  // entries pushed since the engine last found nothing ready
  bool finished_ = false;
};

}  // namespace

bool DedupEngine::scan_should_stop(const std::atomic<bool>& stop) const {
  while (!pause_event_->is_set() && !cancel_event_->is_set() && !stop.load()) {
    pause_event_->wait_for(std::chrono::duration<double>(0.15));
  }
  return cancel_event_->is_set() || stop.load();
}

void DedupEngine::scan_folder(platform::WalkFolder& folder, ScannedFolder& out) const {
  out.plain = clean_display_path(folder.path());
  // Locked is a property of the file's own folder: a locked reference nested in another
  // source keeps its files untouched whichever source reaches them first.
  out.locked = _is_in_locked_ref(out.plain);
  out.dir_key = key_of(out.plain);

  std::vector<platform::DirEntry> kept;
  for (const platform::DirEntry& entry : folder.subfolders()) {
    std::string sub = join_path(out.plain, entry.name);
    if (SYSTEM_PROTECTED_DIRS.contains(unicode_lower(entry.name)) || entry.name.starts_with(".") ||
        _is_under_dst(sub)) {
      continue;
    }
    bool link = entry.is_link;
    if (!link) {
      platform::WalkStatus ws;
      // A mount point below a source counts as a junction: it leads onto another volume.
      if (!folder.stat(entry, ws)) link = ws.is_symlink || ws.is_mount_point;
    }
    if (link) {
      out.skipped.push_back({std::move(sub), {}});
      continue;
    }
    if (opt_.protect_software_dirs) {
      // The listing taken for the test is the one the walk uses on entering the folder.
      std::error_code ec;
      const platform::Listing* listing = folder.list_subfolder(entry.name, ec);
      std::string trigger = listing != nullptr ? software_trigger_in(listing->entry_names()) : std::string();
      if (!trigger.empty()) {
        out.skipped.push_back({std::move(sub), std::move(trigger)});
        continue;
      }
    }
    kept.push_back(entry);
  }
  folder.subfolders() = std::move(kept);

  out.files.reserve(folder.files().size());
  for (const platform::DirEntry& entry : folder.files()) {
    if (is_os_junk_filename(entry.name)) continue;
    ScannedFile f;
    f.path = join_path(out.plain, entry.name);
    f.path_norm = key_of(f.path);
    // The key made once serves the destination test and the seen paths.
    if (key_is_at_or_under(f.path_norm, dst_key_)) continue;
    // One status per file, taken relative to the open folder without following a link.
    f.stat_error = folder.stat(entry, f.status);
    f.name = entry.name;
    out.files.push_back(std::move(f));
  }
}

void DedupEngine::take_list_error(const std::string& top, const std::string& path, std::error_code ec) {
  // A source that went away (or is no folder) contributes nothing, silently.
  if (path == top && (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)) return;
  ++state_.unlistable_folders;
  std::fprintf(stderr, "[DEDUP SCAN LIST WARNING] Cannot list '%s': %s\n", clean_display_path(path).c_str(),
               ec.message().c_str());
  std::fflush(stderr);
}

bool DedupEngine::take_scanned_folder(ScannedFolder& folder, std::size_t src_idx, DedupMetrics& metrics) {
  if (_wait_if_paused_or_cancelled()) return false;
  DedupRunState& st = state_;
  for (SkippedFolder& sub : folder.skipped) {
    if (sub.trigger.empty()) {
      st.csv_rows.push_back({"SKIPPED_SYMLINK_OR_JUNCTION", "PROTECTED", 0, "", "", sub.path, LINK_DETAIL});
      continue;
    }
    ++metrics.software_dirs_skipped;
    st.protected_sw_roots.insert(key_of(sub.path));
    log("\U0001F6E1\uFE0F Pasta de software protegida (" + sub.trigger + "): " + sub.path);
    st.csv_rows.push_back({"SKIPPED_SOFTWARE_DIR", "PROTECTED", 0, "", "", sub.path, "Trigger: " + sub.trigger});
  }

  for (ScannedFile& f : folder.files) {
    if (!st.seen_paths_norm.insert(f.path_norm).second) continue;
    if (f.stat_error) {
      ++metrics.errors;
      continue;
    }
    const platform::WalkStatus& ws = f.status;
    // Links, folders, FIFOs, sockets and devices are no files to compare.
    if (ws.is_symlink || ws.is_directory || !ws.is_regular) continue;
    // The same file reached again (a hard link, a source repeated through a link or a bind
    // mount) is no duplicate of itself: moving the "copy" would move the master.
    if (!st.seen_file_ids.insert({ws.device, ws.inode}).second) continue;
    const bool cloud = opt_.seams.is_cloud_only ? opt_.seams.is_cloud_only(f.path)
                                                : is_cloud_only_placeholder(f.path, file_info_of_entry(ws.is_symlink, false));
    if (cloud) {
      const std::int64_t n = metrics.cloud_only_skipped.value_or(0) + 1;
      metrics.cloud_only_skipped = n;
      if (n <= 5) log("\u2601\uFE0F Arquivo somente na nuvem ignorado (OneDrive/Cloud): " + f.path);
      st.csv_rows.push_back({"SKIPPED_CLOUD_ONLY", "CLOUD_PLACEHOLDER", static_cast<std::int64_t>(ws.size), "", "",
                             f.path, "Arquivo n\u00e3o baixado localmente"});
      continue;
    }
    const auto size = static_cast<std::int64_t>(ws.size);
    if (opt_.isolate_temp_junk && !folder.locked && is_temp_junk_filename(f.name)) {
      st.temp_junk_files.push_back({std::move(f.path), static_cast<int>(src_idx), size});
      continue;
    }
    if (allowed_exts_ && !allowed_exts_->contains(unicode_lower(name_extension(f.name)))) continue;
    ++metrics.total_scanned;
    metrics.total_bytes += size;
    if (size == 0) {
      ++metrics.zero_byte_skipped;
      continue;
    }
    if (size < min_file_size_) continue;
    DedupFileRecord rec;
    rec.path = std::move(f.path);
    rec.path_norm = std::move(f.path_norm);
    rec.dir_norm = folder.dir_key;
    rec.dir_disp = folder.plain;
    rec.src_idx = static_cast<int>(src_idx);
    rec.locked = folder.locked;
    rec.size = size;
    rec.mtime_ns = ws.mtime_sec * 1000000000LL + ws.mtime_nsec;
    rec.mtime = static_cast<double>(ws.mtime_sec) + static_cast<double>(ws.mtime_nsec) / 1e9;
    rec.dev = ws.device;
    rec.inode = ws.inode;
    st.size_groups[size].push_back(st.all_files.size());
    st.all_files.push_back(std::move(rec));
    if (metrics.total_scanned % 500 == 0) {
      opt_.progress_cb("Est\u00e1gio 1/4: " + grouped_count(metrics.total_scanned) + " arquivos...", 15.0, metrics);
    }
  }
  return true;
}

bool DedupEngine::stage_scan(DedupMetrics& metrics) {
  DedupRunState& st = state_;
  platform::WalkOptions walk_options;
  walk_options.sorted = true;  // code point order: every upper-case ASCII letter before lower case
  walk_options.before_list = opt_.seams.before_list;
  walk_options.after_list = opt_.seams.after_list;
  const std::size_t n_sources = source_dirs_.size();

  // The sources are walked ahead on scanning threads (listings and statuses, nothing that
  // depends on the run so far) while the engine works through them in priority order;
  // everything that does depend on it (seen paths and files, counts, rows, logs, progress) is
  // applied here, folder by folder in walk order.
  std::atomic<bool> stop_ahead{false};
  std::vector<std::unique_ptr<ScanQueue>> queues(n_sources);
  std::unique_ptr<platform::ThreadPool> scan_pool;
  std::unique_ptr<platform::TaskBatch<void>> scan_batch;
  struct AheadGuard {
    std::atomic<bool>& stop;
    std::vector<std::unique_ptr<ScanQueue>>& queues;
    std::unique_ptr<platform::ThreadPool>& pool;
    std::unique_ptr<platform::TaskBatch<void>>& batch;
    ~AheadGuard() {
      stop.store(true);
      for (auto& q : queues) {
        if (q) q->wake();
      }
      if (batch) batch->cancel();
      batch.reset();  // waits for the walks still running (they stop at their next folder)
      if (pool) pool->close(true);
    }
  } ahead_guard{stop_ahead, queues, scan_pool, scan_batch};
  if (n_sources > 0) {
    scan_pool = std::make_unique<platform::ThreadPool>(std::min(n_sources, SCAN_AHEAD_THREADS), "DedupScan");
    scan_batch = std::make_unique<platform::TaskBatch<void>>(*scan_pool);
    for (std::size_t i = 0; i < n_sources; ++i) {
      queues[i] = std::make_unique<ScanQueue>();
      ScanQueue* q = queues[i].get();
      const std::string top = win_extended_path(source_dirs_[i]);
      scan_batch->submit([this, q, top, walk_options, &stop_ahead]() {
        struct Finish {
          ScanQueue* q;
          ~Finish() { q->finish(); }
        } finish{q};
        platform::WalkVisitor visitor;
        visitor.before = [&](platform::WalkFolder& folder) {
          if (scan_should_stop(stop_ahead)) return platform::WalkAction::stop;
          ScannedFolder scanned;
          scan_folder(folder, scanned);
          return q->push(std::move(scanned), stop_ahead) ? platform::WalkAction::proceed : platform::WalkAction::stop;
        };
        visitor.on_error = [&](const std::string& path, std::error_code ec) {
          ScannedFolder failed;
          failed.plain = path;
          failed.list_error = ec ? ec : std::make_error_code(std::errc::io_error);
          q->push(std::move(failed), stop_ahead);
        };
        platform::walk_directory(top, visitor, walk_options);
      });
    }
  }

  bool cancelled = false;
  for (std::size_t src_idx = 0; src_idx < n_sources && !cancelled; ++src_idx) {
    if (_wait_if_paused_or_cancelled()) {
      cancelled = true;
      break;
    }
    const std::string top = win_extended_path(source_dirs_[src_idx]);
    while (std::optional<ScannedFolder> scanned = queues[src_idx]->pop()) {
      if (scanned->list_error) {
        take_list_error(top, scanned->plain, scanned->list_error);
        continue;
      }
      if (!take_scanned_folder(*scanned, src_idx, metrics)) {
        cancelled = true;
        break;
      }
    }
    // A failure of the scanning thread itself reaches the run here.
    if (!cancelled) scan_batch->get(src_idx);
  }
  if (cancelled) {
    metrics.cancelled = true;
    return false;
  }

  for (const auto& [size, members] : st.size_groups.groups()) {
    if (members.size() >= 2) st.size_candidates.insert(st.size_candidates.end(), members.begin(), members.end());
  }
  log("\u2714 Est\u00e1gio 1: " + grouped_count(metrics.total_scanned) + " arquivos (" +
      format_bytes_human(metrics.total_bytes) + "). Candidatos mesmo tamanho: " +
      grouped_count(static_cast<std::int64_t>(st.size_candidates.size())) +
      " | Tempor\u00e1rios detectados: " + grouped_count(static_cast<std::int64_t>(st.temp_junk_files.size())) + ".");
  if (st.unlistable_folders > 0) {
    log("\u26A0\uFE0F Est\u00e1gio 1: " + grouped_count(st.unlistable_folders) +
        " pasta(s) n\u00e3o puderam ser lidas.");
  }
  return true;
}

}  // namespace kestrix::dedup
