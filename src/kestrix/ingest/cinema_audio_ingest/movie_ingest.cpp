/*
 * Sorts collected videos into the library tree, the duplicates folder or quarantine, and writes a
 * catalog row once a transfer succeeds. process_phase1_movies gives the journalled-pass runner a
 * reconcile profile and a closure that builds and runs a MoviePass. Each file goes through skip,
 * size, probe, personal-media, scope and hash steps before it is filed with its sidecars, so the
 * cheaper tests spare needless hashing. Seen hashes, claimed subtitles and episode numbers build
 * up from file to file, so the order of the list affects the result.
 */
#include "kestrix/ingest/cinema_audio_ingest/movie_ingest.hpp"

#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "kestrix/ingest/cinema_audio_ingest/ingest_helpers.hpp"
#include "kestrix/ingest/run_journal/already_processed.hpp"
#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/journal/library_file.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/cinema/subtitle_matcher.hpp"
#include "kestrix/platform/ascii_text.hpp"

namespace kestrix {

namespace fs = std::filesystem;

namespace {

using ingest_helpers::today_local_text;
using ingest_helpers::wall_seconds_now;

// Room kept in a library file name for the transfer's collision suffix.
constexpr std::string_view COLLISION_SUFFIX_ROOM = "____";

// Holds the state of one pass. Build a new object for each pass: run() resets the counters but not
// the seen hashes, claimed subtitles or episode sets. The host, catalog, settings, file list,
// probe cache and finished-source map are held by reference and must outlive the object.
class MoviePass {
 public:
  MoviePass(MovieIngestHost& host, SQLiteCatalogEngine& db, const MoviePassSettings& settings,
            const std::vector<std::string>& collected, const std::map<std::string, VideoProbeInfo>& cache,
            const std::string& dst_root, const std::string& collection_folder, const std::string& duplicate_folder,
            bool copy_only, bool dry_run, const std::string& prof, int scope_idx,
            const std::map<std::string, std::string>& already)
      : host_(host),
        db_(db),
        settings_(settings),
        collected_(collected),
        cache_(cache),
        dst_root_(dst_root),
        collection_folder_(collection_folder),
        duplicate_folder_(duplicate_folder),
        copy_only_(copy_only),
        dry_run_(dry_run),
        prof_(prof),
        scope_idx_(scope_idx),
        already_(already) {}

  MoviePassResult run() {
    total_ = std::int64_t(collected_.size());
    processed_ = 0;
    hygiene_isolated_ = 0;
    start_time_ = wall_seconds_now();
    gen_nfo_poster_ = settings_.cinema_nfo_poster;
    use_online_assist_ = settings_.cinema_online_assist;
    opensub_key_val_ = std::string(trim_ascii(settings_.opensub_api_key));
    // Read before the loop so that an empty file list still returns the right cancel state.
    cancelled_by_user_ = host_.cancel_is_set();
    for (const std::string& fpath : collected_) {
      // Asked between files, so a file already under way is finished before the pass stops.
      if (host_.check_pause_or_cancel()) {
        cancelled_by_user_ = true;
        break;
      }
      handle_file(fpath);
    }
    // Also runs after a cancel, and then covers the episodes filed up to that point.
    episode_audit();
    return {hygiene_isolated_, cancelled_by_user_};
  }

 private:
  // Counts the file once and reports progress at the route's interval (0: never).
  void finish_file(std::int64_t every) {
    // Each route out of handle_file must come here exactly once, or the count drifts from total_.
    // With 45 files and an interval of 20, the display is updated at 20, 40 and 45.
    ++processed_;
    if (every > 0 && (processed_ % every == 0 || processed_ == total_)) {
      host_.update_pipeline_ui_eta(processed_, total_, start_time_, std::string(MOVIE_PROGRESS_LABEL));
    }
  }

  // Adds the pass-wide copy, dry-run and profile settings to a transfer. The result pairs success
  // with the path actually used, which can differ from `dst`; catalog rows must take that path. An
  // empty `known_sha256` means the caller has no hash to offer.
  TransferResult transfer(const std::string& src, const std::string& dst, const std::string& known_sha256) {
    return host_.safe_transfer_file(src, dst, copy_only_, known_sha256, dry_run_, prof_);
  }

