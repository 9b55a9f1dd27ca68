/*
 * Sorts collected audio files one at a time into a quarantine bucket, the messengers folder, the
 * duplicates folder or the library tree, and writes a catalog row for what it moved. The entry
 * function hands a MusicPass to the run-journal wrapper as a callback, with a profile that can
 * write the same kinds of rows from journal lines. Within the pass, size check, probe, early
 * routes, layout filter, hash, naming and transfer run in that order, because later steps use what
 * earlier ones stored in the per-file record. Maps for hashes, voice numbers and best editions
 * live as long as the pass.
 */
#include "kestrix/ingest/cinema_audio_ingest/music_ingest.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "kestrix/ingest/cinema_audio_ingest/ingest_helpers.hpp"
#include "kestrix/ingest/run_journal/already_processed.hpp"
#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/media_cinema_audio/audio/audio_tags.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/journal/library_file.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/replaced_bytes.hpp"
#include "kestrix/io_atomic/files/in_place_edit_copy.hpp"
#include "kestrix/media_cinema_audio/audio/audio_artwork_engine.hpp"
#include "kestrix/media_cinema_audio/audio/audio_item_tests.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/platform/thread_pool.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/messenger_origin.hpp"

namespace kestrix {

namespace fs = std::filesystem;

namespace {

using ingest_helpers::today_local_text;
using ingest_helpers::wall_seconds_now;

// Early probes of the next files: each is mostly a wait on its own ffprobe process.
constexpr std::size_t PREFETCH_WORKERS = 4;
// The window counts from the file being handled: during the turn of queue index 10, indexes 11 to
// 18 may be handed out, and the next turn adds only 19.
constexpr std::size_t PREFETCH_AHEAD = 8;

// Takes the six-digit number right before the extension, with an optional three-digit collision
// suffix between them. Both "audio_2024_03_05_000012.opus" and "audio_2024_03_05_000012_001.opus"
// give 000012; a name without an extension does not match.
const Regex& voice_seq_re() {
  static const Regex re(R"(_(\d{6})(?:_\d{3})?\.[^.]+$)");
  return re;
}

// Meant for text that is already lower case: a capital letter would be removed as well, so
// music_canon_key lowers the title first.
const Regex& non_alnum_re() {
  static const Regex re("[^a-z0-9]");
  return re;
}

// The defaults spell 2000-01-01 00:00:00. The journal profile returns a default object when a file
// cannot be dated, so changing them changes the date in those catalog rows.
struct DateParts {
  int year = 2000;
  unsigned month = 1, day = 1;
  long long hour = 0, minute = 0, second = 0, micro = 0;
};

// The day is found with floor, not truncation, so the rest is never negative, even before 1970:
// one second before the epoch becomes 1969-12-31 23:59:59. The rest is then cut up in
// microseconds; 3661500000 gives hour 1, minute 1, second 1 and micro 500000.
DateParts split_date(MediaDateTime dt) {
  const auto days = std::chrono::floor<std::chrono::days>(dt);
  const std::chrono::year_month_day ymd{days};
  auto rest = dt - days;
  DateParts p;
  p.year = int(ymd.year());
  p.month = unsigned(ymd.month());
  p.day = unsigned(ymd.day());
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(rest).count();
  p.hour = us / 3600000000LL;
  p.minute = (us / 60000000LL) % 60;
  p.second = (us / 1000000LL) % 60;
  p.micro = us % 1000000LL;
  return p;
}

// "YYYY-MM-DD HH:MM:SS", with ".ffffff" when the time has a fraction of a second.
std::string date_time_text(MediaDateTime dt) {
  const DateParts p = split_date(dt);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", p.year, p.month, p.day, p.hour, p.minute,
                                p.second);
  // Padded to six digits so that the fraction keeps its value: 1500 microseconds must read
  // ".001500", not ".1500".
  if (p.micro != 0) out += fmt::format(".{:06d}", p.micro);
  return out;
}

// The best copy so far of one song in the artist-only layout.
struct EditionEntry {
  // Compared with a strict "greater than", so on equal scores the copy that was filed first keeps
  // its place.
  double score = 0.0;
  // The path the transfer reported, not the one asked for. It is later the source of the move out
  // of the library and the key for deleting the catalog row, so it must name the real file.
  std::string actual_dst;
  // The name the file had at its source. The library name is built from tags, and a replaced copy
  // gets this one back in the duplicates bucket.
  std::string orig_name;
  std::string album;
  // Seconds, 0 when the probe gave no finite length. Two copies count as the same song only when
  // their lengths are close enough.
  double dur = 0.0;
};

// The state of one pass; process_phase1_music builds a new object for each. The host, catalog,
// deferred list and map of finished sources are held by reference and must outlive it, while the
// collected list is copied because the queue can grow.
class MusicPass {
 public:
  MusicPass(MusicIngestHost& host, SQLiteCatalogEngine& catalog_db, const std::string& snap_lang,
            const std::vector<std::string>& collected, std::vector<DeferredExecutableFolder>& deferred,
            const std::string& dst_root, const std::string& collection_folder, const std::string& duplicate_folder,
            bool copy_only, bool dry_run, const std::string& prof, int scope_idx,
            const std::map<std::string, std::string>& already)
      : host_(host),
        db_(catalog_db),
        snap_lang_(snap_lang),
        deferred_(deferred),
        dst_root_(dst_root),
        collection_folder_(collection_folder),
        duplicate_folder_(duplicate_folder),
        copy_only_(copy_only),
        dry_run_(dry_run),
        prof_(prof),
        scope_idx_(scope_idx),
        already_(already),
        collected_queue_(collected) {}

