#pragma once
// The place of a media file as a location label, or "General" when it carries no usable
// position: a video takes the label its probe resolved from the container's location tag; every
// other file is opened as an image (header only) and its EXIF GPS directory turned into signed
// decimal degrees for the offline geocoder.

#include <functional>
#include <string>

#include "kestrix/media_cinema_audio/probe/video_probe.hpp"

namespace kestrix::transfer {

inline constexpr const char* PLACE_GENERAL = "General";

// The services the place uses; the defaults are the real probe and geocoder.
struct PlaceServices {
  std::function<VideoProbeInfo(const std::string&)> video_probe;
  std::function<std::string(double lat, double lon)> resolve_city;
};
const PlaceServices& default_place_services();

std::string _extract_location(const std::string& filepath, const PlaceServices& services = default_place_services());

// The place a video's probe record gives: the label it resolved, or "General".
std::string video_place(const VideoProbeInfo& info);

}  // namespace kestrix::transfer