  // Empty or damaged: into the profile's "Corrupted_Or_Empty"; the row only after a commit.
  void quarantine_unusable(const std::string& fpath, const std::string& fname, std::int64_t sz,
                           const std::string& media_type) {
    const std::string dir = get_quarantine_dir(dst_root_, Q_CORRUPTED_OR_EMPTY, prof_);
    const auto [ok, actual] = transfer(fpath, join_path(dir, fname), "");
    if (ok) {
      db_.register_processed(fpath, sz, "", "", media_type, "2000-01-01", "Quarantine", actual, "HYGIENE");
      // Counts empty and damaged files only; exact duplicates are reported to the live diagnostics
      // but not added here.
      ++hygiene_isolated_;
      host_.record_live_diag_set_aside("corrupt", fname, sz);
    }
  }

  // Takes one file from the skip test to filing. Each early return counts the file first, and the
  // routes that leave it in the source write no catalog row.
  void handle_file(const std::string& fpath) {
    const std::string fname(path_file_name(path_without_trailing_slashes(fpath)));
    // Already organised by an earlier run or the resumed one.
    if (!already_.empty() && already_.count(run_journal::source_key(fpath)) != 0) {
      finish_file(MOVIE_SKIP_PROGRESS_EVERY);
      return;
    }
    // Size and empty file (first guarded stretch).
    std::int64_t sz = 0;
    try {
      sz = std::int64_t(fs::file_size(win_extended_path(fpath)));
      if (sz < MOVIE_MIN_FILE_BYTES) {
        quarantine_unusable(fpath, fname, sz, "cinema_hygiene");
        finish_file(0);
        return;
      }
    } catch (const std::exception& e) {
      // Only operating system errors are tied to this one file; any other exception leaves the
      // pass.
      if (!is_os_error(e)) throw;
      host_.append_log(fmt::format("⚠️ [CINEMA I/O ERROR] Cannot stat '{}': {}", fname, e.what()));
      finish_file(0);
      return;
    }
    // Probe: the pre-probe's record, else now.
    VideoProbeInfo vinfo;
    // The cache is looked up by the exact path string, so a path spelled differently is probed
    // again.
    if (const auto it = cache_.find(fpath); it != cache_.end()) {
      vinfo = it->second;
    } else {
      vinfo = host_.probe_video(fpath);
    }
    // Must come before the has_video test: a probe that failed for a passing reason may report no
    // video, and a sound file would then be quarantined as corrupt.
    if (vinfo.probe_error && !vinfo.corrupt_probe) {
      host_.append_log(fmt::format("⚠️ [CINEMA PROBE SKIP] Transient ffprobe error (preserved in source): {}", fname));
      host_.record_skipped_item("FILE", prof_, "ffprobe_transient_error", fpath, "", dry_run_);
      finish_file(0);
      return;
    }
    if (!vinfo.has_video) {
      quarantine_unusable(fpath, fname, sz, "cinema_corrupt");
      finish_file(0);
      return;
    }
    if (!host_.is_commercial(fpath, vinfo)) {
      host_.append_log(fmt::format("🛡️ Skipped personal media from Cinema library: {}", fname));
      host_.record_skipped_item("FILE", prof_, "personal_media_in_cinema", fpath, "", dry_run_);
      finish_file(0);
      return;
    }
    // Recognition and scope.
    const std::string ext = lower_ext(fname);
    const CinemaMeta meta = parse_cinema_metadata(fpath, &vinfo);
    const std::string& mkind = meta.media_kind;
    // MOVIE_SCOPE_ALL matches none of these tests and lets every kind through. With the series
    // scope, a movie is counted and left in the source, with no log line or skipped-item record.
    if ((scope_idx_ == MOVIE_SCOPE_MUSIC_VIDEOS && mkind != "music_video") ||
        (scope_idx_ == MOVIE_SCOPE_SERIES && mkind != "series") ||
        (scope_idx_ == MOVIE_SCOPE_MOVIES && mkind != "movie")) {
      finish_file(MOVIE_PROGRESS_EVERY);
      return;
    }
    // Content hash and exact duplicates (second guarded stretch).
    std::string vid_hash;
    try {
      // Moves hash the whole file at any size. Copies do so up to MOVIE_WHOLE_HASH_MAX_BYTES and
      // use the head-and-tail hash above it. The flag also goes to library_file_holds, so that a
      // library file is compared by the same kind of hash.
      const bool whole_hash = !copy_only_ || sz <= MOVIE_WHOLE_HASH_MAX_BYTES;
      vid_hash = whole_hash ? calc_sha256(fpath) : calc_head_tail_hash_16mb(fpath);
      const std::pair<std::int64_t, std::string> hash_key{sz, vid_hash};
      // A catalog row counts only for a library file that holds these bytes.
      const bool in_catalog = db_.is_exact_duplicate(sz, vid_hash, true, [&](const std::string& dst) {
                                   return library_file_holds(dst_root_, dst, sz, vid_hash, whole_hash);
                                 }).first;
      // An empty hash never counts as a match; otherwise unhashed files of equal size would pass
      // for copies of each other.
      const bool is_dup = !vid_hash.empty() && (known_movie_hashes_.count(hash_key) != 0 || in_catalog);
      // A duplicate's handling ends in this block even when its transfer fails, so it is not filed
      // in the library as well.
      if (is_dup) {
        const std::string target = join_path(duplicate_folder_, duplicate_file_name(fname, vid_hash));
        const auto [ok, actual] = transfer(fpath, target, vid_hash);
        if (ok) {
          db_.register_processed(fpath, sz, vid_hash, "", "cinema_dup", today_local_text(), "Quarantine", actual,
                                 "DUPLICATE");
          host_.record_live_diag_set_aside("dups", fname, sz);
        }
        finish_file(MOVIE_PROGRESS_EVERY);
        return;
      }
      // Remembers the first file with these bytes, so that a later copy in the same list is caught
      // without relying on a catalog row.
      if (!vid_hash.empty()) known_movie_hashes_.emplace(hash_key, fpath);
    } catch (const std::exception& e) {
      host_.append_log(fmt::format("⚠️ [CINEMA HASH {} ERROR] '{}': {}", is_os_error(e) ? "I/O" : "LOGIC", fname,
                                   e.what()));
    }
    file_video(fpath, sz, vinfo, ext, meta, vid_hash);
    finish_file(MOVIE_PROGRESS_EVERY);
  }

