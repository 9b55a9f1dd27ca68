#pragma once
// Interface font families. The program names its fonts by the families it was designed with
// ("Segoe UI", "Consolas", ...); map_font_family turns such a name into the installed family
// that draws the same scripts here, and is applied wherever a font is created or compared.

#include <array>
#include <string_view>
#include <utility>

namespace kestrix {

// The family that can draw a language's script: "Yu Gothic UI" for "日本語", "Microsoft YaHei UI"
// for "中文 (简体)", "Nirmala UI" for "हिन्दी", "Segoe UI" for any other value (exact comparison).
constexpr std::string_view get_ui_font_family(std::string_view lang) {
  if (lang == "日本語") return "Yu Gothic UI";
  if (lang == "中文 (简体)") return "Microsoft YaHei UI";
  if (lang == "हिन्दी") return "Nirmala UI";
  return "Segoe UI";
}

// Design family -> installed family (packages fonts-dejavu-core, fonts-noto-cjk, fonts-noto-core).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> UI_FONT_ALIASES = {{
    {"Segoe UI", "DejaVu Sans"},
    {"Consolas", "DejaVu Sans Mono"},
    {"Yu Gothic UI", "Noto Sans CJK JP"},
    {"Microsoft YaHei UI", "Noto Sans CJK SC"},
    {"Microsoft YaHei", "Noto Sans CJK SC"},
    {"Nirmala UI", "Noto Sans Devanagari"},
}};

// The installed family for a design family; any other name is returned unchanged.
constexpr std::string_view map_font_family(std::string_view family) {
  for (const auto& [design, installed] : UI_FONT_ALIASES) {
    if (design == family) return installed;
  }
  return family;
}

}  // namespace kestrix
