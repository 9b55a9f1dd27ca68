// Stages 2 and 3: equal sizes narrowed by the 16 KB pre-hash, then by the whole-file SHA-256,
// into exact groups. The pool threads only read files; records, groups, metrics, the cache and
// the callbacks stay on the engine's thread.

#include <algorithm>

#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/dedup_tool/engine/dedup_hash_stages.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/read_gate.hpp"
#include "kestrix/platform/thread_pool.hpp"

namespace kestrix::dedup {

// Limits the pool to 2 to 8 threads: 1 processor gives 2, 4 give 4, 16 give 8. A count of 0 also
// gives 2.
unsigned prehash_workers(unsigned logical_cpus) { return std::max(2u, std::min(logical_cpus, 8u)); }
// The same rule with an upper limit of 6, so 16 processors give 6.
unsigned full_hash_workers(unsigned logical_cpus) { return std::max(2u, std::min(logical_cpus, 6u)); }

namespace {

// The values must follow the field order of CacheFileKey. Look-ups and writes both build their key
// here, so a row written by one run can match in the next.
CacheFileKey cache_key(const DedupFileRecord& r) { return {r.path_norm, r.size, r.mtime_ns, r.dev, r.inode}; }

}  // namespace

// Hashes the files named by `need`, which holds indexes into all_files. on_done runs on the
// calling thread in order of completion, and its first argument is a position in `need`, not a
// file index. Returns false after a cancel, with batch_ and pool_ still set.
bool DedupEngine::hash_on_pool(const std::vector<std::size_t>& need, unsigned workers, bool full,
                               const std::function<void(std::size_t, HashOutcome&)>& on_done) {
  // A cancelled call leaves its pool and batch behind; they are dealt with before the members are
  // replaced.
  retire_pool();
  // Each call gets its own flag, held jointly with its tasks. Reads left over from a cancelled
  // call keep their flag, still set, when this member moves on to a new one.
  stop_reads_ = std::make_shared<std::atomic<bool>>(false);
  pool_ = std::make_unique<platform::ThreadPool>(workers, full ? "DedupSha" : "DedupPrehash");
  batch_ = std::make_unique<platform::TaskBatch<HashOutcome>>(*pool_);
  // Reads that wait for a disk share its slots; reads from the page cache go straight through.
  auto gate = std::make_shared<platform::DeviceReadGate>(workers, opt_.seams.rotational_probe);
  for (std::size_t idx : need) {
    // The path is copied here, on the engine's thread, so the task never touches state_.
    std::string path = state_.all_files[idx].path;
    if (full) {
      batch_->submit([path = std::move(path), stop = stop_reads_, gate]() {
        HashOutcome out;
        try {
          out.digest = calc_sha256(path, SHA256_BLOCK_SIZE, stop.get(), gate.get());
        } catch (const OSError& e) {
          // An I/O error becomes part of the outcome, so one unreadable file does not end the
          // whole batch.
          out.os_error = true;
          out.error_text = e.code().message();
        }
        return out;
      });
    } else {
      // Unlike the full hash, this task gets no stop flag: a pre-hash that has started runs to its
      // end.
      batch_->submit([path = std::move(path), gate]() {
        HashOutcome out;
        try {
          out.digest = calc_prehash_16kb(path, gate.get());
        } catch (const OSError& e) {
          out.os_error = true;
          // An error with code 0 would read as a success message, so the exception's own text is
          // used instead.
          out.error_text = e.code() ? e.code().message() : std::string(e.what());
        }
        return out;
      });
    }
  }
  try {
    while (std::optional<std::size_t> pos = batch_->next_completed()) {
      // Asked once per finished file. On a cancel the result that has just arrived is dropped too:
      // it reaches neither the records nor the cache.
      if (_wait_if_paused_or_cancelled()) {
        // Queued files are dropped and running reads stop at their next block; the stage does
        // not wait for them.
        stop_reads_->store(true);
        batch_->cancel();
        return false;
      }
      HashOutcome outcome = batch_->get(*pos);
      on_done(*pos, outcome);
    }
  } catch (...) {
    // Any other failure (a cache error): the queued files are finished first, then it goes on.
    batch_->wait_all();
    throw;
  }
  // The batch was built on the pool, so it goes first.
  batch_.reset();
  pool_->close();
  pool_.reset();
  return true;
}

// Gives each size candidate a pre-hash, from the cache or by reading, and groups the files by size
// and pre-hash. A file that cannot be read enters no group, so the exact stage never moves it.
// Returns false only on a cancel.
bool DedupEngine::stage_prehash(DedupMetrics& metrics, PersistentHashCache* cache) {
  DedupRunState& st = state_;
  std::vector<std::size_t> need_prehash;
  // Every candidate looked up at once, in one read of the cache.
  std::vector<std::pair<std::string, std::string>> cached;
  if (cache != nullptr) {
    std::vector<CacheFileKey> keys;
    keys.reserve(st.size_candidates.size());
    for (std::size_t idx : st.size_candidates) keys.push_back(cache_key(st.all_files[idx]));
    cached = cache->get_many(keys);
  }
  for (std::size_t i = 0; i < st.size_candidates.size(); ++i) {
    const std::size_t idx = st.size_candidates[i];
    DedupFileRecord& r = st.all_files[idx];
    if (cache != nullptr) {
      auto& [c_pre, c_sha] = cached[i];
      // A row counts as a hit only with a pre-hash. One that holds just a SHA-256 leaves the file
      // to be read.
      if (!c_pre.empty()) {
        r.prehash = c_pre;
        // A cached SHA-256 is taken along, and stage_full_hash then has no need to read the file.
        if (!c_sha.empty()) r.sha256 = c_sha;
        ++metrics.cache_hits;
        st.prehash_groups[{r.size, c_pre}].push_back(idx);
        continue;
      }
    }
    need_prehash.push_back(idx);
  }
  if (need_prehash.empty()) return true;

  const auto n = static_cast<std::int64_t>(need_prehash.size());
  log("\u26A1 Est\u00e1gio 2/4: Pr\u00e9-hash 16 KB em " + grouped_count(n) + " arquivos (" +
      grouped_count(metrics.cache_hits) + " do cache)...");
  std::int64_t done_pre = 0;
  std::vector<char> succeeded(need_prehash.size(), 0);
  const bool completed =
      hash_on_pool(need_prehash, prehash_workers(logical_cpus()), false, [&](std::size_t pos, HashOutcome& o) {
        DedupFileRecord& r = st.all_files[need_prehash[pos]];
        ++done_pre;
        if (!o.os_error) {
          r.prehash = o.digest;
          ++metrics.cache_misses;
          // The empty SHA-256 does not wipe a stored one as long as the file's identity is
          // unchanged.
          if (cache != nullptr) cache->put(cache_key(r), o.digest, "");
          succeeded[pos] = 1;
        } else {
          ++metrics.errors;
          log("\u26A0\uFE0F [PREHASH I/O ERROR] '" + std::string(path_file_name(r.path)) + "': " + o.error_text);
        }
        if (done_pre % 100 == 0 || done_pre == n) {
          // This stage covers 20 to 45 percent: with 400 files, 100 done give 20 + 0.25 * 25 =
          // 26.25.
          const double pct = 20.0 + static_cast<double>(done_pre) / static_cast<double>(std::max<std::int64_t>(1, n)) * 25.0;
          opt_.progress_cb("Est\u00e1gio 2/4: Pr\u00e9-hash " + grouped_count(done_pre) + "/" + grouped_count(n), pct,
                           metrics);
        }
      });
  if (!completed) {
    metrics.cancelled = true;
    return false;
  }
  // Group keys in submission order, so that two runs over the same files agree.
  for (std::size_t pos = 0; pos < need_prehash.size(); ++pos) {
    if (!succeeded[pos]) continue;
    const DedupFileRecord& r = st.all_files[need_prehash[pos]];
    st.prehash_groups[{r.size, r.prehash}].push_back(need_prehash[pos]);
  }
  return true;
}

// Completes the SHA-256 of files that share size and pre-hash, and groups them by size and
// SHA-256. Returns false only on a cancel.
bool DedupEngine::stage_full_hash(DedupMetrics& metrics, PersistentHashCache* cache) {
  DedupRunState& st = state_;
  std::vector<std::size_t> need_sha;
  for (const auto& [key, members] : st.prehash_groups.groups()) {
    // A file alone in its pre-hash group has no equal, so the cost of reading it whole is saved.
    if (members.size() < 2) continue;
    for (std::size_t idx : members) {
      const DedupFileRecord& r = st.all_files[idx];
      if (!r.sha256.empty()) {
        // Files with a digest from the cache join the same groups as those read below, so a
        // duplicate pair may consist of one of each.
        st.sha_groups[{r.size, r.sha256}].push_back(idx);
      } else {
        need_sha.push_back(idx);
      }
    }
  }
  if (need_sha.empty()) return true;

  const auto n = static_cast<std::int64_t>(need_sha.size());
  log("\U0001F510 Est\u00e1gio 3/4: Calculando SHA-256 completo de " + grouped_count(n) + " arquivos...");
  std::int64_t done_sha = 0;
  std::vector<char> succeeded(need_sha.size(), 0);
  const bool completed =
      hash_on_pool(need_sha, full_hash_workers(logical_cpus()), true, [&](std::size_t pos, HashOutcome& o) {
        DedupFileRecord& r = st.all_files[need_sha[pos]];
        ++done_sha;
        if (o.os_error) {
          ++metrics.errors;
          log("\u26A0\uFE0F [SHA-256 I/O ERROR] '" + std::string(path_file_name(r.path)) + "': " + o.error_text);
        } else if (o.digest.empty()) {
          ++metrics.errors;  // the hash routine has written the reason to standard error
        } else {
          r.sha256 = o.digest;
          // Both digests are written, so the next run finds this file complete.
          if (cache != nullptr) cache->put(cache_key(r), r.prehash, o.digest);
          succeeded[pos] = 1;
        }
        if (done_sha % 25 == 0 || done_sha == n) {
          // This stage covers 45 to 73 percent: with 50 files, 25 done give 45 + 0.5 * 28 = 59.
          const double pct = 45.0 + static_cast<double>(done_sha) / static_cast<double>(std::max<std::int64_t>(1, n)) * 28.0;
          opt_.progress_cb("Est\u00e1gio 3/4: SHA-256 " + grouped_count(done_sha) + "/" + grouped_count(n), pct,
                           metrics);
        }
      });
  if (!completed) {
    metrics.cancelled = true;
    return false;
  }
  for (std::size_t pos = 0; pos < need_sha.size(); ++pos) {
    if (!succeeded[pos]) continue;
    const DedupFileRecord& r = st.all_files[need_sha[pos]];
    st.sha_groups[{r.size, r.sha256}].push_back(need_sha[pos]);
  }
  return true;
}

// Prepares what the move stage needs: the file count of each folder and the groups of real
// duplicates. The counts are added to the run state, so a second call on the same state would
// double them.
void DedupEngine::form_exact_groups() {
  DedupRunState& st = state_;
  for (const DedupFileRecord& r : st.all_files) {
    // Every scanned file counts, unique ones included: build_summaries divides a folder's
    // duplicates by this total.
    ++st.dir_total_files[r.dir_norm];
    st.dir_disp_map[r.dir_norm] = r.dir_disp;
  }
  for (const auto& [key, members] : st.sha_groups.groups()) {
    // Files with the same pre-hash can still differ further on; such a file ends up alone in its
    // SHA-256 group and is left out here.
    if (members.size() >= 2) st.exact_groups.push_back(members);
  }
  log("\U0001F4E6 Encontrados " + grouped_count(static_cast<std::int64_t>(st.exact_groups.size())) +
      " grupos de duplicatas exatas.");
}

}  // namespace kestrix::dedup