  // Filing and sidecars (steps that end at the end-of-file route).
  void file_video(const std::string& fpath, std::int64_t sz, const VideoProbeInfo& vinfo, const std::string& ext,
                  const CinemaMeta& meta, const std::string& vid_hash) {
    // Built once, when the first video reaches filing, and then reused for the rest of the pass.
    if (!past_poster_index_) past_poster_index_ = host_.build_past_image_manifest_index(host_.log_dir());
    const std::string& mkind = meta.media_kind;
    const bool scope_all_or = scope_idx_ == MOVIE_SCOPE_ALL;
    std::string target_dir;
    std::string poster_dir;
    // Scope was already checked in handle_file, so the last branch takes movies and, with the full
    // scope, any kind not named above. Season 3 of a series goes to Series/<folder_name>/Season 03
    // and its extras to Series/<folder_name>/Extras. A music video leaves poster_dir empty, which
    // turns off the poster step below.
    if (mkind == "music_video" && (scope_all_or || scope_idx_ == MOVIE_SCOPE_MUSIC_VIDEOS)) {
      target_dir = join_path(collection_folder_, "Music Videos");
    } else if (mkind == "series" && (scope_all_or || scope_idx_ == MOVIE_SCOPE_SERIES)) {
      poster_dir = join_path(join_path(collection_folder_, "Series"), meta.folder_name);
      target_dir = join_path(poster_dir, meta.is_extra ? std::string("Extras") : season_folder_name(meta.season));
    } else {
      poster_dir = join_path(join_path(collection_folder_, "Movies"), meta.folder_name);
      target_dir = meta.is_extra ? join_path(poster_dir, "Extras") : poster_dir;
    }
    const std::string target = join_path(target_dir, fit_cinema_file_name(meta.canonical_stem, ext));
    const auto [ok, committed] = transfer(fpath, target, vid_hash);
    // Without a committed video there must be no catalog row and no sidecar beside it; the caller
    // still counts the file.
    if (!ok) return;
    // The catalog wants a full date, so a parsed year of 1999 becomes 1999-01-01 and an unknown
    // year becomes 2000-01-01.
    db_.register_processed(fpath, sz, vid_hash, "", ext, (meta.year.empty() ? std::string("2000") : meta.year) + "-01-01",
                           "Cinema", committed, "COMPLETED");
    // Subtitles: each travels with the first video that claims it.
    const std::string committed_name(path_file_name(path_without_trailing_slashes(committed)));
    const std::string committed_dir(path_parent(committed));
    // New subtitle names are built from the committed file name rather than the planned one, so
    // they still match the video if the transfer settled on another name.
    const auto subs = SubtitleMatcher::find_matching_subtitles(fpath, meta.title, splitext(committed_name).root);
    for (const auto& [sub_src, new_name] : subs) {
      // The set spans the whole pass: a subtitle that matches two videos goes with the one filed
      // first.
      if (handled_subs_.count(sub_src) != 0) continue;
      (void)transfer(sub_src, join_path(committed_dir, new_name), "");
      handled_subs_.insert(sub_src);
    }
    // Extras get their subtitles but no poster, NFO or download, and they must not count as
    // episodes in the audit.
    if (meta.is_extra) return;
    if (!poster_dir.empty()) {
      (void)host_.recover_or_generate_poster(fpath, poster_dir, meta, vinfo, *past_poster_index_, copy_only_, dry_run_,
                                             gen_nfo_poster_, committed);
    }
    if (gen_nfo_poster_) (void)host_.write_nfo_sidecar_atomic(committed, meta, vinfo, dry_run_);
    // A download needs the opt-in, a key that is not blank, and a video with neither matching nor
    // embedded subtitles. A match that another video has already claimed still counts as a match
    // here.
    if (use_online_assist_ && !opensub_key_val_.empty() && subs.empty() && vinfo.embedded_sub_langs.empty()) {
      const std::string ui_lang = settings_.lang.empty() ? host_.current_lang() : settings_.lang;
      (void)host_.download_missing_subtitle_opt_in(committed, meta, opensub_key_val_, ui_lang, dry_run_);
    }
    // Season 0 and unnumbered episodes stay out of the audit. A file with episode 3 and
    // episode_end 5 adds 3, 4 and 5; with episode_end 0 it adds just 3.
    if (mkind == "series" && meta.season > 0 && meta.episode > 0) {
      const std::int64_t first = meta.episode;
      const std::int64_t last = meta.episode_end != 0 ? meta.episode_end : first;
      auto& found = series_ep_tracker_[{meta.title, meta.season}];
      for (std::int64_t n = first; n <= last; ++n) found.insert(n);
    }
  }

