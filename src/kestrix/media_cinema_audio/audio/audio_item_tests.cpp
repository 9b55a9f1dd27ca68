/*
 * Sorts audio files by cheap name tests first and falls back on tags and length, and separately
 * turns seconds into short text. The two functions share no state.
 */
#include "kestrix/media_cinema_audio/audio/audio_item_tests.hpp"

#include <cmath>

#include <fmt/format.h>

#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/media_names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {
namespace {

const Regex& voice_note_name_re() {
  // Matches lower-case text only, so callers lower the name first: "aud-123456-wa7" matches,
  // "laud-123456-wa7" does not.
  static const Regex re(R"((^|[_\-\s])(ptt|aud)[-_]\d{6,8}[-_]wa\d+)");
  return re;
}

}  // namespace

bool is_audio_voice_note(const std::string& filepath, const AudioProbeInfo* ainfo) {
  const std::string name = unicode_lower(path_file_name(path_without_trailing_slashes(filepath)));
  const std::string ext = file_extension(name);
  if (voice_note_name_re().search(name) || is_voice_note_name(name)) return true;
  if (ext != ".opus") return false;

  // Declared outside the branch because `ainfo` may point to it until the function returns.
  AudioProbeInfo probed;
  if (ainfo == nullptr) {
    probed = get_audio_info_ffprobe(filepath);
    ainfo = &probed;
  }
  const std::string_view artist = unicode_strip(ainfo->artist.empty() ? UNKNOWN_ARTIST : ainfo->artist);
  const std::string_view album = unicode_strip(ainfo->album.empty() ? UNKNOWN_ALBUM : ainfo->album);
  const bool has_artist = !artist.empty() && artist != UNKNOWN_ARTIST;
  const bool has_album = !album.empty() && album != UNKNOWN_ALBUM;
  const double duration = ainfo->duration;
  if (has_artist || has_album) return false;
  // Negated so that a NaN duration also counts as short; exactly 180 still passes.
  return !(duration > 180.0);
}

std::string format_duration_hms(std::optional<double> seconds) {
  const double value = seconds.value_or(0.0);
  if (!std::isfinite(value)) throw InvalidArgumentError(fmt::format("duration is not a finite number: {}", value));
  // Whole seconds, an exact half to the even neighbour.
  double whole = std::round(value);
  // std::round takes halves away from zero: 2.5 would give 3, while 2 * round(1.25) gives 2.
  if (std::fabs(value - std::trunc(value)) == 0.5) whole = 2.0 * std::round(value / 2.0);
  // Casting a double beyond the range of long long is undefined, so the bound sits just below
  // 2^63.
  if (whole >= 9.2e18 || whole <= -9.2e18) {
    throw InvalidArgumentError(fmt::format("duration out of range: {}", value));
  }
  long long total = static_cast<long long>(whole);
  if (total < 0) total = 0;
  const long long hours = total / 3600;
  const long long rest = total % 3600;
  const long long minutes = rest / 60;
  const long long secs = rest % 60;
  // Rounding came before the split, so 3599.5 becomes 3600 and prints "1h 00m".
  if (hours > 0) return fmt::format("{}h {:02d}m", hours, minutes);
  return fmt::format("{}m {:02d}s", minutes, secs);
}

}  // namespace kestrix
