// The per-file walk of the photo ingest with its slow steps on a pool.
//
// A verified copy spends most of its time waiting for the device (the copy forced to disk, read
// back, the manifest line synced), so files are worked on several at once while every decision
// and every commit stays on the run's thread, in the dated order of the serial walk:
//
//   1. read ahead (pool): for the next files in dated order, the identity (size, pre-hash,
//      SHA-256) and, for files without an inspection record, the fast hygiene verdict;
//   2. decide (run thread, in order): the commercial-cinema skip, the exact-duplicate test, the
//      routing test and the name. A file whose size and hash equal those of a file still in
//      flight, an exact duplicate, a routed file, or a name that is already in flight first
//      drains every pending commit, then goes through the serial steps unchanged (so catalog rows
//      of earlier files are there when it is tested). A placed file gets its name here
//      (folder numbering and probe as in the serial walk), so names are those of the serial walk;
//   3. stage (pool): the verified copy into a staging file beside the chosen name: copied,
//      forced to disk, size checked, read back from the device against the known hash;
//   4. commit a group (run thread, oldest files first): each staged file is renamed to its name
//      without replacing anything; the group's folders are synced; the group's manifest lines
//      are appended and synced together; only then does a move remove the group's sources; then
//      the catalog rows and the companions, file by file.
//
// So for every file the copy is complete, verified and durable before its manifest line is, and
// a source goes only after its line is durable. A process killed at any point leaves each file
// at its source (a staging file beside its name is swept by the next run) or in the library with
// its line (a resumed moving run then removes a source its copy already replaced); a kill between
// the renames and the lines leaves a copy without a line, which a resumed run finds by size and
// hash in the file's folder and journals instead of copying the file again. Cancelling
// stops the decisions; files already staged are committed, later ones stay in their sources.

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <map>
#include <iostream>
#include <set>
#include <stdexcept>
#include <utility>

#include "kestrix/app_main_mixins/pipeline_ingest/photo_ingest/dated_placement.hpp"
#include "kestrix/app_main_mixins/pipeline_ingest/photo_ingest/fast_hygiene.hpp"
#include "kestrix/app_main_mixins/pipeline_ingest/photo_ingest/photo_ingest_run.hpp"
#include "kestrix/app_main_mixins/pipeline_ingest/transfer/name_fit.hpp"
#include "kestrix/app_main_mixins/pipeline_ingest/transfer/staged_transfer.hpp"
#include "kestrix/catalog_reports/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/errors.hpp"
#include "kestrix/io_atomic/hashes.hpp"
#include "kestrix/io_atomic/paths.hpp"
#include "kestrix/media_cinema_audio/cinema/commercial_test.hpp"
#include "kestrix/platform/thread_pool.hpp"

namespace kestrix::photo_ingest {

namespace {

// Files committed together, and files read ahead of the decisions, per worker.
constexpr std::size_t GROUP_PER_WORKER = 4;
constexpr std::size_t MAX_GROUP = 32;
constexpr std::size_t READ_AHEAD_PER_WORKER = 4;

// The identity of a file and the verdict it would otherwise be given on the run's thread.
struct ReadAhead {
  std::int64_t sz = 0;
  std::string pre;
  std::string file_sha;
  bool sha_is_whole = true;
  std::optional<HygieneVerdict> verdict;
};

}  // namespace

class ParallelWalk {
 public:
  ParallelWalk(PhotoIngestRun& run, transfer::TransferHost& th, int workers)
      : run_(run), th_(th), pool_(static_cast<std::size_t>(workers), "PhotoCommit"),
        group_(std::min(MAX_GROUP, GROUP_PER_WORKER * static_cast<std::size_t>(workers))),
        read_ahead_(READ_AHEAD_PER_WORKER * static_cast<std::size_t>(workers)) {}

  ParallelWalk(const ParallelWalk&) = delete;
  ParallelWalk& operator=(const ParallelWalk&) = delete;

  ~ParallelWalk() {
    // Only an error that left the walk gets here with work in flight: nothing staged is kept.
    pool_.cancel();
    for (Pending& p : pending_) {
      try {
        if (std::optional<transfer::StagedFile> st = p.staged.get()) transfer::discard_staged(*st);
      } catch (...) {
      }
    }
    for (Slot& s : slots_) {
      if (s.read.valid()) s.read.wait();
    }
    pool_.close(true);
  }

