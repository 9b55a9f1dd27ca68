/*
 * Picks out photos by their lower-cased extension and deals them out among the other files at even
 * distances. Each of the two index lists keeps its own order.
 */
#include "kestrix/picture/whole_decode_order.hpp"

#include "kestrix/progress/balanced_order.hpp"

namespace kestrix {

bool is_whole_decode_photo(std::string_view path) {
  const std::string ext = media_path_extension(path);
  return ext == ".heic" || ext == ".heif";
}

std::vector<std::size_t> spread_whole_decode_photos(const std::vector<std::string>& files) {
  std::vector<std::size_t> heavy;
  std::vector<std::size_t> light;
  for (std::size_t i = 0; i < files.size(); ++i) (is_whole_decode_photo(files[i]) ? heavy : light).push_back(i);
  std::vector<std::size_t> order;
  order.reserve(files.size());
  if (heavy.empty() || light.empty()) {
    for (std::size_t i = 0; i < files.size(); ++i) order.push_back(i);
    return order;
  }
  const std::size_t n = files.size();
  std::size_t h = 0, l = 0;
  // With n = 6 and 2 heavy files the slots are (1*6)/4 = 1 and (3*6)/4 = 4, giving L H L L H L. As
  // h + l equals pos, one list still has an entry when the other runs out.
  for (std::size_t pos = 0; pos < n; ++pos) {
    // Photo h of the heavy ones goes at about (h + 1/2) n / heavy places.
    const bool heavy_due = h < heavy.size() && pos >= ((2 * h + 1) * n) / (2 * heavy.size());
    if (heavy_due || l == light.size()) {
      order.push_back(heavy[h++]);
    } else {
      order.push_back(light[l++]);
    }
  }
  return order;
}

}  // namespace kestrix
