#include "kestrix/tk/text_fit.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace kestrix::tk {

namespace {

// Broken UTF-8 reads as U+FFFD.
UChar32 code_point_at(std::string_view text, std::int32_t at) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  UChar32 c = 0;
  U8_NEXT(s, at, static_cast<std::int32_t>(text.size()), c);
  return c < 0 ? 0xFFFD : c;
}

UChar32 code_point_before(std::string_view text, std::int32_t at) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  UChar32 c = 0;
  U8_PREV(s, 0, at, c);
  return c < 0 ? 0xFFFD : c;
}

// A Han ideograph, a kana or a Hangul syllable (and the kana's length mark).
bool cjk_letter(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(c, &status)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_HANGUL:
    case USCRIPT_BOPOMOFO:
      return true;
    default:
      break;
  }
  const auto lb = static_cast<ULineBreak>(u_getIntPropertyValue(c, UCHAR_LINE_BREAK));
  return lb == U_LB_CONDITIONAL_JAPANESE_STARTER || lb == U_LB_H2 || lb == U_LB_H3;
}

// A CJK letter, or a wide or full-width mark drawn with them (not an emoji).
bool cjk_character(UChar32 c) {
  if (cjk_letter(c)) return true;
  const auto eaw = static_cast<UEastAsianWidth>(u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH));
  return (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) && !u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION);
}

// A letter or digit of a Latin word or a number written among CJK text.
bool latin_word_character(UChar32 c) { return u_isalnum(c) && !cjk_character(c); }

bool holds_cjk(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && cjk_letter(c)) return true;
  }
  return false;
}

// Whether `text` holds a hiragana or katakana letter: Japanese.
bool holds_kana(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = c >= 0 ? uscript_getScript(c, &status) : USCRIPT_INVALID_CODE;
    if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA) return true;
  }
  return false;
}

// A katakana letter or the length mark written with one.
bool katakana(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(c, &status);
  return script == USCRIPT_KATAKANA ||
         (script == USCRIPT_COMMON && static_cast<ULineBreak>(u_getIntPropertyValue(c, UCHAR_LINE_BREAK)) ==
                                          U_LB_CONDITIONAL_JAPANESE_STARTER);
}

// A kanji or a katakana letter: what Japanese words are written in, unlike the hiragana of their
// particles and endings.
bool content_letter(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  return katakana(c) || uscript_getScript(c, &status) == USCRIPT_HAN;
}

// How good a place a line break is, best last. A break the rules allow is good, or holds a
// Latin word or a number to the CJK text beside it: weakly where the CJK text ends before it
// ("画像の OCR", "アプリKestrix"), strongly where the CJK text that follows belongs to it (a
// counter or a particle: "7 個", "OCR も", "18歳"). Inside a Japanese phrase a break falls between
// two of its words ("アルバム|の"), between two katakana words of one compound ("シャット|ダウン":
// the dictionary cuts katakana words it does not know as well, "クラ|ウド"), or inside a word
// ("アル|バム"). Between two characters where
// the rules allow no break at all is the last resort, and a cut that puts a closing mark at a
// line's start or leaves an opening mark at a line's end comes after every other.
enum BreakLevel : char {
  NO_BREAK = 0,
  FORBIDDEN_CUT,
  BETWEEN_CHARACTERS,
  INSIDE_A_WORD,
  INSIDE_A_COMPOUND,
  STRONG_HOLD,
  BETWEEN_WORDS,
  WEAK_HOLD,
  GOOD_BREAK,
};

