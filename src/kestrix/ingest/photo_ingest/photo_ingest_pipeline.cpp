// The per-file walk of the photo ingest with its slow steps on a pool.
//
// A verified copy spends most of its time waiting for the device (the copy forced to disk, read
// back, the manifest line synced), so files are worked on several at once while every decision
// and every commit stays on the run's thread, in the dated order of the serial walk:
//
//   1. read ahead (pool): for the next files in dated order, the identity (size, pre-hash,
//      SHA-256) and, for files without an inspection record, the fast hygiene verdict;
//   2. decide (run thread, in order): the commercial-cinema skip, the exact-duplicate test, the
//      routing test and the name. A file whose size and hash equal those of a placed file still
//      in flight is that file's exact duplicate (its row is there before this file commits; if
//      that file is not filed, this one is filed after its group, tested then); for any other
//      twin in flight every pending commit is drained first, so the catalog row of the twin is
//      there when the file is tested; so it is for a placed file whose name is in flight. A placed file gets
//      its name here (folder numbering and probe as in the serial walk); a file set aside (an
//      exact duplicate, a messenger's file, a quarantined one) gets the first of its name and
//      that name numbered that is neither on disk nor in flight. So names are those of the
//      serial walk. Only a duplicate that replaces a stored copy in an "Unknown" folder goes
//      through the serial steps, after a drain;
//   3. stage (pool): the verified copy into a staging file beside the chosen name: copied,
//      forced to disk, size checked, read back from the device against the known hash;
//   4. commit a group (run thread, oldest files first): each staged file is renamed to its name
//      without replacing anything; the group's folders are synced; the group's manifest lines
//      are appended and synced together; only then does a move remove the group's sources; then
//      the catalog rows (the placement's or the set-aside's) and the companions, file by file.
//
// The verified copies of the photos start earlier, while the indexing still runs (EarlyStager
// below): each inspected photo is copied into a staging file in the folder its inspection gives
// it (the one its date and place give it, or the one its routing sets it aside in), under a
// provisional name of this run. When the walk reaches it, the staged copy is its stage 3 (its hash
// checked against the one the walk read) wherever the walk files it: in that folder, or in
// another folder of the library on the copy's device (an exact duplicate goes to the duplicates'
// folder), into which the commit renames it; the group's sync then takes in the folder it left.
// When the walk files it nowhere (a cancel, a skip) or in a folder the copy cannot be renamed
// into, the staging file is removed. A copy that could not be staged early is staged by the walk,
// which reports its failures; the early attempt reports nothing.
//
// So for every file the copy is complete, verified and durable before its manifest line is, and
// a source goes only after its line is durable. A process killed at any point leaves each file
// at its source (a staging file, beside its name or where its early copy was made, is swept by
// the next run) or in the library with its line (a resumed moving run then removes a source its
// copy already replaced); a kill between the renames and the lines leaves a copy without a line,
// which a resumed run finds by size and hash in the file's folder and journals instead of copying
// the file again. Cancelling stops the decisions; files already staged are committed, later ones
// stay in their sources.

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <map>
#include <iostream>
#include <set>
#include <stdexcept>
#include <utility>

#include "kestrix/ingest/photo_ingest/dated_placement.hpp"
#include "kestrix/ingest/photo_ingest/fast_hygiene.hpp"
#include "kestrix/ingest/photo_ingest/dated_walk.hpp"
#include "kestrix/ingest/photo_ingest/file_filing.hpp"
#include "kestrix/ingest/photo_ingest/indexing_pass.hpp"
#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/io_atomic/transfer/staged_transfer.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/files/staging_leftovers.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/cinema/commercial_test.hpp"
#include "kestrix/platform/thread_pool.hpp"
#include "kestrix/platform/volume_space.hpp"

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
  struct stat hashed_state {};
  std::optional<HygieneVerdict> verdict;
  // The file has an early copy, which hashed it while it read it: the walk takes that digest
  // (file_sha is left empty here), so the file is read once.
  bool sha_from_early_copy = false;
};

// Early copies at most (beyond them the walk stages the files itself), and the largest file
// copied early: a cancel waits for the early copies under way, so each stays short. The bytes
// copied early stay below a quarter of the library volume's free space (and 4 GiB), so that
// early copies of files the walk then files elsewhere never take the room its own copies need,
// and a killed run leaves a bounded amount of staging files for the next run to sweep.
constexpr std::size_t EARLY_STAGE_MAX_FILES = 4096;
constexpr std::uintmax_t EARLY_STAGE_MAX_BYTES = 64ull << 20;
constexpr std::uint64_t EARLY_STAGE_MAX_TOTAL_BYTES = 4ull << 30;

