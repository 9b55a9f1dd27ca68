#pragma once
// The offline audio and audiobook catalog: the collection's audio files become sorted entries,
// the entries become the catalog CSV, the track-gap and duplicate-edition audits make the page's
// banner, and the page lists every entry with its quality badge and three filters.
//
// AudioCatalogEngine::generate_catalog (media_catalog_frame.hpp) runs the steps in this order:
// scan, sort, CSV, track-gap audit, duplicate-edition audit, banner, page.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/media_cinema_audio/audio/audiobook_duplicates.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"

namespace kestrix {

// One listed audio file.
struct AudioCatalogEntry {
  std::string artist;
  std::string album;
  std::string year;
  std::string kind;  // "Music" or "Audiobook"
  std::int64_t disc = 1;
  std::int64_t track_num = 0;
  std::string track_str;
  std::string title;
  std::string format;
  std::string quality;
  std::string bitrate_str;
  std::string sr_str;
  std::string duration;
  std::string size_str;
  std::string rel_path;
  std::string _full_path;
  AudioProbeInfo _ainfo;
};

namespace audio_catalog {

// The duplicate-edition finder the audit calls; the catalog passes the audio library's.
using EditionDetector =
    std::function<std::vector<AudiobookEditionCluster>(const std::vector<AudiobookInputRecord>&)>;

// The number of a track or disc field: the text before its first "/", trimmed, when it is one or
// more ASCII digits and fits 64 bits; otherwise `neutral`.
std::int64_t tag_number(std::string_view field, std::int64_t neutral);

// The quality tier from the lossless flag, bit depth, sample rate (Hz) and kilobits.
std::string quality_tier(bool lossless, std::int64_t bit_depth, std::int64_t sample_rate, std::int64_t kilobits);

// Whole kilobits of a bit rate in bits per second (negative counts as none).
std::int64_t kilobits_of(std::int64_t bitrate);

// "H:MM:SS" of the seconds rounded half to even, with "N day, "/"N days, " from 86400 s; "—"
// at 0 and for a value that is not finite or out of range.
std::string catalog_duration_text(double seconds);

// The entry of one file from its probe record. `folder_path` is the plain folder, `name` the file
// name, `size` its byte count, `rel_path` its path relative to the collection.
AudioCatalogEntry make_entry(const std::string& folder_path, const std::string& name, const AudioProbeInfo& probe,
                             std::int64_t size, const std::string& rel_path);

// Stable sort by kind, artist, album (lower-cased), disc, track, title (lower-cased).
void sort_entries(std::vector<AudioCatalogEntry>& entries);

// The track-gap alerts in key order.
std::vector<std::string> track_gap_alerts(const std::vector<AudioCatalogEntry>& entries);

// The duplicate-edition alerts; an error of the detector or of a record is logged once as a
// warning and ends the audit with the alerts made so far.
std::vector<std::string> duplicate_edition_alerts(const std::vector<AudioCatalogEntry>& entries,
                                                  const std::string& collection_dir, const EditionDetector& detect);

// The banner: the gap block, then the edition block, each with its first 40 alerts.
std::string alert_banner(const std::vector<std::string>& missing_alerts, const std::vector<std::string>& ab_dup_alerts);

// The CSV column names and one row per entry.
const std::vector<std::string>& csv_header();

// The page from the sorted entries and the banner.
std::string render_page(const std::vector<AudioCatalogEntry>& entries, const std::string& banner,
                        const std::string& collection_name);

// The whole catalog with the given edition finder; returns the page path.
std::string generate(const std::string& collection_dir, const EditionDetector& detect);

}  // namespace audio_catalog
}  // namespace kestrix
