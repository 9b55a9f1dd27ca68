#pragma once
// The audio probe: one ffprobe run on an audio file turned into its AudioProbeInfo record, with
// the disc taken from the folder name and the artist and title from an "Artist - Title" file name
// where the tags give none.

#include <cstdint>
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
// silently.
AudioProbeInfo get_audio_info_ffprobe(const std::string& filepath);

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