  void walk() {
    const auto& files = run_.dated_files;
    for (std::size_t i = 0; i < files.size(); ++i) {
      top_up(i);
      if (run_.host_.check_pause_or_cancel()) {
        run_.cancelled_by_user = true;
        break;
      }
      Slot slot = std::move(slots_.front());
      slots_.pop_front();
      FileFacts& f = slot.facts;
      if (slot.commercial && run_._skip_commercial_cinema(f.fpath, f.ext, f.vid_probe)) {
        ++run_.processed;  // no progress refresh on this path, as in the serial walk
        continue;
      }
      f.pair_key = photo_pair_key(f.fpath);
      bool pipelined = false;
      try {
        if (!slot.read.valid()) throw std::logic_error("the file was not read");
        ReadAhead r = slot.read.get();
        f.sz = r.sz;
        f.pre = std::move(r.pre);
        f.file_sha = std::move(r.file_sha);
        f.sha_is_whole = r.sha_is_whole;
        f.verdict = std::move(r.verdict);
        pipelined = decide(f);
      } catch (const std::exception& e) {
        run_._report_file_error(f, &e);
      } catch (...) {
        run_._report_file_error(f, nullptr);
      }
      if (!pipelined) run_.count_and_refresh();
      if (pending_.size() >= 2 * group_) commit_oldest(group_);
    }
    // Whatever is staged is committed, after a cancel too: those files passed the cancel test.
    drain();
  }

 private:
  struct Slot {
    FileFacts facts;
    bool commercial = false;
    platform::TaskResult<ReadAhead> read;
  };
  struct Pending {
    FileFacts facts;
    std::string place;
    std::string target;
    platform::TaskResult<std::optional<transfer::StagedFile>> staged;
  };

  // Reads ahead up to `read_ahead_` files past `next`.
  void top_up(std::size_t next) {
    const auto& files = run_.dated_files;
    const PhotoIngestParams& params = run_.params_;
    while (submitted_ < files.size() && submitted_ < next + read_ahead_) {
      const auto& [dt, fpath] = files[submitted_++];
      Slot slot;
      FileFacts& f = slot.facts;
      f.dt = dt;
      f.fpath = fpath;
      f.ext = lower_ext(fpath);
      if (auto v = run_.photos_vinfo_cache.find(fpath); v != run_.photos_vinfo_cache.end()) f.vid_probe = &v->second;
      if (auto it = run_.photos_meta_cache.find(fpath); it != run_.photos_meta_cache.end()) {
        f.cached_photo = std::move(it->second);
        run_.photos_meta_cache.erase(it);
      }
      if (VIDEO_EXTS.count(f.ext) != 0) {
        slot.commercial = run_.seams_.is_commercial ? run_.seams_.is_commercial(fpath)
                                                    : is_commercial_cinema_or_series(fpath, f.vid_probe);
      }
      if (!slot.commercial) {
        const bool copy_only = params.copy_only;
        const bool need_verdict = !f.cached_photo;
        const VideoProbeInfo* probe = f.vid_probe;  // the cache's entry outlives the walk
        auto hygiene = run_.seams_.fast_hygiene;
        slot.read = pool_.submit([fpath = f.fpath, copy_only, need_verdict, probe, hygiene] {
          ReadAhead r;
          const std::string w = win_extended_path(fpath);
          r.sz = static_cast<std::int64_t>(std::filesystem::file_size(w));
          r.pre = calc_prehash_8kb(w);
          r.sha_is_whole = !copy_only || r.sz <= transfer::FULL_HASH_MAX_BYTES;
          r.file_sha = r.sha_is_whole ? calc_sha256(w) : calc_head_tail_hash_16mb(w);
          if (need_verdict) r.verdict = hygiene ? hygiene(fpath, probe) : check_fast_hygiene_photos(fpath, probe);
          return r;
        });
      }
      slots_.push_back(std::move(slot));
    }
  }

