/*
 * Fills one record from the path text and the probe values, with later steps reading fields set by
 * earlier ones, so their order matters. Episode patterns run from the most explicit to the
 * loosest, and a later one is tried only when the earlier ones found nothing, so at most one of
 * the four episode matches is set. The match offsets refer to the normalised name, which must not
 * change once matching has begun.
 */
#include "kestrix/media_cinema_audio/cinema/cinema_name_analysis.hpp"

#include <fmt/format.h>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/cinema/cinema_text.hpp"

namespace kestrix {

namespace {

constexpr unsigned I = Regex::IGNORECASE;

std::string normalise_name(std::string_view text) {
  // The underscore is a word character to \b, so without this step "Show_S01E02_x" would have no
  // boundary before the S.
  static const Regex separators(R"([\._]+)");
  return std::string(unicode_strip(separators.sub(" ", text)));
}

std::string resolution_tag(const CinemaNameSignals& s) {
  static const Regex uhd(R"(\b(2160p|4k|uhd)\b)", I);
  static const Regex full_hd(R"(\b1080p\b)", I);
  static const Regex hd(R"(\b720p\b)", I);
  // Either dimension is enough, so a cropped 1920x800 picture still counts as 1080p. A name token
  // can lift the result but not lower it, since the tests run from the highest tier down.
  if (s.h >= 2000 || s.w >= 3600 || uhd.search(s.norm_raw)) return "2160p";
  if (s.h >= 1000 || s.w >= 1800 || full_hd.search(s.norm_raw)) return "1080p";
  if (s.h >= 680 || s.w >= 1200 || hd.search(s.norm_raw)) return "720p";
  if (s.h >= 440) return "480p";
  return "SD";
}

std::string pre_release_source(const std::string& norm_raw) {
  static const Regex cam(R"(\b(cam|camrip|hdcam|cam-rip|newcam)\b)", I);
  static const Regex telesync(R"(\b(ts|telesync|hdts|pdvd|predvd)\b)", I);
  static const Regex telecine(R"(\b(tc|telecine|hdtc)\b)", I);
  static const Regex screener(R"(\b(scr|screener|dvdscr|bdscr|workprint|wp)\b)", I);
  if (cam.search(norm_raw)) return "CAM";
  if (telesync.search(norm_raw)) return "Telesync";
  if (telecine.search(norm_raw)) return "Telecine";
  if (screener.search(norm_raw)) return "Screener";
  return {};
}

}  // namespace

CinemaNameSignals analyse_cinema_name(const std::string& filepath, const VideoProbeInfo& vinfo) {
  static const Regex folder_season(R"(\b(?:season|temporada|temp|s)\s*0*(\d{1,2})\b)", I);
  // The closing \b stops "S01E02 - 1080p" from yielding an end episode: the digits run straight
  // into the p, so group 3 stays absent.
  static const Regex season_episode(R"(\bS(\d{1,2})\s*E(\d{1,4})(?:\s*[-–]?\s*E?(\d{1,4}))?\b)", I);
  static const Regex cross_episode(R"(\b(\d{1,2})x(\d{1,4})(?:\s*[-–]\s*(\d{1,4}))?\b)", I);
  static const Regex episode_word(
      R"(\b(?:epis[oó]dio|episode|ep|cap[ií]tulo|cap)[\s\._-]*0*(\d{1,4})(?:\s*[-–]\s*0*(\d{1,4}))?\b)", I);
  static const Regex folder_episode(R"((?:\bE0*(\d{1,4})\b|^0*(\d{1,3})\s*[-–]))", I);
  static const Regex release_token(R"(\b(2160p|1080p|720p|480p|bluray|bdrip|web-dl|webrip|hdtv|x264|x265|hevc|av1)\b)", I);
  static const Regex absolute_episode(
      R"(\s[-–]\s0*(\d{3})(?=\s*(?:\[|\(|2160p|1080p|720p|480p|bluray|bdrip|web-dl|webrip|hdtv|x264|x265|hevc|av1|$)))", I);
  static const Regex music_video(R"(\b(mv|videoclipe|music video|official video|vídeo oficial)\b)", I);
  static const Regex extras(
      R"(\b(trailer|teaser|featurette|behind[\s_-]+the[\s_-]+scenes|deleted[\s_-]+scenes?|making[\s_-]+of|bloopers|gag[\s_-]+reel|bonus)\b)",
      I);
  static const Regex part(R"(\b(?:cd|part|pt|disc|disk)[\s\._-]*([1-9])\b)", I);
  static const Regex dual(R"(\b(dual|dual audio|dual-audio|dublado)\b)", I);
  static const Regex paren_year(R"([\(\[](19[2-9]\d|20[0-3]\d)[\)\]])");
  static const Regex bare_year(R"((?<!^)\b(19[2-9]\d|20[0-3]\d)\b)");

  CinemaNameSignals s;
  s.fname = std::string(path_file_name(filepath));
  s.stem = std::string(cinema::name_stem(s.fname));
  s.norm_raw = normalise_name(s.stem);
  const std::string display = clean_display_path(filepath);
  s.parent_folder_raw = normalise_name(path_file_name(path_parent(display)));
  s.folder_season_m = folder_season.search_match(s.parent_folder_raw);

  const std::string& t = s.norm_raw;
  s.s_match = season_episode.search_match(t);
  if (!s.s_match) s.s_match = cross_episode.search_match(t);
  if (!s.s_match) s.ep_word_match = episode_word.search_match(t);
  // A bare "12 - Title" is weak evidence, so it counts as an episode only inside a folder named
  // like a season.
  if (!s.s_match && !s.ep_word_match && s.folder_season_m) s.folder_ep_match = folder_episode.search_match(t);
  if (!s.s_match && !s.ep_word_match && !s.folder_ep_match) {
    s.has_comm_release = release_token.search(t);
    // A three-digit number is taken for an episode only beside a release word: "Show - 045
    // [1080p]" captures "045", while "Trip - 045" captures nothing.
    if (s.has_comm_release) s.abs_ep_match = absolute_episode.search_match(t);
  }
  s.is_mv = music_video.search(t);
  s.is_extra = extras.search(t);
  s.part_match = part.search_match(t);
  s.part_num = s.part_match ? cinema::group_value(s.part_match->group(1)) : 0;
  if (s.part_num > 0) s.part_suffix = fmt::format(" - pt{}", s.part_num);

  s.h = vinfo.height;
  s.w = vinfo.width;
  s.res_tag = resolution_tag(s);
  s.is_dual = vinfo.is_true_dual_audio || dual.search(t);
  if (s.is_dual) s.dual_suffix = " [Dual]";
  s.source_tag = pre_release_source(t);
  if (!s.source_tag.empty()) s.source_suffix = " [" + s.source_tag + "]";

  s.paren_years = paren_year.finditer(t);
  s.bare_years = bare_year.finditer(t);
  // A bracketed year beats a bare one, and the last of its kind wins. A bare year at the very
  // start is not matched, so "2001 A Space Odyssey 1968" gives 1968.
  if (!s.paren_years.empty()) {
    s.y_match = s.paren_years.back();
  } else if (!s.bare_years.empty()) {
    s.y_match = s.bare_years.back();
  }
  if (s.y_match) s.year_str = *s.y_match->group(1);
  return s;
}

}  // namespace kestrix