// The transfer host of an early copy: the real one, without its reports (the walk stages a file
// again, and reports its failures, when its early copy failed), except a copy that read back
// other bytes than were written: that is the device's fault, told however the retry ends.
class QuietTransferHost final : public transfer::TransferHost {
 public:
  explicit QuietTransferHost(transfer::TransferHost& real) : real_(real) {}
  void log(const std::string& text) override {
    if (text.find("[CORRUPTION DETECTED]") != std::string::npos) real_.log(text);
  }
  // The run's journal, which an early copy never writes to: it stages, and the walk journals the
  // commit through the real host.
  run_journal::RunJournal& journal() override { return real_.journal(); }
  void manifest_entry(const std::string&, const std::string&, const std::string&, std::optional<bool>) override {
    throw std::logic_error("an early copy journals nothing");
  }
  void manifest_entries(const std::vector<transfer::JournalEntry>&, std::optional<bool>) override {
    throw std::logic_error("an early copy journals nothing");
  }
  void skipped_item(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                    std::optional<bool>) override {}
  std::mutex& dest_lock() override { return real_.dest_lock(); }
  std::int64_t chunk_size() const override { return real_.chunk_size(); }
  bool dry_run_setting() const override { return real_.dry_run_setting(); }
  std::string profile_setting() const override { return real_.profile_setting(); }
  std::string translate(std::string_view key) const override { return real_.translate(key); }
  ReadBack read_back_method() const override { return real_.read_back_method(); }
  std::optional<transfer::LibraryRoot> library_root() const override { return real_.library_root(); }

 private:
  transfer::TransferHost& real_;
};

}  // namespace

// The early copies of one run (see the top of this file). Submissions and takes happen on the
// run's thread; a copy is handed over through the shared state, so that a copy finishing after
// the stager gave up on its files removes its own staging file.
class EarlyStager {
 public:
  // `root`: the destination every folder an early copy goes to lies below.
  EarlyStager(transfer::TransferHost& th, std::size_t workers, bool copy_only, std::string profile, std::string root)
      : quiet_(th), pool_(workers, "PhotoEarlyCopy"), copy_only_(copy_only), profile_(std::move(profile)),
        root_(clean_display_path(root)), shared_(std::make_shared<Shared>()) {
    // The free space of the volume that will hold the library (its nearest existing folder).
    std::string probe = root_;
    while (!probe.empty() && !transfer::name_taken(win_extended_path(probe))) {
      const std::string up(path_parent(probe));
      if (up == probe) break;
      probe = up;
    }
    try {
      budget_ = std::min<std::uint64_t>(EARLY_STAGE_MAX_TOTAL_BYTES,
                                        platform::system_volume_space().query(win_extended_path(probe)).free_bytes / 4);
    } catch (const std::exception&) {
      budget_ = 0;  // unknown room: no early copies
    }
  }

  EarlyStager(const EarlyStager&) = delete;
  EarlyStager& operator=(const EarlyStager&) = delete;

  ~EarlyStager() {
    pool_.cancel();
    abandon();
    pool_.close(true);
    // Copies that were running when the stager gave up removed their own files; none is left.
    abandon();
    // Folders made for early copies of files filed elsewhere are removed again when they stayed
    // empty, the deepest first; a folder holding anything stays.
    for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it) ::rmdir(win_extended_path(*it).c_str());
  }

  bool full() const { return submitted_.size() >= EARLY_STAGE_MAX_FILES; }

  // Whether a copy of `src` was started early (and not taken yet).
  bool has(const std::string& src) const { return submitted_.count(src) != 0; }

  // Starts the copy of `src` into `folder` (below the root), under a provisional name of this run
  // (the staging file is named after it).
  void submit(const std::string& src, const std::string& folder, const std::string& ext) {
    if (full() || submitted_.count(src) != 0 || !below_root(clean_display_path(folder))) return;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(win_extended_path(src), ec);
    if (ec || size > EARLY_STAGE_MAX_BYTES || budget_ < size) return;
    budget_ -= size;
    note_folders_to_make(clean_display_path(folder));
    const std::string name = ".kestrix_early_" + std::to_string(++named_) + ext;
    transfer::TransferHost* th = &quiet_;
    std::shared_ptr<Shared> shared = shared_;
    submitted_.emplace(src, pool_.submit([th, shared, src, dst = join_path(folder, name), copy_only = copy_only_,
                                          profile = profile_] {
      std::optional<transfer::StagedFile> staged = transfer::stage_verified_copy(*th, src, dst, copy_only, "", profile);
      if (!staged) return;
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (shared->abandoned) {
        transfer::discard_staged(*staged);
        return;
      }
      shared->done.emplace(src, std::move(*staged));
    }));
  }

  // The early copy of `src`, waiting for it when it is being made; none when there is none, or
  // when its copy had not started (it is not made then).
  std::optional<transfer::StagedFile> take(const std::string& src) {
    auto it = submitted_.find(src);
    if (it == submitted_.end()) return std::nullopt;
    platform::TaskResult<void> task = std::move(it->second);
    submitted_.erase(it);
    if (task.cancel()) return std::nullopt;
    task.wait();
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto done = shared_->done.find(src);
    if (done == shared_->done.end()) return std::nullopt;
    transfer::StagedFile staged = std::move(done->second);
    shared_->done.erase(done);
    return staged;
  }

  // Removes the early copy of `src`, if any.
  void drop(const std::string& src) {
    if (std::optional<transfer::StagedFile> staged = take(src)) transfer::discard_staged(*staged);
  }

 private:
  struct Shared {
    std::mutex mutex;
    bool abandoned = false;
    std::map<std::string, transfer::StagedFile> done;
  };

  bool below_root(const std::string& folder) const {
    return is_strictly_inside(path_comparison_key(folder, NATIVE_PATH_STYLE),
                              path_comparison_key(root_, NATIVE_PATH_STYLE), NATIVE_PATH_STYLE);
  }

  // Remembers `folder` and its parents below the root that do not exist yet (the copy makes
  // them).
  void note_folders_to_make(const std::string& folder) {
    for (std::string f = folder; below_root(f); f = std::string(path_parent(f))) {
      if (made_folders_.count(f) != 0 || seen_folders_.count(f) != 0) break;
      if (transfer::name_taken(win_extended_path(f))) {
        seen_folders_.insert(f);
        break;
      }
      made_folders_.insert(f);
    }
  }

  // Every finished copy not taken is removed, and every later one removes itself.
  void abandon() {
    std::map<std::string, transfer::StagedFile> left;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->abandoned = true;
      left.swap(shared_->done);
    }
    for (const auto& [src, staged] : left) {
      try {
        transfer::discard_staged(staged);
      } catch (...) {
      }
    }
  }

  QuietTransferHost quiet_;
  platform::ThreadPool pool_;
  const bool copy_only_;
  const std::string profile_;
  const std::string root_;
  std::shared_ptr<Shared> shared_;
  std::map<std::string, platform::TaskResult<void>> submitted_;
  std::size_t named_ = 0;
  std::uint64_t budget_ = 0;  // bytes still to be copied early
  // Folders the early copies make (ordered so that a parent comes before its children), and
  // folders found to exist.
  std::set<std::string> made_folders_;
  std::set<std::string> seen_folders_;
};

