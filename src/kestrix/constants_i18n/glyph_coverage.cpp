/*
 * Finds the emoji in UTF-8 texts, asks fontconfig which of them a font without colour covers, and
 * cuts the others out of a text before it is drawn. The translation table's emoji seed a
 * process-wide record of what has been asked; drawn_text extends that record under its mutex when
 * a text brings a new emoji. The drawn lookups hand drawn_text to the i18n lookup as a shape, so a
 * template is cut before its values go in. The embolden rule is separate: it changes fontconfig's
 * current configuration, not the coverage.
 */
#include "kestrix/constants_i18n/glyph_coverage.hpp"

#include <fontconfig/fontconfig.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <variant>

#include "kestrix/constants_i18n/i18n.hpp"

namespace kestrix {

namespace {

// Digits, '#' and '*' carry the Unicode Emoji property too, so without the lower bound a "7" would
// count as an emoji. The bound also turns away the negative value that U8_NEXT yields for broken
// UTF-8.
bool is_emoji(UChar32 c) {
  return c >= 0x80 && (u_hasBinaryProperty(c, UCHAR_EMOJI) || u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC));
}

bool is_variation_selector(UChar32 c) { return c == 0xFE0E || c == 0xFE0F; }

// unique_ptr skips its deleter for a null pointer, so a failed fontconfig call needs no test in
// these three.
struct FontSetFree {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetFree {
  void operator()(FcObjectSet* o) const { FcObjectSetDestroy(o); }
};

}  // namespace

std::vector<char32_t> emoji_code_points(const std::vector<std::string_view>& texts) {
  std::set<char32_t> found;
  for (std::string_view text : texts) {
    const char* s = text.data();
    const auto n = static_cast<int32_t>(text.size());
    // U8_NEXT itself moves i past what it read, at least one byte even in broken input, so the
    // loop always ends.
    for (int32_t i = 0; i < n;) {
      UChar32 c = 0;
      U8_NEXT(s, i, n, c);
      if (is_emoji(c)) found.insert(static_cast<char32_t>(c));
    }
  }
  return {found.begin(), found.end()};
}

std::vector<char32_t> i18n_emoji_code_points(const I18nTable& table) {
  std::vector<std::string_view> texts;
  for (const auto& language : table.languages()) {
    for (const auto& [key, value] : language.entries()) {
      if (const auto* text = std::get_if<std::string>(&value)) {
        // Views into the table's own strings: the table must stay alive until the scan below is
        // done.
        texts.emplace_back(*text);
      } else {
        for (const auto& item : std::get<I18nList>(value)) texts.emplace_back(item);
      }
    }
  }
  return emoji_code_points(texts);
}

GlyphCoverage GlyphCoverage::from_fontconfig(const std::vector<char32_t>& code_points) {
  if (code_points.empty() || FcInit() != FcTrue) return GlyphCoverage{};
  std::unique_ptr<FcPattern, PatternFree> pattern(FcPatternCreate());
  // The listed patterns carry just these two properties. Without FC_COLOR here the colour test
  // below would never match, and colour fonts would count as usable.
  std::unique_ptr<FcObjectSet, ObjectSetFree> objects(FcObjectSetBuild(FC_CHARSET, FC_COLOR, nullptr));
  if (!pattern || !objects) return GlyphCoverage{};
  std::unique_ptr<FcFontSet, FontSetFree> fonts(FcFontList(nullptr, pattern.get(), objects.get()));
  if (!fonts || fonts->nfont == 0) return GlyphCoverage{};

  // Starts with every asked code point as missing and strikes out those a font covers; what
  // remains after the last font has no usable one.
  std::set<char32_t> missing(code_points.begin(), code_points.end());
  for (int i = 0; i < fonts->nfont && !missing.empty(); ++i) {
    FcPattern* font = fonts->fonts[i];
    FcBool colour = FcFalse;
    // A font that does not state the property is treated as one without colour.
    if (FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour == FcTrue) continue;
    // The character set belongs to the font's pattern, which `fonts` owns, so it is not freed
    // here.
    FcCharSet* charset = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch || charset == nullptr) continue;
    for (auto it = missing.begin(); it != missing.end();) {
      it = FcCharSetHasChar(charset, static_cast<FcChar32>(*it)) == FcTrue ? missing.erase(it) : std::next(it);
    }
  }
  return GlyphCoverage(std::move(missing));
}

