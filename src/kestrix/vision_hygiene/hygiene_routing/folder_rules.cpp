/*
 * Applies name-based rules to folders: one group spots folders of software or web-page assets, the
 * other spots paths that run through a screenshot folder. The software check tries the folder's
 * own name first and looks at its entries only if that gives nothing; it returns the reason as
 * text, with an empty string for no match. The screenshot check works on the path text alone.
 * Names are lower-cased before comparison, so entries in the tables must be lower case.
 */
#include "kestrix/vision_hygiene/hygiene_routing/folder_rules.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

namespace {

constexpr std::array<std::string_view, 13> kExecExts = {".bat", ".cab", ".cmd", ".dll", ".exe", ".jar", ".msi",
                                                        ".ocx", ".pak", ".scr", ".swf", ".sys", ".wad"};

constexpr std::array<std::string_view, 6> kDevPkgManifests = {"bower.json", "cargo.toml",  "composer.json",
                                                              "go.mod",     "package.json", "pyproject.toml"};

// Compared with whole lower-cased path segments, without the accent folding that screenshot names
// get.
constexpr std::array<std::string_view, 3> kOutputRoots = {"kestrix documents", "kestrix messengers",
                                                          "kestrix quarantine"};

constexpr std::size_t kMostEntriesReported = 3;

// The folder's own name: the last component of the normalised path, lower-cased ("" for the root).
std::string lower_folder_name(std::string_view normalised) { return unicode_lower(path_file_name(normalised)); }

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The folder's own name rules. Returns the trigger, or "" when neither fires.
std::string name_trigger(std::string_view normalised) {
  const std::string name = lower_folder_name(normalised);
  if (name.empty()) return {};
  // The exact names go before the suffix, so \"manual_files\" is reported as a folder_name, while
  // \"page_files\", which is not in the set, falls to the suffix rule.
  if (LEGACY_SOFTWARE_DIR_NAMES().count(name) != 0) return "folder_name:" + name;
  if (ends_with(name, "_files")) return "folder_suffix:_files";
  return {};
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// The entry-name rules, on names already in code point order.
std::string walk_sorted_names(const std::vector<std::string>& sorted) {
  // Stops at the third match. As the names come sorted, the report does not depend on the order of
  // listing: a.exe, b.txt, c.dll, d.sys, e.bat gives \"a.exe, c.dll, d.sys\".
  std::vector<std::string> collected;
  for (const std::string& name : sorted) {
    if (!is_software_entry_name(name)) continue;
    collected.push_back(name);
    if (collected.size() == kMostEntriesReported) break;
  }
  return join_names(collected);
}

void sort_by_code_point(std::vector<std::string>& names) {
  // std::string compares through char_traits<char>, which orders bytes as unsigned values: the
  // UTF-8 byte order, which is the code point order.
  std::sort(names.begin(), names.end());
}

}  // namespace

const std::set<std::string, std::less<>>& LEGACY_SOFTWARE_DIR_NAMES() {
  static const std::set<std::string, std::less<>> names = {
      "__pycache__", "_files",         "assets",         "bin",           "bootstrap",     "bootstrap4",
      "bootstrap5",  "bower_components", "buttons",      "clipart",       "cliparts",      "cursors",
      "drawable",    "feather-icons",  "flags",          "font-awesome",  "fontawesome",   "glyphicons",
      "help",        "heroicons",      "html",           "hud",           "icon",          "iconic",
      "icons",       "install",        "ionicons",       "manual_files",  "material-icons", "modules",
      "octicons",    "open-iconic",    "plugins",        "res",           "setup",         "site-packages",
      "skins",       "sprites",        "textures",       "themes",        "toolbar",       "web"};
  return names;
}

// Entries must be written as fold_screenshot_segment leaves them, lower case and without accents;
// an entry with an accent could never match.
const std::set<std::string, std::less<>>& SCREENSHOT_FOLDER_NAMES() {
  static const std::set<std::string, std::less<>> names = {
      "captura de ecra",  "captura de pantalla", "captura de tela", "capturas de ecra", "capturas de pantalla",
      "capturas de tela", "capture d'ecran",     "captures d'ecran", "captures decran", "ekran goruntuleri",
      "print screen",     "prints",              "printscreen",     "schermate",        "screen shots",
      "screen-shots",     "screen_shots",        "screenshot",      "screenshots",      "scremshot",
      "scremshots",       "tangkapan layar"};
  return names;
}

// Manifests must match as whole names; otherwise the part from the last dot decides. \"Setup.EXE\"
// matches, \"a.exe.txt\" does not.
bool is_software_entry_name(std::string_view entry_name) {
  const std::string lower = unicode_lower(entry_name);
  if (std::find(kDevPkgManifests.begin(), kDevPkgManifests.end(), lower) != kDevPkgManifests.end()) return true;
  const std::size_t dot = lower.rfind('.');
  if (dot == std::string::npos) return false;
  const std::size_t first_other = lower.find_first_not_of('.');
  // A name such as \".exe\" has nothing but dots before its last dot, so it counts as a name
  // without an extension.
  if (first_other == std::string::npos || first_other > dot) return false;  // only dots before the last dot
  const std::string_view ext = std::string_view(lower).substr(dot);
  return std::find(kExecExts.begin(), kExecExts.end(), ext) != kExecExts.end();
}

// Takes the entry names from the caller and does not list the folder itself. They are sorted in a
// copy, so their order does not matter.
std::string find_software_or_executable_trigger(const std::string& dir_path,
                                                const std::vector<std::string>& entry_names) {
  const std::string normalised = win_extended_path(dir_path);
  if (std::string trigger = name_trigger(normalised); !trigger.empty()) return trigger;
  std::vector<std::string> sorted(entry_names);
  sort_by_code_point(sorted);
  return walk_sorted_names(sorted);
}

std::string find_software_or_executable_trigger(const std::string& dir_path) {
  const std::string normalised = win_extended_path(dir_path);
  if (std::string trigger = name_trigger(normalised); !trigger.empty()) return trigger;

  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(normalised.empty() ? std::filesystem::path() : std::filesystem::path(normalised),
                                         ec);
  // The error code is tested before the iterator, since a failed step also ends the listing.
  // Subfolders are collected like files, so a folder called \"x.exe\" counts as a match.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    write_stderr_line(fmt::format("[SUBDIR SCAN WARNING] Cannot list '{}': [Errno {}] {}", dir_path, ec.value(),
                                  ec.message()));
    // A listing that breaks off midway discards the names read so far. The caller gets the same
    // empty string as for a folder without a match; only the line on standard error tells the two
    // apart.
    return {};
  }
  sort_by_code_point(names);
  return walk_sorted_names(names);
}