class ParallelWalk {
 public:
  ParallelWalk(PooledWalkRun& run, transfer::TransferHost& th, int workers)
      : run_(run), th_(th), early_(run.early_stager()), pool_(static_cast<std::size_t>(workers), "PhotoCommit"),
        group_(std::min(MAX_GROUP, GROUP_PER_WORKER * static_cast<std::size_t>(workers))),
        read_ahead_(READ_AHEAD_PER_WORKER * static_cast<std::size_t>(workers)) {}

  ParallelWalk(const ParallelWalk&) = delete;
  ParallelWalk& operator=(const ParallelWalk&) = delete;

  ~ParallelWalk() {
    // Only an error that left the walk gets here with work in flight: nothing staged is kept.
    pool_.cancel();
    for (Pending& p : pending_) {
      try {
        if (p.early) transfer::discard_staged(*p.early);
        if (p.staged.valid()) {
          if (std::optional<transfer::StagedFile> st = p.staged.get()) transfer::discard_staged(*st);
        }
      } catch (...) {
      }
    }
    for (Slot& s : slots_) {
      if (s.read.valid()) s.read.wait();
    }
    if (taken_early_) {
      try {
        transfer::discard_staged(*taken_early_);
      } catch (...) {
      }
    }
    pool_.close(true);
  }

