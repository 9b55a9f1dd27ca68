#pragma once
// Which emoji of the interface texts an installed font can draw, and the texts as they are drawn.
//
// The translation tables carry emoji. The monochrome emoji font draws the older ones only; a code
// point that no usable font covers would show as an empty box, so the interface draws its text
// without that glyph (and without the space after it). Colour emoji fonts do not count as usable:
// Tk draws through Xft, which cannot draw them safely. Stored texts stay as they are; only the
// drawn form changes.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/constants_i18n/i18n.hpp"

namespace kestrix {

class I18nTable;

// The emoji code points (Unicode Emoji or Extended_Pictographic, ASCII left out) that `texts`
// use, each once, in ascending order. Broken UTF-8 is skipped.
std::vector<char32_t> emoji_code_points(const std::vector<std::string_view>& texts);
// The same over every text and list entry of every language of `table`.
std::vector<char32_t> i18n_emoji_code_points(const I18nTable& table);

class GlyphCoverage {
 public:
  // Every code point drawable.
  GlyphCoverage() = default;
  // The code points in `missing` have no usable font.
  explicit GlyphCoverage(std::set<char32_t> missing) : missing_(std::move(missing)) {}
  // Asks fontconfig once which of `code_points` an installed font that is not a colour font
  // covers. When fontconfig cannot list the fonts, every code point counts as drawable (the text
  // keeps its glyphs, as it would without this check).
  static GlyphCoverage from_fontconfig(const std::vector<char32_t>& code_points);

  bool drawable(char32_t code_point) const { return missing_.count(code_point) == 0; }
  const std::set<char32_t>& missing() const { return missing_; }

  // `text` without each glyph that has no usable font, together with the variation selectors
  // (U+FE0E, U+FE0F) that follow it and one space after it; a glyph at the end of the text takes
  // the space before it instead. Everything else, broken UTF-8 included, is kept byte for byte.
  std::string drawable_text(std::string_view text) const;

 private:
  std::set<char32_t> missing_;
};

// The coverage of the emoji of the program's translation table on this machine, asked of
// fontconfig on first use (at start-up) and kept for the life of the process.
const GlyphCoverage& interface_glyph_coverage();

// The drawn form of any text the interface shows: a window's translated and literal texts, the
// lines of every log pane. The translation table's emoji were asked at start-up
// (interface_glyph_coverage); any other emoji is asked of fontconfig the first time a text carries
// it, and the answer kept for the life of the process. Safe from any thread.
std::string drawn_text(std::string_view text);
// The translation lookup (t_text, t_list) in the drawn form: the one lookup of every window's texts.
// Texts that go into files (reports, logs, CSV) take t_text.
std::string t_drawn(std::string_view lang, std::string_view key, const I18nArgs& kwargs = {});
I18nList t_list_drawn(std::string_view lang, std::string_view key);

// The family of the monochrome emoji font that Tk falls back to for pictographs.
inline constexpr std::string_view EMOJI_FONT_FAMILY = "Symbola";

// Makes the emoji font draw emboldened at every weight, in this process only. The font has no
// bold face, so in bold texts fontconfig emboldens it; in regular texts its fine lines blur at
// interface sizes (the 📖 of an 8-point line becomes a grey block that reads as a missing glyph).
// With this rule a pictograph looks the same in a regular and in a bold text. Applied once; call
// it before the first window draws. Returns false when fontconfig refused the rule.
bool embolden_emoji_font_at_every_weight();

}  // namespace kestrix