bool _is_software_or_executable_subdir(const std::string& dir_path) {
  return !find_software_or_executable_trigger(dir_path).empty();
}

std::string fold_screenshot_segment(std::string_view segment) {
  const std::string lower = unicode_lower(unicode_strip(segment));
  // Decomposition splits an accented letter into letter and mark, and dropping the marks turns
  // \"écran\" into \"ecran\". The second strip is needed because decomposition can itself produce
  // spaces at the ends, as a standalone acute accent becomes a space and a mark.
  return std::string(unicode_strip(drop_combining_marks(unicode_nfkd(lower))));
}

bool is_screenshot_folder_path(std::string_view filepath) {
  std::string path = clean_display_path(filepath, PathStyle::windows);
  std::replace(path.begin(), path.end(), '\\', '/');
  // Cuts off the last component, so a file called \"screenshots\" does not count as a folder.
  const std::size_t last = path.rfind('/');
  if (last == std::string::npos) return false;  // a bare file name has no folder
  const std::string_view folder = std::string_view(path).substr(0, last);

  std::vector<std::string> segments;
  std::size_t pos = 0;
  // With <= the part after the last slash is handled too; pos then moves past the end and the loop
  // stops.
  while (pos <= folder.size()) {
    std::size_t next = folder.find('/', pos);
    if (next == std::string_view::npos) next = folder.size();
    const std::string_view raw = folder.substr(pos, next - pos);
    pos = next + 1;
    // Skips the empty parts left by leading or doubled slashes, and drive parts such as \"C:\".
    if (unicode_strip(raw).empty() || ends_with(raw, ":")) continue;
    segments.push_back(unicode_lower(unicode_strip(raw)));
  }

  // An output root anywhere in the path wins, whatever its position, so this pass must finish
  // before the screenshot names are tried: \"D:/Kestrix Documents/Screenshots/a.png\" gives false.
  for (const std::string& segment : segments) {
    if (std::find(kOutputRoots.begin(), kOutputRoots.end(), segment) != kOutputRoots.end()) return false;
  }
  const auto& names = SCREENSHOT_FOLDER_NAMES();
  // One matching segment at any depth is enough, but it must match whole: \"Screenshots\" does,
  // \"My Screenshots\" does not.
  return std::any_of(segments.begin(), segments.end(), [&names](const std::string& segment) {
    return names.count(fold_screenshot_segment(segment)) != 0;
  });
}

}  // namespace kestrix