  void walk() {
    const auto& files = run_.files_to_walk();
    for (std::size_t i = 0; i < files.size(); ++i) {
      top_up(i);
      if (run_.cancelled()) break;
      Slot slot = std::move(slots_.front());
      slots_.pop_front();
      FileFacts& f = slot.facts;
      if (slot.commercial && run_.skip_commercial_cinema(f)) {
        run_.count_file_without_refresh();  // as in the serial walk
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
        f.hashed_state = r.hashed_state;
        f.verdict = std::move(r.verdict);
        if (r.sha_from_early_copy) take_early_copy_hash(f);
        pipelined = decide(f);
      } catch (const std::exception& e) {
        run_.report_file_error(f, &e);
      } catch (...) {
        run_.report_file_error(f, nullptr);
      }
      // An early copy taken for its digest that the file did not use (it was adopted, or it failed).
      if (taken_early_) {
        transfer::discard_staged(*taken_early_);
        taken_early_.reset();
      }
      if (!pipelined) run_.count_file();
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
    // Where a file filed outside the dated folders goes.
    std::optional<SetAside> set_aside;
    // The walk's number of the file, and for a duplicate of a file in flight that file's.
    std::uint64_t seq = 0;
    std::optional<std::uint64_t> dup_of;
    // The copy made early, or the copy being made now.
    std::optional<transfer::StagedFile> early;
    platform::TaskResult<std::optional<transfer::StagedFile>> staged;
  };

  // Reads ahead up to `read_ahead_` files past `next`.
  void top_up(std::size_t next) {
    const auto& files = run_.files_to_walk();
    const PhotoIngestParams& params = run_.params();
    while (submitted_ < files.size() && submitted_ < next + read_ahead_) {
      const auto& [dt, fpath] = files[submitted_++];
      Slot slot;
      FileFacts& f = slot.facts;
      f.dt = dt;
      f.fpath = fpath;
      f.ext = lower_ext(fpath);
      f.vid_probe = run_.video_probe(fpath);
      f.cached_photo = run_.take_inspection(fpath);
      if (VIDEO_EXTS.count(f.ext) != 0) slot.commercial = run_.is_commercial(fpath, f.vid_probe);
      if (!slot.commercial) {
        const bool copy_only = params.copy_only;
        const bool need_verdict = !f.cached_photo;
        const VideoProbeInfo* probe = f.vid_probe;  // the cache's entry outlives the walk
        auto hygiene = run_.seams().fast_hygiene;
        const bool early_copy = early_ != nullptr && early_->has(f.fpath);
        slot.read = pool_.submit([fpath = f.fpath, copy_only, need_verdict, probe, hygiene, early_copy] {
          ReadAhead r;
          const std::string w = win_extended_path(fpath);
          r.sz = static_cast<std::int64_t>(std::filesystem::file_size(w));
          r.pre = calc_prehash_8kb(w);
          r.sha_is_whole = !copy_only || r.sz <= transfer::FULL_HASH_MAX_BYTES;
          // An early copy (never larger than the whole-hash limit) streams the file's SHA-256.
          r.sha_from_early_copy = early_copy && r.sha_is_whole;
          if (!r.sha_from_early_copy) {
            hash_as_read(w, r.sha_is_whole, r.file_sha, r.hashed_state);
          }
          if (need_verdict) r.verdict = hygiene ? hygiene(fpath, probe) : check_fast_hygiene_photos(fpath, probe);
          return r;
        });
      }
      slots_.push_back(std::move(slot));
    }
  }

  // The file's SHA-256 from its early copy: the digest of the bytes that copy read, while the
  // source is still the file the copy read (its status then) and of the size the walk saw; the
  // copy itself was verified against it by size and read back. Otherwise the copy goes and the
  // file is hashed here.
  void take_early_copy_hash(FileFacts& f) {
    std::optional<transfer::StagedFile> staged = early_->take(f.fpath);
    if (staged && staged->size == f.sz && staged->sha.size() == 64 &&
        transfer::source_is_as_read(staged->src_w, staged->src_stat)) {
      f.file_sha = staged->sha;
      f.hashed_state = staged->src_stat;
      taken_early_ = std::move(staged);
      return;
    }
    if (staged) transfer::discard_staged(*staged);
    hash_as_read(win_extended_path(f.fpath), true, f.file_sha, f.hashed_state);
  }

  // Removes the early copy of `src`, the one taken for its digest or the stager's, if any.
  void drop_early_copy(const std::string& src) {
    if (std::optional<transfer::StagedFile> early = take_early(src)) transfer::discard_staged(*early);
  }

  // The early copy of `src`: the one taken for its digest, else the stager's.
  std::optional<transfer::StagedFile> take_early(const std::string& src) {
    if (taken_early_ && taken_early_->src == src) {
      std::optional<transfer::StagedFile> out = std::move(taken_early_);
      taken_early_.reset();
      return out;
    }
    return early_ != nullptr ? early_->take(src) : std::nullopt;
  }

  // True when the file went into the pipeline (it is counted when its group commits).
  bool decide(FileFacts& f) {
    const PhotoIngestParams& params = run_.params();
    if (params.catalog_db == nullptr) throw std::logic_error("the run has no catalog");
    if (params.collection_folder.empty()) throw std::logic_error("the run has no collection folder");
    std::optional<std::uint64_t> dup_of;
    std::optional<SetAside> aside = duplicate_of_file_in_flight(f, dup_of);
    if (!dup_of) aside = run_.plan_set_aside(f);
    if (f.promoted_from_unknown) {
      // Moved by the serial steps, which copy it themselves.
      drop_early_copy(f.fpath);
      // The stored copy in the "Unknown" folder is moved as this one is placed: the serial steps,
      // with every earlier file committed and catalogued first.
      drain();
      run_.place_and_commit(f);
      return false;
    }
    Pending p;
    if (aside) {
      if (adopt_set_aside_copy(f, *aside)) return false;
      p.target = free_set_aside_name(*aside);
      p.set_aside = std::move(aside);
      p.dup_of = dup_of;
    } else {
      if (adopt_placed_copy(f)) return false;
      p.target = run_.plan_placement(f, p.place);
      if (in_flight_targets_.count(p.target) != 0) drain();
    }
    p.early = early_copy_for(f, p.target);
    p.facts = std::move(f);
    put_in_flight(std::move(p));
    return true;
  }

  // For a file with the bytes of a placed file in flight: where it is set aside as that file's
  // duplicate (`dup_of` the twin's number), which it is once the twin is catalogued, before this
  // one commits. Should the twin not be filed, this file is filed after the twin's group as the
  // one-by-one walk would file it then (see commit_oldest). Where the twin's row would not simply
  // make this file its duplicate, everything pending is committed first and none is given: the
  // file is then tested as it is.
  std::optional<SetAside> duplicate_of_file_in_flight(FileFacts& f, std::optional<std::uint64_t>& dup_of) {
    const auto twin = in_flight_ids_.find({f.sz, f.file_sha});
    if (twin == in_flight_ids_.end()) return std::nullopt;
    const Pending& t = *twin->second;
    if (!t.set_aside && !t.facts.promoted_from_unknown && !run_.replaces_unknown_copy(f, t.target) &&
        !run_.has_catalogued_copy(f)) {
      f.existing_orig = t.target;
      f.promoted_from_unknown = false;
      dup_of = t.seq;
      return run_.duplicate_set_aside(f);
    }
    drain();
    return std::nullopt;
  }

  // Whether a run may take up copies a killed run left (see adopt_unjournalled_copy).
  bool adopts_copies() const {
    return run_.params().finish_interrupted_moves || run_.params().adopt_unjournalled_copies;
  }

  // The file set aside taken up as the copy a killed run left under its asked name, or one
  // numbered after it.
  bool adopt_set_aside_copy(const FileFacts& f, const SetAside& aside) {
    if (!adopts_copies()) return false;
    return adopt_unjournalled_copy(
        f, aside.folder,
        [wanted = std::string(path_file_name(aside.target))](std::string_view name) {
          return transfer::is_name_or_collision_of(name, wanted);
        },
        [&](const std::string& copy) { run_.finish_set_aside(f, aside, copy); });
  }

  // The file placed taken up as the copy a killed run left under a numbered name of its folder.
  bool adopt_placed_copy(const FileFacts& f) {
    if (!adopts_copies()) return false;
    std::string place;
    const std::string dir = run_.placement_dir(f, place);
    return adopt_unjournalled_copy(f, dir, [](std::string_view name) { return sequence_number_of(name).has_value(); },
                                   [&](const std::string& copy) { run_.finish_placement(f, place, copy); });
  }

  // A set-aside file's name, as the one-by-one walk would take it: the first of the name and its
  // numbered names that is neither on disk nor the name of a file in flight (which will be on disk
  // before this one commits; and each staging file is named after its file's name).
  std::string free_set_aside_name(const SetAside& aside) const {
    const std::string asked = clean_display_path(aside.target);
    std::string target = asked;
    for (long long n = 1; transfer::name_taken(win_extended_path(target)) || in_flight_targets_.count(target) != 0; ++n) {
      target = transfer::collision_candidate(asked, n);
    }
    return target;
  }

  // The file's early copy, which serves when it holds the bytes the walk read and can be
  // committed under `target`; otherwise it goes.
  std::optional<transfer::StagedFile> early_copy_for(const FileFacts& f, const std::string& target) {
    std::optional<transfer::StagedFile> early = take_early(f.fpath);
    if (!early) return std::nullopt;
    const std::string dst = clean_display_path(target);
    if (early->sha == f.file_sha && f.sha_is_whole && early_copy_can_go_to(*early, dst)) {
      early->dst = dst;
      return early;
    }
    transfer::discard_staged(*early);
    return std::nullopt;
  }

  // Whether the commit's rename can give the early copy the name `dst`: a name in the folder the
  // copy was made in, or in another folder of the library on the device that holds the copy,
  // made here as a staging makes its folder (never through a link among the library's folders
  // that leads out of it). Where that folder cannot be made, the walk's own copy tries and
  // reports what stands in its way.
  bool early_copy_can_go_to(const transfer::StagedFile& early, const std::string& dst) const {
    const std::string folder(path_parent(dst));
    if (std::string(path_parent(early.dst)) == folder) return true;
    const std::string w_folder = win_extended_path(folder);
    if (transfer::make_folders(w_folder, th_.library_root()) != 0) return false;
    const FileSystemOps& ops = file_system_ops();
    struct stat there {}, made_in {};
    return ops.stat(w_folder, &there) == 0 && ops.stat(std::string(path_parent(early.staging_path)), &made_in) == 0 &&
           made_in.st_dev == there.st_dev;
  }

  // A decided file goes into flight: its verified copy is staged on the pool (unless made early),
  // and it is known by its name and its bytes until its group commits.
  void put_in_flight(Pending p) {
    if (!p.early) {
      const PhotoIngestParams& params = run_.params();
      transfer::TransferHost* th = &th_;
      p.staged = pool_.submit([th, src = p.facts.fpath, dst = p.target, copy_only = params.copy_only,
                               sha = p.facts.file_sha, profile = params.prof] {
        return transfer::stage_verified_copy(*th, src, dst, copy_only, sha, profile);
      });
    }
    p.seq = next_seq_++;
    in_flight_targets_.insert(p.target);
    const std::pair<std::int64_t, std::string> id{p.facts.sz, p.facts.file_sha};
    pending_.push_back(std::move(p));
    in_flight_ids_.emplace(id, &pending_.back());
  }

  // A run killed between its renames and its lines left the file's copy in the folder `dir`
  // under a name `may_be_its_name` accepts (a numbered name of a dated folder, the set-aside name
  // or one numbered after it), without a line or a row. Such a file that no line of an earlier
  // run names, holding the bytes the walk hashed, is taken as the file's copy: journalled, the
  // source of a move removed while it is still the file the walk hashed, and finished by
  // `finish`; nothing is copied again. A source that changed since the walk hashed it is not the
  // file the copy holds: it stays with its new bytes, and the copy is left as it is, without a
  // line, for a later run.
  template <typename NameTest, typename Finish>
  bool adopt_unjournalled_copy(const FileFacts& f, const std::string& dir, const NameTest& may_be_its_name,
                               const Finish& finish) {
    // Only the whole digest of a file whose read is known names the bytes a copy must hold.
    if (!f.sha_is_whole || f.file_sha.size() != 64 || f.hashed_state.st_ino == 0) return false;
    const std::optional<FoundCopy> found = find_unjournalled_copy(f, dir, may_be_its_name);
    if (!found) return false;
    // An early copy of the file is not needed now: it goes before anything else changes, so that
    // no staging file of bytes already filed is left behind by a kill.
    drop_early_copy(f.fpath);
    // Every file decided before this one is committed before this one's line.
    drain();
    const bool copy_only = run_.params().copy_only;
    if (!copy_only && !transfer::source_is_as_read(win_extended_path(f.fpath), f.hashed_state)) {
      keep_changed_source(f, found->path);
      return true;
    }
    // The copy is still the file that was read for its digest (the library drive is not this
    // run's alone).
    if (!transfer::source_is_as_read(win_extended_path(found->path), found->state)) return false;
    try {
      th_.manifest_entries({transfer::filing_entry(f.fpath, found->path, copy_only ? "copied" : "moved_atomic",
                                                   {f.sz, f.file_sha})},
                           false);
    } catch (const std::exception& e) {
      run_.log(std::string("⚠️ [MANIFEST ERROR] Critical failure persisting rollback transaction: ") + e.what());
      return true;  // the file stays at its source and its copy where it is
    }
    if (!copy_only &&
        transfer::remove_read_source(th_, f.fpath, win_extended_path(f.fpath), f.hashed_state) ==
            SourceRemoval::changed) {
      th_.note_not_transferred();
    }
    run_.log("♻️ Found the copy an interrupted run made of '" + std::string(path_file_name(f.fpath)) +
             "': " + std::string(path_file_name(found->path)));
    finish(found->path);
    return true;
  }

  struct FoundCopy {
    std::string path;
    struct stat state {};  // of the descriptor its bytes were read through
  };

  // The first file of the folder `dir` under a name `may_be_its_name` accepts that no line of an
  // earlier run names, a regular file holding the file's size and SHA-256 (read through one
  // descriptor, never through a link); it is not offered again.
  template <typename NameTest>
  std::optional<FoundCopy> find_unjournalled_copy(const FileFacts& f, const std::string& dir,
                                                  const NameTest& may_be_its_name) {
    if (!journalled_built_) {
      // A file some line already names is that line's copy, never this one's.
      for (const auto& [src, dst] : run_.params().already_processed_srcs)
        if (!dst.empty()) journalled_dsts_.insert(clean_display_path(dst));
      journalled_built_ = true;
    }
    auto listed = listed_sizes_.find(dir);
    if (listed == listed_sizes_.end()) {
      std::multimap<std::uint64_t, std::string> sizes;
      std::error_code ec;
      for (std::filesystem::directory_iterator it(win_extended_path(dir), ec); !ec && it != std::filesystem::directory_iterator();
           it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::uintmax_t size = it->file_size(ec);
        const std::string path = join_path(dir, it->path().filename().string());
        if (!ec && journalled_dsts_.count(clean_display_path(path)) == 0) sizes.emplace(size, path);
      }
      listed = listed_sizes_.emplace(dir, std::move(sizes)).first;
    }
    auto& sizes = listed->second;
    const auto [from, to] = sizes.equal_range(static_cast<std::uint64_t>(f.sz));
    for (auto it = from; it != to; ++it) {
      const std::string_view name = path_file_name(it->second);
      // A staging file is a copy in progress (an early copy of this run among them) or a dead
      // one the sweep owns: never a copy the walk adopts, whatever its name ends with.
      if (parse_staging_leftover_name(name, ".staging_") || !may_be_its_name(name)) continue;
      const std::optional<OpenedFileDigest> read = sha256_of_regular_file(it->second);
      if (!read || !read->one_version || read->sha256 != f.file_sha || read->state.st_size != f.sz) continue;
      FoundCopy found{it->second, read->state};
      sizes.erase(it);
      return found;
    }
    return std::nullopt;
  }

  // A moved file whose source changed after the walk hashed it, while an unjournalled copy of the
  // bytes hashed is in the library: the source stays, its companions with it, and the copy stays
  // without a line (a later run that reads the source as the copy holds it takes it then).
  void keep_changed_source(const FileFacts& f, const std::string& copy) {
    transfer::log_changed_source(th_, f.fpath, copy);
    th_.note_not_transferred();
    run_.keep_companions_at_source(f.pair_key);
  }

  void drain() {
    while (!pending_.empty()) commit_oldest(group_);
  }

  // Commits the oldest `n` pending files as one group (see the top of this file).
  void commit_oldest(std::size_t n) {
    n = std::min(n, pending_.size());
    if (n == 0) return;
    Group group;
    // Every copy of the group verified on disk first.
    take_staged_copies(n, group);
    step_done("staged");
    give_staged_copies_their_names(n, group);
    step_done("renamed");
    // The renames on disk, then the group's lines, synced once.
    sync_group_folders(group);
    const bool journalled = journal_group(group);
    step_done("journalled");
    if (!run_.params().copy_only && journalled) remove_moved_sources(group);
    for (Pending* p : group.failed) run_.keep_companions_at_source(p->facts.pair_key);
    for (const Done& d : group.done) finish_committed(d);
    leave_flight(n);
    for (FileFacts& f : group.again) file_one_by_one(f);
  }

  // A file of the group that has its name.
  struct Done {
    Pending* p;
    transfer::StagedFile staged;
    std::string actual;
    bool changed = false;  // the source changed since it was read: it stays
  };
  // One group as it is committed.
  struct Group {
    std::vector<std::optional<transfer::StagedFile>> staged;  // by position in the group
    std::vector<Done> done;
    std::vector<Pending*> failed;
    // Duplicates of files that were not filed: filed after the group, each as it is then.
    std::vector<FileFacts> again;
  };

  // Tells the run's seam that the group reached `step`.
  void step_done(const char* step) {
    if (run_.seams().commit_hook) run_.seams().commit_hook(step);
  }

  // The verified copies of the oldest `n` files, made early or waited for; a file whose copy
  // failed is reported and not filed.
  void take_staged_copies(std::size_t n, Group& group) {
    group.staged.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      Pending& p = pending_[k];
      try {
        group.staged[k] = p.early ? std::move(p.early) : p.staged.get();
        p.early.reset();
      } catch (const std::exception& e) {
        run_.report_file_error(p.facts, &e);
      } catch (...) {
        run_.report_file_error(p.facts, nullptr);
      }
      if (!group.staged[k]) {
        group.failed.push_back(&p);
        not_filed_.insert(p.seq);
      }
    }
  }