  // Returns the number of files put in quarantine and whether the user cancelled. An empty
  // collected list goes straight to the deferred folders, so those are still offered when nothing
  // else was found.
  MusicPassResult run() {
    total_ = std::int64_t(collected_queue_.size());
    start_time_ = wall_seconds_now();
    hygiene_isolated_ = 0;
    cancelled_by_user_ = host_.cancel_is_set();
    processed_ = 0;
    idx_aud_ = 0;
    for (;;) {
      // The queue is worked through; at its end, the deferred folders the user authorises join it.
      if (idx_aud_ >= collected_queue_.size()) {
        // A true result means the queue has grown, and the index already points at the first new
        // file, so the loop simply carries on. The step empties the deferred list, which keeps the
        // next end of the queue from asking the same question again.
        if (!deferred_step()) break;
        continue;
      }
      // The next file, then the pause/cancel boundary.
      const std::string fpath = collected_queue_[idx_aud_];
      // Advanced before the cancel check, which is why look_ahead gets the index minus one. A file
      // fetched when the cancel arrives is neither handled nor counted.
      ++idx_aud_;
      if (host_.check_pause_or_cancel()) {
        cancelled_by_user_ = true;
        break;
      }
      look_ahead(idx_aud_ - 1);
      handle_file(fpath);
    }
    // After a cancel, up to eight early probes may be outstanding for files whose turn will not
    // come.
    if (prefetch_) prefetch_->batch.cancel();
    return {hygiene_isolated_, cancelled_by_user_};
  }

 private:
  // The per-file values of the current turn.
  struct File {
    // Filled in stages: handle_file sets the names and the size, early_routes the probe record and
    // the length, library_steps the hash. Until its stage has run, a field holds its default, so a
    // step moved forward would work with empty values.
    std::string fpath, fname, stem, ext;
    std::int64_t sz = 0;
    AudioProbeInfo ainfo;
    double dur = 0.0;
    std::string aud_hash;
  };

  // The one way a counted file ends its turn: processed + 1 and, for an outcome with a progress
  // interval, the progress line at its multiples and at the total.
  void finish_file(std::int64_t every) {
    // Must run exactly once per file, or the count never meets the total and the closing progress
    // line is lost. If all files used an interval of 15, a queue of 40 would report at 15, 30 and
    // 40. An interval of 0 reports nothing, not even for the last file.
    ++processed_;
    if (every > 0 && (processed_ % every == 0 || processed_ == total_)) {
      host_.update_pipeline_ui_eta(processed_, total_, start_time_, std::string(MUSIC_PROGRESS_LABEL));
    }
  }

  // Adds the dry-run flag and the profile of the pass. An empty hash means none has been computed
  // yet, as on the early routes. copy_only stays a parameter because album_editions has one
  // transfer that moves whatever the mode of the pass.
  TransferResult transfer(const std::string& src, const std::string& dst, bool copy_only,
                          const std::string& known_sha256) {
    return host_.safe_transfer_file(src, dst, copy_only, known_sha256, dry_run_, prof_);
  }

  // The probes of the next files of the queue run on helper threads while this file is handled;
  // before a file's own turn its early probe is waited for, so the turn finds the record ready
  // instead of starting a second run. The turn itself is unchanged: it probes through the host,
  // which gives back the early record only for a file unchanged since.
  struct Prefetch {
    // The pool is declared before the batch that refers to it: members are destroyed in reverse
    // order, so the batch goes first.
    platform::ThreadPool pool{PREFETCH_WORKERS, "MusicProbe"};
    platform::TaskBatch<void> batch{pool};
    std::map<std::size_t, std::size_t> task_of_index;  // queue index -> batch index
    std::size_t next = 0;                              // first queue index not yet handed out
  };

  // Tops up the window, then waits for the early probe of the current file, if there is one. The
  // next index only moves forward, so no file is handed out twice. The first file of the queue has
  // no early probe and is probed in its own turn.
  void look_ahead(std::size_t current) {
    if (!prefetch_) prefetch_ = std::make_unique<Prefetch>();
    Prefetch& p = *prefetch_;
    p.next = std::max(p.next, current + 1);
    for (; p.next < collected_queue_.size() && p.next <= current + PREFETCH_AHEAD; ++p.next) {
      const std::string& path = collected_queue_[p.next];
      // The turn of such a file ends before any probe. With no entry in the task map, its turn has
      // nothing to wait for either.
      if (!already_.empty() && already_.count(run_journal::source_key(path)) != 0) continue;
      // The path is captured by copy, so the task does not depend on the storage of the queue,
      // which can move when deferred files are appended.
      p.task_of_index[p.next] = p.batch.submit([this, path] { host_.prefetch_audio_probe(path); });
    }
    // Used entries are erased, which keeps the map to the files still ahead in the window.
    if (const auto it = p.task_of_index.find(current); it != p.task_of_index.end()) {
      p.batch.at(it->second).wait();
      p.task_of_index.erase(it);
    }
  }

