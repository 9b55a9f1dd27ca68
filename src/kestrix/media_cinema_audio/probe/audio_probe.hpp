#pragma once
// The audio probe: one ffprobe run on an audio file turned into its AudioProbeInfo record, with
// the disc taken from the folder name and the artist and title from an "Artist - Title" file name
// where the tags give none.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

inline constexpr std::string_view UNKNOWN_ARTIST = "Unknown Artist";
inline constexpr std::string_view UNKNOWN_ALBUM = "Unknown Album";
inline constexpr std::string_view UNKNOWN_YEAR = "Unknown Year";

// What one ffprobe run learnt of an audio file. The defaults are part of the record's meaning
// (callers compare with "Unknown Artist", "Unknown Album" and "Unknown Year"). probe_error alone:
// nothing could be learnt this time; with corrupt_probe: the tool rejected the file or printed
// nothing. When a failure stops the reading, the fields filled before it keep their values; the
// file-name fallback runs whatever happened.
struct AudioProbeInfo {
  double duration = 0.0;        // seconds
  std::int64_t bitrate = 0;     // bits per second
  std::string artist{UNKNOWN_ARTIST};
  std::string album_artist;
  std::string album{UNKNOWN_ALBUM};
  std::string title;            // starts as the file name without its extension
  std::string date{UNKNOWN_YEAR};  // the four-digit year that opens the date tag
  std::string genre;
  std::string author;
  std::string narrator;         // composer tag, else narrator tag
  std::string book;             // the album unless it is "Unknown Album"
  std::string track;            // as written ("05/12" stays whole)
  std::string disc;
  std::string codec_name;       // lower case
  std::int64_t sample_rate = 0;  // hertz
  std::int64_t bit_depth = 0;    // bits per sample
  std::int64_t audio_streams = 0;
  bool probe_error = false;
  bool corrupt_probe = false;
  // Present (and true) only when the artist was taken from the file name.
  std::optional<bool> inferred_from_filename;
};

// The ffprobe argument after "-show_entries" for an audio file.
inline constexpr std::string_view AUDIO_PROBE_ENTRIES =
    "format=duration,bit_rate:format_tags=artist,album,title,date,genre,album_artist,albumartist,composer,"
    "narrator,author,track,disc,tpos:stream=codec_type,codec_name,sample_rate,bits_per_raw_sample,"
    "bits_per_sample,bit_rate,duration:stream_tags=artist,album,title,date,genre,album_artist,albumartist,"
    "composer,narrator,author,track,disc,tpos";

// Probes the audio file at `filepath` (plain or long-path form) with one ffprobe run, waiting at
// most 8 seconds. Never fails: a time-out, an operating-system error or an unreadable report
// writes one line on standard error and sets probe_error; a rejected file sets both flags
// silently. While an AudioProbeCache is active (ScopedAudioProbeCache), a file probed before whose
// path, size, modification time, change time and inode are unchanged gets its earlier record
// back without a new run.
AudioProbeInfo get_audio_info_ffprobe(const std::string& filepath);

// One probe as get_audio_info_ffprobe makes it, with the standard-error line it would write
// (empty when none) handed back instead of written, so that callers probing many files at once
// can write the lines in their own order.
struct AudioProbeOutcome {
  AudioProbeInfo info;
  std::string diagnostic;
};
AudioProbeOutcome probe_audio_quietly(const std::string& filepath);

// What identifies one state of a file for the probe records: a change of content, a rewrite or a
// replacement changes at least one of these.
struct AudioFileStamp {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  bool operator==(const AudioFileStamp&) const = default;
};
// The stamp of the file at `filepath`; nothing when it cannot be read.
std::optional<AudioFileStamp> audio_file_stamp(const std::string& filepath);

// The probe records of one run, keyed by the path as the caller gave it. Only clean records
// (no probe_error, no corrupt_probe) taken from a file that did not change while it was probed
// are kept, so a failure is always retried and its line written again. Safe to share between
// threads.
class AudioProbeCache {
 public:
  // The record kept for `filepath` when the file still has `stamp`.
  std::optional<AudioProbeInfo> find(const std::string& filepath, const AudioFileStamp& stamp) const;
  void remember(const std::string& filepath, const AudioFileStamp& stamp, const AudioProbeInfo& info);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<AudioFileStamp, AudioProbeInfo>, std::less<>> records_;
};

// Makes `cache` the one the audio probes of this process consult until the scope ends, then puts
// back the one active before it (or none). A null cache leaves probing uncached for the scope.
// True while a scope has made a cache active.
bool audio_probe_cache_active();

class ScopedAudioProbeCache {
 public:
  explicit ScopedAudioProbeCache(std::shared_ptr<AudioProbeCache> cache);
  ~ScopedAudioProbeCache();
  ScopedAudioProbeCache(const ScopedAudioProbeCache&) = delete;
  ScopedAudioProbeCache& operator=(const ScopedAudioProbeCache&) = delete;

 private:
  std::shared_ptr<AudioProbeCache> previous_;
};

// The file name without its extension (from the last dot of the last component; leading dots
// begin no extension).
std::string audio_file_stem(std::string_view filepath);

// The ffprobe report of an audio file read into `info`, with `filepath` for the folder's disc
// marker (steps after the tool ran; the file-name fallback is not part of it). Throws on a report
// that is not JSON or not of the expected shape and on a value no whole number can be made of.
void fill_audio_probe_info(std::string_view report, const std::string& filepath, AudioProbeInfo& info);

// The "Artist - Title" fallback: when the artist is still "Unknown Artist" and the stem holds
// " - ", the part before it (without a leading track number) becomes the artist unless it is
// shorter than 2 characters or a generic word, and the part after it the title when not empty.
void apply_filename_fallback(std::string_view stem, AudioProbeInfo& info);

}  // namespace kestrix