  // Each staged copy renamed to its name without replacing anything, but a duplicate of a file
  // that was not filed: its copy goes, and the file is filed after the group.
  void give_staged_copies_their_names(std::size_t n, Group& group) {
    for (std::size_t k = 0; k < n; ++k) {
      if (!group.staged[k]) continue;
      Pending& p = pending_[k];
      if (p.dup_of && not_filed_.count(*p.dup_of) != 0) {
        transfer::discard_staged(*group.staged[k]);
        group.again.push_back(p.facts);
        continue;
      }
      std::string actual = transfer::commit_staged_name(th_, *group.staged[k]);
      if (actual.empty()) {
        group.failed.push_back(&p);
        not_filed_.insert(p.seq);
        continue;
      }
      group.done.push_back(Done{&p, std::move(*group.staged[k]), std::move(actual), false});
    }
  }

  void sync_group_folders(const Group& group) {
    std::set<std::string> folders;
    for (const Done& d : group.done) {
      folders.insert(std::string(path_parent(win_extended_path(d.actual))));
      // An early copy renamed out of the folder it was made in left an entry there too.
      folders.insert(std::string(path_parent(d.staged.staging_path)));
    }
    for (const std::string& folder : folders) {
      if (int err = transfer::sync_folder(folder)) {
        write_stderr_line("[FOLDER SYNC WARNING] Cannot sync '" + clean_display_path(folder) +
                          "': " + transfer::os_error_text(err));
      }
    }
  }

