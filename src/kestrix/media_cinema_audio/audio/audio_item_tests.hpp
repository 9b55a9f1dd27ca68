#pragma once
// Two small decisions about audio items that several parts of the program share: whether a file
// is a messenger voice note, and the short duration text of the audio catalog and the review.

#include <optional>
#include <string>

#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"

namespace kestrix {

// True for a messenger voice note: by its name (the voice-note pattern or a voice-note fragment),
// or, for an .opus file whose name says nothing, by its record: no artist, no album and at most
// 180 seconds (an unknown duration counts as short). The file is probed only in that last case
// and only when `ainfo` is null.
bool is_audio_voice_note(const std::string& filepath, const AudioProbeInfo* ainfo = nullptr);

// "<h>h <mm>m" from one hour on, else "<m>m <ss>s", of the seconds rounded half to even (no
// value and negative values give "0m 00s"). Throws InvalidArgumentError for a value that is not
// finite or too large for a whole number of seconds.
std::string format_duration_hms(std::optional<double> seconds);

}  // namespace kestrix
