#pragma once
// The first phase of a music run: every collected audio file, one at a time, goes through one
// decision ladder (resume skip, tiny file, unusable probe, messenger audio, voice note, short
// audio, layout filter, exact duplicate, naming, filing) and ends in quarantine, the messengers
// folder, the duplicates folder or the music and audiobook library, with its catalog row. Audio
// folders that the scan held back because they hold executables are offered once, after the
// regular queue. Runs on the ingest worker; interface changes go through the host.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/ingest/cinema_audio_ingest/music_ingest_host.hpp"
#include "kestrix/ingest/run_journal/library_reconcile.hpp"

namespace kestrix {

class SQLiteCatalogEngine;

inline constexpr std::string_view MUSIC_PROGRESS_LABEL = "Phase 1 (Audio)";
// Files below this many bytes are set aside as empty or damaged before any probe.
inline constexpr std::int64_t MUSIC_MIN_FILE_BYTES = 1024;
// Tracks of at most this many seconds (and more than zero) are short audio.
inline constexpr double SHORT_AUDIO_MAX_SEC = 30.0;
// Two copies of one song whose durations differ by at most this many seconds are editions.
inline constexpr double ALBUM_EDITION_MAX_DURATION_GAP_SEC = 2.0;
// Progress intervals of the ladder's outcomes.
inline constexpr std::int64_t MUSIC_SKIP_PROGRESS_EVERY = 25;
inline constexpr std::int64_t MUSIC_MESSENGER_PROGRESS_EVERY = 15;
inline constexpr std::int64_t MUSIC_PROGRESS_EVERY = 10;

// Library layouts of the music profile (the snapshot's struct_idx).
enum MusicLayout : int {
  MUSIC_LAYOUT_SMART = 0,        // music and audiobooks
  MUSIC_LAYOUT_HIFI = 1,         // Artist / Album (Year) / Track - Title
  MUSIC_LAYOUT_FLAT = 2,         // Artist / Artist - Album - Title
  MUSIC_LAYOUT_ARTIST_ONLY = 3,  // Artist / Track - Title, one edition per song
  MUSIC_LAYOUT_AUDIOBOOKS = 4,   // Author / Book / file
};

// (hygiene_isolated, cancelled_by_user).
using MusicPassResult = std::pair<std::int64_t, bool>;

// The pass. `snap_lang` is the snapshot's interface language ("" uses the host's current one).
// The caller's `collected` is not changed; `deferred_exec_audio_folders` is emptied when the pass
// asks about it. `already_processed_srcs` is keyed by run_journal::source_key. A cancel noticed
// only after the last file (no further boundary) leaves `cancelled_by_user` false: the caller's
// end of phase must test the cancel event itself as well. With `journals`, the library is first
// made ready as for every ingest (run_journal::prepare_library_for_ingest): songs and audiobook
// files a killed run journalled get their rows (year and artist from their tags), the files it
// set aside (duplicates, quarantine buckets, messengers folder) the rows the pass gives them, its
// staging files go, and a journalled move whose source is collected again loses that source
// (into the library or into quarantine alike).
MusicPassResult process_phase1_music(MusicIngestHost& host, SQLiteCatalogEngine& catalog_db,
                                     const std::string& snap_lang, const std::vector<std::string>& collected,
                                     std::vector<DeferredExecutableFolder>& deferred_exec_audio_folders,
                                     const std::string& dst_root, const std::string& collection_folder,
                                     const std::string& duplicate_folder, bool copy_only, bool dry_run,
                                     const std::string& prof, int scope_idx,
                                     const std::map<std::string, std::string>& already_processed_srcs,
                                     const run_journal::RunJournals* journals = nullptr);

// The key under which two copies are the same song of the artist-only layout: (artist lower-cased,
// title lower-cased keeping only a-z and 0-9, or the lower-cased stem when nothing remains).
std::pair<std::string, std::string> music_canon_key(std::string_view artist, std::string_view title,
                                                    std::string_view stem);

// The six-digit running number of a voice-note file name ("audio_2024_03_07_000009_001.opus" ->
// 9), or nullopt when the name carries none.
std::optional<long long> voice_note_sequence_number(std::string_view name);

// A composed library file name within one path component's byte limit: the stem cut at a UTF-8
// character boundary, the extension kept.
std::string fit_library_file_name(std::string_view stem, std::string_view ext);

}  // namespace kestrix