  // The group's lines in one synced append; false when they cannot be written (the run stops).
  bool journal_group(Group& group) {
    if (group.done.empty()) return true;
    const bool copy_only = run_.params().copy_only;
    std::vector<transfer::JournalEntry> lines;
    lines.reserve(group.done.size());
    for (Done& d : group.done) {
      // A source that is no longer the file that was read stays: its copy is journalled as one.
      d.changed = !copy_only && !transfer::source_is_as_read(d.staged.src_w, d.staged.src_stat);
      lines.push_back(transfer::filing_entry(d.p->facts.fpath, d.actual,
                                             copy_only ? "copied" : d.changed ? "copied_source_locked" : "moved_atomic",
                                             d.staged.line_bytes()));
    }
    try {
      th_.manifest_entries(lines, false);
      return true;
    } catch (const std::exception& e) {
      // Without their lines the sources stay: each file is then at its source and in the library.
      run_.log(std::string("⚠️ [MANIFEST ERROR] Critical failure persisting rollback transaction: ") + e.what());
      th_.stop_run(std::string("The run manifest cannot be written (") + e.what() +
                   "): the run stops, every source not yet journalled stays where it is");
      return false;
    }
  }

  // A line says "moved_atomic" before its source goes: a source that cannot be removed stays
  // beside its identical copy, which the run's undo recognises.
  void remove_moved_sources(const Group& group) {
    for (const Done& d : group.done) {
      // A source kept because it changed is a move that did not happen: the run counts it.
      if (d.changed) {
        transfer::log_changed_source(th_, d.staged.src, d.actual);
        th_.note_not_transferred();
      } else if (transfer::remove_read_source(th_, d.staged.src, d.staged.src_w, d.staged.src_stat) ==
                 SourceRemoval::changed) {
        th_.note_not_transferred();
      }
    }
  }

