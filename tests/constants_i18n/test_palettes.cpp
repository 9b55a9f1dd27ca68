/*
 * Checks the colour themes as data: their names and order, the same keys in each, the form of
 * every colour and finally each value against a table written out by hand. A theme is reached by
 * its exact name through find_palette, which gives null for an unknown one, and a colour is then
 * read by its key. The position of a key matters as well, since PALETTE_KEYS and entries() both
 * start with "name".
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "kestrix/constants_i18n/palettes.hpp"

using namespace kestrix;

TEST(Palettes, ThreeThemesInPickerOrder) {
  EXPECT_EQ(palette_names(), (std::vector<std::string>{"Metal", "Glacial", "Dark"}));
  // The name is held twice, beside the palette and inside it, and the two must agree.
  for (const auto& theme : PALETTES) EXPECT_EQ(theme.palette.name(), theme.name);
}

TEST(Palettes, EveryThemeHasTheSameKeysAndUpperCaseHexColours) {
  const std::regex colour("#[0-9A-F]{6}");
  for (const auto& theme : PALETTES) {
    auto entries = theme.palette.entries();
    // One name and 23 colours. The ASSERT protects the access to the first entry, and the loop
    // then starts at 1 because a theme name is not a colour.
    ASSERT_EQ(entries.size(), 24u);
    EXPECT_EQ(entries[0], std::make_pair(std::string_view("name"), theme.name));
    for (std::size_t i = 1; i < entries.size(); ++i) {
      // regex_match needs the whole text to fit, so short forms like "#FFF" and lower-case digits
      // are refused.
      EXPECT_TRUE(std::regex_match(std::string(entries[i].second), colour))
          << theme.name << " " << entries[i].first << " = " << entries[i].second;
    }
  }
}

// The colour table, one row per key: Metal, Glacial, Dark.
TEST(Palettes, ColourTable) {
  struct Row {
    const char* key;
    const char* metal;
    const char* glacial;
    const char* dark;
  } rows[] = {
      {"bg_root", "#CBD5E1", "#F0F9FF", "#090A0F"},
      {"card_bg", "#F8FAFC", "#FFFFFF", "#151926"},
      {"card_border", "#94A3B8", "#BAE6FD", "#1E293B"},
      {"text_title", "#0F172A", "#082F49", "#F8FAFC"},
      {"text_body", "#334155", "#0369A1", "#94A3B8"},
      {"btn_primary_bg", "#E2E8F0", "#E0F2FE", "#1E293B"},
      {"btn_primary_fg", "#0F172A", "#0C4A6E", "#E2E8F0"},
      {"btn_primary_hover", "#CBD5E1", "#BAE6FD", "#334155"},
      {"btn_accent_bg", "#1D4ED8", "#0284C7", "#0284C7"},
      {"btn_accent_fg", "#FFFFFF", "#FFFFFF", "#FFFFFF"},
      {"btn_accent_hover", "#2563EB", "#0EA5E9", "#38BDF8"},
      {"btn_danger_bg", "#DC2626", "#E11D48", "#DC2626"},
      {"btn_danger_fg", "#FFFFFF", "#FFFFFF", "#FFFFFF"},
      {"btn_danger_hover", "#EF4444", "#F43F5E", "#EF4444"},
      {"disabled_bg", "#E2E8F0", "#E0F2FE", "#0F111A"},
      {"disabled_fg", "#94A3B8", "#7DD3FC", "#475569"},
      {"input_bg", "#FFFFFF", "#F8FAFC", "#0F111A"},
      {"input_fg", "#0F172A", "#082F49", "#F8FAFC"},
      {"progress_fill", "#1D4ED8", "#0284C7", "#10B981"},
      {"progress_bg", "#CBD5E1", "#BAE6FD", "#1E293B"},
      {"success", "#15803D", "#059669", "#10B981"},
      {"success_hover", "#16A34A", "#10B981", "#34D399"},
      {"warning", "#B45309", "#C2410C", "#F59E0B"},
  };
  // The rows leave out "name", hence the + 1 here and the shift by one below: row 0, "bg_root",
  // belongs to key 1. A new key without a row stops the test at this point.
  ASSERT_EQ(std::size(rows) + 1, PALETTE_KEYS.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(PALETTE_KEYS[i + 1], r.key);  // table order
    EXPECT_EQ(find_palette("Metal")->at(r.key), r.metal) << r.key;
    EXPECT_EQ(find_palette("Glacial")->at(r.key), r.glacial) << r.key;
    // Reads the dark theme through the index operator, so both ways of access are covered.
    EXPECT_EQ((*find_palette("Dark"))[r.key], r.dark) << r.key;
  }
}

TEST(Palettes, UnknownThemeOrKeySelectsNothing) {
  EXPECT_EQ(find_palette("Solarized"), nullptr);
  EXPECT_EQ(find_palette("dark"), nullptr);  // names are exact
  EXPECT_EQ(find_palette(""), nullptr);
  const Palette& dark = *find_palette("Dark");
  EXPECT_FALSE(dark.contains("bg_main"));
  // Asking with contains first avoids the exception that at throws for an unknown key.
  EXPECT_THROW(dark.at("bg_main"), std::out_of_range);
  // A copy (the application's active theme) is independent of the table and equal to it.
  Palette active = dark;
  EXPECT_EQ(active.values(), dark.values());
}
