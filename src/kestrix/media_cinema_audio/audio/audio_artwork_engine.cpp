// The naming rules and the audiobook test of the audio library's engine.

#include "kestrix/media_cinema_audio/audio/audio_artwork_engine.hpp"

#include <array>
#include <string_view>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

// Compared with whole lower-cased file stems, so entries must be lower case: "Folder.jpg" matches,
// "folder2.jpg" does not.
const AudioArtworkAndBookEngine::NameSet AudioArtworkAndBookEngine::COVER_NAMES = {"album", "book",   "capa",
                                                                                  "cover", "folder", "front"};

// Matched against the whole album artist, never a part of it; otherwise "va" would turn "Nirvana"
// into a compilation.
const AudioArtworkAndBookEngine::NameSet AudioArtworkAndBookEngine::COMPILATION_TOKENS = {
    "compilation", "original soundtrack", "ost",     "soundtrack",      "trilha sonora",
    "va",          "varios artistas",     "various", "various artists", "vários artistas"};

namespace {

// These three lists are searched for as substrings of lower-cased text, so "Spoken Word" matches
// through "spoken".
constexpr std::array<std::string_view, 6> AUDIOBOOK_GENRE_WORDS = {"audiobook", "audio book", "livro",
                                                                   "spoken",    "speech",     "podcast"};
constexpr std::array<std::string_view, 4> AUDIOBOOK_PATH_WORDS = {"audiobook", "audiolivro", "audio book",
                                                                  "audio-book"};
constexpr std::array<std::string_view, 4> AUDIOBOOK_NAME_WORDS = {"capitulo", "capítulo", "chapter", "audiolivro"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// The text before the first "/", without surrounding white space.
std::string_view before_slash_trimmed(std::string_view text) {
  // Tags often give number and total together: "3/12" becomes "3", and a text without a slash is
  // kept whole.
  const auto slash = text.find('/');
  if (slash != std::string_view::npos) text = text.substr(0, slash);
  return unicode_strip(text);
}

// The decimal digits of `text` as ASCII digits when every character is a decimal digit of some
// script; nullopt otherwise (an empty text included).
std::optional<std::string> decimal_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Digits of other scripts become ASCII here, so any character still outside '0' to '9' shows
  // that the text is not a plain number.
  std::string ascii = ascii_decimal_digits(text);
  for (char c : ascii) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return ascii;
}

}  // namespace

// A compilation token as album artist wins over everything. Otherwise the album artist is used
// when the album is known and the two artists differ, so "Band" with the track artist "Band feat.
// Guest" gives "Band" and the album stays under one name. In the remaining cases the track artist
// comes first, then the album artist, then UNKNOWN_ARTIST.
std::string AudioArtworkAndBookEngine::resolve_effective_artist(const AudioProbeInfo& ainfo) {
  const std::string track_art(unicode_strip(ainfo.artist));
  const std::string alb_art(unicode_strip(ainfo.album_artist));
  const std::string alb_name(unicode_strip(ainfo.album.empty() ? UNKNOWN_ALBUM : std::string_view(ainfo.album)));
  if (!alb_art.empty()) {
    // Only the comparisons ignore case; the name returned keeps its own spelling.
    const std::string alb_lower = unicode_lower(alb_art);
    if (COMPILATION_TOKENS.contains(alb_lower)) return "Various Artists";
    if (alb_name != UNKNOWN_ALBUM && !track_art.empty() && alb_lower != unicode_lower(track_art)) return alb_art;
  }
  if (!track_art.empty()) return track_art;
  if (!alb_art.empty()) return alb_art;
  return std::string(UNKNOWN_ARTIST);
}

// Track "3/12" on disc "1/2" gives "D01T03 - ", without a disc "03 - ", without a track "D01 - ",
// and with neither an empty prefix.
std::string AudioArtworkAndBookEngine::format_disc_track_prefix(const AudioProbeInfo& ainfo) {
  const std::string_view raw_track = before_slash_trimmed(ainfo.track);
  std::string track_s;
  if (decimal_digits(raw_track)) {
    // Padded with zeros to two characters, the digits kept as written.
    const std::size_t count = code_point_count(raw_track);
    // Counted in code points because a digit of another script takes several bytes; a byte count
    // would leave a single one unpadded.
    if (count < 2) track_s.assign(2 - count, '0');
    track_s.append(raw_track);
  } else {
    // A track that is not a number still ends up in a file name, so it is sanitized; the empty
    // fallback lets the track part drop out.
    track_s = sanitize_clean_name(raw_track, "");
  }

  // The disc number without leading zeros; any number of digits is kept.
  std::string disc_num;
  if (auto digits = decimal_digits(before_slash_trimmed(ainfo.disc))) {
    // A disc of "0" or "00" has no other digit and counts as no disc; "007" becomes "7" and is
    // padded to "07" below.
    const auto first = digits->find_first_not_of('0');
    if (first != std::string::npos) disc_num = digits->substr(first);
  }
  if (!disc_num.empty()) {
    if (disc_num.size() < 2) disc_num.insert(0, 2 - disc_num.size(), '0');
    if (!track_s.empty()) return "D" + disc_num + "T" + track_s + " - ";
    return "D" + disc_num + " - ";
  }
  if (!track_s.empty()) return track_s + " - ";
  return {};
}

// Explicit signs in the extension, genre, path and name decide first, and one match is enough.
// Only without them do length, bit rate and album decide together.
bool AudioArtworkAndBookEngine::is_audiobook_item(const std::string& filepath, const AudioProbeInfo& ainfo) {
  const std::string name = unicode_lower(path_file_name(path_without_trailing_slashes(filepath)));
  if (file_extension(name) == ".m4b") return true;
  if (contains_any(unicode_lower(ainfo.genre), AUDIOBOOK_GENRE_WORDS)) return true;
  if (contains_any(unicode_lower(clean_display_path(filepath)), AUDIOBOOK_PATH_WORDS)) return true;
  if (contains_any(name, AUDIOBOOK_NAME_WORDS)) return true;
  const double duration = ainfo.duration;
  const std::int64_t rate = ainfo.bitrate;
  const std::string_view album = ainfo.album.empty() ? UNKNOWN_ALBUM : std::string_view(ainfo.album);
  // Both limits are inclusive: a duration of 1200 at a rate of 160000 passes. A rate of zero or
  // less fails, as does a track whose album is missing, however long it is.
  return duration >= 1200.0 && rate > 0 && rate <= 160000 && album != UNKNOWN_ALBUM;
}

}  // namespace kestrix