  // Asks about the folders deferred for their executables and queues the audio of those the user
  // authorises. False ends the loop; true when the queue grew.
  bool deferred_step() {
    // After a cancel the user is not asked anything more, and the deferred list is left as it was.
    if (deferred_.empty() || cancelled_by_user_ || host_.cancel_is_set()) return false;
    const std::vector<DeferredExecutableFolder> deferred_snap = deferred_;
    // Cleared before the prompt, with the snapshot used from here on. The list belongs to the
    // caller, who therefore also finds it emptied, whatever the user answers.
    deferred_.clear();
    host_.append_log(fmt::format(
        "🛡️ Main Music & Audiobooks pass finished. Prompting user for {} deferred audio folder(s) containing "
        "executables...",
        deferred_snap.size()));
    const std::string lang = snap_lang_.empty() ? host_.current_lang() : snap_lang_;
    const std::set<std::string> auth_norm_set = host_.prompt_deferred_exec_audio_folders(deferred_snap, lang);
    std::vector<std::string> extra_aud;
    for (const DeferredExecutableFolder& d : deferred_snap) {
      // Matching is done on the comparison key of the folder, so the host's set must hold keys of
      // the same form. A raw path in it would count as a refusal.
      const std::string norm_def = folder_comparison_key(d.folder);
      if (auth_norm_set.count(norm_def) != 0) {
        host_.append_log(fmt::format("✔ User authorized deferred audio folder ({} audio file(s); executables '{}' "
                                     "ignored): {}",
                                     d.audio_files.size(), d.trigger, d.folder));
        for (const std::string& af : d.audio_files) {
          extra_aud.push_back(af);
          std::error_code ec;
          // This size feeds the live diagnostics only, so a failed query counts as 0 and the file
          // is queued all the same. handle_file asks for the size again under its own guard.
          auto got = fs::file_size(win_extended_path(af), ec);
          const std::int64_t af_sz = ec ? 0 : std::int64_t(got);
          const std::string name(path_file_name(path_without_trailing_slashes(af)));
          const std::string ext_low = ascii_lower(fs::path(name).extension().string());
          host_.record_live_diag(host_.classify_ext_for_live_diag(name, ext_low, af_sz), af_sz, 1, true);
        }
      } else {
        host_.append_log(fmt::format("🛡️ Skipped deferred audio folder with executable ({}): {}", d.trigger, d.folder));
        host_.record_skipped_item("FOLDER", prof_, "software_or_executable_folder", d.folder, d.trigger, dry_run_);
      }
    }
    if (extra_aud.empty()) return false;
    // The total grows with the queue: after 100 of 100 files, 12 authorised ones make the progress
    // continue from 100 of 112.
    collected_queue_.insert(collected_queue_.end(), extra_aud.begin(), extra_aud.end());
    total_ = std::int64_t(collected_queue_.size());
    return true;
  }

  // Takes one file through its whole turn. Only the size check with its quarantine transfer is
  // guarded here; an exception from a later probe, date, hash or transfer leaves run() and ends
  // the pass.
  void handle_file(const std::string& fpath) {
    // A file an interrupted run already filed is skipped.
    const std::string norm_fp = run_journal::source_key(fpath);
    // Tested before the file is touched at all, since a finished source may already have been
    // moved away and its size query would then fail.
    if (!already_.empty() && already_.count(norm_fp) != 0) {
      finish_file(MUSIC_SKIP_PROGRESS_EVERY);
      return;
    }
    // The file's name, stem and extension.
    File f;
    f.fpath = fpath;
    f.fname = std::string(path_file_name(path_without_trailing_slashes(fpath)));
    const fs::path name_path(f.fname);
    f.stem = name_path.stem().string();
    f.ext = name_path.extension().string();
    // The guarded size pre-check: a file too small to hold audio goes to the quarantine.
    try {
      // The throwing overload is used on purpose: a file that vanished or cannot be read lands in
      // the handler below, which logs it and ends its turn without a catalog row.
      f.sz = std::int64_t(fs::file_size(win_extended_path(fpath)));
      if (f.sz < MUSIC_MIN_FILE_BYTES) {
        const std::string corrupt_dir = get_quarantine_dir(dst_root_, Q_CORRUPTED_OR_EMPTY, prof_);
        // When the transfer fails, no row is written and the quarantine count stays, but the turn
        // still ends as processed. The later routes treat a failed transfer the same way.
        const auto [ok, actual_ht] = transfer(fpath, join_path(corrupt_dir, f.fname), copy_only_, "");
        if (ok) {
          db_.register_processed(fpath, f.sz, "", "", "audio_hygiene", "2000-01-01", "Quarantine", actual_ht,
                                 "HYGIENE");
          ++hygiene_isolated_;
          host_.record_live_diag_set_aside("corrupt", f.fname, f.sz);
        }
        finish_file(0);
        return;
      }
    } catch (const std::exception& e) {
      host_.append_log(fmt::format("⚠️ [AUDIO PRECHECK {} ERROR] '{}': {}", is_os_error(e) ? "I/O" : "LOGIC", f.fname,
                                   e.what()));
      finish_file(0);
      return;
    }
    if (early_routes(f)) return;
    library_steps(f);
  }