std::string_view without_trailing_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The lines of one paragraph (no '\n' inside), appended to `out`.
void break_paragraph(std::string_view text, int max_px, const std::function<int(std::string_view)>& width,
                     std::string& out) {
  const auto n = static_cast<std::int32_t>(text.size());
  if (n == 0) return;
  std::vector<char> level(static_cast<std::size_t>(n) + 1, NO_BREAK);
  auto at = [&](std::int32_t b) -> char& { return level[static_cast<std::size_t>(b)]; };
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> utext(utext_openUTF8(nullptr, text.data(), n, &status), &utext_close);
  // The strict rules: a small kana or a length mark never starts a line either.
  std::unique_ptr<icu::BreakIterator> lines(
      icu::BreakIterator::createLineInstance(icu::Locale("ja", nullptr, nullptr, "lb=strict"), status));
  std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !lines || !characters) {
    out.append(text);
    return;
  }
  characters->setText(utext.get(), status);
  for (std::int32_t b = characters->first(); b != icu::BreakIterator::DONE; b = characters->next()) {
    if (b <= 0 || b >= n) continue;
    const bool forbidden = closing_mark(code_point_at(text, b)) || opening_mark(code_point_before(text, b));
    at(b) = forbidden ? FORBIDDEN_CUT : BETWEEN_CHARACTERS;
  }
  lines->setText(utext.get(), status);
  if (U_FAILURE(status)) {
    out.append(text);
    return;
  }
  for (std::int32_t b = lines->first(); b != icu::BreakIterator::DONE; b = lines->next()) {
    if (b <= 0 || b > n) continue;
    char good = GOOD_BREAK;
    if (b < n) {
      std::int32_t before_blanks = b;
      while (before_blanks > 0 && text[static_cast<std::size_t>(before_blanks - 1)] == ' ') --before_blanks;
      const UChar32 next = code_point_at(text, b);
      const UChar32 prev = before_blanks > 0 ? code_point_before(text, before_blanks) : 0;
      if (before_blanks < b) {
        // A blank beside a CJK character holds: "7 個", "OCR も" strongly, "画像の OCR" weakly.
        if (cjk_character(next) && latin_word_character(prev)) {
          good = STRONG_HOLD;
        } else if (cjk_character(next) || (before_blanks > 0 && cjk_character(prev))) {
          good = WEAK_HOLD;
        }
      } else if (latin_word_character(prev) && cjk_letter(next)) {
        good = STRONG_HOLD;  // "18歳", "Kestrixの"
      } else if (cjk_letter(prev) && latin_word_character(next)) {
        good = WEAK_HOLD;  // "アプリKestrix"
      }
    }
    at(b) = good;
  }
  // Japanese is read in phrases (a word and the particles after it: "レビューして", "クリックで"):
  // a break inside one falls between two of its words or inside a word. Chinese and Korean texts
  // keep the rules above.
  if (holds_kana(text)) {
    UErrorCode phrase_status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> phrases(icu::BreakIterator::createLineInstance(
        icu::Locale("ja", nullptr, nullptr, "lb=strict;lw=phrase"), phrase_status));
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale("ja"), phrase_status));
    if (U_SUCCESS(phrase_status) && phrases && words) {
      phrases->setText(utext.get(), phrase_status);
      words->setText(utext.get(), phrase_status);
    }
    if (U_SUCCESS(phrase_status) && phrases && words) {
      std::vector<bool> phrase_end(static_cast<std::size_t>(n) + 1, false);
      std::vector<bool> word_end(static_cast<std::size_t>(n) + 1, false);
      for (std::int32_t b = phrases->first(); b != icu::BreakIterator::DONE; b = phrases->next()) {
        if (b > 0 && b <= n) phrase_end[static_cast<std::size_t>(b)] = true;
      }
      // A katakana word the dictionary does not know comes back in single letters ("キ|ュ|レ|ー|
      // ション"): those letters are one word with the katakana after them.
      std::int32_t word_start = 0;
      for (std::int32_t b = words->first(); b != icu::BreakIterator::DONE; b = words->next()) {
        if (b <= 0 || b > n) continue;
        std::int32_t after_first = word_start;
        U8_FWD_1(reinterpret_cast<const std::uint8_t*>(text.data()), after_first, n);
        const bool one_letter = after_first == b;
        const UChar32 first = code_point_at(text, word_start);
        const UChar32 next = b < n ? code_point_at(text, b) : 0;
        // The dictionary's cuts between two words of hiragana alone are no surer than any other
        // place in them.
        word_end[static_cast<std::size_t>(b)] =
            !(b < n && one_letter && katakana(first) && katakana(next)) && (content_letter(code_point_before(text, b)) || content_letter(next));
        word_start = b;
      }
      for (std::int32_t b = 1; b < n; ++b) {
        if (at(b) < STRONG_HOLD) continue;
        if (phrase_end[static_cast<std::size_t>(b)]) {
          // A katakana word and the kanji or katakana word beside it, with no particle between
          // them, are one phrase: "右クリック", "音楽アルバム".
          const UChar32 before = code_point_before(text, b);
          const UChar32 after = code_point_at(text, b);
          if (at(b) == GOOD_BREAK && content_letter(before) && content_letter(after) &&
              (katakana(before) || katakana(after))) {
            at(b) = katakana(before) && katakana(after) ? INSIDE_A_COMPOUND : BETWEEN_WORDS;
          }
          continue;
        }
        char inside = INSIDE_A_WORD;
        if (word_end[static_cast<std::size_t>(b)]) {
          inside = katakana(code_point_before(text, b)) && katakana(code_point_at(text, b)) ? INSIDE_A_COMPOUND : BETWEEN_WORDS;
        }
        at(b) = std::min<char>(at(b), inside);
      }
    }
  }

  // A slash between blanks parts two words ("サムネイル / 低解像度"): the blank before it is a
  // place to break too, after the one behind it.
  for (std::int32_t b = 1; b + 1 < n; ++b) {
    if (text[static_cast<std::size_t>(b)] == '/' && text[static_cast<std::size_t>(b - 1)] == ' ' &&
        text[static_cast<std::size_t>(b + 1)] == ' ' && at(b) < BETWEEN_WORDS) {
      at(b) = BETWEEN_WORDS;
    }
  }

  // Measuring is slow (a call into the toolkit's font code each time), so a piece is measured only
  // when it might not fit: no piece of k code points is wider than k times twice a CJK character
  // (an emoji or a wide mark is no wider than that).
  const int widest = 2 * std::max({width("\u56FD"), width("W"), width("M")});
  auto fits = [&](std::int32_t from, std::int32_t to) {
    const std::string_view piece =
        without_trailing_blanks(text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    std::int64_t code_points = 0;
    for (const char c : piece) code_points += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return code_points * widest <= max_px || width(piece) <= max_px;
  };

  // A piece between two good breaks that is wider than a line on its own opens at the best places
  // the rules allow inside it, and only those, until every piece fits or cannot open: a phrase that
  // does not fit breaks between its words before any word of it breaks, and a word breaks inside
  // only when it alone does not fit. A cut between characters stays the last resort of a line.
  for (bool opened = true; opened;) {
    opened = false;
    std::int32_t unit_start = 0;
    for (std::int32_t b = 1; b <= n; ++b) {
      if (b < n && at(b) != GOOD_BREAK) continue;
      std::int32_t from = unit_start;
      while (from < b && text[static_cast<std::size_t>(from)] == ' ') ++from;
      char best = NO_BREAK;
      for (std::int32_t i = from + 1; i < b; ++i) best = std::max(best, at(i));
      if (best >= INSIDE_A_WORD && !fits(from, b)) {
        for (std::int32_t i = from + 1; i < b; ++i) {
          if (at(i) == best) at(i) = GOOD_BREAK;
        }
        opened = true;
      }
      unit_start = b;
    }
  }

  // Every place a line may end, in order.
  std::vector<std::int32_t> places;
  for (std::int32_t b = 1; b <= n; ++b) {
    if (level[static_cast<std::size_t>(b)] != NO_BREAK) places.push_back(b);
  }

  std::int32_t start = 0;
  bool first_line = true;
  while (start < n) {
    if (!first_line) {
      while (start < n && text[static_cast<std::size_t>(start)] == ' ') ++start;  // the blank a line broke at
      if (start >= n) break;
    }
    first_line = false;
    const auto first = static_cast<std::size_t>(std::upper_bound(places.begin(), places.end(), start) - places.begin());
    // The furthest place where the line still fits, found by halving: a line grows with its text.
    std::size_t furthest = places.size();  // none
    if (first < places.size() && fits(start, places[first])) {
      std::size_t lo = first;
      std::size_t hi = places.size() - 1;
      while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        if (fits(start, places[mid])) {
          lo = mid;
        } else {
          hi = mid - 1;
        }
      }
      furthest = lo;
    }
    // One character wider than the line stands alone on it.
    std::int32_t end = first < places.size() ? places[first] : n;
    if (furthest < places.size()) {
      if (places[furthest] == n) {
        end = n;
      } else {
        // The best kind of place among those that fit, the furthest of that kind.
        for (int lv = GOOD_BREAK; lv >= FORBIDDEN_CUT; --lv) {
          bool found = false;
          for (std::size_t k = furthest + 1; k-- > first;) {
            if (level[static_cast<std::size_t>(places[k])] == lv) {
              end = places[k];
              found = true;
              break;
            }
          }
          if (found) break;
        }
      }
    }
    out.append(without_trailing_blanks(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))));
    if (end < n) out.push_back('\n');
    start = end;
  }
}

