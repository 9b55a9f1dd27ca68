#pragma once
// External subtitles of a filed video: the language tag read from a subtitle's file name, and the
// subtitle files beside a video (or in its subtitle folders) that belong to it, each with the name
// it is to bear beside the filed video. Reads folder listings only; changes nothing on disk.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix {

// (sub_src: the subtitle's path in plain form, sub_new_name: its file name beside the filed video).
using SubtitlePair = std::pair<std::string, std::string>;

class SubtitleMatcher {
 public:
  SubtitleMatcher() = delete;

  // ".pt-BR", ".pt-PT", ".en", ".es" or "": the first language whose token occurs anywhere in the
  // lower-cased whole file name (extension included).
  static std::string extract_subtitle_lang(std::string_view filename);

  // The subtitles of the video at `video_path` (plain or long-path form), in the order found: the
  // video's folder, then "Subs", "Subtitles" and "Legendas" beside it, each followed by its
  // sub-folder named after the video; names sorted by code point within a folder. New names begin
  // with `target_video_stem` (trimmed; the video's own stem when blank). `clean_movie_stem` serves
  // the similarity test only. Trouble with a folder gives one standard-error line and the scan goes
  // on with the next folder.
  static std::vector<SubtitlePair> find_matching_subtitles(const std::string& video_path,
                                                           const std::string& clean_movie_stem,
                                                           const std::string& target_video_stem = "");
};

}  // namespace kestrix
