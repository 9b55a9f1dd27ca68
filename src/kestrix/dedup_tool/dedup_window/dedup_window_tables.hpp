#pragma once
// The duplicate finder window's own tables: its three colour palettes, derived from the shared
// themes, and the map from a theme name handed to the window to one of them. The file-type and
// minimum-size tables are the engine's (CATEGORY_EXTS, MIN_SIZE_OPTIONS).

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix::dedup {

// One palette of the window: 13 colour keys in their fixed order, each "#" and six hex digits.
class DedupPalette {
 public:
  DedupPalette(std::string name, std::vector<std::pair<std::string, std::string>> colours)
      : name_(std::move(name)), colours_(std::move(colours)) {}
  const std::string& name() const { return name_; }
  // The colour of `key`; throws std::out_of_range for a key the palettes do not have.
  const std::string& at(std::string_view key) const;
  const std::vector<std::pair<std::string, std::string>>& colours() const { return colours_; }

 private:
  std::string name_;
  std::vector<std::pair<std::string, std::string>> colours_;
};

// The keys of a window palette, in order.
extern const std::array<std::string_view, 13> DEDUP_PALETTE_KEYS;

// Ten colours from the shared theme `core_key` and the three fixed ones. Throws
// std::out_of_range for a shared theme that does not exist.
DedupPalette _derive_dedup_palette(std::string_view core_key, std::string_view log_bg, std::string_view log_fg,
                                   std::string_view text_muted);

// "Dark Studio", "Light Glacial" and "Soft Metal", in this order.
const std::vector<DedupPalette>& dedup_palettes();
// The palette of a name, or nullptr.
const DedupPalette* find_dedup_palette(std::string_view name);
// The window palette for a theme name handed in (the main window's or the window's own names);
// "Dark Studio" for any other.
std::string dedup_theme_from_main(std::string_view theme_name);
// The shared theme a window palette is derived from ("Dark" for "Dark Studio"); "Dark" for any
// other name.
std::string_view dedup_core_theme(std::string_view dedup_name);

}  // namespace kestrix::dedup