  // The routes before the library (corrupt or empty, messenger audio, voice note, short audio);
  // true when a route took the file.
  bool early_routes(File& f) {
    // The order decides where a file that fits several routes ends. Messenger audio is tested
    // before voice notes, so a voice message from a messenger folder stays with its app; voice
    // notes come before short audio, so a five-second memo gets a numbered name in its day folder.
    f.ainfo = host_.probe_audio(f.fpath);
    // A NaN length would fail every comparison below and slip past the empty test, so anything not
    // finite becomes 0, which stands for "unknown" from here on.
    f.dur = std::isfinite(f.ainfo.duration) ? f.ainfo.duration : 0.0;
    const AudioProbeInfo& ai = f.ainfo;
    // Corrupt or empty.
    if ((!ai.probe_error || ai.corrupt_probe) && ai.audio_streams == 0 && f.dur <= 0.0) {
      const std::string dir = get_quarantine_dir(dst_root_, Q_CORRUPTED_OR_EMPTY, prof_);
      const auto [ok, actual] = transfer(f.fpath, join_path(dir, f.fname), copy_only_, "");
      if (ok) {
        db_.register_processed(f.fpath, f.sz, "", "", "audio_corrupt", "2000-01-01", "Quarantine", actual, "HYGIENE");
        ++hygiene_isolated_;
        host_.record_live_diag_set_aside("corrupt", f.fname, f.sz);
      }
      finish_file(0);
      return true;
    }
    // Messenger audio.
    if (const auto origin = detect_messenger_folder_origin(f.fpath)) {
      const std::string msg_dir = get_messengers_dir(dst_root_, origin->app, origin->sub_path);
      // Read before the transfer, because a move takes the file away from this path. The
      // voice-note and short-audio routes keep the same order.
      const MediaDateTime dt_ma = host_.extract_date_robust(f.fpath);
      const auto [ok, actual] = transfer(f.fpath, join_path(msg_dir, f.fname), copy_only_, "");
      if (ok) {
        // This route sets the file aside without raising hygiene_isolated_, since the messengers
        // folder is not a quarantine bucket.
        db_.register_processed(f.fpath, f.sz, "", "", f.ext, date_time_text(dt_ma),
                               "Messengers/" + origin->app + "/" + origin->sub_path, actual, "MESSENGER");
        host_.record_live_diag_set_aside("junk", f.fname, f.sz);
      }
      finish_file(MUSIC_MESSENGER_PROGRESS_EVERY);
      return true;
    }
    // Voice note.
    if (is_audio_voice_note(f.fpath, &f.ainfo)) {
      const DateParts d = split_date(host_.extract_date_robust(f.fpath));
      const std::string y_s = fmt::format("{}", d.year);
      const std::string m_s = fmt::format("{:02d}", d.month);
      const std::string d_s = fmt::format("{:02d}", d.day);
      const std::string vm_dir = get_quarantine_dir(dst_root_, Q_AUDIO_MESSAGES, "", y_s + "/" + m_s + "/" + d_s);
      // Must come before the increment: the map creates a missing counter at 0, and numbering
      // would restart at 1 in a folder that already holds notes. With 000041 as the highest name
      // on disk, the next file becomes "audio_2024_03_05_000042" plus its extension.
      seed_voice_counter(vm_dir);
      // The number is used up even if the transfer fails, so gaps in a day folder are normal.
      const long long number = ++voice_counters_[vm_dir];
      const std::string vm_name =
          fit_library_file_name(fmt::format("audio_{}_{}_{}_{:06d}", y_s, m_s, d_s, number), f.ext);
      const auto [ok, actual] = transfer(f.fpath, join_path(vm_dir, vm_name), copy_only_, "");
      if (ok) {
        db_.register_processed(f.fpath, f.sz, "", "", "voice_note", y_s + "-" + m_s + "-" + d_s, "Quarantine", actual,
                               "HYGIENE");
        ++hygiene_isolated_;
        host_.record_live_diag_set_aside("junk", f.fname, f.sz);
      }
      finish_file(MUSIC_PROGRESS_EVERY);
      return true;
    }
    // Short audio.
    if (f.dur > 0.0 && f.dur <= SHORT_AUDIO_MAX_SEC) {
      const DateParts d = split_date(host_.extract_date_robust(f.fpath));
      const std::string sa_dir =
          get_quarantine_dir(dst_root_, Q_SHORT_AUDIO, "", fmt::format("{}/{:02d}", d.year, d.month));
      const auto [ok, actual] = transfer(f.fpath, join_path(sa_dir, f.fname), copy_only_, "");
      if (ok) {
        db_.register_processed(f.fpath, f.sz, "", "", "short_audio",
                               fmt::format("{:04d}-{:02d}-{:02d}", d.year, d.month, d.day), "Quarantine", actual,
                               "HYGIENE");
        ++hygiene_isolated_;
        host_.record_live_diag_set_aside("junk", f.fname, f.sz);
      }
      finish_file(MUSIC_PROGRESS_EVERY);
      return true;
    }
    return false;
  }

  // The counter of a voice-note day folder goes on after the highest number on disk (listed once
  // per pass, never in a dry run).
  void seed_voice_counter(const std::string& vm_dir) {
    // A missing folder stores no counter; the caller's increment then creates it and starts at 1.
    // A dry run also starts each day folder at 1, so its numbers can differ from those of a real
    // run.
    if (dry_run_ || voice_counters_.count(vm_dir) != 0) return;
    const std::string vm_w = win_extended_path(vm_dir);
    std::error_code ec;
    if (!fs::exists(vm_w, ec)) return;
    long long max_v = 0;
    try {
      for (fs::directory_iterator it(vm_w), end; it != end; ++it) {
        // Names without a sequence number are passed over. If the listing breaks off, the highest
        // number seen up to then is kept and the pass continues.
        if (const auto n = voice_note_sequence_number(it->path().filename().string())) max_v = std::max(max_v, *n);
      }
    } catch (const fs::filesystem_error& e) {
      std::fputs(fmt::format("[VOICE SEQ WARNING] Cannot list '{}': {}\n", vm_dir, e.code().message()).c_str(),
                 stderr);
    }
    voice_counters_[vm_dir] = max_v;
  }

