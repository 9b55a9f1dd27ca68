#pragma once
// The first stage of naming a commercial video: the facts its file name, the name of its folder
// and its probe record give (episode markers, part, extra and music-video words, resolution,
// dual audio, pre-release source, year). Reads nothing but the path text and the record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/text/regex.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"

namespace kestrix {

// Every value of the analysis, in the order it is worked out. Match offsets are UTF-8 byte
// offsets into `norm_raw` (into `parent_folder_raw` for `folder_season_m`).
struct CinemaNameSignals {
  std::string fname;              // last path component
  std::string stem;               // fname without its extension
  std::string norm_raw;           // stem with runs of dots and underscores as one blank, trimmed
  std::string parent_folder_raw;  // the holding folder's name, normalised the same way
  std::optional<RegexMatch> folder_season_m;  // group 1: season digits of the folder name
  std::optional<RegexMatch> s_match;          // groups: season, episode, end episode (or absent)
  std::optional<RegexMatch> ep_word_match;    // groups: episode, end episode (or absent)
  std::optional<RegexMatch> folder_ep_match;  // group 1: number after an E; group 2: number first
  bool has_comm_release = false;
  std::optional<RegexMatch> abs_ep_match;     // group 1: three digits
  bool is_mv = false;
  bool is_extra = false;
  std::optional<RegexMatch> part_match;       // group 1: one digit 1 to 9
  std::int64_t part_num = 0;
  std::string part_suffix;                    // " - pt<n>" or empty
  std::int64_t h = 0;
  std::int64_t w = 0;
  std::string res_tag;                        // "2160p", "1080p", "720p", "480p" or "SD"
  bool is_dual = false;
  std::string dual_suffix;                    // " [Dual]" or empty
  std::string source_tag;                     // "CAM", "Telesync", "Telecine", "Screener" or empty
  std::string source_suffix;                  // " [<tag>]" or empty
  std::vector<RegexMatch> paren_years;
  std::vector<RegexMatch> bare_years;
  std::optional<RegexMatch> y_match;          // the chosen year; starts at its bracket or first digit
  std::string year_str;                       // four digits 1920 to 2039, or empty
};

// The analysis of `filepath` (plain or long-path form) with the probe record `vinfo` (a record of
// zeros stands in for a missing one). Path components are split at "/".
CinemaNameSignals analyse_cinema_name(const std::string& filepath, const VideoProbeInfo& vinfo);

}  // namespace kestrix
