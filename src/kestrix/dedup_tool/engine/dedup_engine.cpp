/*
 * Runs one pass of the duplicate finder: the constructor fixes the paths, filters and callbacks,
 * and run() takes the library locks, opens the optional hash cache and drives the stages in order.
 * A stage that returns false ends the pipeline early, yet run() still closes the batch and the
 * cache, also when an exception passes through. The stages share state_, which is reset for each
 * pipeline and holds the manifest path, and the metrics object handed down by reference. Path
 * tests compare keys made by dedup_path_key rather than raw strings.
 */
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"

#include <ctime>
#include <exception>
#include <filesystem>
#include <thread>

#include "kestrix/text/text_case.hpp"
#include "kestrix/dedup_tool/engine/dedup_batch.hpp"
#include "kestrix/dedup_tool/engine/dedup_hash_stages.hpp"
#include "kestrix/dedup_tool/engine/dedup_interrupted_moves.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/io_atomic/files/library_lock.hpp"
#include "kestrix/dedup_tool/engine/dedup_staging_sweep.hpp"
#include "kestrix/dedup_tool/engine/dedup_paths.hpp"
#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/platform/thread_pool.hpp"

namespace kestrix::dedup {

// Puts a comma before each digit that has a multiple of three digits from itself to the end. For
// 1234567 the length is 7, so commas go in at i = 1 (6 left) and i = 4 (3 left), giving
// "1,234,567". The sign is added last, so that it never counts as a digit: -1234 gives "-1,234".
std::string grouped_count(std::int64_t n) {
  const std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return n < 0 ? "-" + out : out;
}

// Throws InvalidArgumentError for a destination that is blank after stripping. Everything else is
// normalised here, so that the stages need no tests for missing callbacks or events.
DedupEngine::DedupEngine(DedupEngineOptions options) : opt_(std::move(options)), cwd_(process_current_dirs()) {
  if (unicode_strip(opt_.dst_root).empty()) throw InvalidArgumentError("dst_root must not be empty");
  for (const std::string& s : opt_.source_dirs) {
    // A source that is empty, holds a NUL byte or is not a directory is dropped without an error,
    // so source_dirs_ can be shorter than the list passed in, or even empty.
    if (s.empty() || s.find('\0') != std::string::npos) continue;
    std::error_code ec;
    if (!std::filesystem::is_directory(win_extended_path(s), ec)) continue;
    source_dirs_.push_back(full_path(clean_display_path(s), NATIVE_PATH_STYLE, cwd_));
  }
  dst_root_ = full_path(clean_display_path(opt_.dst_root), NATIVE_PATH_STYLE, cwd_);
  dst_key_ = dedup_path_key(dst_root_, NATIVE_PATH_STYLE, cwd_);
  if (opt_.locked_reference_dirs) {
    for (const std::string& r : *opt_.locked_reference_dirs) {
      if (!r.empty()) locked_refs_.insert(dedup_path_key(r, NATIVE_PATH_STYLE, cwd_));
    }
  }
  // An empty set counts like no set: allowed_exts_ then stays unset instead of becoming a filter
  // that matches nothing.
  if (opt_.allowed_exts && !opt_.allowed_exts->empty()) {
    allowed_exts_.emplace();
    for (const std::string& e : *opt_.allowed_exts) allowed_exts_->insert(unicode_lower(e));
  }
  // A request of 0 or less becomes 1.
  min_file_size_ = std::max<std::int64_t>(1, opt_.min_file_size);
  if (opt_.excluded_group_hashes) excluded_group_hashes_ = *opt_.excluded_group_hashes;
  if (!opt_.log_cb) opt_.log_cb = [](const std::string&) {};
  if (!opt_.progress_cb) opt_.progress_cb = [](const std::string&, double, const DedupMetrics&) {};
  cancel_event_ = opt_.cancel_event ? opt_.cancel_event : std::make_shared<platform::Event>();
  if (opt_.pause_event) {
    pause_event_ = opt_.pause_event;
  } else {
    // A set event means "go on". The engine's own event has to be set at once, or the first
    // _wait_if_paused_or_cancelled() would wait until a cancel.
    pause_event_ = std::make_shared<platform::Event>();
    pause_event_->set();
  }
  manifest_dir_ = opt_.manifest_dir && !opt_.manifest_dir->empty() ? *opt_.manifest_dir
                                                                     : join_path(dst_root_, DEDUP_LOG_FOLDER);
  dups_root_ = join_path(dst_root_, DEDUP_DUPS_FOLDER);
  variants_root_ = join_path(dst_root_, DEDUP_VARIANTS_FOLDER);
  temp_junk_root_ = join_path(dst_root_, DEDUP_TEMP_JUNK_FOLDER);
  // Labels are made from the filtered list, so their indexes match source_dirs_ and not
  // opt_.source_dirs.
  const std::vector<std::string> labels = make_source_labels(source_dirs_);
  for (std::size_t i = 0; i < labels.size(); ++i) source_labels_[static_cast<int>(i)] = labels[i];
}

DedupEngine::~DedupEngine() { retire_pool(); }

// Stops hashing work from the outside in: the stop flag first, so that running tasks end at their
// next block, then the batch, whose reset waits for them, and last the pool they run on. Raising
// the flag later would make that wait last for whole files. Each part may be absent, so a repeated
// call does no harm.
void DedupEngine::retire_pool() {
  if (stop_reads_) stop_reads_->store(true);
  if (batch_) {
    batch_->cancel();
    batch_.reset();  // waits for the tasks still running (they stop at their next block)
  }
  if (pool_) {
    pool_->close(true);
    pool_.reset();
  }
}

// The seam's answer is used as it is. Without one, hardware_concurrency() may return 0 for
// "unknown", which becomes 4.
unsigned DedupEngine::logical_cpus() const {
  if (opt_.seams.logical_cpus) return opt_.seams.logical_cpus();
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : n;
}

std::string DedupEngine::key_of(std::string_view path) const { return dedup_path_key(path, NATIVE_PATH_STYLE, cwd_); }

// Blocks while paused and returns true once the run is cancelled. The wait is cut into 0.15 s
// slices because a cancel does not set the pause event: a paused run notices it at the next slice.
bool DedupEngine::_wait_if_paused_or_cancelled() {
  while (!pause_event_->is_set() && !cancel_event_->is_set()) {
    pause_event_->wait_for(std::chrono::duration<double>(0.15));
  }
  return cancel_event_->is_set();
}

// The destination folder itself counts as under it.
bool DedupEngine::_is_under_dst(std::string_view path) const { return key_is_at_or_under(key_of(path), dst_key_); }

bool DedupEngine::_is_in_locked_ref(std::string_view path) const {
  if (locked_refs_.empty()) return false;
  const std::string p = key_of(path);
  for (const std::string& r : locked_refs_) {
    if (key_is_at_or_under(p, r)) return true;
  }
  return false;
}

DedupMetrics DedupEngine::run() {
  retire_pool();
  cwd_ = process_current_dirs();
  const std::string ts_str = local_time_text(std::time(nullptr), "%Y%m%d_%H%M%S");
  DedupMetrics metrics;
  metrics.dry_run = opt_.dry_run;
  // The libraries the run moves files in (its sources' and its destination's) are held for the
  // whole run: while another run files into one of them, this run makes, moves and removes nothing
  // (not even its hash cache).
  std::vector<LibraryLock> libraries;
  // A dry run takes no library lock. When a library is in use, the run returns with one error
  // counted, before the cache is opened or any stage has begun.
  if (!opt_.dry_run) {
    std::vector<std::string> folders = source_dirs_;
    folders.push_back(dst_root_);
    for (const std::string& folder : folders) {
      const std::string library = enclosing_library(folder);
      if (library.empty()) continue;
      try {
        libraries.push_back(run_journal::hold_library_for_run(library));
      } catch (const run_journal::LibraryInUse& e) {
        ++metrics.errors;
        log(e.what());
        return metrics;
      }
    }
  }
  std::unique_ptr<PersistentHashCache> cache;
  if (opt_.use_hash_cache) {
    try {
      // A cache that cannot be opened is only logged: `cache` stays null and the pipeline gets
      // nullptr.
      cache = std::make_unique<PersistentHashCache>(join_path(manifest_dir_, DEDUP_CACHE_FILE));
    } catch (const std::exception& e) {
      log(std::string("\u26A0\uFE0F Cache SQLite indispon\u00edvel (seguindo sem cache): ") + e.what());
    }
  }
  try {
    _execute_pipeline(ts_str, metrics, cache.get());
  } catch (...) {
    _close_batch();
    if (cache) cache->close();
    throw;
  }
  _close_batch();
  if (cache) cache->close();
  return metrics;
}

// Does nothing for a dry run or while the journal is not set up. `ready` must imply that
// opt_.private_log_dir has a value, since it is dereferenced here without a test.
void DedupEngine::_close_batch() {
  if (opt_.dry_run || state_.journal_set_up != DedupRunState::JournalSetUp::ready) return;
  const std::string& folder = *opt_.private_log_dir;
  if (transfer::name_taken(win_extended_path(state_.man_path))) {
    // Every move of the run has ended (a kill never gets here): the next run need not read it.
    mark_batch_finished(folder, state_.man_path);
  } else {
    // Nothing was journalled: the record speaks of no batch.
    file_system_ops().unlink(win_extended_path(dedup_source_record_path(folder, state_.man_path)));
  }
}

// Settling needs the log folder's lock exclusively. When that is refused, settling is skipped and
// a shared lock is tried instead, so the leftovers wait for a later run. After settling, the
// exclusive lock is turned into a shared one for the rest of the pipeline.
void DedupEngine::_settle_interrupted_moves(platform::FileLock& folder_lock) {
  if (transfer::make_folders(win_extended_path(manifest_dir_)) != 0) return;
  const std::string w_folder = win_extended_path(manifest_dir_);
  if (!folder_lock.try_acquire(w_folder, log_folder_lock_options(/*shared=*/false))) {
    folder_lock.try_acquire(w_folder, log_folder_lock_options(/*shared=*/true));
    return;
  }
  {
    std::vector<std::string> output_keys;
    for (const std::string& root : {dups_root_, variants_root_, temp_junk_root_}) {
      output_keys.push_back(dedup_manifest_key(root));
    }
    const int removed = remove_copies_of_interrupted_moves(manifest_dir_, opt_.private_log_dir.value_or(std::string()),
                                                           output_keys, [&](const std::string& original) {
      // A copy is up for removal only if its original lies at or under one of this run's sources,
      // and neither under the destination nor in a locked reference folder.
      if (_is_under_dst(original) || _is_in_locked_ref(original)) return false;
      const std::string key = key_of(original);
      return std::any_of(source_dirs_.begin(), source_dirs_.end(),
                         [&](const std::string& root) { return key_is_at_or_under(key, key_of(root)); });
    }).copies_removed;
    if (removed > 0) {
      log("\U0001F9F9 " + std::to_string(removed) +
          " c\u00f3pia(s) de movimenta\u00e7\u00f5es interrompidas removida(s): a origem ainda tinha os mesmos "
          "bytes.");
    }
  }
  folder_lock.make_shared();
}

DedupMetrics& DedupEngine::_execute_pipeline(const std::string& ts_str, DedupMetrics& metrics,
                                             PersistentHashCache* cache) {
  // Clears what an earlier run() on this engine left, including its journal state, which
  // _close_batch() reads.
  state_ = DedupRunState{};
  state_.ts_str = ts_str;
  state_.man_path = join_path(manifest_dir_, "manifest_dedup_" + ts_str + ".jsonl");
  // A batch is its manifest's name (its record and its lines' proofs are bound to it): a run that
  // starts in the same second as an earlier one into the same destination journals under a name
  // of its own, never into the earlier run's manifest.
  for (int n = 1; !opt_.dry_run && n < 1000; ++n) {
    // The private record is tested as well as the manifest, as either one alone ties the name to
    // an earlier batch. If "manifest_dedup_20300102_030405.jsonl" is taken, the next name tried
    // ends in "_1.jsonl".
    const bool taken =
        transfer::name_taken(win_extended_path(state_.man_path)) ||
        (opt_.private_log_dir && !opt_.private_log_dir->empty() &&
         transfer::name_taken(win_extended_path(dedup_source_record_path(*opt_.private_log_dir, state_.man_path))));
    if (!taken) break;
    state_.man_path = join_path(manifest_dir_, "manifest_dedup_" + ts_str + "_" + std::to_string(n) + ".jsonl");
  }
  // Partial copies a killed run left in the output folders go first (dedup_staging_sweep), then
  // the copies of moves killed before their source went. The log folder stays locked (shared)
  // while the run moves files.
  platform::FileLock folder_lock;
  if (!opt_.dry_run) {
    if (const int swept = sweep_run_staging_leftovers({dups_root_, variants_root_, temp_junk_root_}, source_labels_,
                                                      source_dirs_)) {
      log("\U0001F9F9 " + std::to_string(swept) +
          " arquivo(s) de c\u00f3pia parcial deixado(s) por uma execu\u00e7\u00e3o interrompida foram removidos.");
    }
    sweep_report_staging_leftovers(dst_root_);
    _settle_interrupted_moves(folder_lock);
  }
  log("\U0001F50E Est\u00e1gio 1/4: Varrendo " + std::to_string(source_dirs_.size()) + " pasta(s) de origem...");
  opt_.progress_cb("Est\u00e1gio 1/4: Varrendo arquivos...", 5.0, metrics);
  if (!stage_scan(metrics)) return metrics;
  if (!stage_prehash(metrics, cache)) return metrics;
  if (!stage_full_hash(metrics, cache)) return metrics;
  form_exact_groups();
  if (!stage_exact_moves(metrics)) return metrics;
  // An option that is off skips its stage and the run goes on; only a stage that ran and returned
  // false ends it here.
  if (opt_.separate_numbered_variants && !stage_variants(metrics)) return metrics;
  if (opt_.isolate_temp_junk && !state_.temp_junk_files.empty() && !stage_temp_junk(metrics)) return metrics;
  if (!stage_cleanup(metrics)) return metrics;
  // Reached only when no stage stopped the run, whereas _close_batch() in run() follows every
  // outcome of the pipeline.
  finish_run(metrics);
  return metrics;
}

}  // namespace kestrix::dedup