// With ✨ missing, "✨ Visual" becomes "Visual", "a ✨ b" becomes "a b" and "Done ✨" becomes "Done".
std::string GlyphCoverage::drawable_text(std::string_view text) const {
  if (missing_.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  const char* s = text.data();
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c < 0 || drawable(static_cast<char32_t>(c))) {
      out.append(s + start, static_cast<std::size_t>(i - start));
      continue;
    }
    // Reads ahead through `next` and moves i only past a selector, so any other character is left
    // for the outer loop.
    while (i < n) {
      int32_t next = i;
      UChar32 d = 0;
      U8_NEXT(s, next, n, d);
      if (!is_variation_selector(d)) break;
      i = next;
    }
    if (i < n && s[i] == ' ') {
      ++i;
    } else if (i == n && !out.empty() && out.back() == ' ') {
      out.pop_back();
    }
  }
  return out;
}

const GlyphCoverage& interface_glyph_coverage() {
  static const GlyphCoverage coverage = GlyphCoverage::from_fontconfig(i18n_emoji_code_points(I18N()));
  return coverage;
}

namespace {

// Every emoji asked of fontconfig so far, and the coverage of the ones without a usable font.
struct DrawnGlyphs {
  // Guards both members below. Each code point that `coverage` lists as missing is also in
  // `known`.
  std::mutex mutex;
  std::set<char32_t> known;
  GlyphCoverage coverage;
};

DrawnGlyphs& drawn_glyphs() {
  static DrawnGlyphs* glyphs = [] {
    auto* g = new DrawnGlyphs;  // kept for the process: log lines are drawn until its very end
    const std::vector<char32_t> table = i18n_emoji_code_points(I18N());
    g->known.insert(table.begin(), table.end());
    // A copy, so emoji added later do not change what interface_glyph_coverage returns.
    g->coverage = interface_glyph_coverage();
    return g;
  }();
  return *glyphs;
}

const I18nShape& drawn_shape() {
  static const I18nShape shape = [](std::string_view text) { return drawn_text(text); };
  return shape;
}

}  // namespace

std::string drawn_text(std::string_view text) {
  const std::vector<char32_t> found = emoji_code_points({text});
  // Texts without emoji leave here, before the lock and the first-use set-up.
  if (found.empty()) return std::string(text);
  DrawnGlyphs& g = drawn_glyphs();
  // Held during the fontconfig query as well, so two threads cannot ask for the same emoji or
  // overwrite each other's additions.
  std::lock_guard lock(g.mutex);
  std::vector<char32_t> unknown;
  for (char32_t cp : found) {
    if (!g.known.contains(cp)) unknown.push_back(cp);
  }
  if (!unknown.empty()) {
    const GlyphCoverage asked = GlyphCoverage::from_fontconfig(unknown);
    // The new coverage replaces the old one whole, so the earlier missing code points have to be
    // carried over or their glyphs would be drawn again.
    std::set<char32_t> missing = g.coverage.missing();
    for (char32_t cp : unknown) {
      // Covered emoji are recorded too, or each text with one would ask again. If fontconfig could
      // not answer, the emoji counts as drawable from then on.
      g.known.insert(cp);
      if (!asked.drawable(cp)) missing.insert(cp);
    }
    g.coverage = GlyphCoverage(std::move(missing));
  }
  return g.coverage.drawable_text(text);
}

std::string t_drawn(std::string_view lang, std::string_view key, const I18nArgs& kwargs) {
  return t_text_shaped(lang, key, kwargs, drawn_shape());
}

I18nList t_list_drawn(std::string_view lang, std::string_view key) { return t_list_shaped(lang, key, drawn_shape()); }

bool embolden_emoji_font_at_every_weight() {
  // The first call's result is kept, a failure included: later calls do not try again.
  static const bool applied = [] {
    if (FcInit() != FcTrue) return false;
    FcConfig* config = FcConfigGetCurrent();
    if (config == nullptr) return false;
    const std::string rules =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
        "<fontconfig>\n"
        "  <match target=\"font\">\n"
        "    <test name=\"family\"><string>" +
        std::string(EMOJI_FONT_FAMILY) +
        "</string></test>\n"
        "    <edit name=\"embolden\" mode=\"assign\"><bool>true</bool></edit>\n"
        "  </match>\n"
        "</fontconfig>\n";
    if (FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rules.c_str()), FcFalse) != FcTrue) {
      return false;
    }
    // A rescan of the font folders would build a fresh configuration without the rule; fonts
    // installed while the program runs count from its next start, as the glyph coverage does.
    FcConfigSetRescanInterval(config, 0);
    return true;
  }();
  return applied;
}

}  // namespace kestrix
