/*
 * Builds the colour tables of the duplicate finder's window from the shared palettes and maps
 * theme names between the two sets. Ten colours of each table come from a core palette; the muted
 * text and the two log colours are given per theme. A main theme name goes through
 * dedup_theme_from_main, and its result finds a table in find_dedup_palette.
 */
#include "kestrix/dedup_tool/dedup_window/dedup_window_tables.hpp"

#include <stdexcept>

#include "kestrix/constants_i18n/palettes.hpp"

namespace kestrix::dedup {

// The same keys, in the same order, as _derive_dedup_palette fills in; a new key has to go into
// both.
const std::array<std::string_view, 13> DEDUP_PALETTE_KEYS = {
    "bg_root", "card_bg", "input_bg",   "accent",     "success", "warning", "danger",
    "text_title", "text_body", "text_muted", "btn_fg", "log_bg", "log_fg"};

const std::string& DedupPalette::at(std::string_view key) const {
  for (const auto& [k, v] : colours_) {
    if (k == key) return v;
  }
  throw std::out_of_range("unknown dedup palette key '" + std::string(key) + "'");
}

// Some keys change name on the way: "accent" reads the core's "btn_accent_bg". The palette's own
// name stays empty until dedup_palettes sets it.
DedupPalette _derive_dedup_palette(std::string_view core_key, std::string_view log_bg, std::string_view log_fg,
                                   std::string_view text_muted) {
  const Palette* core = find_palette(core_key);
  if (core == nullptr) throw std::out_of_range("unknown theme '" + std::string(core_key) + "'");
  auto shared = [&](std::string_view k) { return std::string(core->at(k)); };
  return DedupPalette("", {{"bg_root", shared("bg_root")},
                           {"card_bg", shared("card_bg")},
                           {"input_bg", shared("input_bg")},
                           {"accent", shared("btn_accent_bg")},
                           {"success", shared("success")},
                           {"warning", shared("warning")},
                           {"danger", shared("btn_danger_bg")},
                           {"text_title", shared("text_title")},
                           {"text_body", shared("text_body")},
                           {"text_muted", std::string(text_muted)},
                           {"btn_fg", shared("btn_accent_fg")},
                           {"log_bg", std::string(log_bg)},
                           {"log_fg", std::string(log_fg)}});
}

const std::vector<DedupPalette>& dedup_palettes() {
  // Built once, on the first call, and constant afterwards, so pointers from find_dedup_palette
  // stay good until program exit.
  static const std::vector<DedupPalette> table = [] {
    auto named = [](const char* name, DedupPalette p) { return DedupPalette(name, p.colours()); };
    return std::vector<DedupPalette>{
        named("Dark Studio", _derive_dedup_palette("Dark", "#080b11", "#e2e8f0", "#94a3b8")),
        named("Light Glacial", _derive_dedup_palette("Glacial", "#f1f7fd", "#0f172a", "#475569")),
        named("Soft Metal", _derive_dedup_palette("Metal", "#e2e8f0", "#0f172a", "#475569")),
    };
  }();
  return table;
}

const DedupPalette* find_dedup_palette(std::string_view name) {
  for (const DedupPalette& p : dedup_palettes()) {
    if (p.name() == name) return &p;
  }
  return nullptr;
}

// Takes names of either set, so applying it twice changes nothing; any other name, even an empty
// one, gives "Dark Studio".
std::string dedup_theme_from_main(std::string_view theme_name) {
  if (theme_name == "Dark" || theme_name == "Dark Studio") return "Dark Studio";
  if (theme_name == "Glacial" || theme_name == "Light Glacial") return "Light Glacial";
  if (theme_name == "Metal" || theme_name == "Soft Metal") return "Soft Metal";
  return "Dark Studio";
}

// Knows only the window's names: "Soft Metal" gives "Metal", but "Metal" itself falls through to
// "Dark".
std::string_view dedup_core_theme(std::string_view dedup_name) {
  if (dedup_name == "Light Glacial") return "Glacial";
  if (dedup_name == "Soft Metal") return "Metal";
  return "Dark";
}

}  // namespace kestrix::dedup
