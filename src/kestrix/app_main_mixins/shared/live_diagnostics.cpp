/*
 * Sorts scanned files into the live counters by name, extension and size, and turns the counted
 * figures into label text. Classification and number formatting touch no widget and no shared
 * counter. Painting works on a snapshot that was copied beforehand, so it needs no counter lock
 * while it talks to Tk.
 */
#include "kestrix/app_main_mixins/shared/live_diagnostics.hpp"

#include <optional>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/messenger_origin.hpp"

namespace kestrix {

namespace {

// Knows lower-case letters only, so callers lower the name first. "s01e02" and "1x05" match;
// "1920x1080" does not, because the word boundary rules out starting at its "20".
const Regex& episode_re() {
  static const Regex re(R"(\b(?:s\d{1,2}\s*e\d{1,4}|\d{1,2}x\d{1,4})\b)");
  return re;
}

const Regex& release_tag_re() {
  static const Regex re(R"(\b(1080p|720p|2160p|4k|bluray|bdrip|web-dl|webrip|hdtv|x264|x265|hevc|mv|videoclipe|music video)\b)");
  return re;
}

}  // namespace

std::string_view classify_ext_for_live_diag(std::string_view fname, std::string_view ext_low,
                                            std::int64_t file_size) {
  // Size is tested before the extension, so a 500-byte image is "corrupt" and never reaches the
  // photo or junk choice.
  if (file_size < LIVE_DIAG_CORRUPT_BELOW_BYTES) return "corrupt";
  if (IMAGE_EXTS.contains(ext_low) || ext_low == ".xmp" || ext_low == ".aae") {
    return is_messenger_or_social_filename(fname) ? "junk" : "photos";
  }
  if (VIDEO_EXTS.contains(ext_low)) {
    const std::string lowered = unicode_lower(fname);
    const bool tagged = episode_re().search(lowered) || release_tag_re().search(lowered);
    // Needs both the tag and the size: "show.s01e02" at 5,000,000 bytes stays in "videos", at
    // 9,000,000 it is "cinema".
    return tagged && file_size >= LIVE_DIAG_CINEMA_MIN_BYTES ? "cinema" : "videos";
  }
  if (AUDIO_EXTS.contains(ext_low)) return "audio";
  return "photos";
}

std::string format_count_grouped(std::int64_t n) {
  const bool negative = n < 0;
  // Digits of the magnitude; unsigned so that the smallest value has one too.
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string digits = std::to_string(magnitude);
  std::string out;
  // The first group takes the leftover digits, or three when none are left over, so no comma leads
  // the text. 1234567 has seven digits: lead is 1, giving "1", then ",234" and ",567".
  const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  out.append(digits, 0, lead);
  for (std::size_t i = lead; i < digits.size(); i += 3) {
    out.push_back(',');
    out.append(digits, i, 3);
  }
  return negative ? "-" + out : out;
}

LiveDiagCounters::LiveDiagCounters() {
  // Reports only update keys that already exist, so a key not seeded here would be ignored without
  // an error.
  for (std::string_view key : LIVE_DIAG_KEYS) _live_diag_stats.emplace(std::string(key), LiveDiagFigures{});
}

void paint_live_diag_tiles(tk::Interp& tk, const LiveDiagSnapshot& snapshot,
                           const std::function<std::optional<LiveDiagTileLabels>(std::string_view key)>& tile) {
  auto exists = [&](const std::string& path) {
    return !path.empty() && tk.eval("winfo", "exists", path) == "1";
  };
  for (const LiveDiagSnapshotEntry& entry : snapshot) {
    const std::optional<LiveDiagTileLabels> labels = tile(entry.key);
    if (!labels) continue;
    if (exists(labels->lbl_cnt)) tk(labels->lbl_cnt, "configure", "-text", format_count_grouped(entry.count));
    if (exists(labels->lbl_sz)) tk(labels->lbl_sz, "configure", "-text", format_bytes_human(entry.bytes));
  }
}

}  // namespace kestrix