  // True when the file went into the pipeline (it is counted when its group commits).
  bool decide(FileFacts& f) {
    const PhotoIngestParams& params = run_.params_;
    if (params.catalog_db == nullptr) throw std::logic_error("the run has no catalog");
    if (params.collection_folder.empty()) throw std::logic_error("the run has no collection folder");
    const std::pair<std::int64_t, std::string> id{f.sz, f.file_sha};
    if (in_flight_ids_.count(id) != 0) drain();
    const bool is_dup = params.catalog_db->is_exact_duplicate(f.sz, f.file_sha, true).first;
    if (is_dup || run_._is_routed(f)) {
      // The serial steps, with every earlier file committed and catalogued first.
      drain();
      run_._process_identified(f);
      return false;
    }
    if (params.finish_interrupted_moves && adopt_unjournalled_copy(f)) return false;
    Pending p;
    p.target = run_._plan_placement(f, p.place);
    if (in_flight_targets_.count(p.target) != 0) drain();
    p.facts = std::move(f);
    transfer::TransferHost* th = &th_;
    p.staged = pool_.submit([th, src = p.facts.fpath, dst = p.target, copy_only = params.copy_only,
                             sha = p.facts.file_sha, profile = params.prof] {
      return transfer::stage_verified_copy(*th, src, dst, copy_only, sha, profile);
    });
    in_flight_ids_.insert(id);
    in_flight_targets_.insert(p.target);
    pending_.push_back(std::move(p));
    return true;
  }

  // A resumed run: a run killed between its renames and its lines left the file's copy under a
  // numbered name of its folder without a line or a row. A numbered file there with the same
  // size and SHA-256 (no row holds that hash, or the file would be a duplicate) is taken as the
  // file's copy: journalled, the source of a move removed, catalogued; nothing is copied again.
  bool adopt_unjournalled_copy(FileFacts& f) {
    if (!f.sha_is_whole) return false;
    if (!journalled_built_) {
      // A file some line already names is that line's copy, never this one's.
      for (const auto& [src, dst] : run_.params_.already_processed_srcs)
        if (!dst.empty()) journalled_dsts_.insert(clean_display_path(dst));
      journalled_built_ = true;
    }
    std::string place;
    const std::string dir = run_._placement_dir(f, place);
    auto listed = numbered_sizes_.find(dir);
    if (listed == numbered_sizes_.end()) {
      std::multimap<std::uint64_t, std::string> sizes;
      std::error_code ec;
      for (std::filesystem::directory_iterator it(win_extended_path(dir), ec); !ec && it != std::filesystem::directory_iterator();
           it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!sequence_number_of(name) || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::uintmax_t size = it->file_size(ec);
        const std::string path = join_path(dir, name);
        if (!ec && journalled_dsts_.count(clean_display_path(path)) == 0) sizes.emplace(size, path);
      }
      listed = numbered_sizes_.emplace(dir, std::move(sizes)).first;
    }
    auto& sizes = listed->second;
    const auto [from, to] = sizes.equal_range(static_cast<std::uint64_t>(f.sz));
    for (auto it = from; it != to; ++it) {
      if (calc_sha256(win_extended_path(it->second)) != f.file_sha) continue;
      const std::string copy = it->second;
      sizes.erase(it);
      drain();
      const bool copy_only = run_.params_.copy_only;
      try {
        th_.manifest_entries({{f.fpath, copy, copy_only ? "copied" : "moved_atomic"}}, false);
      } catch (const std::exception& e) {
        run_.host_.append_log(std::string("⚠️ [MANIFEST ERROR] Critical failure persisting rollback transaction: ") +
                              e.what());
        return true;  // the file stays at its source and its copy where it is
      }
      if (!copy_only) {
        transfer::StagedFile moved;
        moved.src = f.fpath;
        moved.src_w = win_extended_path(f.fpath);
        ::stat(moved.src_w.c_str(), &moved.src_stat);
        transfer::remove_moved_source(th_, moved);
      }
      run_.host_.append_log("♻️ Found the copy an interrupted run made of '" + path_name(f.fpath) + "': " +
                            path_name(copy));
      run_._finish_placement(f, place, copy);
      return true;
    }
    return false;
  }

  void drain() {
    while (!pending_.empty()) commit_oldest(group_);
  }

