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
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kestrix/dedup_tool/engine/atomic_move.hpp"
#include "kestrix/dedup_tool/engine/dedup_records.hpp"
#include "kestrix/dedup_tool/engine/hash_cache.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/event.hpp"

namespace kestrix::platform {
class FileLock;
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
  // The user's private log folder: before its first change, the run makes the key of its lines'
  // proof there (journal_line_proof) and records its source folders (dedup_source_record_path),
  // the only places its rollback may put files back and re-create folders in; the batch acts (in
  // its rollback and the next run's settling) only while that record exists. When the key or the
  // record cannot be made, or no folder is given, a real run moves and removes nothing and says
  // why. Its mark of a finished run lies there too (dedup_finished_mark_path).
  std::optional<std::string> private_log_dir;
  DedupSeams seams;
};

// Where a rollback may put files back and re-create folders.
struct DedupRestoreSources {
  // The private log folder that holds the runs' records of their source folders and the key
  // that proves their manifests' lines. None or empty: no batch is this computer's, and the
  // rollback is refused whole.
  std::optional<std::string> private_log_dir;
};

// The record of the source folders of the run whose manifest is `manifest_path`, in `log_dir`:
// "sources_", the manifest's name without ".jsonl", then ".json".
std::string dedup_source_record_path(const std::string& log_dir, const std::string& manifest_path);
// The manifest's path as its record names it (absolute, normalised, the comparison key).
std::string dedup_manifest_key(const std::string& manifest_path);

// The hash of a group key (a size, or a size and a digest) and of a (device, inode) pair.
struct GroupKeyHash {
  std::size_t operator()(std::int64_t key) const noexcept { return std::hash<std::int64_t>{}(key); }
  std::size_t operator()(const std::pair<std::int64_t, std::string>& key) const noexcept {
    return std::hash<std::string>{}(key.second) ^ (std::hash<std::int64_t>{}(key.first) * 0x9E3779B97F4A7C15ULL);
  }
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const noexcept {
    return std::hash<std::uint64_t>{}(key.second) ^ (std::hash<std::uint64_t>{}(key.first) * 0x9E3779B97F4A7C15ULL);
  }
};

// An ordered map from a key to a list of record indices: keys keep the order of first insertion
// (the index only finds a key's place in that order).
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
  std::unordered_map<Key, std::size_t, GroupKeyHash> index_;
  std::vector<std::pair<Key, std::vector<std::size_t>>> groups_;
};

// One line of the run's rollback manifest: text and integer members in their journal order.
using DedupManifestEntry = JsonValue;

// The master key of a record: the lowest wins (see DedupEngine::_master_sort_key).
using DedupMasterKey = std::tuple<int, int, int, std::int64_t, double, std::string>;

// A map that keeps its keys in the order of their first insertion.
template <class Value>
class InsertionOrderedMap {
 public:
  Value& operator[](const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) {
      it = index_.emplace(key, items_.size()).first;
      items_.emplace_back(key, Value{});
    }
    return items_[it->second].second;
  }
  const Value* find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  const std::vector<std::pair<std::string, Value>>& items() const { return items_; }
  bool empty() const { return items_.empty(); }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::pair<std::string, Value>> items_;
};

// Copies and their bytes of one extension.
struct DedupExtStat {
  std::int64_t count = 0;
  std::int64_t bytes = 0;
};

// What the stages of one run build and hand on (record lists hold indices into all_files).
struct DedupRunState {
  std::string ts_str;
  std::string man_path;
  // The key of the lines' proof and the record of the run's source folders, made before the run's
  // first change: not tried yet, made, or refused (the run then changes nothing).
  enum class JournalSetUp { untried, ready, refused } journal_set_up = JournalSetUp::untried;
  std::vector<DedupReportRow> csv_rows;
  std::vector<DedupFileRecord> all_files;
  std::vector<TempJunkEntry> temp_junk_files;
  OrderedGroups<std::int64_t> size_groups;
  std::vector<std::size_t> size_candidates;
  std::unordered_set<std::string> seen_paths_norm;
  std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, GroupKeyHash> seen_file_ids;
  std::set<std::string> protected_sw_roots;
  std::int64_t unlistable_folders = 0;
  OrderedGroups<std::pair<std::int64_t, std::string>> prehash_groups;
  OrderedGroups<std::pair<std::int64_t, std::string>> sha_groups;
  std::vector<std::vector<std::size_t>> exact_groups;
  std::unordered_map<std::string, std::int64_t> dir_total_files;
  std::unordered_map<std::string, std::string> dir_disp_map;
  // Folder statistics of the movable copies, keyed by dir_norm (order of first copy kept).
  InsertionOrderedMap<std::int64_t> dir_dup_files;
  std::unordered_map<std::string, std::int64_t> dir_dup_bytes;
  std::unordered_map<std::string, InsertionOrderedMap<std::int64_t>> dir_ref_counter;
  std::vector<DedupPreviewGroup> preview_groups;
  // Keys of the files moved (in a dry run: planned) and, in a dry run, of the folders Stage 4
  // would remove.
  std::unordered_set<std::string> moved_paths_norm;
  // Extension of the master (lower case, with its dot, or "") to its copies and their bytes.
  InsertionOrderedMap<DedupExtStat> ext_breakdown;
  // Every entry handed to the manifest recorder in this run, dry runs included.
  std::vector<DedupManifestEntry> manifest_entries;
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

