#pragma once
// The strict test that tells a commercial movie, series episode or music clip from a personal
// recording: cheap name tests first, then the probe record, the sibling analysis last.

#include <string>

#include "kestrix/media_cinema_audio/probe/video_probe.hpp"

namespace kestrix {

// True only for clear signs of a commercial video. `vinfo` is the probe record the caller holds:
// nullptr probes the file now (after the name passed the personal patterns); a given record,
// even an empty one, is used as it is.
bool is_commercial_cinema_or_series(const std::string& filepath, const VideoProbeInfo* vinfo = nullptr);

}  // namespace kestrix
