/*
 * Passes a video through a chain of tests in which the first decisive one answers. A file name in
 * the style of a camera or messenger, or a portrait picture, rejects it; a series sign with enough
 * length accepts it; then personal words reject, and clip length with a music-video word or
 * feature length with further evidence accepts. The name is tried before the probe, so a name that
 * already rejects costs no probe.
 */
#include "kestrix/media_cinema_audio/cinema/commercial_test.hpp"

#include <array>

#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/cinema/cinema_text.hpp"
#include "kestrix/media_cinema_audio/cinema/sibling_series.hpp"

namespace kestrix {

namespace {

// Words of personal events and recordings (Portuguese and English), each between separators.
const Regex& personal_long_video_re() {
  // Separators are listed because \b counts the underscore as a word character and would miss
  // "my_wedding_2019".
  static const Regex re(
      R"((?:^|[\s._\-\(\[])(casamento|wedding|anivers[aá]rio|birthday|formatura|graduation|aula|palestra|reuni[aã]o|meeting|webinar|workshop|gameplay|walkthrough|longplay|zoom|teams|google[\s_-]*meet|grava[cç][aã]o|screen[\s_-]*record\w*|screencast|vlog|passeio|viagem|festa|batizado|ch[aá][\s_-]*de[\s_-]*beb[eê]|culto|missa|serm[aã]o|treino|workout)(?:$|[\s._\-\)\]]))",
      Regex::IGNORECASE);
  return re;
}

}  // namespace

bool is_commercial_cinema_or_series(const std::string& filepath, const VideoProbeInfo* vinfo) {
  // Written in lower case without a case flag, because they are matched against the lower-cased
  // name.
  static const std::array<Regex, 4> personal_patterns = {
      Regex(R"(^(vid|mov|dsc|pxl|gopr|gh01|clip|video|rec|cam|img|sam)[-_]?\d+)"), Regex(R"(^\d{8}[-_]\d{6})"),
      Regex(R"(wa\d{4})"), Regex(R"((whatsapp|telegram))")};
  static const Regex commercial_tag(R"(\b(1080p|720p|2160p|4k|bluray|bdrip|web-dl|webrip|hdtv|x264|x265|hevc|aac|dts|repack)\b)");
  static const Regex separators(R"([\._]+)");
  static const Regex abs_ep(
      R"(\s[-–]\s0*\d{3}(?=\s*(?:\[|\(|2160p|1080p|720p|480p|bluray|bdrip|web-dl|webrip|hdtv|x264|x265|hevc|av1|$)))");
  static const Regex series_marker(R"(\b(?:s\d{1,2}\s*e\d{1,4}|\d{1,2}x\d{1,4})\b)");
  static const Regex year_tag(R"([\.\_\-\s\(\[](19\d{2}|20[0-3]\d)[\.\_\-\s\)\]])");
  static const Regex paren_year(R"([\(\[](19\d{2}|20[0-3]\d)[\)\]])");
  static const Regex clip_tag(R"(\b(mv|videoclipe|music video|official video|vídeo oficial)\b)");

  const std::string fname_lower = unicode_lower(path_file_name(filepath));
  for (const Regex& p : personal_patterns) {
    if (p.search(fname_lower)) return false;
  }

  VideoProbeInfo probed;
  if (vinfo == nullptr) {
    probed = get_video_info_ffprobe(filepath);
    vinfo = &probed;
  }
  const double duration = vinfo->duration;
  const std::int64_t width = vinfo->width;
  const std::int64_t height = vinfo->height;
  if (height > width && height > 0) return false;  // portrait: a phone recording

  const bool has_embedded_show = !unicode_strip(vinfo->show_title).empty();
  const bool has_commercial_tag = commercial_tag.search(fname_lower);
  // The pattern needs blanks around the dash, so "show_-_045_1080p" is first turned into "show -
  // 045 1080p".
  const bool has_abs_ep_tag = has_commercial_tag && abs_ep.search(separators.sub(" ", fname_lower));
  // The sibling lookup stands last so that it runs only when the title and name tests have all
  // failed.
  const bool has_series_tag = has_embedded_show || series_marker.search(fname_lower) || has_abs_ep_tag ||
                              _detect_sibling_series_info(filepath).has_value();
  const bool has_year_tag = year_tag.search(fname_lower);
  const bool has_paren_year = paren_year.search(fname_lower);

  // Under five minutes a series sign does not decide, and the later tests go on.
  if (has_series_tag && duration >= 300.0) return true;
  // A release word or bracketed year outweighs a personal word, so "The Wedding (2010)" goes on to
  // the length tests.
  if (!has_commercial_tag && !has_paren_year && personal_long_video_re().search(fname_lower)) return false;
  if (clip_tag.search(fname_lower) && duration >= 90.0 && duration <= 660.0) return true;
  // Nothing under 40 minutes passes here, so a record of zeros gives false.
  return duration >= 2400.0 && (has_commercial_tag || has_year_tag || width >= 640);
}

}  // namespace kestrix
