#pragma once
// The first phase of a movies run: every collected video, one at a time, goes through one ladder
// (resume skip, empty file, transient probe failure, no video stream, personal clip, scope, exact
// duplicate, filing) and ends in quarantine, the duplicates folder, the cinema tree ("Movies",
// "Series", "Music Videos") or stays in the source. A filed video gets its subtitles, the poster
// of its title folder, its .nfo and, when opted in, a downloaded subtitle. After the loop (also
// after a cancel) every filed series season is audited for missing episode numbers. Runs on the
// ingest worker; interface changes go through the host.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/ingest/cinema_audio_ingest/movie_ingest_host.hpp"
#include "kestrix/ingest/run_journal/library_reconcile.hpp"

namespace kestrix {

class SQLiteCatalogEngine;

inline constexpr std::string_view MOVIE_PROGRESS_LABEL = "Phase 1 (Cinema)";
// Files below this many bytes are set aside as empty before any probe.
inline constexpr std::int64_t MOVIE_MIN_FILE_BYTES = 1024;
// A copied file above this size is identified by the hash of its first and last 16 MiB.
inline constexpr std::int64_t MOVIE_WHOLE_HASH_MAX_BYTES = 157286400;
// Progress intervals: already organised files, every other reporting route.
inline constexpr std::int64_t MOVIE_SKIP_PROGRESS_EVERY = 15;
inline constexpr std::int64_t MOVIE_PROGRESS_EVERY = 5;

// Processing scopes of the movies profile (the snapshot's struct_idx).
enum MovieScope : int {
  MOVIE_SCOPE_ALL = 0,
  MOVIE_SCOPE_MOVIES = 1,
  MOVIE_SCOPE_SERIES = 2,
  MOVIE_SCOPE_MUSIC_VIDEOS = 3,
};

// The snapshot values the pass reads.
struct MoviePassSettings {
  bool cinema_nfo_poster = true;
  bool cinema_online_assist = false;
  std::string opensub_api_key;  // trimmed by the pass
  std::string lang;             // "" uses the host's current language
};

// (hygiene_isolated, cancelled_by_user).
using MoviePassResult = std::pair<std::int64_t, bool>;

// The pass. `cinema_vinfo_cache` is keyed by the paths exactly as in `collected`; a file without
// an entry is probed here. `already_processed_srcs` is keyed by run_journal::source_key (only
// membership is used). Errors outside the two guarded stretches (size query and empty file;
// hashing and duplicates) end the pass and reach the caller. With `journals`, the library is
// first made ready as for every ingest (run_journal::prepare_library_for_ingest): videos a killed
// run journalled get their "Cinema" rows, the videos it set aside (exact duplicates, empty or
// damaged files) their quarantine rows, its staging files go, and a journalled move whose
// source is collected again loses that source (into the library or into quarantine alike).
MoviePassResult process_phase1_movies(MovieIngestHost& host, SQLiteCatalogEngine& catalog_db,
                                      const MoviePassSettings& settings, const std::vector<std::string>& collected,
                                      const std::map<std::string, VideoProbeInfo>& cinema_vinfo_cache,
                                      const std::string& dst_root, const std::string& collection_folder,
                                      const std::string& duplicate_folder, bool copy_only, bool dry_run,
                                      const std::string& prof, int scope_idx,
                                      const std::map<std::string, std::string>& already_processed_srcs,
                                      const run_journal::RunJournals* journals = nullptr);

// The season folder name: "Season " and the number with at least two digits.
std::string season_folder_name(std::int64_t season);

// The episode audit's log line for one season, or "" when nothing is missing: the expected
// numbers are 1 to the highest found one plus `online_numbers`.
std::string episode_audit_line(const std::string& title, std::int64_t season, const std::set<std::int64_t>& found,
                               const std::vector<std::int64_t>& online_numbers);

// A library file name of `stem` + `ext` that leaves room in one path component for the
// transfer's collision suffix ("_001").
std::string fit_cinema_file_name(std::string_view stem, std::string_view ext);

// The duplicate's file name: the base name split at its last dot (a lone leading dot is no
// extension), "_dup_" and the first 8 characters of the hash before the extension.
std::string duplicate_file_name(std::string_view base_name, std::string_view hash);

}  // namespace kestrix