// Set while a label's wrap length follows its container.
std::string follows_var(const std::string& label) { return "kestrix_wrap_follows(" + label + ")"; }

// The stored text of a widget whose lines this file breaks.
std::string wrapped_text_var(const std::string& widget) { return "kestrix_wrapped_text(" + widget + ")"; }

Obj widget_font(Interp& tk, const std::string& widget) {
  std::string font = tk.eval(widget, "cget", "-font");
  return Obj(font.empty() ? std::string("TkDefaultFont") : font);
}

// Draws the stored text of a label at its current wrap length.
void rebreak_label(Interp& tk, const std::string& widget) {
  if (!tk.var_exists(wrapped_text_var(widget)) || tk.eval("winfo", "exists", widget) != "1") return;
  const std::string text = tk.get_var(wrapped_text_var(widget));
  const int wrap = static_cast<int>(tk.call({"winfo", "pixels", widget, tk.call({widget, "cget", "-wraplength"})}).as_int());
  std::string drawn = text;
  if (wrap > 0) {
    const Obj font = widget_font(tk, widget);
    drawn = break_text_lines(text, wrap, [&](std::string_view piece) { return text_width_px(tk, font, std::string(piece)); });
  }
  if (tk.eval(widget, "cget", "-text") != drawn) tk(widget, "configure", "-text", drawn);
}