  // The library steps: the layout filter, exact duplicates, naming and filing.
  void library_steps(File& f) {
    // The cover index, the audiobook test and the layout filter.
    if (!past_audio_cover_index_) past_audio_cover_index_ = host_.build_past_image_manifest_index();
    const bool is_audiobook = AudioArtworkAndBookEngine::is_audiobook_item(f.fpath, f.ainfo);
    // The audiobook layout drops music and the three music layouts drop audiobooks; the smart
    // layout takes both. A dropped file stays in the source without a row. The filter stands
    // before the hash, so dropped files are not read in full.
    if ((scope_idx_ == MUSIC_LAYOUT_AUDIOBOOKS && !is_audiobook) ||
        ((scope_idx_ == MUSIC_LAYOUT_HIFI || scope_idx_ == MUSIC_LAYOUT_FLAT || scope_idx_ == MUSIC_LAYOUT_ARTIST_ONLY) &&
         is_audiobook)) {
      finish_file(MUSIC_SKIP_PROGRESS_EVERY);
      return;
    }
    // Exact duplicates within the pass and in the catalog.
    f.aud_hash = calc_sha256(f.fpath);
    // Size and hash together identify the content. The test below ignores an empty hash, because
    // otherwise two unrelated files of equal size without a hash would pass for duplicates.
    const std::pair<std::int64_t, std::string> hash_key{f.sz, f.aud_hash};
    // A catalog row counts only for a library file that holds these bytes.
    const bool is_db_dup = db_.is_exact_duplicate(f.sz, f.aud_hash, true, [&](const std::string& dst) {
                             return library_file_holds(dst_root_, dst, f.sz, f.aud_hash, true);
                           }).first;
    if (!f.aud_hash.empty() && (known_audio_hashes_.count(hash_key) != 0 || is_db_dup)) {
      // Eight characters of the hash tell apart duplicates that share a name: "Song.mp3" becomes
      // "Song_dup_1a2b3c4d.mp3".
      const std::string dup_name =
          fit_library_file_name(f.stem + "_dup_" + f.aud_hash.substr(0, 8), f.ext);
      const auto [ok, actual_dup] = transfer(f.fpath, join_path(duplicate_folder_, dup_name), copy_only_, f.aud_hash);
      if (ok) {
        db_.register_processed(f.fpath, f.sz, f.aud_hash, "", "audio_dup", today_local_text(), "Quarantine",
                               actual_dup, "DUPLICATE");
        host_.record_live_diag_set_aside("dups", f.fname, f.sz);
      }
      finish_file(MUSIC_PROGRESS_EVERY);
      return;
    }
    if (!f.aud_hash.empty()) known_audio_hashes_[hash_key] = f.fpath;

    // The name and folder in the library.
    const std::string eff_artist_raw = AudioArtworkAndBookEngine::resolve_effective_artist(f.ainfo);
    // Empty when there is nothing to put in front, so it can be joined to a title without a test.
    // The raw artist above goes to the catalog as it is; only the sanitized form is used in paths.
    const std::string track_prefix = AudioArtworkAndBookEngine::format_disc_track_prefix(f.ainfo);
    // Set only for layouts that give an album or a book its own folder. In a folder shared by
    // several albums, a cover would not belong to one of them.
    bool should_pair_cover = false;
    std::string target_dir, target;
    if (is_audiobook && (scope_idx_ == MUSIC_LAYOUT_SMART || scope_idx_ == MUSIC_LAYOUT_AUDIOBOOKS)) {
      // The author tag wins, then the effective artist, then the fixed text. The conditional
      // yields a temporary string, and binding it to a const reference keeps it alive to the end
      // of the block.
      const std::string& author_raw =
          !f.ainfo.author.empty() ? f.ainfo.author : (!eff_artist_raw.empty() ? eff_artist_raw : "Unknown Author");
      const std::string author = sanitize_clean_name(author_raw);
      const std::string book = sanitize_clean_name(!f.ainfo.book.empty() ? f.ainfo.book : f.stem);
      target_dir = join_path(join_path(join_path(collection_folder_, "Audiobooks"), author), book);
      // Only a prefix that begins with "D" is put in front of the stem; with any other prefix, or
      // none, the audiobook file keeps its own name.
      const std::string out_book_name = (!track_prefix.empty() && track_prefix[0] == 'D')
                                            ? fit_library_file_name(track_prefix + f.stem, f.ext)
                                            : f.fname;
      target = join_path(target_dir, out_book_name);
      should_pair_cover = true;
    } else {
      const std::string artist = sanitize_clean_name(!eff_artist_raw.empty() ? eff_artist_raw : "Unknown Artist");
      const std::string album = sanitize_clean_name(!f.ainfo.album.empty() ? f.ainfo.album : "Unknown Album");
      const std::string title = sanitize_clean_name(!f.ainfo.title.empty() ? f.ainfo.title : f.stem);
      const std::string music_dir = join_path(collection_folder_, "Music");
      // Tested before the layout, so files without a known artist keep their own name in one
      // folder whatever the layout. It also keeps them out of the edition comparison, where
      // unrelated songs would share the same artist key.
      if (artist == UNKNOWN_ARTIST) {
        target_dir = join_path(music_dir, "Unidentified");
        target = join_path(target_dir, f.fname);
      } else if (scope_idx_ == MUSIC_LAYOUT_FLAT) {
        target_dir = join_path(music_dir, artist);
        target = join_path(target_dir, fit_library_file_name(artist + " - " + album + " - " + title, f.ext));
      } else if (scope_idx_ == MUSIC_LAYOUT_ARTIST_ONLY) {
        // album_editions does its own transfer, rows and finish_file. Falling through to the
        // filing step would file and count the song a second time.
        album_editions(f, artist, album, title, track_prefix);
        return;
      } else {
        // An unknown year leaves the folder name bare: "Album (1999)" with a date, just "Album"
        // without one.
        const std::string year = f.ainfo.date == UNKNOWN_YEAR ? std::string() : f.ainfo.date;
        const std::string album_folder = year.empty() ? album : album + " (" + year + ")";
        target_dir = join_path(join_path(music_dir, artist), album_folder);
        target = join_path(target_dir, fit_library_file_name(track_prefix + title, f.ext));
        should_pair_cover = true;
      }
    }

    // Filing.
    const auto [ok, actual_dst] = transfer(f.fpath, target, copy_only_, f.aud_hash);
    if (ok) {
      // The row has to describe the bytes that lie in the library, because the duplicate test
      // accepts a row only when its library file holds exactly that size and hash. Both start as
      // the source's values and change when tags are written.
      std::int64_t row_sz = f.sz;
      std::string row_hash = f.aud_hash;
      // Tags are written back only when they were guessed from the file name; an absent flag
      // counts as no. A dry run has no filed copy to edit.
      if (!dry_run_ && f.ainfo.inferred_from_filename.value_or(false)) {
        if (const auto written = write_tags_journalled(actual_dst, f.ainfo)) {
          // The record describes the tagged copy that replaced the file.
          row_sz = std::int64_t(written->edited_size);
          row_hash = written->edited_sha256;
        }
      }
      db_.register_processed(f.fpath, row_sz, row_hash, "", f.ext, capture_year(f.ainfo) + "-01-01", eff_artist_raw,
                             actual_dst, "COMPLETED");
      if (should_pair_cover) {
        // Covers are looked for once per pair of source and target folder. Ten tracks from one
        // folder going to one album cause one search; an album gathered from two source folders
        // causes two, since each may hold its own cover.
        const std::pair<std::string, std::string> pair_dir_k{
            folder_comparison_key(fs::path(clean_display_path(f.fpath)).parent_path().string()),
            folder_comparison_key(target_dir)};
        if (paired_album_dirs_.insert(pair_dir_k).second) {
          AudioLibraryHost& lib = host_.audio_library_host();
          AudioArtworkAndBookEngine::pair_or_extract_album_cover_and_booklet(lib, f.fpath, target_dir,
                                                                             *past_audio_cover_index_, copy_only_,
                                                                             dry_run_);
          if (is_audiobook) AudioArtworkAndBookEngine::write_audiobook_opf_atomic(lib, target_dir, f.ainfo, dry_run_);
        }
      }
    }
    finish_file(MUSIC_PROGRESS_EVERY);
  }

