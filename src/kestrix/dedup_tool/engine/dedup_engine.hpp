#pragma once
// The exact-duplicate finder. One engine serves one run: the constructor derives the run's
// options, `run()` walks the sources (Stage 1), narrows equal sizes by a 16 KB pre-hash
// (Stage 2) and the whole-file SHA-256 (Stage 3) into exact groups, reporting through its two
// callbacks on the calling thread only and obeying its pause and cancel events. Hashing runs on
// the project's thread pool; the engine joins it at the latest when it is destroyed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kestrix/dedup_tool/engine/dedup_records.hpp"
#include "kestrix/dedup_tool/engine/hash_cache.hpp"
#include "kestrix/io_atomic/paths.hpp"
#include "kestrix/platform/event.hpp"

namespace kestrix::platform {
class ThreadPool;
template <class T>
class TaskBatch;
}  // namespace kestrix::platform

namespace kestrix::dedup {

inline constexpr const char* DEDUP_DUPS_FOLDER = "Arquivos Duplicados";
inline constexpr const char* DEDUP_VARIANTS_FOLDER = "Possiveis_Versoes_Revisar";
inline constexpr const char* DEDUP_TEMP_JUNK_FOLDER = "_Lixo_Temporario";
inline constexpr const char* DEDUP_LOG_FOLDER = "_Kestrix_Dedup_Logs";
inline constexpr const char* DEDUP_CACHE_FILE = "dedup_hash_cache.db";

// Test seams of a run.
struct DedupSeams {
  // The walker's: called before a folder is opened (a non-zero error fails it) and after it
  // was listed (to change the disk between listing and status).
  std::function<std::error_code(const std::string& path)> before_list;
  std::function<void(const std::string& path)> after_list;
  // Whether a file is a cloud-only placeholder (Linux has none); unset: the platform's answer.
  std::function<bool(const std::string& path)> is_cloud_only;
  // The number of logical processors; unset: the machine's.
  std::function<unsigned()> logical_cpus;
  // Whether a device is rotational (decides its read slots); unset: the system's answer.
  std::function<std::optional<bool>(std::uint64_t dev)> rotational_probe;
};

struct DedupEngineOptions {
  std::vector<std::string> source_dirs;  // highest priority first
  std::string dst_root;
  std::optional<std::set<std::string>> locked_reference_dirs;
  bool dry_run = true;
  bool protect_software_dirs = true;
  bool separate_numbered_variants = true;
  bool clean_empty_dirs = true;
  bool remove_os_junk_in_empty = true;
  bool isolate_temp_junk = true;
  bool prefer_newest_tiebreak = false;
  std::optional<std::set<std::string>> allowed_exts;  // with their dots; none or empty: every type
  std::int64_t min_file_size = 1;
  std::optional<std::set<std::string>> excluded_group_hashes;
  bool use_hash_cache = true;
  DedupLogCallback log_cb;
  DedupProgressCallback progress_cb;
  std::shared_ptr<platform::Event> cancel_event;
  std::shared_ptr<platform::Event> pause_event;
  std::optional<std::string> manifest_dir;
  DedupSeams seams;
};

// An ordered map from a key to a list of record indices: keys keep the order of first insertion.
template <class Key>
class OrderedGroups {
 public:
  std::vector<std::size_t>& operator[](const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) {
      it = index_.emplace(key, groups_.size()).first;
      groups_.emplace_back(key, std::vector<std::size_t>{});
    }
    return groups_[it->second].second;
  }
  const std::vector<std::pair<Key, std::vector<std::size_t>>>& groups() const { return groups_; }
  void clear() {
    index_.clear();
    groups_.clear();
  }

 private:
  std::map<Key, std::size_t> index_;
  std::vector<std::pair<Key, std::vector<std::size_t>>> groups_;
};

// What the stages of one run build and hand on (record lists hold indices into all_files).
struct DedupRunState {
  std::string ts_str;
  std::string man_path;
  std::vector<DedupReportRow> csv_rows;
  std::vector<DedupFileRecord> all_files;
  std::vector<TempJunkEntry> temp_junk_files;
  OrderedGroups<std::int64_t> size_groups;
  std::vector<std::size_t> size_candidates;
  std::unordered_set<std::string> seen_paths_norm;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen_file_ids;
  std::set<std::string> protected_sw_roots;
  std::int64_t unlistable_folders = 0;
  OrderedGroups<std::pair<std::int64_t, std::string>> prehash_groups;
  OrderedGroups<std::pair<std::int64_t, std::string>> sha_groups;
  std::vector<std::vector<std::size_t>> exact_groups;
  std::unordered_map<std::string, std::int64_t> dir_total_files;
  std::unordered_map<std::string, std::string> dir_disp_map;
};