// Fills a text widget with its stored text broken at the width of its text area.
void rebreak_text_box(Interp& tk, const std::string& widget) {
  if (!tk.var_exists(wrapped_text_var(widget)) || tk.eval("winfo", "exists", widget) != "1") return;
  const std::string text = tk.get_var(wrapped_text_var(widget));
  int outer = static_cast<int>(tk.call({"winfo", "width", widget}).as_int());
  if (outer <= 1) outer = static_cast<int>(tk.call({"winfo", "reqwidth", widget}).as_int());
  auto pixels = [&](const char* option) {
    return static_cast<int>(tk.call({"winfo", "pixels", widget, tk.call({widget, "cget", option})}).as_int());
  };
  // A pixel to spare: the text widget keeps room for the insertion cursor at a line's end.
  const int room = outer - 2 * (pixels("-borderwidth") + pixels("-highlightthickness") + pixels("-padx")) - 2;
  const Obj font = widget_font(tk, widget);
  const std::string drawn = room > 0 ? break_text_lines(text, room, [&](std::string_view piece) {
    return text_width_px(tk, font, std::string(piece));
  })
                                     : text;
  const std::string state = tk.eval(widget, "cget", "-state");
  const Obj top = tk.call({"lindex", tk.call({widget, "yview"}), 0});
  tk(widget, "configure", "-state", "normal");
  tk(widget, "delete", "1.0", "end");
  tk(widget, "insert", "end", drawn);
  tk(widget, "configure", "-state", state);
  tk(widget, "yview", "moveto", top);
}

// Forgets the stored text when the widget goes (bound once per widget).
void forget_with_widget(Interp& tk, const std::string& widget) {
  const std::string bound = "kestrix_wrapped_bound(" + widget + ")";
  if (tk.var_exists(bound)) return;
  tk.set_var(bound, Obj(1));
  tk("bind", widget, "<Destroy>",
     "+if {\"%W\" eq \"" + widget + "\"} {unset -nocomplain ::" + wrapped_text_var(widget) + " ::" + bound + "}");
}

}  // namespace

