#pragma once
// Naming a commercial video: series episode, music video or movie, with the folder name, the
// canonical file stem and the group key under which the library files and groups it.

#include <cstdint>
#include <string>
#include <tuple>

#include "kestrix/media_cinema_audio/probe/video_probe.hpp"

namespace kestrix {

// (kind, normalised title, short episode code or year or empty).
using CinemaGroupKey = std::tuple<std::string, std::string, std::string>;

struct CinemaMeta {
  std::string media_kind;  // "series", "music_video" or "movie"
  bool is_extra = false;
  std::int64_t part_num = 0;  // 0 = not a part
  std::string title;
  std::string year;  // four digits or empty
  std::int64_t season = 0;
  std::int64_t episode = 0;
  std::int64_t episode_end = 0;  // last episode of a double episode, else 0
  std::string res;               // "2160p", "1080p", "720p", "480p" or "SD"
  bool dual = false;
  std::string source_tag;  // empty, "CAM", "Telesync", "Telecine" or "Screener"
  std::string folder_name;     // always one safe path component
  std::string canonical_stem;  // always one safe path component
  CinemaGroupKey group_key;
  bool operator==(const CinemaMeta&) const = default;
};

// The naming record of the video at `filepath` (plain or long-path form) from its name, its
// folders and the probe record `vinfo` the caller holds (nullptr: a record of zeros). Never probes;
// it may list the file's folder once through the sibling-series inference.
CinemaMeta parse_cinema_metadata(const std::string& filepath, const VideoProbeInfo* vinfo = nullptr);

}  // namespace kestrix
