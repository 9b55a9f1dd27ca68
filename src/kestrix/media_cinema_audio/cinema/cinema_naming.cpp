/*
 * Runs the name analysis once and then hands its signals to exactly one record builder. The order
 * of choice is an embedded show title, a series inferred from sibling files, a music video, an
 * episode marker in the name, and last a movie; music-video words switch off the first two. The
 * three series routes meet in one function, so their stems and group keys have the same shape.
 * Titles cut from the file name lose their release words before they are used.
 */
#include "kestrix/media_cinema_audio/cinema/cinema_naming.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/cinema/cinema_name_analysis.hpp"
#include "kestrix/media_cinema_audio/cinema/cinema_text.hpp"
#include "kestrix/media_cinema_audio/cinema/sibling_series.hpp"

namespace kestrix {

namespace {

constexpr std::string_view UNKNOWN_SERIES = "Unknown Series";
constexpr std::string_view MUSIC_VIDEO = "Music Video";
constexpr std::string_view UNKNOWN_MOVIE = "Unknown Movie";
constexpr std::string_view MUSIC_VIDEOS_FOLDER = "Music Videos";

// Release words, bracket characters and extra blanks out of a title, then the clean-name step.
std::string clean_title(std::string_view text, bool replace_brackets, std::string_view fallback) {
  static const Regex noise(
      R"(\b(2160p|1080p|720p|480p|4k|uhd|hdr|hdr10|dv|dolby[\s\.]?vision|bluray|bdrip|brrip|web-dl|webdl|webrip|hdtv|dvdrip|hdrip|x264|x265|h264|h265|hevc|av1|10bit|aac|ac3|eac3|dts|atmos|truehd|5\.1|7\.1|dual|dublado|legendado|repack|proper|extended|unrated|yts|rarbg|cam|camrip|hdcam|cam-rip|newcam|ts|telesync|hdts|pdvd|predvd|tc|telecine|hdtc|scr|screener|dvdscr|bdscr|workprint|wp|cd[1-9]|part[\s\._-]?[1-9]|pt[1-9]|disc[\s\._-]?[1-9])\b)",
      Regex::IGNORECASE);
  static const Regex brackets(R"([\(\[\]\)])");
  static const Regex blanks(R"(\s+)");
  std::string t = noise.sub("", text);
  if (replace_brackets) t = brackets.sub(" ", t);
  // Blanks are collapsed after both removals because each leaves gaps: "Some Film [1080p] -"
  // becomes "Some Film [] -", then "Some Film -" once brackets and blanks go, and the strip leaves
  // "Some Film".
  t = blanks.sub(" ", t);
  return sanitize_clean_name(cinema::strip_chars(t, " -_"), fallback);
}

bool is_generic_grandparent(const std::string& name) {
  static constexpr std::array<std::string_view, 6> generic = {"videos", "tv", "séries", "series", "downloads", "shows"};
  // The whole name must match, so "TV" is generic but "TV Shows" is not.
  const std::string lower = unicode_lower(name);
  return std::find(generic.begin(), generic.end(), lower) != generic.end();
}

struct Numbers {
  std::int64_t season;
  std::int64_t episode;
  std::int64_t episode_end;
};

CinemaMeta series_record(const CinemaNameSignals& s, const std::string& clean_series, const Numbers& n) {
  std::string ep_code = "S" + cinema::two_digits(n.season) + "E" + cinema::two_digits(n.episode);
  if (n.episode_end > 0) ep_code += "-E" + cinema::two_digits(n.episode_end);
  CinemaMeta m;
  m.media_kind = "series";
  m.is_extra = s.is_extra;
  m.part_num = s.part_num;
  m.title = clean_series;
  m.year = s.year_str;
  m.season = n.season;
  m.episode = n.episode;
  m.episode_end = n.episode_end;
  m.res = s.res_tag;
  m.dual = s.is_dual;
  m.source_tag = s.source_tag;
  m.folder_name = clean_series;
  m.canonical_stem = sanitize_clean_name(clean_series + " - " + ep_code + " [" + s.res_tag + "]" + s.dual_suffix +
                                         s.source_suffix + s.part_suffix);
  // Only the first episode enters the key, and neither resolution nor part does, so copies of one
  // episode in different qualities group together.
  m.group_key = {"series", cinema::normalised_title(clean_series),
                 "s" + cinema::two_digits(n.season) + "e" + cinema::two_digits(n.episode)};
  return m;
}

CinemaMeta embedded_series(const CinemaNameSignals& s, const VideoProbeInfo& vinfo, const std::string& embedded_show) {
  const std::string clean_series = sanitize_clean_name(embedded_show, UNKNOWN_SERIES);
  std::int64_t raw_s = vinfo.season_number;
  std::int64_t raw_e = vinfo.episode_number;
  // Season and episode fall back separately: a probe record with season 2 and no episode, for a
  // file named S01E05, gives season 2, episode 5.
  if (raw_s <= 0) {
    if (s.s_match) {
      raw_s = cinema::group_value(s.s_match->group(1));
    } else if (s.folder_season_m) {
      raw_s = cinema::group_value(s.folder_season_m->group(1));
    }
  }
  if (raw_e <= 0) {
    if (s.s_match) {
      raw_e = cinema::group_value(s.s_match->group(2));
    } else if (s.ep_word_match) {
      raw_e = cinema::group_value(s.ep_word_match->group(1));
    } else if (s.folder_ep_match) {
      raw_e = s.folder_ep_match->has(1) ? cinema::group_value(s.folder_ep_match->group(1))
                                        : cinema::group_value(s.folder_ep_match->group(2));
    } else if (s.abs_ep_match) {
      raw_e = cinema::group_value(s.abs_ep_match->group(1));
    }
  }
  // Numbers that neither the probe record nor the name supplied become 1, so a file with none at
  // all is filed as S01E01.
  return series_record(s, clean_series, Numbers{std::max<std::int64_t>(1, raw_s), std::max<std::int64_t>(1, raw_e), 0});
}

CinemaMeta file_name_series(const CinemaNameSignals& s, const RegexMatch& active, const std::string& filepath) {
  std::string pre_tag = s.norm_raw.substr(0, active.start());
  // A name that starts with its marker holds no title, as in "Some Show/Season 1/S01E02.mkv". The
  // season folder suggests that the folder above it carries the series name, here "Some Show"; a
  // generic one such as "Downloads" is passed over and the title stays blank.
  if (unicode_strip(pre_tag).empty() && s.folder_season_m) {
    static const Regex separators(R"([\._]+)");
    const std::string display = clean_display_path(filepath);
    const std::string grandparent_name(
        unicode_strip(path_file_name(path_parent(path_parent(display)))));
    if (!grandparent_name.empty() && !is_generic_grandparent(grandparent_name)) {
      pre_tag = separators.sub(" ", grandparent_name);
    }
  }
  const std::string clean_series = clean_title(pre_tag, true, UNKNOWN_SERIES);

  // A season in the file name overrides the folder's; with neither, the season is 1.
  const std::int64_t folder_season = s.folder_season_m ? cinema::group_value(s.folder_season_m->group(1)) : 1;
  Numbers n{folder_season, 0, 0};
  std::optional<std::string> end_candidate;
  // The order differs from the one in parse_cinema_metadata without effect, since the analysis
  // sets at most one of these matches.
  if (s.s_match) {
    n.season = cinema::group_value(s.s_match->group(1));
    n.episode = cinema::group_value(s.s_match->group(2));
    end_candidate = s.s_match->group(3);
  } else if (s.ep_word_match) {
    n.episode = cinema::group_value(s.ep_word_match->group(1));
    end_candidate = s.ep_word_match->group(2);
  } else if (s.abs_ep_match) {
    n.episode = cinema::group_value(s.abs_ep_match->group(1));
  } else if (s.folder_ep_match) {
    if (s.folder_ep_match->has(1)) {
      n.episode = cinema::group_value(s.folder_ep_match->group(1));
    } else if (s.folder_ep_match->has(2)) {
      n.episode = cinema::group_value(s.folder_ep_match->group(2));
    } else {
      n.episode = 1;
    }
  }
  if (end_candidate) {
    const std::int64_t end = cinema::group_value(end_candidate);
    // An end that does not exceed the start is dropped: "S01E05-E03" is recorded as episode 5
    // alone.
    if (end > n.episode) n.episode_end = end;
  }
  return series_record(s, clean_series, n);
}

CinemaMeta music_video(const CinemaNameSignals& s) {
  // Brackets stay and the name is not cut at a year, so "Artist - Song (Live)" keeps its whole
  // title.
  const std::string title = clean_title(s.norm_raw, false, MUSIC_VIDEO);
  CinemaMeta m;
  m.media_kind = "music_video";
  m.is_extra = false;
  m.part_num = s.part_num;
  m.title = title;
  m.year = s.year_str;
  m.res = s.res_tag;
  m.dual = s.is_dual;
  m.source_tag = s.source_tag;
  m.folder_name = std::string(MUSIC_VIDEOS_FOLDER);
  m.canonical_stem =
      sanitize_clean_name(title + " [" + s.res_tag + "]" + s.dual_suffix + s.source_suffix + s.part_suffix);
  m.group_key = {"music_video", cinema::normalised_title(title), ""};
  return m;
}

CinemaMeta movie(const CinemaNameSignals& s) {
  // The title is what stands before the chosen year: "Some Film (2009) 1080p" is cut at the
  // bracket, which leaves "Some Film" and drops the release words with the rest.
  const std::string base_part = s.y_match ? s.norm_raw.substr(0, s.y_match->start()) : s.norm_raw;
  const std::string clean_movie = clean_title(base_part, true, UNKNOWN_MOVIE);
  const std::string title_year = s.year_str.empty() ? clean_movie : clean_movie + " (" + s.year_str + ")";
  CinemaMeta m;
  m.media_kind = "movie";
  m.is_extra = s.is_extra;
  m.part_num = s.part_num;
  m.title = clean_movie;
  m.year = s.year_str;
  m.res = s.res_tag;
  m.dual = s.is_dual;
  m.source_tag = s.source_tag;
  // The folder name omits the dual and part suffixes, so two discs of one film at the same
  // resolution get the same folder while their stems differ.
  m.folder_name = sanitize_clean_name(title_year + " [" + s.res_tag + "]" + s.source_suffix);
  m.canonical_stem =
      sanitize_clean_name(title_year + " [" + s.res_tag + "]" + s.dual_suffix + s.source_suffix + s.part_suffix);
  // The year in the key keeps a remake apart from the older film of the same title.
  m.group_key = {"movie", cinema::normalised_title(clean_movie), s.year_str};
  return m;
}

}  // namespace

CinemaMeta parse_cinema_metadata(const std::string& filepath, const VideoProbeInfo* vinfo) {
  // The reference below may bind to this record, so it has to live to the end of the function.
  const VideoProbeInfo zeros{};
  const VideoProbeInfo& record = vinfo != nullptr ? *vinfo : zeros;
  const CinemaNameSignals s = analyse_cinema_name(filepath, record);

  const std::string embedded_show(unicode_strip(record.show_title));
  if (!embedded_show.empty() && !s.is_mv) return embedded_series(s, record, embedded_show);
  // An explicit season and episode marker outranks the siblings, but weaker markers such as an
  // episode word do not.
  if (!s.is_mv && !s.s_match) {
    if (auto sibling = _detect_sibling_series_info(filepath)) {
      return series_record(s, sibling->show, Numbers{sibling->season, sibling->episode, 0});
    }
  }
  if (s.is_mv) return music_video(s);
  const std::optional<RegexMatch>* active = nullptr;
  for (const auto* m : {&s.s_match, &s.ep_word_match, &s.folder_ep_match, &s.abs_ep_match}) {
    if (m->has_value()) {
      active = m;
      break;
    }
  }
  if (active != nullptr) return file_name_series(s, **active, filepath);
  return movie(s);
}

}  // namespace kestrix
