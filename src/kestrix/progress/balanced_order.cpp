#include "kestrix/progress/balanced_order.hpp"

#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/text/text_case.hpp"

namespace kestrix {

std::string media_path_extension(std::string_view path) {
  const std::string_view name = path_file_name(path, "/\\");
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::size_t first_other = name.find_first_not_of('.');
  if (first_other == std::string_view::npos || first_other > dot) return {};
  return unicode_lower(name.substr(dot));
}

std::vector<std::string> interleave_media_for_balanced_indexing(
    const std::vector<std::string>& paths, const std::set<std::string, std::less<>>& video_exts) {
  if (paths.size() < 4) return paths;

  std::vector<const std::string*> photos;
  std::vector<const std::string*> videos;
  for (const auto& p : paths) {
    (video_exts.contains(media_path_extension(p)) ? videos : photos).push_back(&p);
  }
  if (photos.empty() || videos.empty()) return paths;

  const bool videos_carry = photos.size() < videos.size();
  const auto& carrier = videos_carry ? videos : photos;
  const auto& inserted = videos_carry ? photos : videos;

  const double step = static_cast<double>(carrier.size()) / static_cast<double>(inserted.size());
  double mark = step * 0.5;
  std::size_t j = 0;
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (std::size_t k = 0; k < carrier.size(); ++k) {
    out.push_back(*carrier[k]);
    while (j < inserted.size() && static_cast<double>(k + 1) >= mark) {
      out.push_back(*inserted[j]);
      ++j;
      mark += step;
    }
  }
  for (; j < inserted.size(); ++j) out.push_back(*inserted[j]);
  return out;
}

}  // namespace kestrix
