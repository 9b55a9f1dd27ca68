/*
 * Looks for signs of software in a folder's name first, then in the names of its entries, which
 * the caller supplies, and returns the evidence as text. The first test that matches decides, so a
 * folder caught by its name never has its entries examined.
 */
#include "kestrix/app_main_mixins/pipeline_ingest/scan/software_trigger_standin.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/constants_i18n/text_case.hpp"

namespace kestrix {

namespace {

const std::set<std::string, std::less<>>& software_dir_names() {
  // Built on the first call and shared afterwards. Entries must be lower case, because the lookup
  // key is lower-cased first.
  static const std::set<std::string, std::less<>> names = {
      "__pycache__", "_files",     "assets",        "bin",           "bootstrap",   "bootstrap4",     "bootstrap5",
      "bower_components", "buttons", "clipart",     "cliparts",      "cursors",     "drawable",       "feather-icons",
      "flags",       "font-awesome", "fontawesome", "glyphicons",    "help",        "heroicons",      "html",
      "hud",         "icon",       "iconic",        "icons",         "install",     "ionicons",       "manual_files",
      "material-icons", "modules", "octicons",      "open-iconic",   "plugins",     "res",            "setup",
      "site-packages", "skins",    "sprites",       "textures",      "themes",      "toolbar",        "web"};
  return names;
}

const std::set<std::string, std::less<>> TRIGGER_EXTS = {".bat", ".cab", ".cmd", ".dll", ".exe", ".jar", ".msi",
                                                         ".ocx", ".pak", ".scr", ".swf", ".sys", ".wad"};
const std::set<std::string, std::less<>> TRIGGER_NAMES = {"bower.json",     "cargo.toml", "composer.json",
                                                          "go.mod",         "package.json", "pyproject.toml"};

}  // namespace

std::string find_software_or_executable_trigger(const std::string& dir_path, const std::vector<std::string>& entry_names) {
  const std::string lower = unicode_lower(base_name(dir_path));
  if (software_dir_names().contains(lower)) return "folder_name:" + lower;
  // The length test keeps size() - 6 from wrapping on a shorter name, which would make compare
  // throw. "Page_files" matches here, while plain "_files" is already in the set above.
  if (lower.size() >= 6 && lower.compare(lower.size() - 6, 6, "_files") == 0) return "folder_suffix:_files";
  std::vector<std::string> names = entry_names;
  // Sorting a copy makes the result independent of the listing order.
  std::sort(names.begin(), names.end());
  std::string out;
  int found = 0;
  for (const std::string& name : names) {
    if (!TRIGGER_EXTS.contains(file_extension(name)) && !TRIGGER_NAMES.contains(unicode_lower(name))) continue;
    if (found > 0) out += ", ";
    out += name;
    // At most three names are given: a.dll, b.dll, c.dll and d.dll yield "a.dll, b.dll, c.dll".
    if (++found == 3) break;
  }
  return out;
}

}  // namespace kestrix