  // The tag write-back of names guessed from the file name, journalled before it is made: the
  // manifest line holds the bytes the write replaces, so a revert gives the file back exactly.
  // The record of the write when it was made; nullopt when it was not (the file is as it was).
  std::optional<ReplacedBytes> write_tags_journalled(const std::string& actual_dst, const AudioProbeInfo& ai) {
    // Set inside the callback, which the tag writer calls with the file and the staged copy.
    // Returning false from the callback refuses the write, and the file keeps its own tags.
    std::optional<ReplacedBytes> record;
    const std::string name(path_file_name(clean_display_path(actual_dst)));
    const auto journal = [&](const std::string& w_file, const std::string& w_staging) {
      record = replaced_bytes_of(w_file, w_staging);
      if (!record) {
        write_back_warning("[AUDIO TAG WRITE-BACK WARNING]", name,
                           "the write would change more of the file than a revert can keep; the file keeps its own "
                           "tags");
        return false;
      }
      // The line has to be in the manifest before the file changes; otherwise the replaced bytes
      // would be lost to a revert. If the manifest does not take it, the write is dropped.
      if (!host_.journal_tag_write(actual_dst, *record)) {
        write_back_warning("[AUDIO TAG WRITE-BACK WARNING]", name,
                           "the run's manifest did not take the line of the write; the file keeps its own tags");
        return false;
      }
      return true;
    };
    // The record may already be filled when the write itself fails, so the result of the writer
    // decides. Returning the record regardless would put the size and hash of an edit that was not
    // made into the catalog.
    if (!write_audio_tags_atomic(actual_dst, ai.artist, ai.title, journal)) return std::nullopt;
    return record;
  }

  // The catalog wants a full date, and callers append "-01-01": a date of "1999" gives 1999-01-01,
  // a missing or unknown one 2000-01-01.
  static std::string capture_year(const AudioProbeInfo& ai) {
    return (!ai.date.empty() && ai.date != UNKNOWN_YEAR) ? ai.date : std::string("2000");
  }

  // The artist-only layout: one copy of each song of an artist in the library, the better one by
  // quality score; the other goes to the album-duplicates bucket under its album.
  void album_editions(const File& f, const std::string& artist, const std::string& album, const std::string& title,
                      const std::string& track_prefix) {
    // Artist and cleaned title form the key, so the same song from two albums meets here even when
    // spelling or punctuation differ slightly.
    const auto canon_key = music_canon_key(artist, title, f.stem);
    const double q_score = host_.quality_score(f.fpath);
    const std::string lib_target =
        join_path(join_path(join_path(collection_folder_, "Music"), artist), fit_library_file_name(track_prefix + title, f.ext));
    const std::string audio_yr = capture_year(f.ainfo);
    auto library_row = [&](const std::string& dst) {
      db_.register_processed(f.fpath, f.sz, f.aud_hash, "", f.ext, audio_yr + "-01-01", artist, dst, "COMPLETED");
    };
    const auto found = artist_only_best_.find(canon_key);
    // A matching key is not enough: a live or extended version whose length differs by more than
    // the limit counts as a song of its own and is filed beside the other.
    const bool edition =
        found != artist_only_best_.end() && std::fabs(found->second.dur - f.dur) <= ALBUM_EDITION_MAX_DURATION_GAP_SEC;
    if (edition && q_score > found->second.score) {
      // The better copy enters the library before the earlier one leaves it.
      const EditionEntry prev = found->second;
      // If this transfer fails, nothing else happens: the earlier copy, its row and its map entry
      // all stay as they were.
      const auto [ok_new, actual_new_dst] = transfer(f.fpath, lib_target, copy_only_, f.aud_hash);
      if (ok_new) {
        const std::string old_q_dir = get_quarantine_dir(dst_root_, Q_MUSIC_ALBUM_DUPLICATES, "", prev.album);
        std::error_code ec;
        // Measured before the move, because the old path is empty afterwards. A failed query is
        // recorded as 0 and does not stop the exchange.
        const auto got = fs::file_size(win_extended_path(prev.actual_dst), ec);
        const std::int64_t prev_sz = ec ? 0 : std::int64_t(got);
        // Moved even when the pass copies, since this file is the library's own copy and not the
        // user's source. A copy here would leave both editions in the library.
        const auto [ok_q, actual_old_q] = transfer(prev.actual_dst, join_path(old_q_dir, prev.orig_name), false, "");
        if (ok_q) {
          // The old library row goes first, then the same path is registered as a source whose
          // file now lies in the bucket. If the move failed, neither happens and the earlier copy
          // keeps its row.
          db_.delete_by_final_dsts({prev.actual_dst});
          db_.register_processed(prev.actual_dst, prev_sz, "", "", "album_dup", "2000-01-01", prev.album, actual_old_q,
                                 "DUPLICATE");
          host_.record_live_diag_set_aside("dups", prev.orig_name, prev_sz);
        }
        // The new copy becomes the reference for later files even if the earlier one could not be
        // moved out.
        artist_only_best_[canon_key] = EditionEntry{q_score, actual_new_dst, f.fname, album, f.dur};
        library_row(actual_new_dst);
      }
    } else if (edition) {
      // Reached with an equal or lower score. The file goes under its own album, whereas the
      // branch above uses the album of the copy it replaces.
      const std::string cur_q_dir = get_quarantine_dir(dst_root_, Q_MUSIC_ALBUM_DUPLICATES, "", album);
      const auto [ok_cur, actual_cur_q] = transfer(f.fpath, join_path(cur_q_dir, f.fname), copy_only_, f.aud_hash);
      if (ok_cur) {
        db_.register_processed(f.fpath, f.sz, f.aud_hash, "", "album_dup", "2000-01-01", album, actual_cur_q,
                               "DUPLICATE");
        host_.record_live_diag_set_aside("dups", f.fname, f.sz);
      }
    } else {
      const auto [ok_first, actual_first_dst] = transfer(f.fpath, lib_target, copy_only_, f.aud_hash);
      if (ok_first) {
        // The map keeps one entry per song key. Given an entry of 240 seconds with score 5 and a
        // version of 400 seconds with score 7, both stay in the library, and later files are
        // compared with the longer one. With a lower score the entry would not change.
        if (found == artist_only_best_.end() || q_score > found->second.score) {
          artist_only_best_[canon_key] = EditionEntry{q_score, actual_first_dst, f.fname, album, f.dur};
        }
        library_row(actual_first_dst);
      }
    }
    finish_file(MUSIC_PROGRESS_EVERY);
  }