// A mark no line may start with: a closing bracket or quote, a stop, a comma, a small kana.
bool closing_mark(std::int32_t c) {
  switch (static_cast<ULineBreak>(u_getIntPropertyValue(c, UCHAR_LINE_BREAK))) {
    case U_LB_CLOSE_PUNCTUATION:
    case U_LB_CLOSE_PARENTHESIS:
    case U_LB_EXCLAMATION:
    case U_LB_INFIX_NUMERIC:
    case U_LB_NONSTARTER:
    case U_LB_CONDITIONAL_JAPANESE_STARTER:
      return true;
    case U_LB_QUOTATION:
      return u_charType(c) == U_FINAL_PUNCTUATION;
    default:
      return false;
  }
}

// A mark no line may end with: an opening bracket or quote.
bool opening_mark(std::int32_t c) {
  const auto lb = static_cast<ULineBreak>(u_getIntPropertyValue(c, UCHAR_LINE_BREAK));
  return lb == U_LB_OPEN_PUNCTUATION || (lb == U_LB_QUOTATION && u_charType(c) == U_INITIAL_PUNCTUATION);
}


std::string break_text_lines(std::string_view text, int max_px, const std::function<int(std::string_view)>& width) {
  if (!holds_cjk(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t from = 0;
  while (true) {
    const std::size_t nl = text.find('\n', from);
    break_paragraph(text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from), max_px, width,
                    out);
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    from = nl + 1;
  }
  return out;
}

void set_wrapped_text(Interp& tk, const std::string& widget, const std::string& text) {
  tk.set_var(wrapped_text_var(widget), Obj(text));
  forget_with_widget(tk, widget);
  rebreak_label(tk, widget);
}

void set_wrapped_text_box(Interp& tk, const std::string& text_widget, const std::string& text) {
  tk.set_var(wrapped_text_var(text_widget), Obj(text));
  const std::string bound = "kestrix_wrapped_bound(" + text_widget + ")";
  if (!tk.var_exists(bound)) {
    forget_with_widget(tk, text_widget);
    const std::string cmd = tk.create_command([&tk, text_widget](const Args& a) {
      if (a.size() >= 2 && a[1] == "destroy") {
        tk.after_idle([&tk, name = a[0]] { tk.delete_command(name); });
        return std::string();
      }
      rebreak_text_box(tk, text_widget);
      return std::string();
    });
    tk("bind", text_widget, "<Configure>", "+" + cmd + " width");
    tk("bind", text_widget, "<Destroy>", "+if {\"%W\" eq \"" + text_widget + "\"} {" + cmd + " destroy}");
  }
  rebreak_text_box(tk, text_widget);
}

int label_margins(Interp& tk, const std::string& label) {
  long long margins = 0;
  for (const char* option : {"-padx", "-bd", "-highlightthickness"}) {
    margins += 2 * tk.call({"winfo", "pixels", label, tk.call({label, "cget", option})}).as_int();
  }
  return static_cast<int>(margins);
}

int text_width_px(Interp& tk, const Obj& font, const std::string& text) {
  return static_cast<int>(tk.call({"font", "measure", font, "-displayof", ".", text}).as_int());
}

std::string fit_text_to_width(Interp& tk, const Obj& font, const std::string& text, int max_px) {
  if (text_width_px(tk, font, text) <= max_px) return text;
  // The byte offsets where a code point starts: a cut never splits one.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  // The most code points m (fewer than all) whose start and "..." fit, found by halving: the
  // width grows with the length.
  auto prefix = [&](std::size_t m) {
    return text.substr(0, m < starts.size() ? starts[m] : text.size());
  };
  std::size_t lo = 0;
  std::size_t hi = starts.empty() ? 0 : starts.size() - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (text_width_px(tk, font, prefix(mid) + "...") <= max_px) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  std::string out = prefix(lo);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "...";
}

void wrap_to_container(Interp& tk, const std::string& label, const std::string& container, int reserve_px,
                       int min_px, int max_px) {
  auto name = std::make_shared<std::string>();
  *name = tk.create_command([&tk, name, label, container, reserve_px, min_px, max_px](const Args& a) {
    if (a.size() < 3) return std::string();
    if (a[1] == "destroy") {
      // A command cannot remove itself while it runs: it goes once the event is handled.
      if (a[2] == container) tk.after_idle([&tk, cmd = *name] { tk.delete_command(cmd); });
      return std::string();
    }
    const int width = std::stoi(a[2]);
    if (width > 1 && tk.eval("winfo", "exists", label) == "1") {
      int wrap = std::max(min_px, width - reserve_px);
      if (max_px > 0) wrap = std::min(wrap, max_px);
      tk(label, "configure", "-wraplength", wrap);
      rebreak_label(tk, label);
    }
    return std::string();
  });
  tk("bind", container, "<Configure>", "+" + *name + " width %w");
  tk("bind", container, "<Destroy>", "+" + *name + " destroy %W");
  tk.set_var(follows_var(label), Obj(1));
  tk("bind", label, "<Destroy>", "+if {\"%W\" eq \"" + label + "\"} {unset -nocomplain ::" + follows_var(label) + "}");
}

bool follows_container(Interp& tk, const std::string& label) { return tk.var_exists(follows_var(label)); }

namespace {

// The whole text of a label that fit_beside keeps, what the label shows of it, and the command
// that cuts it again.
std::string fitted_full_var(const std::string& label) { return "kestrix_fitted_full(" + label + ")"; }
std::string fitted_shown_var(const std::string& label) { return "kestrix_fitted_shown(" + label + ")"; }
std::string fitted_command_var(const std::string& label) { return "kestrix_fitted_command(" + label + ")"; }

}  // namespace

void fit_beside(Interp& tk, const std::string& label, const std::string& container,
                const std::vector<std::string>& beside, int reserve_px) {
  auto name = std::make_shared<std::string>();
  *name = tk.create_command([&tk, name, label, container, beside, reserve_px](const Args& a) {
    if (a.size() >= 2 && a[1] == "destroy") {
      // A command cannot remove itself while it runs: it goes once the event is handled.
      tk.after_idle([&tk, cmd = *name] { tk.delete_command(cmd); });
      tk("unset", "-nocomplain", "::" + fitted_full_var(label), "::" + fitted_shown_var(label),
         "::" + fitted_command_var(label));
      return std::string();
    }
    if (tk.eval("winfo", "exists", label) != "1") return std::string();
    const std::string now = tk.eval(label, "cget", "-text");
    // A text set by other means than set_fitted_text becomes the whole text.
    if (!tk.var_exists(fitted_full_var(label)) || !tk.var_exists(fitted_shown_var(label)) ||
        tk.get_var(fitted_shown_var(label)) != now) {
      tk.set_var(fitted_full_var(label), Obj(now));
    }
    const std::string full = tk.get_var(fitted_full_var(label));
    std::string shown = full;
    const long long width = tk.call({"winfo", "width", container}).as_int();
    if (width > 1 && tk.eval("winfo", "exists", container) == "1") {
      long long room = width - reserve_px;
      for (const std::string& other : beside) {
        if (tk.eval("winfo", "exists", other) == "1" && tk.eval("winfo", "manager", other) != "") {
          room -= tk.call({"winfo", "reqwidth", other}).as_int();
        }
      }
      // The label's own padding and border take their share of its width.
      room -= label_margins(tk, label);
      shown = fit_text_to_width(tk, widget_font(tk, label), full, static_cast<int>(std::max<long long>(0, room)));
    }
    tk.set_var(fitted_shown_var(label), Obj(shown));
    if (shown != now) tk(label, "configure", "-text", shown);
    return std::string();
  });
  tk.set_var(fitted_command_var(label), Obj(*name));
  // The container and the widgets beside may outlive the label and its command.
  const std::string refit = "+if {[info commands " + *name + "] ne {}} {" + *name + " refit}";
  tk("bind", container, "<Configure>", refit);
  for (const std::string& other : beside) tk("bind", other, "<Configure>", refit);
  tk("bind", label, "<Destroy>", "+if {\"%W\" eq \"" + label + "\"} {" + *name + " destroy}");
  tk(*name, "refit");
}

bool fitted_beside(Interp& tk, const std::string& label) { return tk.var_exists(fitted_command_var(label)); }

void set_fitted_text(Interp& tk, const std::string& label, const std::string& text) {
  if (!tk.var_exists(fitted_command_var(label))) {
    tk(label, "configure", "-text", text);
    return;
  }
  tk.set_var(fitted_full_var(label), Obj(text));
  tk.set_var(fitted_shown_var(label), Obj(tk.eval(label, "cget", "-text")));
  tk(tk.get_var(fitted_command_var(label)), "refit");
}

}  // namespace kestrix::tk