  void episode_audit() {
    // std::map orders the titles by their bytes, which for UTF-8 is the order of the code points.
    for (const auto& [key, found] : series_ep_tracker_) {
      // An entry is created before its numbers are added, so an episode_end below the first
      // episode leaves an empty set.
      if (found.empty()) continue;
      std::vector<std::int64_t> online;
      // Without an online list the audit can see gaps only below the highest episode found; the
      // list also reveals missing later ones.
      if (settings_.cinema_online_assist) {
        const auto episodes = host_.get_tvmaze_season_episodes(key.first);
        if (episodes) {
          if (const auto* list = episodes->find(key.second); list != nullptr) {
            for (const auto& ep : *list) online.push_back(ep.first);
          }
        }
      }
      const std::string line = episode_audit_line(key.first, key.second, found, online);
      if (!line.empty()) host_.append_log(line);
    }
  }

  MovieIngestHost& host_;
  SQLiteCatalogEngine& db_;
  const MoviePassSettings& settings_;
  const std::vector<std::string>& collected_;
  const std::map<std::string, VideoProbeInfo>& cache_;
  const std::string dst_root_;
  const std::string collection_folder_;
  const std::string duplicate_folder_;
  const bool copy_only_;
  const bool dry_run_;
  const std::string prof_;
  const int scope_idx_;
  // Keyed by run_journal::source_key, not by the raw path, so lookups must convert the path first.
  const std::map<std::string, std::string>& already_;