  // The committed file's catalog row (the placement's or the set-aside's), counts and companions:
  // the last step of a file's commit, once its line is durable and its source gone.
  void finish_committed(const Done& d) {
    try {
      if (d.p->set_aside) {
        run_.finish_set_aside(d.p->facts, *d.p->set_aside, d.actual);
      } else {
        run_.finish_placement(d.p->facts, d.p->place, d.actual);
      }
    } catch (const std::exception& e) {
      run_.report_file_error(d.p->facts, &e);
    } catch (...) {
      run_.report_file_error(d.p->facts, nullptr);
    }
  }

  // The oldest `n` files leave the pipeline, each counted.
  void leave_flight(std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
      Pending& p = pending_.front();
      if (auto id = in_flight_ids_.find({p.facts.sz, p.facts.file_sha}); id != in_flight_ids_.end() && id->second == &p) {
        in_flight_ids_.erase(id);
      }
      in_flight_targets_.erase(p.target);
      pending_.pop_front();
      run_.count_file();
    }
  }

  void file_one_by_one(FileFacts& f) {
    try {
      run_.file_one_by_one(f);
    } catch (const std::exception& e) {
      run_.report_file_error(f, &e);
    } catch (...) {
      run_.report_file_error(f, nullptr);
    }
  }

  PooledWalkRun& run_;
  transfer::TransferHost& th_;
  EarlyStager* early_;
  platform::ThreadPool pool_;
  const std::size_t group_;
  const std::size_t read_ahead_;
  std::size_t submitted_ = 0;
  std::deque<Slot> slots_;
  std::deque<Pending> pending_;
  // The identity (size, hash) of each file in flight that others are tested against: the first
  // file of those bytes decided. Elements of a deque stay where they are while others are added
  // at the end and taken from the front.
  std::map<std::pair<std::int64_t, std::string>, const Pending*> in_flight_ids_;
  std::uint64_t next_seq_ = 0;
  // The walk's numbers of files that went into the pipeline and were not filed.
  std::set<std::uint64_t> not_filed_;
  std::set<std::string> in_flight_targets_;
  // Folder -> its files by size (resumed runs only).
  std::map<std::string, std::multimap<std::uint64_t, std::string>> listed_sizes_;
  std::set<std::string> journalled_dsts_;
  bool journalled_built_ = false;
  // The early copy taken for the digest of the file being decided.
  std::optional<transfer::StagedFile> taken_early_;
};

