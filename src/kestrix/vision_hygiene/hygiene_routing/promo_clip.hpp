#pragma once
// Short promotional clips that release sites put before or after downloaded videos (intros,
// outros, samples, web-site watermarks): the file name or the probe's title names a release site,
// a torrent or a web address, or holds the word intro, outro or sample, and the clip is at most
// two minutes long; without a length from the probe, a file under 150 MiB counts. Reads only the
// file size (when the probe gave no length); writes nothing.

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrix/text/regex.hpp"

namespace kestrix {

inline constexpr double PROMO_CLIP_MAX_SECONDS = 120.0;
inline constexpr std::int64_t PROMO_CLIP_SIZE_LIMIT_BYTES = 157286400;  // 150 MiB, excluded

// The promo pattern, searched case-insensitively in "<file name> <title>".
const Regex& promo_clip_re();

// `title`: the probe's title text (title and comment tags joined; "" when none). `duration`: the
// length in seconds, 0.0 when the probe found none.
bool is_promo_or_torrent_bumper_video(const std::string& filepath, std::string_view title, double duration);

}  // namespace kestrix