  // Undoes a real run from its manifest, newest entry first: removed folders recreated, moved
  // files moved back (a name taken meanwhile gives the next numbered name). The whole file is
  // read before the first change; a line that is not a JSON object is counted and logged and the
  // rest replayed. The manifest is deleted when nothing failed. An unreadable manifest, and an
  // error the verified move throws, reach the caller (OSError). `should_stop`, when given, is
  // asked before each entry: once it answers true the replay ends there and the manifest is kept,
  // so that a later rollback replays the rest.
  // Only this computer's lines act, and only while its record of the batch exists in the
  // private log folder (`restore`): otherwise the whole batch is refused (one error, one line
  // saying why). A line of another writer, a line whose file would go back, or whose folder
  // would be made, outside the run's recorded source folders, and a moved file that no longer
  // holds the bytes its line names are refused, counted as errors and logged. A line whose source is
  // in place again with the journalled bytes has its copy removed when the copy holds them too
  // (counted as restored), else both are kept (an error); partial copies are swept first.
  static DedupRollbackStats rollback_manifest(const std::string& manifest_path, DedupLogCallback log_cb = {},
                                              const std::function<bool()>& should_stop = {},
                                              const DedupRestoreSources& restore = {});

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

  // (0 for a locked record else 1, src_idx, 1 when the stem carries a copy suffix else 0, the
  // path's length in code points, mtime (negated with prefer_newest_tiebreak), the path in lower
  // case).
  DedupMasterKey _master_sort_key(const DedupFileRecord& rec) const;
  // `filepath` below source `src_idx` mirrored under `target_base_root` and the source's label.
  std::string _mirror_target(const std::string& target_base_root, int src_idx, const std::string& filepath) const;
  // Journals one change: a move before its copy is made under the target's name, a removed
  // folder after its removal (kept in memory only in a dry run). A failure to write is logged;
  // a move then keeps its source.
  // True when the entry is durable in the manifest (or the run is a dry run).
  bool _record_manifest(DedupMetrics& metrics, const DedupManifestEntry& item);
  // Before the run's first change: the key and the record in the private log folder, made once.
  // False (logged once, counted as one error) when they cannot be made: the run then changes no
  // file. True in a dry run.
  bool _journal_ready(DedupMetrics& metrics);
  // Moves one file with its manifest line written first (see atomic_move_file_p0); `entry` is
  // the line without its final_dst. A failed move, or a source that changed, counts in `errors`
  // with one log line after `error_head`.
  DedupMoveResult _journalled_move(DedupMetrics& metrics, const std::string& src, const std::string& target,
                                   const std::string& expected_sha256, DedupManifestEntry entry,
                                   const std::string& error_head);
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
  // Locks the log folder (made when missing) for the run and, when no other run or rollback
  // holds it, removes the copies of moves that a killed run or rollback journalled and left
  // beside their unchanged source (dedup_interrupted_moves).
  void _settle_interrupted_moves(platform::FileLock& folder_lock);
  // At the end of a real run: the batch is marked finished (dedup_batch), or, when it journalled
  // nothing, its record is removed.
  void _close_batch();
  // The walk of one source in the scan (stage_scan.cpp).
  class SourceScan;
  // Each stage returns false when the run was cancelled in it.
  bool stage_scan(DedupMetrics& metrics);
  bool stage_prehash(DedupMetrics& metrics, PersistentHashCache* cache);
  bool stage_full_hash(DedupMetrics& metrics, PersistentHashCache* cache);
  void form_exact_groups();
  // The exact-duplicate groups: master, moves, rows, journal; then the preview and folder
  // summaries. False when cancelled.
  bool stage_exact_moves(DedupMetrics& metrics);
  void build_summaries(DedupMetrics& metrics);
  bool stage_variants(DedupMetrics& metrics);
  bool stage_temp_junk(DedupMetrics& metrics);
  // Stage 4: OS junk and empty folders below the sources. False when cancelled.
  bool stage_cleanup(DedupMetrics& metrics);
  // The closing block: the CSV and HTML reports, progress 100 and the closing line.
  void finish_run(DedupMetrics& metrics);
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
