/*
 * Turns one ffprobe JSON report into an audio record and keeps good records for as long as the
 * file on disk stays the same. A probe asks the active cache first, by path and stat stamp; on a
 * miss it runs the tool, fills the record from the report and last applies the file-name fallback,
 * which relies on the artist still holding its default. The active cache is one process-wide
 * pointer behind a mutex, swapped in and out by scopes, while each cache guards its records with a
 * mutex of its own. Failures of the tool run come back as flags and a diagnostic line.
 */
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <utility>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/external_tools.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/media_cinema_audio/probe/media_tools.hpp"
#include "kestrix/media_cinema_audio/probe/probe_report.hpp"
#include "kestrix/media_cinema_audio/probe/probe_values.hpp"

namespace kestrix {

namespace {

using Json = nlohmann::ordered_json;

// Words never taken as an artist from a file name.
constexpr std::array<std::string_view, 9> kGenericNames = {"faixa",   "track", "music",     "unknown", "audio",
                                                           "rec",     "untitled", "recording", "musica"};

// Tags of the report: names in lower case, values as text, empty values left out.
using AudioTags = std::unordered_map<std::string, std::string>;

// Goes through _safe_num like the durations, so bit rates, sample rates and depths are read from
// the report by the same rule.
std::int64_t whole_part(const Json& value) { return whole_number(_safe_num(value)); }

std::string trimmed(std::string_view text) { return std::string(unicode_strip(text)); }

// The pointer leads into `tags` and holds only while that map lives unchanged. Null means the tag
// is absent, which lets callers try a second name; a stored tag that trims to nothing is still
// found.
const std::string* find_tag(const AudioTags& tags, const std::string& name) {
  const auto it = tags.find(name);
  return it == tags.end() ? nullptr : &it->second;
}

std::string tag_or_empty(const AudioTags& tags, const std::string& name) {
  const std::string* value = find_tag(tags, name);
  return value ? *value : std::string();
}

// The name of the folder that holds the file.
std::string parent_folder_name(const std::string& filepath) {
  // For "/music/Album CD2/01.mp3" this gives "Album CD2", the text searched for a disc marker.
  return std::string(path_file_name(path_parent(clean_display_path(filepath))));
}

}  // namespace

std::string audio_file_stem(std::string_view filepath) {
  return splitext(path_file_name(path_without_trailing_slashes(filepath))).root;
}

// Fields are written as they are read, so a throw halfway leaves the earlier ones filled. Tags are
// gathered in full before any of them is used, because the container's may still replace those of
// a stream.
void fill_audio_probe_info(std::string_view report, const std::string& filepath, AudioProbeInfo& info) {
  const Json data = parse_probe_report(report);
  const Json& format = report_object(data, "format");
  info.duration = _safe_num(report_member(format, "duration"));
  info.bitrate = whole_part(report_member(format, "bit_rate"));

  AudioTags tags;
  for (const Json& stream : report_array(data, "streams")) {
    // Ends the whole reading; probe_uncached turns the exception into probe_error and a diagnostic
    // line.
    if (!stream.is_object()) throw ProbeValueError("a stream of the report is not an object");
    if (unicode_lower(json_text(report_member(stream, "codec_type"))) != "audio") continue;
    info.audio_streams += 1;
    // Each technical field is taken from the first audio stream that has a usable value, not all
    // from one stream: when the first gives no sample rate and the second gives 48000, the record
    // says 48000.
    if (info.codec_name.empty()) info.codec_name = unicode_lower(unicode_strip(member_text(stream, "codec_name")));
    if (info.sample_rate <= 0) info.sample_rate = whole_part(report_member(stream, "sample_rate"));
    if (info.bit_depth <= 0) {
      // A raw depth given as the text "0" counts as given (and gives 0); missing, empty or the
      // number zero falls back to the coded depth.
      const Json& raw = report_member(stream, "bits_per_raw_sample");
      info.bit_depth = whole_part(json_is_empty(raw) ? report_member(stream, "bits_per_sample") : raw);
    }
    // The container's duration and bit rate were read before the loop, so a stream only fills them
    // in when they are still zero or less.
    if (info.duration <= 0.0) info.duration = _safe_num(report_member(stream, "duration"));
    if (info.bitrate <= 0) info.bitrate = whole_part(report_member(stream, "bit_rate"));
    for (const auto& [name, value] : report_object(stream, "tags").items()) {
      if (json_is_empty(value)) continue;
      tags.emplace(unicode_lower(name), json_text(value));  // an earlier stream's tag stays
    }
  }
  for (const auto& [name, value] : report_object(format, "tags").items()) {
    if (json_is_empty(value)) continue;
    tags[unicode_lower(name)] = json_text(value);  // the container wins, the later entry wins
  }

  const std::string raw_track_artist = trimmed(tag_or_empty(tags, "artist"));
  const std::string* album_artist_tag = find_tag(tags, "album_artist");
  // The second spelling is tried only when the first tag is absent, not when it is blank.
  if (album_artist_tag == nullptr) album_artist_tag = find_tag(tags, "albumartist");
  const std::string raw_album_artist = album_artist_tag ? trimmed(*album_artist_tag) : std::string();
  info.album_artist = raw_album_artist;
  // With both names empty the artist keeps UNKNOWN_ARTIST, the value apply_filename_fallback tests
  // for.
  if (!raw_track_artist.empty()) {
    info.artist = raw_track_artist;
  } else if (!raw_album_artist.empty()) {
    info.artist = raw_album_artist;
  }
  // Album and title are overwritten only by a tag that exists. Otherwise the album stays
  // UNKNOWN_ALBUM, which the book field below compares with, and the title stays the stem set by
  // probe_uncached.
  if (const std::string* album = find_tag(tags, "album")) info.album = *album;
  info.album = trimmed(info.album);
  if (const std::string* title = find_tag(tags, "title")) info.title = *title;
  info.title = trimmed(info.title);
  info.genre = trimmed(tag_or_empty(tags, "genre"));
  const std::string* narrator = find_tag(tags, "composer");
  if (narrator == nullptr) narrator = find_tag(tags, "narrator");
  info.narrator = narrator ? trimmed(*narrator) : std::string();
  // Falls from the author tag to the album artist, then to the track artist; with none of them the
  // author is empty, never "Unknown Artist".
  if (const std::string* author = find_tag(tags, "author")) {
    info.author = trimmed(*author);
  } else if (!raw_album_artist.empty()) {
    info.author = raw_album_artist;
  } else {
    info.author = raw_track_artist;
  }
  info.book = info.album != UNKNOWN_ALBUM ? info.album : std::string();
  info.track = trimmed(tag_or_empty(tags, "track"));

  const std::string* disc_tag = find_tag(tags, "disc");
  if (disc_tag == nullptr) disc_tag = find_tag(tags, "tpos");
  std::string raw_disc;
  // Keeps the part before the slash, so "1/2" gives "1"; without a slash find returns npos and
  // substr takes the whole text.
  if (disc_tag != nullptr) raw_disc = trimmed(std::string_view(*disc_tag).substr(0, disc_tag->find('/')));
  if (raw_disc.empty()) {
    // Takes a number from 1 to 99 and drops leading zeros: "Album CD 02" gives "2". In "CD100" the
    // closing word boundary fails after one or two digits, so nothing matches and the disc stays
    // empty.
    static const Regex kDiscFolder(R"(\b(?:cd|disc|disk|disco)[\s._-]*0*([1-9]\d?)\b)", Regex::IGNORECASE);
    if (const auto groups = kDiscFolder.search_groups(parent_folder_name(filepath)); groups && (*groups)[1]) {
      raw_disc = *(*groups)[1];
    }
  }
  info.disc = raw_disc;

  // The year: the first four characters of the date tag, when they are all digits.
  const std::string date = tag_or_empty(tags, "date");
  // "2019-05-03" gives "2019"; "May 2019" fails the digit test and "199" the length test, and both
  // leave UNKNOWN_YEAR in place.
  const std::string_view head = utf8_prefix(date, 4, std::numeric_limits<std::size_t>::max());
  if (code_point_count(head) == 4 && text_is_digit(head)) info.date = std::string(head);
}

// "03. Some Band - Some Song" is cut at the first " - "; the pattern then takes "03. " off the
// left part, which leaves "Some Band" as artist and "Some Song" as title. A further " - " stays in
// the title.
void apply_filename_fallback(std::string_view stem, AudioProbeInfo& info) {
  if (info.artist != UNKNOWN_ARTIST) return;
  const auto sep = stem.find(" - ");
  if (sep == std::string_view::npos) return;
  std::string_view left = stem.substr(0, sep);
  const std::string_view right = stem.substr(sep + 3);
  static const Regex kLeadingNumber(R"(^\d+[\s\.\-_]*)");
  if (const auto groups = kLeadingNumber.search_groups(left); groups && (*groups)[0]) {
    left.remove_prefix(std::min(left.size(), (*groups)[0]->size()));
  }
  const std::string cand_art = trimmed(left);
  const std::string cand_title = trimmed(right);
  // A stem such as "01 - Song" ends here: the number was the whole left part, so nothing is left
  // for an artist and the record stays as it was.
  if (cand_art.empty() || code_point_count(cand_art) < 2) return;
  const std::string lower = unicode_lower(cand_art);
  // Returns before anything is written, so a generic word on the left also keeps the right part
  // from becoming the title.
  if (std::find(kGenericNames.begin(), kGenericNames.end(), lower) != kGenericNames.end()) return;
  info.artist = cand_art;
  info.inferred_from_filename = true;
  if (!cand_title.empty()) info.title = cand_title;
}

namespace {

// Guards the pointer below, not the records, which have the cache's own mutex.
std::mutex g_active_cache_mutex;
std::shared_ptr<AudioProbeCache> g_active_cache;

// Hands out a shared copy, so a probe under way keeps its cache alive even when the scope that
// made it active ends meanwhile.
std::shared_ptr<AudioProbeCache> active_cache() {
  std::lock_guard guard(g_active_cache_mutex);
  return g_active_cache;
}

// The title is set to the stem before the tool runs, so a record from a failed run still carries
// one.
AudioProbeOutcome probe_uncached(const std::string& filepath) {
  const std::string stem = audio_file_stem(filepath);
  AudioProbeInfo info;
  std::string diagnostic;
  info.title = stem;
  const std::string name = media_line_name(filepath);
  try {
    const std::vector<std::string> argv =
        ffprobe_argv({"-show_entries", std::string(AUDIO_PROBE_ENTRIES), "-of", "json"}, win_external_bin_path(filepath));
    const MediaToolResult run = run_media_tool(argv, ToolStderr::capture_and_drop, FFPROBE_TIMEOUT);
    // A tool that ran but rejected the file sets both flags and leaves the diagnostic empty; the
    // handlers below set probe_error alone.
    if (!run.status.success() || run.out.empty()) {
      info.probe_error = true;
      info.corrupt_probe = true;
    } else {
      // Invalid UTF-8 is replaced first, since the JSON parser would reject the whole report over
      // one bad byte in a tag.
      fill_audio_probe_info(utf8_replacing(run.out), filepath, info);
    }
  } catch (const std::exception& e) {
    info.probe_error = true;
    switch (media_failure_kind(e)) {
      case MediaFailureKind::timeout:
        diagnostic = media_line_text("[FFPROBE AUDIO TIMEOUT] Timed out reading ", name);
        break;
      case MediaFailureKind::os_error:
        diagnostic = media_line_text("[FFPROBE AUDIO I/O ERROR] Descriptor lock on ", name, media_error_text(e));
        break;
      case MediaFailureKind::other:
        diagnostic = media_line_text("[FFPROBE AUDIO ERROR] ", name, media_error_text(e));
        break;
    }
  } catch (...) {
    // Catches what does not derive from std::exception and so has no message to quote.
    info.probe_error = true;
    diagnostic = media_line_text("[FFPROBE AUDIO ERROR] ", name, "unknown error");
  }
  apply_filename_fallback(stem, info);
  return {std::move(info), std::move(diagnostic)};
}

}  // namespace

// stat follows symbolic links, so a link gets the stamp of its target.
std::optional<AudioFileStamp> audio_file_stamp(const std::string& filepath) {
  struct stat st {};
  if (::stat(win_extended_path(filepath).c_str(), &st) != 0) return std::nullopt;
  AudioFileStamp stamp;
  stamp.size = static_cast<std::int64_t>(st.st_size);
  // Seconds and nanoseconds become one count: 1 s and 500 ns give 1000000500.
  stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  // Inode numbers are unique only within one device, hence both are kept.
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  return stamp;
}

// An outdated record counts as a miss but is not erased; the next remember for that path replaces
// it. The result is a copy, usable after the lock is gone.
std::optional<AudioProbeInfo> AudioProbeCache::find(const std::string& filepath, const AudioFileStamp& stamp) const {
  std::lock_guard guard(mutex_);
  const auto it = records_.find(filepath);
  if (it == records_.end() || !(it->second.first == stamp)) return std::nullopt;
  return it->second.second;
}

void AudioProbeCache::remember(const std::string& filepath, const AudioFileStamp& stamp, const AudioProbeInfo& info) {
  if (info.probe_error || info.corrupt_probe) return;
  std::lock_guard guard(mutex_);
  records_.insert_or_assign(filepath, std::make_pair(stamp, info));
}

// Counts outdated records too.
std::size_t AudioProbeCache::size() const {
  std::lock_guard guard(mutex_);
  return records_.size();
}

bool audio_probe_cache_active() { return active_cache() != nullptr; }

// Scopes must end in the reverse order of their start, because each puts back the cache it found
// active.
ScopedAudioProbeCache::ScopedAudioProbeCache(std::shared_ptr<AudioProbeCache> cache) {
  std::lock_guard guard(g_active_cache_mutex);
  previous_ = std::exchange(g_active_cache, std::move(cache));
}

ScopedAudioProbeCache::~ScopedAudioProbeCache() {
  std::lock_guard guard(g_active_cache_mutex);
  g_active_cache = std::move(previous_);
}

// No lock is held while the tool runs, so two threads that miss on the same path both probe it and
// the later remember wins.
AudioProbeOutcome probe_audio_quietly(const std::string& filepath) {
  const std::shared_ptr<AudioProbeCache> cache = active_cache();
  if (!cache) return probe_uncached(filepath);
  const std::optional<AudioFileStamp> before = audio_file_stamp(filepath);
  // Without a stamp nothing can be looked up or kept, but the tool still runs so that its failure
  // is recorded.
  if (!before) return probe_uncached(filepath);
  if (std::optional<AudioProbeInfo> kept = cache->find(filepath, *before)) return {std::move(*kept), {}};
  AudioProbeOutcome outcome = probe_uncached(filepath);
  // A file that changed while the tool read it may have given a record of neither state.
  if (const std::optional<AudioFileStamp> after = audio_file_stamp(filepath); after && *after == *before)
    cache->remember(filepath, *before, outcome.info);
  return outcome;
}

AudioProbeInfo get_audio_info_ffprobe(const std::string& filepath) {
  AudioProbeOutcome outcome = probe_audio_quietly(filepath);
  // The line already ends in the line feed added by media_line_text.
  if (!outcome.diagnostic.empty()) write_stderr_line(outcome.diagnostic);
  return std::move(outcome.info);
}

}  // namespace kestrix
