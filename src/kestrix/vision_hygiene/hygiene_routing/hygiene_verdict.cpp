/*
 * Cuts a file name, its stem and its extension out of path text alone. The stem and the extension
 * share one cut point, so joined they give the name back apart from letter case.
 */
#include "kestrix/vision_hygiene/hygiene_routing/hygiene_verdict.hpp"

#include <array>

#include "kestrix/text/text_case.hpp"

namespace kestrix {

namespace {

constexpr std::array<std::string_view, 5> kLegacyGraphicExts = {".bmp", ".ico", ".pcx", ".tga", ".wmf"};

// Where the extension of `name` begins, or npos.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return dot;
  // Leading dots start no extension: in ".profile" the last dot is 0 and the first other character
  // 1, so npos; "a.tar.gz" is cut at 5, giving ".gz".
  const std::size_t first_other = name.find_first_not_of('.');
  if (first_other == std::string_view::npos || first_other > dot) return std::string_view::npos;
  return dot;
}

}  // namespace

bool is_legacy_graphic_extension(std::string_view ext_low) {
  for (std::string_view e : kLegacyGraphicExts) {
    if (e == ext_low) return true;
  }
  return false;
}

std::string_view hygiene_file_name(std::string_view path) {
  const std::size_t sep = path.find_last_of("\\/");
  if (sep != std::string_view::npos) return path.substr(sep + 1);
  // Without a separator only an ASCII drive letter is cut off: "C:photo.jpg" gives "photo.jpg".
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return path.substr(2);
  }
  return path;
}

std::string hygiene_extension(std::string_view file_name) {
  const std::size_t at = extension_start(file_name);
  return at == std::string_view::npos ? std::string() : unicode_lower(file_name.substr(at));
}

std::string_view hygiene_stem(std::string_view file_name) {
  const std::size_t at = extension_start(file_name);
  return at == std::string_view::npos ? file_name : file_name.substr(0, at);
}

}  // namespace kestrix