  MusicIngestHost& host_;
  SQLiteCatalogEngine& db_;
  const std::string snap_lang_;
  std::vector<DeferredExecutableFolder>& deferred_;
  const std::string dst_root_, collection_folder_, duplicate_folder_;
  const bool copy_only_, dry_run_;
  const std::string prof_;
  const int scope_idx_;
  // A reference to the caller's map, which has to stay alive and unchanged while the pass runs.
  const std::map<std::string, std::string>& already_;
  // Created at the first file that gets past the cancel check, so a pass with nothing to do starts
  // no helper threads.
  std::unique_ptr<Prefetch> prefetch_;

  std::vector<std::string> collected_queue_;
  std::int64_t total_ = 0;
  std::int64_t processed_ = 0;
  std::size_t idx_aud_ = 0;
  double start_time_ = 0.0;
  std::int64_t hygiene_isolated_ = 0;
  bool cancelled_by_user_ = false;
  // Holds the contents seen in this pass and complements the catalog test. Only the presence of
  // the key is tested; the path is the first file with that content.
  std::map<std::pair<std::int64_t, std::string>, std::string> known_audio_hashes_;
  // Last number used per voice-note day folder. A missing entry means the folder has not been used
  // in this pass.
  std::map<std::string, long long> voice_counters_;
  // Knows only what this pass has filed: a song already in the library from before is not weighed
  // against a new copy.
  std::map<std::pair<std::string, std::string>, EditionEntry> artist_only_best_;
  // Built when the first file reaches the library steps, then reused. A pass whose files all leave
  // on the early routes does not build it.
  std::optional<ManifestImageIndex> past_audio_cover_index_;
  std::set<std::pair<std::string, std::string>> paired_album_dirs_;
};

// The rows a killed run's journal gives the files it had filed without them: songs and audiobook
// files (year and artist from their tags) and every file the pass sets aside with a row of its
// own (exact duplicates, the quarantine buckets, the messengers folder), each with the row the
// pass itself writes for it.
run_journal::ReconcileProfile music_reconcile_profile(MusicIngestHost& host, SQLiteCatalogEngine& catalog_db,
                                                      const std::string& dst_root,
                                                      const std::string& duplicate_folder, const std::string& prof) {
  // The callbacks keep references to the host and the catalog, so the profile must not outlive
  // them. Their rows have to stay in step with those MusicPass writes; a change to a route's row
  // there needs the same change here.
  run_journal::ReconcileProfile profile;
  profile.has_row = [](const std::string& ext) { return AUDIO_EXTS.count(ext) != 0; };
  // Each kind named here needs its own branch in write_row. A kind without one would fall into the
  // last branch and be recorded as a completed library song.
  profile.set_aside_roots = {
      {duplicate_folder, "DUPLICATE"},
      {get_quarantine_dir(dst_root, Q_CORRUPTED_OR_EMPTY, prof), "CORRUPT"},
      {get_quarantine_dir(dst_root, Q_AUDIO_MESSAGES), "VOICE_NOTE"},
      {get_quarantine_dir(dst_root, Q_SHORT_AUDIO), "SHORT_AUDIO"},
      {get_quarantine_dir(dst_root, Q_MUSIC_ALBUM_DUPLICATES), "ALBUM_DUPLICATE", true},
      {std::string(path_parent(get_messengers_dir(dst_root, "app"))), "MESSENGER"},
  };
  profile.write_row = [&host, &catalog_db](const run_journal::FiledLine& l) {
    const std::string ext =
        fs::path(std::string(path_file_name(path_without_trailing_slashes(l.src)))).extension().string();
    // The date the pass took from the file (the copy keeps its times and bytes).
    auto file_date = [&] {
      try {
        // Read from the filed copy, since a moved file no longer exists at its source. On failure
        // the default date, 2000-01-01, goes into the row, so a file that cannot be dated still
        // gets one.
        return split_date(host.extract_date_robust(l.dst));
      } catch (const std::exception& e) {
        write_stderr_line("[CATALOG RECONCILE WARNING] Cannot date '" + l.dst + "': " + e.what());
        return DateParts{};
      }
    };
    if (l.kind == "DUPLICATE") {
      catalog_db.register_processed(l.src, l.size, l.sha256, "", "audio_dup", today_local_text(), "Quarantine", l.dst,
                                    "DUPLICATE");
    } else if (l.kind == "CORRUPT") {
      // One bucket serves two routes of the pass, and the size tells them apart: below the minimum
      // the file was set aside before any probe, otherwise after it.
      catalog_db.register_processed(l.src, l.size, "", "", l.size < MUSIC_MIN_FILE_BYTES ? "audio_hygiene" : "audio_corrupt",
                                    "2000-01-01", "Quarantine", l.dst, "HYGIENE");
    } else if (l.kind == "VOICE_NOTE" || l.kind == "SHORT_AUDIO") {
      const DateParts d = file_date();
      catalog_db.register_processed(l.src, l.size, "", "", l.kind == "VOICE_NOTE" ? "voice_note" : "short_audio",
                                    fmt::format("{:04d}-{:02d}-{:02d}", d.year, d.month, d.day), "Quarantine", l.dst,
                                    "HYGIENE");
    } else if (l.kind == "ALBUM_DUPLICATE") {
      // The album is the folder the pass put the copy in. An edition that a better one replaced
      // in the library leaves its library row for this one, under its library path.
      const std::string album(path_file_name(path_parent(l.dst)));
      // When the line's source lies in the library, it is an earlier edition that was replaced.
      // Its library row is deleted before the new one is written under the same path, and the hash
      // stays empty as in album_editions.
      if (l.from_library) {
        catalog_db.delete_by_final_dsts({l.src});
        catalog_db.register_processed(l.src, l.size, "", "", "album_dup", "2000-01-01", album, l.dst, "DUPLICATE");
      } else {
        catalog_db.register_processed(l.src, l.size, l.sha256, "", "album_dup", "2000-01-01", album, l.dst,
                                      "DUPLICATE");
      }
    } else if (l.kind == "MESSENGER") {
      // "Messengers/" + the app + "/" + the sub-folder, as the routing records it.
      const std::string folder(path_parent(l.dst));
      // The extra 1 skips the separator after the root: with root "/lib/Messengers" and folder
      // "/lib/Messengers/App/Audio" the rest is "App/Audio". A file right in the root gives an
      // empty string, which avoids cutting past the end.
      std::string rel = folder.size() > l.root.size() ? folder.substr(l.root.size() + 1) : std::string();
      // The pass writes a slash after the app even when the sub-folder is empty, so a lone "App"
      // becomes "App/" to give the same text.
      if (rel.find('/') == std::string::npos) rel += "/";
      catalog_db.register_processed(l.src, l.size, "", "", ext, date_time_text(host.extract_date_robust(l.dst)),
                                    "Messengers/" + rel, l.dst, "MESSENGER");
    } else {
      // Stays at its defaults when the probe throws; the row then has an empty artist and the year
      // 2000.
      AudioProbeInfo ai;
      try {
        ai = host.probe_audio(l.dst);
      } catch (const std::exception& e) {
        // The row matters more than its tags: it keeps the song from being filed again.
        write_stderr_line("[CATALOG RECONCILE WARNING] Cannot read '" + l.dst + "': " + e.what());
      }
      const std::string year = (!ai.date.empty() && ai.date != UNKNOWN_YEAR) ? ai.date : std::string("2000");
      catalog_db.register_processed(l.src, l.size, l.sha256, "", ext, year + "-01-01", ai.artist, l.dst, "COMPLETED");
    }
    return true;
  };
  return profile;
}

}  // namespace

