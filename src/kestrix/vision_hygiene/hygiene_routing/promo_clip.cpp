/*
 * Judges a clip by its name and title, then its length, then its size; the text search comes
 * first, so the disk is asked only about a matching clip whose length is 0.0.
 */
#include "kestrix/vision_hygiene/hygiene_routing/promo_clip.hpp"

#include <filesystem>
#include <system_error>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/hygiene_verdict.hpp"

namespace kestrix {

const Regex& promo_clip_re() {
  // The first alternatives are the name stems of a few well-known release sites.
  static const Regex re(
      R"((yify|rarbg|eztv|thepiratebay|torrent|www\.[a-z0-9-]+\.(?:com|net|org|tv|me|br)|\.com\b|\b(?:intro|outro|sample)\b))",
      Regex::IGNORECASE);
  return re;
}

bool is_promo_or_torrent_bumper_video(const std::string& filepath, std::string_view title, double duration) {
  const std::string combined = unicode_lower(hygiene_file_name(filepath)) + " " + unicode_lower(title);
  if (!promo_clip_re().search(combined)) return false;
  // A length of exactly 120.0 counts; 120.5 is refused by the next test, whatever the file size.
  if (duration > 0.0 && duration <= PROMO_CLIP_MAX_SECONDS) return true;
  if (duration != 0.0) return false;  // longer, negative or not a number
  std::error_code ec;
  const std::string w_path = win_extended_path(filepath);
  // A missing file, a folder or a failed query means no promo clip, reported through ec without
  // throwing.
  if (!std::filesystem::is_regular_file(w_path, ec) || ec) return false;
  const std::uintmax_t size = std::filesystem::file_size(w_path, ec);
  if (ec) return false;
  return size < static_cast<std::uintmax_t>(PROMO_CLIP_SIZE_LIMIT_BYTES);
}

}  // namespace kestrix