// What one hashing task gives back: the digest ("" when the file could not be read), or the
// operating-system error that it raised.
struct DedupHashOutcome {
  std::string digest;
  bool os_error = false;
  std::string error_text;
};

class DedupEngine {
 public:
  // Throws InvalidArgumentError for an empty destination. Touches nothing on disk but the
  // existence tests of the sources, and starts no thread.
  explicit DedupEngine(DedupEngineOptions options);
  ~DedupEngine();
  DedupEngine(const DedupEngine&) = delete;
  DedupEngine& operator=(const DedupEngine&) = delete;

  // Runs the pipeline on the calling thread and returns its record (also after a cancel). An
  // error that escapes is passed on after the hash cache has been closed.
  DedupMetrics run();

  // The check point: waits while paused (in steps of 0.15 s); true when the run is cancelled.
  bool _wait_if_paused_or_cancelled();
  bool _is_under_dst(std::string_view path) const;
  bool _is_in_locked_ref(std::string_view path) const;

  const std::vector<std::string>& source_dirs() const { return source_dirs_; }
  const std::string& dst_root() const { return dst_root_; }
  const std::set<std::string>& locked_refs() const { return locked_refs_; }
  const std::optional<std::set<std::string>>& allowed_exts() const { return allowed_exts_; }
  std::int64_t min_file_size() const { return min_file_size_; }
  const std::set<std::string>& excluded_group_hashes() const { return excluded_group_hashes_; }
  const std::string& manifest_dir() const { return manifest_dir_; }
  const std::string& dups_root() const { return dups_root_; }
  const std::string& variants_root() const { return variants_root_; }
  const std::string& temp_junk_root() const { return temp_junk_root_; }
  const std::map<int, std::string>& source_labels() const { return source_labels_; }
  const std::shared_ptr<platform::Event>& cancel_event() const { return cancel_event_; }
  const std::shared_ptr<platform::Event>& pause_event() const { return pause_event_; }
  const DedupEngineOptions& options() const { return opt_; }
  // What the last run built (its records, groups and rows).
  const DedupRunState& run_state() const { return state_; }

 private:
  using HashOutcome = DedupHashOutcome;

  DedupMetrics& _execute_pipeline(const std::string& ts_str, DedupMetrics& metrics, PersistentHashCache* cache);
  // Each stage returns false when the run was cancelled in it.
  bool stage_scan(DedupMetrics& metrics);
  bool stage_prehash(DedupMetrics& metrics, PersistentHashCache* cache);
  bool stage_full_hash(DedupMetrics& metrics, PersistentHashCache* cache);
  void form_exact_groups();
  // Hashes the records `need` on a fresh pool of `workers` threads; `on_done` gets each
  // outcome in completion order. False when cancelled (queued tasks dropped, running reads
  // asked to stop; the pool is joined later, at the latest by the destructor).
  bool hash_on_pool(const std::vector<std::size_t>& need, unsigned workers, bool full,
                    const std::function<void(std::size_t pos, HashOutcome& outcome)>& on_done);
  void retire_pool();
  unsigned logical_cpus() const;
  std::string key_of(std::string_view path) const;
  void log(const std::string& message) { opt_.log_cb(message); }

  DedupEngineOptions opt_;
  CurrentDirs cwd_;
  std::vector<std::string> source_dirs_;
  std::string dst_root_;
  std::string dst_key_;
  std::set<std::string> locked_refs_;
  std::optional<std::set<std::string>> allowed_exts_;
  std::int64_t min_file_size_ = 1;
  std::set<std::string> excluded_group_hashes_;
  std::shared_ptr<platform::Event> cancel_event_;
  std::shared_ptr<platform::Event> pause_event_;
  std::string manifest_dir_;
  std::string dups_root_;
  std::string variants_root_;
  std::string temp_junk_root_;
  std::map<int, std::string> source_labels_;
  DedupRunState state_;

  std::shared_ptr<std::atomic<bool>> stop_reads_;
  std::unique_ptr<platform::ThreadPool> pool_;
  std::unique_ptr<platform::TaskBatch<HashOutcome>> batch_;
};

// "1,234,567".
std::string grouped_count(std::int64_t n);

}  // namespace kestrix::dedup
