#pragma once
// The full text of the curator's hover card: name and size for every item; for a photo its
// pixel size and ratio with the low-resolution flag, its sharpness with a quality class and its
// camera model (one open of the file); for a video its frame size, duration and bit rate; for an
// audio file its duration and bit rate (one probe each). Fixed English lines but the flag, which
// is translated. Runs on a worker; touches no widget.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kestrix/picture/rgba_image.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"

namespace kestrix {

// "N/A" without a size; 1048576 bytes or more in MB with two decimals, less in KB with one.
std::string curator_size_text(std::optional<std::uintmax_t> size);
// The size of the file through its file-system form; nullopt when it cannot be read.
std::optional<std::uintmax_t> curator_file_size(const std::string& filepath);
// The quick text of a card: the name and the size.
std::string curator_quick_hover_text(const std::string& filepath);

// "4:3 (1.33)": the reduced width:height and width / height with two decimals.
std::string curator_photo_ratio(long long w, long long h);
// "16:9", or "N/A" unless both sides are positive.
std::string curator_video_ratio(long long w, long long h);
// Long side below 800 or short side below 400.
bool curator_is_low_res(long long w, long long h);
std::string curator_quality_class(bool has_lens, double sharp);

// What the text uses; the real probes and measure when left empty.
struct CuratorHoverTools {
  std::function<VideoProbeInfo(const std::string&)> video_probe;
  std::function<AudioProbeInfo(const std::string&)> audio_probe;
  std::function<double(const RgbaImage&)> sharpness;
};

// The hover text of `filepath` in `lang`; a text `cached` already holds is returned as it is.
std::string _format_card_hover_info(const std::string& filepath, const std::string& lang,
                                    const std::function<std::optional<std::string>(const std::string&)>& cached = {},
                                    const CuratorHoverTools& tools = {});

}  // namespace kestrix
