#pragma once
// The line breaks of a drawn Chinese or Japanese text that its readers would not make: a line that
// starts with a closing mark or ends with an opening one, and a break right beside a Latin word or
// a number inside the CJK text ("18 / 歳以上", "OCR / も"). One description per bad break. And the
// lines a label or a text widget draws.

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/tk/interp.hpp"

namespace kestrix::test {

// A text without the line breaks it is drawn with (and the blanks a line may break at).
inline std::string unbroken(std::string_view view) {
  std::string text(view);
  std::erase_if(text, [](char c) { return c == '\n' || c == ' '; });
  return text;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

inline std::vector<std::string> forbidden_line_breaks(const std::vector<std::string>& lines) {
  auto first = [](std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    std::int32_t i = 0;
    while (i < static_cast<std::int32_t>(s.size()) && (s[static_cast<std::size_t>(i)] == ' ')) ++i;
    UChar32 c = 0;
    if (i < static_cast<std::int32_t>(s.size())) U8_NEXT(p, i, static_cast<std::int32_t>(s.size()), c);
    return c;
  };
  auto last = [](std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    std::int32_t i = static_cast<std::int32_t>(s.size());
    UChar32 c = 0;
    if (i > 0) U8_PREV(p, 0, i, c);
    return c;
  };
  auto cjk = [](UChar32 c) {
    UErrorCode st = U_ZERO_ERROR;
    const UScriptCode sc = uscript_getScript(c, &st);
    return sc == USCRIPT_HAN || sc == USCRIPT_HIRAGANA || sc == USCRIPT_KATAKANA || sc == USCRIPT_HANGUL;
  };
  auto latin = [&](UChar32 c) { return c > 0 && u_isalnum(c) && !cjk(c) && c < 0x3000; };
  static constexpr std::u32string_view closing = U"，。、）」』！？：；】〕〉》ー・ぁぃぅぇぉっゃゅょァィゥェォッャュョ";
  static constexpr std::u32string_view opening = U"（「『【〔〈《";
  std::vector<std::string> bad;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].empty() || lines[i + 1].empty()) continue;  // a paragraph's end
    const UChar32 a = last(lines[i]);
    const UChar32 b = first(lines[i + 1]);
    const std::string where = "'" + lines[i] + "' / '" + lines[i + 1] + "'";
    if (closing.find(static_cast<char32_t>(b)) != std::u32string_view::npos) bad.push_back("closing mark starts " + where);
    if (opening.find(static_cast<char32_t>(a)) != std::u32string_view::npos) bad.push_back("opening mark ends " + where);
    if ((latin(a) && cjk(b)) || (cjk(a) && latin(b))) bad.push_back("break beside a Latin word " + where);
  }
  return bad;
}

// The lines of a label or check button as Tk draws them: each line of its text must fit its wrap
// length, or Tk breaks it again at a place of its own.
inline std::vector<std::string> drawn_lines(tk::Interp& tk, const std::string& widget) {
  const std::string text = tk.eval(widget, "cget", "-text");
  const tk::Obj font = tk.call({widget, "cget", "-font"});
  const long wrap = tk.call({"winfo", "pixels", widget, tk.call({widget, "cget", "-wraplength"})}).as_int();
  std::vector<std::string> lines = split_lines(text);
  for (const std::string& line : lines) {
    if (wrap > 0) {
      EXPECT_LE(tk.call({"font", "measure", font, line}).as_int(), wrap) << widget << ": Tk breaks '" << line << "'";
    }
  }
  return lines;
}

// The display lines of a text widget, as wrapped on the screen.
inline std::vector<std::string> display_lines(tk::Interp& tk, const std::string& text_widget) {
  std::vector<std::string> lines;
  std::string at = "1.0";
  for (int guard = 0; guard < 5000; ++guard) {
    if (tk.eval(text_widget, "compare", at, ">=", "end-1c") == "1") break;
    const std::string next = tk.eval(text_widget, "index", at + " + 1 display lines display linestart");
    std::string line = tk.eval(text_widget, "get", at, next == tk.eval(text_widget, "index", at) ? "end-1c" : next);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
    if (tk.eval(text_widget, "compare", next, "<=", at) == "1") break;
    at = next;
  }
  return lines;
}

// Every label, check button or button under `root` (itself included) that wraps a Chinese,
// Japanese or Korean text at its -wraplength where Tk would break a line of its own: a line of its
// text wider than the wrap length, which Tk breaks at its last blank or inside a word. One
// description per such widget; the texts checked go to `checked` when given.
inline std::vector<std::string> tk_broken_cjk_labels(tk::Interp& tk, const std::string& root,
                                                      std::vector<std::string>* checked = nullptr) {
  auto holds_cjk = [](std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(s.size());
    while (i < n) {
      UChar32 c = 0;
      U8_NEXT(p, i, n, c);
      UErrorCode st = U_ZERO_ERROR;
      const UScriptCode sc = uscript_getScript(c, &st);
      if (sc == USCRIPT_HAN || sc == USCRIPT_HIRAGANA || sc == USCRIPT_KATAKANA || sc == USCRIPT_HANGUL) return true;
    }
    return false;
  };
  std::vector<std::string> bad;
  std::function<void(const std::string&)> walk = [&](const std::string& path) {
    const std::string cls = tk.eval("winfo", "class", path);
    if (cls == "Label" || cls == "Checkbutton" || cls == "Button" || cls == "TLabel" || cls == "Radiobutton") {
      const tk::Obj wrap_option = tk.call({path, "cget", "-wraplength"});
      const long wrap = wrap_option.str().empty() ? 0 : tk.call({"winfo", "pixels", path, wrap_option}).as_int();
      const std::string text = tk.eval(path, "cget", "-text");
      if (wrap > 0 && holds_cjk(text)) {
        if (checked != nullptr) checked->push_back(path);
        std::string font = tk.eval(path, "cget", "-font");
        if (font.empty()) font = "TkDefaultFont";
        for (const std::string& line : split_lines(text)) {
          const long width = tk.call({"font", "measure", tk::Obj(font), "-displayof", path, line}).as_int();
          if (width > wrap) {
            bad.push_back(path + ": Tk breaks '" + line + "' (" + std::to_string(width) + " px, wraps at " +
                          std::to_string(wrap) + ")");
          }
        }
        for (const std::string& b : forbidden_line_breaks(split_lines(text))) bad.push_back(path + ": " + b);
      }
    }
    for (const auto& child : tk.call({"winfo", "children", path}).as_list()) walk(child.str());
  };
  walk(root);
  return bad;
}

inline void expect_no_forbidden_break(const std::vector<std::string>& lines, const std::string& what) {
  for (const std::string& bad : test::forbidden_line_breaks(lines)) ADD_FAILURE() << what << ": " << bad;
}

}  // namespace kestrix::test