void EarlyStagerDeleter::operator()(EarlyStager* stager) const { delete stager; }

const VideoProbeInfo* DatedWalk::video_probe(const std::string& path) const {
  const auto v = video_probes_.find(path);
  return v == video_probes_.end() ? nullptr : &v->second;
}

std::optional<PhotoInspection> DatedWalk::take_inspection(const std::string& path) {
  const auto it = inspections_.find(path);
  if (it == inspections_.end()) return std::nullopt;
  std::optional<PhotoInspection> out = std::move(it->second);
  inspections_.erase(it);
  return out;
}

bool DatedWalk::cancelled() {
  if (!host_.check_pause_or_cancel()) return false;
  cancelled_by_user = true;
  return true;
}

void DatedWalk::log(const std::string& line) { host_.append_log(line); }

void DatedWalk::walk_in_parallel(transfer::TransferHost& th, int workers) {
  {
    ParallelWalk walk(*this, th, workers);
    walk.walk();
  }
  // Early copies of files the walk did not reach (a cancel) are removed.
  early_stager_.reset();
}

void DatedWalk::start_early_staging() {
  early_stager_.reset();
  // On a slow disk the early copies would compete with the indexing for the device.
  if (params_.dry_run || params_.finish_interrupted_moves || indexing_.probe_workers <= 1 || !indexing_.is_fast_ssd) {
    return;
  }
  if (params_.catalog_db == nullptr || params_.collection_folder.empty() || params_.dst_root.empty()) return;
  transfer::TransferHost* th = host_.staged_transfer_host();
  if (th == nullptr) return;
  early_stager_.reset(new EarlyStager(*th, static_cast<std::size_t>(indexing_.probe_workers), params_.copy_only,
                                      params_.prof, params_.dst_root));
}

void DatedWalk::stage_early(const std::string& path, const MediaDateTime& date, const PhotoInspection& inspection) {
  if (early_stager_->full()) return;
  FileFacts f;
  f.dt = date;
  f.fpath = path;
  f.ext = lower_ext(path);
  f.cached_photo = inspection;
  // The folder the walk most likely files it in: where its routing sets it aside, else its dated
  // folder (an exact duplicate is found only by the walk; its copy is renamed to its folder).
  const std::optional<SetAside> aside = filing_.routing(f);
  std::string place;
  early_stager_->submit(path, aside ? aside->folder : filing_.placement_dir(f, place), f.ext);
}

void DatedWalk::release_early_copies() { early_stager_.reset(); }

}  // namespace kestrix::photo_ingest
