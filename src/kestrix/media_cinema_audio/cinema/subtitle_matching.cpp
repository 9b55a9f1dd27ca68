// Matching the external subtitles beside a video (or in its subtitle folders) to the video.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/text/sequence_ratio.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/cinema/subtitle_matcher.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix {

namespace {

constexpr std::array<const char*, 3> SUBTITLE_FOLDER_NAMES = {"Subs", "Subtitles", "Legendas"};
// Counted in code points. Shorter stems turn up by chance inside other words, as "up" does in
// "cupid", so they are not searched for.
constexpr std::size_t MIN_CONTAINED_STEM = 4;
constexpr double SIMILARITY_THRESHOLD = 0.68;
// Added to the similarity before the threshold test: 0.55 becomes 0.70 and passes, 0.52 becomes
// 0.67 and fails.
constexpr double PT_BR_BONUS = 0.15;
constexpr std::array<const char*, 3> PT_BR_BONUS_TOKENS = {"pt-br", "pob", "portugues"};

// (stem, extension): the extension runs from the last full stop when some character other than a
// full stop comes before it; otherwise the name has none.
std::pair<std::string, std::string> split_stem_ext(std::string_view name) {
  const std::string_view ext = name_extension(name);
  return {std::string(name.substr(0, name.size() - ext.size())), std::string(ext)};
}

// Links are followed, and a path that cannot be examined counts as no folder.
bool is_folder(const std::string& path) {
  struct stat st{};
  return ::stat(win_extended_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names of a folder's entries in code-point order (UTF-8 byte order, upper-case ASCII before
// lower case); an error is reported through `ec`.
std::vector<std::string> list_names(const std::string& folder, std::error_code& ec) {
  platform::Listing listing;
  platform::ListOptions options;
  options.sorted = true;
  ec = platform::list_folder(win_extended_path(folder), listing, options);
  if (ec) return {};
  return listing.entry_names();
}

struct EpisodeMarker {
  long long season;
  long long episode;
  bool operator==(const EpisodeMarker&) const = default;
};

// "S01E02" fills groups 1 and 2, "1x02" fills groups 3 and 4, and both give (1, 2). The word
// boundary keeps a frame size such as "1920x1080" from matching. At most four digits are taken, so
// the conversion cannot overflow.
std::optional<EpisodeMarker> episode_marker(std::string_view text) {
  static const Regex marker(R"(\b(?:s(\d{1,2})\s*e(\d{1,4})|(\d{1,2})x(\d{1,4}))\b)", Regex::IGNORECASE);
  const auto m = marker.search_match(text);
  if (!m) return std::nullopt;
  const std::size_t s = m->has(1) ? 1 : 3;
  return EpisodeMarker{std::stoll(ascii_decimal_digits(*m->group(s))), std::stoll(ascii_decimal_digits(*m->group(s + 1)))};
}


}  // namespace

std::vector<SubtitlePair> SubtitleMatcher::find_matching_subtitles(const std::string& video_path,
                                                                  const std::string& clean_movie_stem,
                                                                  const std::string& target_video_stem) {
  const std::string clean_vid_p = clean_display_path(video_path);
  const std::string video_folder(path_parent(clean_vid_p));
  const std::string vid_stem = split_stem_ext(path_file_name(path_without_trailing_slashes(clean_vid_p))).first;
  const std::string vid_stem_low = unicode_lower(vid_stem);
  const std::size_t vid_stem_len = code_point_count(vid_stem);
  std::string output_stem(unicode_strip(target_video_stem));
  if (output_stem.empty()) output_stem = vid_stem;
  const std::string movie_low = unicode_lower(clean_movie_stem);
  const std::string shown_video = std::string(path_file_name(path_without_trailing_slashes(video_path)));

  // The other videos of the folder (a listing failure leaves none, silently).
  std::vector<std::string> other_video_stems;
  {
    // The error is dropped here because the scan below lists the same folder again and reports the
    // failure there.
    std::error_code ec;
    for (const std::string& name : list_names(video_folder, ec)) {
      const auto [stem, ext] = split_stem_ext(name);
      if (!VIDEO_EXTS.contains(unicode_lower(ext))) continue;
      std::string low = unicode_lower(stem);
      // A second file with the same stem, such as "Movie.mp4" beside "Movie.mkv", is not another
      // video: counting it would turn away the subtitles of both.
      if (low != vid_stem_low) other_video_stems.push_back(std::move(low));
    }
  }

  // The folders to scan, in order.
  std::vector<std::pair<std::string, bool>> candidate_dirs = {{video_folder, false}};
  for (const char* sub : SUBTITLE_FOLDER_NAMES) {
    const std::string sub_dir = join_path(video_folder, sub);
    if (!is_folder(sub_dir)) continue;
    candidate_dirs.emplace_back(sub_dir, true);
    const std::string per_video = join_path(sub_dir, vid_stem);
    if (!vid_stem.empty() && is_folder(per_video)) candidate_dirs.emplace_back(per_video, true);
  }

  // The first marker found counts, so the source name takes precedence and the target name helps
  // only when the source has none: "video 5" with the target "Show - S01E05" gives (1, 5).
  const std::optional<EpisodeMarker> vid_marker = episode_marker(vid_stem + " " + output_stem);
  // Shared by all folders of the scan, so a subtitle from "Subs" cannot receive a name already
  // given beside the video.
  std::set<std::string> used_names;
  std::vector<SubtitlePair> matches;

  for (const auto& [folder, dedicated] : candidate_dirs) {
    // Caught per folder: a failure ends the work on this folder only, and pairs collected before
    // it remain in the result.
    try {
      std::error_code ec;
      const std::vector<std::string> names = list_names(folder, ec);
      if (ec) throw std::system_error(ec);
      const std::string folder_low = unicode_lower(path_file_name(path_without_trailing_slashes(folder)));
      for (const std::string& name : names) {
        const auto [sub_stem, sub_ext_raw] = split_stem_ext(name);
        const std::string sub_ext = unicode_lower(sub_ext_raw);
        if (!SUBTITLE_EXTS.contains(sub_ext)) continue;
        const std::string sub_src = join_path(folder, name);
        const std::string sub_stem_low = unicode_lower(sub_stem);

        const bool sub_is_contained =
            vid_stem_len >= MIN_CONTAINED_STEM && sub_stem_low.find(vid_stem_low) != std::string::npos;
        // In a folder such as "Subs/Movie" the folder itself identifies the video, so
        // "2_English.srt" is accepted although its own name says nothing about it.
        const bool is_exact_dedicated_sub = dedicated && folder_low == vid_stem_low;

        if (!sub_is_contained && !is_exact_dedicated_sub) {
          // Similarity alone would confuse numbered neighbours: "show 01" and "show 02" share six
          // of seven characters, a ratio of about 0.86, well above the threshold.
          const bool names_other = std::any_of(other_video_stems.begin(), other_video_stems.end(), [&](const std::string& o) {
            return code_point_count(o) >= MIN_CONTAINED_STEM && sub_stem_low.find(o) != std::string::npos;
          });
          if (names_other) continue;
        }

        const std::optional<EpisodeMarker> sub_marker = episode_marker(sub_stem);
        // Two markers must agree, even in the video's own subtitle folder. When only one side has
        // a marker, similarity is not enough, and the subtitle must hold the video's stem or lie
        // in its folder.
        if (vid_marker && sub_marker) {
          if (!(*vid_marker == *sub_marker)) continue;
        } else if (vid_marker || sub_marker) {
          if (!sub_is_contained && !is_exact_dedicated_sub) continue;
        }

        // The better of two comparisons counts, so a source name full of release words does not
        // spoil a match with the clean title.
        double ratio = std::max(difflib_ratio_utf8(vid_stem_low, sub_stem_low), difflib_ratio_utf8(movie_low, sub_stem_low));
        if (std::any_of(PT_BR_BONUS_TOKENS.begin(), PT_BR_BONUS_TOKENS.end(),
                        [&](const char* t) { return sub_stem_low.find(t) != std::string::npos; }))
          ratio += PT_BR_BONUS;

        // In a subtitle folder beside a lone video there is nothing else a file could belong to,
        // so its name need not resemble the video's.
        const bool is_in_dedicated_vid_folder = is_exact_dedicated_sub || (dedicated && other_video_stems.empty());
        if (!(is_in_dedicated_vid_folder || sub_is_contained || ratio >= SIMILARITY_THRESHOLD)) continue;

        const std::string lang_tag = extract_subtitle_lang(name);
        const std::string forced_tag = sub_stem_low.find("forced") != std::string::npos ? ".forced" : "";
        const std::string base = output_stem + lang_tag + forced_tag;
        std::string cand_name = base + sub_ext;
        // Names are compared in lower case, extension included. Three English subtitles of "Movie"
        // become "Movie.en.srt", "Movie.en_2.srt" and "Movie.en_3.srt"; a different extension
        // keeps the plain base.
        for (long long n = 2; used_names.contains(unicode_lower(cand_name)); ++n)
          cand_name = base + "_" + std::to_string(n) + sub_ext;
        used_names.insert(unicode_lower(cand_name));
        matches.emplace_back(sub_src, cand_name);
      }
    } catch (const std::system_error& e) {
      write_stderr_line("[SUBTITLE MATCH I/O ERROR] Failed scanning '" + folder + "' for '" + shown_video +
                        "': " + e.code().message());
    } catch (const OSError& e) {
      write_stderr_line("[SUBTITLE MATCH I/O ERROR] Failed scanning '" + folder + "' for '" + shown_video +
                        "': " + e.what());
    } catch (const std::exception& e) {
      write_stderr_line("[SUBTITLE MATCH ERROR] Unexpected error for '" + shown_video + "': " + e.what());
    }
  }
  return matches;
}

}  // namespace kestrix