  std::int64_t total_ = 0;
  std::int64_t processed_ = 0;
  std::int64_t hygiene_isolated_ = 0;
  double start_time_ = 0.0;
  bool cancelled_by_user_ = false;
  bool gen_nfo_poster_ = true;
  bool use_online_assist_ = false;
  std::string opensub_key_val_;
  std::set<std::string> handled_subs_;
  // Maps size and hash to the first source path seen with them in this pass.
  std::map<std::pair<std::int64_t, std::string>, std::string> known_movie_hashes_;
  std::optional<ManifestImageIndex> past_poster_index_;
  // Episode numbers filed in this pass, by title and season; episodes from earlier passes are not
  // loaded into it.
  std::map<std::pair<std::string, std::int64_t>, std::set<std::int64_t>> series_ep_tracker_;
};

// The rows a killed run's journal gives the videos it had filed without them: library videos, and
// the videos the pass sets aside with a row of their own (exact duplicates, empty or damaged
// files), each with the row the pass itself writes for it.
run_journal::ReconcileProfile movie_reconcile_profile(SQLiteCatalogEngine& catalog_db, const std::string& dst_root,
                                                      const std::string& duplicate_folder, const std::string& prof) {
  run_journal::ReconcileProfile profile;
  profile.has_row = [](const std::string& ext) { return VIDEO_EXTS.count(ext) != 0; };
  // The same limit as in handle_file, so that both agree on which files have a whole-file hash.
  profile.whole_hash_max_bytes = MOVIE_WHOLE_HASH_MAX_BYTES;
  // These labels are the kinds that write_row tests for below; change them together.
  profile.set_aside_roots = {
      {duplicate_folder, "DUPLICATE"},
      {get_quarantine_dir(dst_root, Q_CORRUPTED_OR_EMPTY, prof), "CORRUPT"},
  };
  // Captures the catalog by reference, so the profile must not outlive it. The size test repeats
  // the split made in handle_file: below MOVIE_MIN_FILE_BYTES the type is "cinema_hygiene",
  // otherwise "cinema_corrupt".
  profile.write_row = [&catalog_db](const run_journal::FiledLine& l) {
    if (l.kind == "DUPLICATE") {
      catalog_db.register_processed(l.src, l.size, l.sha256, "", "cinema_dup", today_local_text(), "Quarantine", l.dst,
                                    "DUPLICATE");
    } else if (l.kind == "CORRUPT") {
      catalog_db.register_processed(l.src, l.size, "", "", l.size < MOVIE_MIN_FILE_BYTES ? "cinema_hygiene" : "cinema_corrupt",
                                    "2000-01-01", "Quarantine", l.dst, "HYGIENE");
    } else {
      catalog_db.register_processed(l.src, l.size, l.sha256, "",
                                    lower_ext(path_file_name(path_without_trailing_slashes(l.src))), "2000-01-01",
                                    "Cinema", l.dst, "COMPLETED");
    }
    return true;
  };
  return profile;
}

}  // namespace

// Entry point of the movie pass. The work runs inside run_journalled_pass, which gets the catalog,
// the journals and a log callback, and whose result is returned unchanged.
MoviePassResult process_phase1_movies(MovieIngestHost& host, SQLiteCatalogEngine& catalog_db,
                                      const MoviePassSettings& settings, const std::vector<std::string>& collected,
                                      const std::map<std::string, VideoProbeInfo>& cinema_vinfo_cache,
                                      const std::string& dst_root, const std::string& collection_folder,
                                      const std::string& duplicate_folder, bool copy_only, bool dry_run,
                                      const std::string& prof, int scope_idx,
                                      const std::map<std::string, std::string>& already_processed_srcs,
                                      const run_journal::RunJournals* journals) {
  // A local copy, so that changes made to it during the pass do not reach the caller's map.
  std::map<std::string, std::string> done = already_processed_srcs;
  const run_journal::ReconcileProfile profile = movie_reconcile_profile(catalog_db, dst_root, duplicate_folder, prof);
  return run_journal::run_journalled_pass(
      catalog_db, dst_root, collection_folder, journals, collected, dry_run, copy_only, profile, done,
      [&host](const std::string& line) { host.append_log(line); },
      [&] {
        // Built inside the closure, so the pass reads `done` as it stands when the runner calls
        // it, not as it was on entry.
        MoviePass pass(host, catalog_db, settings, collected, cinema_vinfo_cache, dst_root, collection_folder,
                       duplicate_folder, copy_only, dry_run, prof, scope_idx, done);
        return pass.run();
      });
}

// Pads to at least two digits, so folders sort in order up to 99: 3 gives "Season 03", 12 gives
// "Season 12".
std::string season_folder_name(std::int64_t season) { return fmt::format("Season {:02d}", season); }

// Lists the episodes missing from one season, or returns "" when there is nothing to report. With
// 1, 2 and 5 found and 6 known online, the expected set is 1 to 6 and the line names E03, E04,
// E06.
std::string episode_audit_line(const std::string& title, std::int64_t season, const std::set<std::int64_t>& found,
                               const std::vector<std::int64_t>& online_numbers) {
  if (found.empty()) return {};
  std::set<std::int64_t> expected;
  // The set is ordered, so rbegin() is the highest number found; the empty case has returned
  // above, which makes the dereference valid.
  for (std::int64_t n = 1; n <= *found.rbegin(); ++n) expected.insert(n);
  expected.insert(online_numbers.begin(), online_numbers.end());
  std::string list;
  for (const std::int64_t n : expected) {
    if (found.count(n) != 0) continue;
    if (!list.empty()) list += ", ";
    list += fmt::format("E{:02d}", n);
  }
  if (list.empty()) return {};
  return fmt::format("⚠️ [SERIES EPISODE AUDIT] '{}' Season {:02d}: missing {}", title, season, list);
}

// Fits the name with four characters to spare, then takes the spare room out again, so that a
// collision suffix added later still fits. "Film (1999)" with ".mkv" is fitted as "Film
// (1999)____.mkv"; the room starts at 19 - 4 - 4 = 11, and erasing it gives "Film (1999).mkv".
std::string fit_cinema_file_name(std::string_view stem, std::string_view ext) {
  std::string fitted = transfer::fit_component(stem, COLLISION_SUFFIX_ROOM, ext);
  const std::string tail = std::string(COLLISION_SUFFIX_ROOM) + std::string(ext);
  // If the fitted name does not end in the room and the extension, there is nothing to cut out, so
  // the stem is fitted again without room. The size test comes first because the subtraction after
  // it would wrap around on a shorter name.
  if (fitted.size() < tail.size() || fitted.compare(fitted.size() - tail.size(), tail.size(), tail) != 0) {
    return transfer::fit_component(stem, "", ext);
  }
  // Cuts by position rather than by searching, so underscores that belong to the stem are kept.
  const std::size_t room_at = fitted.size() - ext.size() - COLLISION_SUFFIX_ROOM.size();
  fitted.erase(room_at, COLLISION_SUFFIX_ROOM.size());
  return fitted;
}

// Puts the start of the hash in the name, so different videos that share a file name stay apart in
// the duplicates folder: "film.mkv" with a hash starting 3fa9c1d2 becomes "film_dup_3fa9c1d2.mkv".
// A hash shorter than eight characters is used whole.
std::string duplicate_file_name(std::string_view base_name, std::string_view hash) {
  const SplitExt parts = splitext(base_name);
  return transfer::fit_component(parts.root, fmt::format("_dup_{}", hash.substr(0, 8)), parts.ext);
}

}  // namespace kestrix