// Prepares the journal profile and the set of finished sources, then lets the run-journal wrapper
// call the pass. Everything the two lambdas capture by reference lives in this frame or with the
// caller, so they must not be kept after the call returns.
MusicPassResult process_phase1_music(MusicIngestHost& host, SQLiteCatalogEngine& catalog_db,
                                     const std::string& snap_lang, const std::vector<std::string>& collected,
                                     std::vector<DeferredExecutableFolder>& deferred_exec_audio_folders,
                                     const std::string& dst_root, const std::string& collection_folder,
                                     const std::string& duplicate_folder, bool copy_only, bool dry_run,
                                     const std::string& prof, int scope_idx,
                                     const std::map<std::string, std::string>& already_processed_srcs,
                                     const run_journal::RunJournals* journals) {
  // A local copy, because the parameter is const and the wrapper receives this map too. The pass
  // gets the same object, not the original parameter.
  std::map<std::string, std::string> done = already_processed_srcs;
  const run_journal::ReconcileProfile profile =
      music_reconcile_profile(host, catalog_db, dst_root, duplicate_folder, prof);
  return run_journal::run_journalled_pass(
      catalog_db, dst_root, collection_folder, journals, collected, dry_run, copy_only, profile, done,
      [&host](const std::string& line) { host.append_log(line); },
      [&] {
        // Built inside the callback, so the pass reads the map of finished sources as it stands
        // once the wrapper gets to it.
        MusicPass pass(host, catalog_db, snap_lang, collected, deferred_exec_audio_folders, dst_root,
                       collection_folder, duplicate_folder, copy_only, dry_run, prof, scope_idx, done);
        return pass.run();
      });
}

// "Don't Stop!" and "dont stop" both give the title key "dontstop". A title with no Latin letters
// or digits, for example one in Cyrillic, would be stripped to nothing and make all such songs of
// an artist equal, so the lower-cased file stem takes its place. The artist is only lower-cased;
// punctuation in it still counts.
std::pair<std::string, std::string> music_canon_key(std::string_view artist, std::string_view title,
                                                    std::string_view stem) {
  std::string title_key = non_alnum_re().sub("", unicode_lower(title));
  if (title_key.empty()) title_key = unicode_lower(stem);
  return {unicode_lower(artist), title_key};
}

// "audio_2024_03_05_000012.opus" gives 12. Names of another form give nullopt instead of 0, so the
// caller can pass over them. The pattern allows only six digits, so the conversion cannot
// overflow.
std::optional<long long> voice_note_sequence_number(std::string_view name) {
  const auto groups = voice_seq_re().search_groups(name);
  if (!groups || groups->size() < 2 || !(*groups)[1]) return std::nullopt;
  return std::stoll(*(*groups)[1]);
}

// For names put together from tags, dates or hashes, which can grow longer than a path component
// may be. Routes that keep the source's own file name do not pass through here.
std::string fit_library_file_name(std::string_view stem, std::string_view ext) {
  return transfer::fit_component(stem, "", ext);
}

}  // namespace kestrix