  // Commits the oldest `n` pending files as one group (see the top of this file).
  void commit_oldest(std::size_t n) {
    n = std::min(n, pending_.size());
    if (n == 0) return;
    struct Done {
      Pending* p;
      transfer::StagedFile staged;
      std::string actual;
    };
    std::vector<Done> done;
    std::vector<Pending*> failed;
    // Every copy of the group verified on disk first.
    std::vector<std::optional<transfer::StagedFile>> staged(n);
    for (std::size_t k = 0; k < n; ++k) {
      Pending& p = pending_[k];
      try {
        staged[k] = p.staged.get();
      } catch (const std::exception& e) {
        run_._report_file_error(p.facts, &e);
      } catch (...) {
        run_._report_file_error(p.facts, nullptr);
      }
      if (!staged[k]) failed.push_back(&p);
    }
    if (run_.seams_.commit_hook) run_.seams_.commit_hook("staged");
    for (std::size_t k = 0; k < n; ++k) {
      if (!staged[k]) continue;
      std::string actual = transfer::commit_staged_name(th_, *staged[k]);
      if (actual.empty()) {
        failed.push_back(&pending_[k]);
        continue;
      }
      done.push_back(Done{&pending_[k], std::move(*staged[k]), std::move(actual)});
    }
    if (run_.seams_.commit_hook) run_.seams_.commit_hook("renamed");
    // The renames on disk, then the group's lines, synced once.
    std::set<std::string> folders;
    for (const Done& d : done) folders.insert(path_folder(win_extended_path(d.actual)));
    for (const std::string& folder : folders) {
      if (int err = transfer::sync_folder(folder)) {
        write_stderr_line("[FOLDER SYNC WARNING] Cannot sync '" + clean_display_path(folder) +
                          "': " + transfer::os_error_text(err));
      }
    }
    const bool copy_only = run_.params_.copy_only;
    bool journalled = true;
    if (!done.empty()) {
      std::vector<transfer::JournalEntry> lines;
      lines.reserve(done.size());
      for (const Done& d : done) lines.push_back({d.p->facts.fpath, d.actual, copy_only ? "copied" : "moved_atomic"});
      try {
        th_.manifest_entries(lines, false);
      } catch (const std::exception& e) {
        // Without their lines the sources stay: each file is then at its source and in the library.
        journalled = false;
        run_.host_.append_log(std::string("⚠️ [MANIFEST ERROR] Critical failure persisting rollback transaction: ") +
                              e.what());
      }
    }
    if (run_.seams_.commit_hook) run_.seams_.commit_hook("journalled");
    // A line says "moved_atomic" before its source goes: a source that cannot be removed stays
    // beside its identical copy, which the run's undo recognises.
    if (!copy_only && journalled) {
      for (const Done& d : done) transfer::remove_moved_source(th_, d.staged);
    }
    for (Pending* p : failed) run_.failed_pair_keys.insert(p->facts.pair_key);
    for (const Done& d : done) {
      try {
        run_._finish_placement(d.p->facts, d.p->place, d.actual);
      } catch (const std::exception& e) {
        run_._report_file_error(d.p->facts, &e);
      } catch (...) {
        run_._report_file_error(d.p->facts, nullptr);
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      Pending& p = pending_.front();
      in_flight_ids_.erase({p.facts.sz, p.facts.file_sha});
      in_flight_targets_.erase(p.target);
      pending_.pop_front();
      run_.count_and_refresh();
    }
  }

  PhotoIngestRun& run_;
  transfer::TransferHost& th_;
  platform::ThreadPool pool_;
  const std::size_t group_;
  const std::size_t read_ahead_;
  std::size_t submitted_ = 0;
  std::deque<Slot> slots_;
  std::deque<Pending> pending_;
  std::set<std::pair<std::int64_t, std::string>> in_flight_ids_;
  std::set<std::string> in_flight_targets_;
  // Folder -> its numbered files by size (resumed runs only).
  std::map<std::string, std::multimap<std::uint64_t, std::string>> numbered_sizes_;
  std::set<std::string> journalled_dsts_;
  bool journalled_built_ = false;
};

void PhotoIngestRun::_walk_dated_files_in_parallel(transfer::TransferHost& th, int workers) {
  ParallelWalk walk(*this, th, workers);
  walk.walk();
}

}  // namespace kestrix::photo_ingest
