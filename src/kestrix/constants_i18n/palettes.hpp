#pragma once
// The three colour themes of the interface. Each theme maps the same 24 keys, in the same order,
// to a value: `name` holds the theme's own name, every other key a colour "#RRGGBB" (upper-case
// hexadecimal). The table is constant; the application keeps the active theme as a copy.

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix {

inline constexpr std::size_t PALETTE_KEY_COUNT = 24;

// The keys of every theme, in table order.
inline constexpr std::array<std::string_view, PALETTE_KEY_COUNT> PALETTE_KEYS = {
    "name",           "bg_root",          "card_bg",         "card_border",      "text_title",
    "text_body",      "btn_primary_bg",   "btn_primary_fg",  "btn_primary_hover", "btn_accent_bg",
    "btn_accent_fg",  "btn_accent_hover", "btn_danger_bg",   "btn_danger_fg",    "btn_danger_hover",
    "disabled_bg",    "disabled_fg",      "input_bg",        "input_fg",         "progress_fill",
    "progress_bg",    "success",          "success_hover",   "warning"};

// One theme: its values in the order of PALETTE_KEYS. Small and trivially copyable.
class Palette {
 public:
  using Values = std::array<std::string_view, PALETTE_KEY_COUNT>;

  constexpr explicit Palette(const Values& values) : values_(values) {}

  constexpr std::string_view name() const { return values_[0]; }

  // The value of `key`; throws std::out_of_range for a key that no theme has.
  std::string_view at(std::string_view key) const {
    for (std::size_t i = 0; i < PALETTE_KEY_COUNT; ++i) {
      if (PALETTE_KEYS[i] == key) return values_[i];
    }
    throw std::out_of_range("unknown palette key '" + std::string(key) + "'");
  }
  std::string_view operator[](std::string_view key) const { return at(key); }

  constexpr bool contains(std::string_view key) const {
    for (auto k : PALETTE_KEYS) {
      if (k == key) return true;
    }
    return false;
  }

  // (key, value) in table order.
  std::vector<std::pair<std::string_view, std::string_view>> entries() const {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    out.reserve(PALETTE_KEY_COUNT);
    for (std::size_t i = 0; i < PALETTE_KEY_COUNT; ++i) out.emplace_back(PALETTE_KEYS[i], values_[i]);
    return out;
  }

  constexpr const Values& values() const { return values_; }

 private:
  Values values_;
};

// A theme name with its palette.
struct Theme {
  std::string_view name;
  Palette palette;
};

// clang-format off
inline constexpr std::array<Theme, 3> PALETTES = {{
    {"Metal", Palette(Palette::Values{
        "Metal", "#CBD5E1", "#F8FAFC", "#94A3B8", "#0F172A", "#334155", "#E2E8F0", "#0F172A",
        "#CBD5E1", "#1D4ED8", "#FFFFFF", "#2563EB", "#DC2626", "#FFFFFF", "#EF4444", "#E2E8F0",
        "#94A3B8", "#FFFFFF", "#0F172A", "#1D4ED8", "#CBD5E1", "#15803D", "#16A34A", "#B45309"})},
    {"Glacial", Palette(Palette::Values{
        "Glacial", "#F0F9FF", "#FFFFFF", "#BAE6FD", "#082F49", "#0369A1", "#E0F2FE", "#0C4A6E",
        "#BAE6FD", "#0284C7", "#FFFFFF", "#0EA5E9", "#E11D48", "#FFFFFF", "#F43F5E", "#E0F2FE",
        "#7DD3FC", "#F8FAFC", "#082F49", "#0284C7", "#BAE6FD", "#059669", "#10B981", "#C2410C"})},
    {"Dark", Palette(Palette::Values{
        "Dark", "#090A0F", "#151926", "#1E293B", "#F8FAFC", "#94A3B8", "#1E293B", "#E2E8F0",
        "#334155", "#0284C7", "#FFFFFF", "#38BDF8", "#DC2626", "#FFFFFF", "#EF4444", "#0F111A",
        "#475569", "#0F111A", "#F8FAFC", "#10B981", "#1E293B", "#10B981", "#34D399", "#F59E0B"})},
}};
// clang-format on

// The palette of a theme name, or nullptr for a name outside the table (an old settings value,
// for instance): the caller then keeps its current theme.
constexpr const Palette* find_palette(std::string_view theme_name) {
  for (const auto& theme : PALETTES) {
    if (theme.name == theme_name) return &theme.palette;
  }
  return nullptr;
}

// The theme names in table order, as the theme picker offers them.
inline std::vector<std::string> palette_names() {
  std::vector<std::string> out;
  for (const auto& theme : PALETTES) out.emplace_back(theme.name);
  return out;
}

}  // namespace kestrix
