// Texts fitted to their room with the font Tk draws them with: cut with "..." to a width, and a
// label that wraps at the width its container gives it.

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/constants_i18n/fonts.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/tk/text_fit.hpp"
#include "support/cjk_line_breaks.hpp"
#include "support/screenshot_dir.hpp"

using namespace kestrix;

TEST(TextFit, CutsToTheWidthAtWholeCodePointsAndKeepsWhatFits) {
  tk::Interp tk;
  const tk::Obj font = tk::Obj::list({"DejaVu Sans", 7, "bold"});
  const std::string caption = "Restaurar: IMG_20240517_1432_family.jpg";
  for (int width : {40, 90, 148, 400}) {
    SCOPED_TRACE(width);
    const std::string fitted = tk::fit_text_to_width(tk, font, caption, width);
    EXPECT_LE(tk::text_width_px(tk, font, fitted), std::max(width, tk::text_width_px(tk, font, "...")));
    if (tk::text_width_px(tk, font, caption) <= width) {
      EXPECT_EQ(fitted, caption);
    } else {
      ASSERT_GE(fitted.size(), 3u);
      EXPECT_EQ(fitted.substr(fitted.size() - 3), "...");
      EXPECT_EQ(caption.rfind(fitted.substr(0, fitted.size() - 3), 0), 0u);
      // One more character would not fit.
      const std::string longer = caption.substr(0, fitted.size() - 3 + 1) + "...";
      EXPECT_GT(tk::text_width_px(tk, font, longer), width);
    }
  }
  // Japanese: the cut never splits a character.
  const std::string jp = "\xE5\xBE\xA9\xE5\x85\x83: \xE5\xAE\xB6\xE6\x97\x8F\xE5\x86\x99\xE7\x9C\x9F\xE3\x81\xAE\xE6\x97\x85\xE8\xA1\x8C.jpg";
  const std::string cut = tk::fit_text_to_width(tk, tk::Obj::list({"Noto Sans CJK JP", 7, "bold"}), jp, 50);
  ASSERT_GE(cut.size(), 3u);
  const std::string head = cut.substr(0, cut.size() - 3);
  EXPECT_EQ(jp.rfind(head, 0), 0u);
  EXPECT_TRUE(head.size() == jp.size() || (static_cast<unsigned char>(jp[head.size()]) & 0xC0) != 0x80);
}

TEST(TextFit, ALabelWrapsAtTheWidthItsContainerGivesIt) {
  tk::Interp tk;
  tk("wm", "geometry", ".", "300x200");
  tk("frame", ".row");
  tk("pack", ".row", "-fill", "x");
  tk("button", ".row.b", "-text", "A button that stays whole");
  tk("pack", ".row.b", "-side", "right");
  const std::string long_text = "A header text far longer than the room the row leaves it beside its button";
  tk("label", ".row.l", "-text", long_text, "-anchor", "w", "-justify", "left");
  tk("pack", ".row.l", "-side", "left", "-fill", "x", "-expand", 1);
  tk::wrap_to_container(tk, ".row.l", ".row.l", 0);
  for (int i = 0; i < 20; ++i) tk("update");
  const int given = static_cast<int>(tk.call({"winfo", "width", ".row.l"}).as_int());
  EXPECT_GT(given, 1);
  EXPECT_LE(tk.call({"winfo", "reqwidth", ".row.l"}).as_int(), given);  // nothing cut
  EXPECT_EQ(tk.call({".row.l", "cget", "-wraplength"}).as_int(), given);
  EXPECT_GT(tk.call({"winfo", "reqheight", ".row.l"}).as_int(), tk.call({"winfo", "reqheight", ".row.b"}).as_int() / 2);
  // Wider again: the wrap follows.
  tk("wm", "geometry", ".", "900x200");
  for (int i = 0; i < 20; ++i) tk("update");
  EXPECT_EQ(tk.call({".row.l", "cget", "-wraplength"}).as_int(), tk.call({"winfo", "width", ".row.l"}).as_int());
  // The binding's command goes with the label.
  tk("destroy", ".row");
  for (int i = 0; i < 5; ++i) tk("update");
  EXPECT_EQ(tk.eval("winfo", "exists", ".row.l"), "0");
}

namespace {

// Ten pixels a code point.
int ten_per_code_point(std::string_view s) {
  int n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n * 10;
}

}  // namespace

TEST(TextFit, CjkLinesBreakWhereTheirReadersExpect) {
  struct Case {
    const char* name;
    const char* in;
    int max_px;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{
           {"short enough", "あいうえお", 50, "あいうえお"},
           {"between characters", "あいうえおかきくけこ", 50, "あいうえお\nかきくけこ"},
           {"a closing bracket never starts a line", "あいう「えお」かき", 60, "あいう\n「えお」かき"},
           {"a full stop never starts a line", "あいうえお。かき", 50, "あい\nうえお。\nかき"},
           {"a Chinese comma never starts a line", "这是一个例子，请注意", 50, "这是一个例\n子，请注意"},
           {"a number stays with its counter across a blank", "あなたは 18 歳以上です", 60, "あなたは\n18 歳\n以上です"},
           {"a run wider than a line breaks beside its word", "あいABCD歳", 40, "あい\nABCD\n歳"},
           {"a colon never starts a line", "请注意：这是", 30, "请注\n意：这\n是"},
           {"an opening bracket never ends a line", "あいうえ「おか」", 50, "あいうえ\n「おか」"},
           {"a small kana never starts a line", "あいうえっと", 40, "あい\nうえっと"},
           // Tk alone would break at the blank after "7"; the phrase "個を" stays whole too.
           {"a number stays with its counter", "ファイル 7 個を移動", 80, "ファイル\n7 個を移動"},
           {"a number stays with its counter without a blank", "あなたは18歳以上です", 70, "あなたは18歳\n以上です"},
           {"a Latin word stays with its blanks", "画像の OCR も行いません", 90, "画像の OCR も\n行いません"},
           {"a Latin word stays with its particle", "本アプリKestrixは無料", 100, "本アプリ\nKestrixは無料"},
           {"a Latin word after a full stop starts a line", "あいうえお。Kestrix", 70, "あいうえお。\nKestrix"},
           {"blanks between Latin words break", "あ abc def ghi", 90, "あ abc def\nghi"},
           {"a word wider than a line breaks between its letters", "ABCDEFGHIJKLMNOPあい", 50,
            "ABCDE\nFGHIJ\nKLMNO\nPあい"},
           {"a number stays with its counter in a short line", "18歳以上", 30, "18歳\n以上"},
           {"existing lines stay", "あいう\nえおかきくけ", 40, "あいう\nえおかき\nくけ"},
           {"no CJK: unchanged", "one two three four", 40, "one two three four"},
           // Tk and the rules alone would break inside "レビュー" or leave "💡 ダブルクリック /" alone.
           {"a Japanese phrase stays whole", "フェーズをクリックしてレビューしてください", 120,
            "フェーズをクリックして\nレビューしてください"},
           {"a katakana word stays whole", "下のボタンでプレビューを開きます", 110, "下のボタンで\nプレビューを開きます"},
           {"a phrase wider than a line breaks inside it", "ビジュアルキュレーションを", 60, "ビジュアル\nキュレーショ\nンを"},
           // What the program's own texts show: a word that fits a line is never split.
           {"a blank between two words before one that would split", "スクリーンショット / クリーンアップ", 130,
            "スクリーンショット /\nクリーンアップ"},
           {"a word the dictionary spells letter by letter stays whole", "メディアキュレーション", 80,
            "メディア\nキュレーション"},
           {"a kanji with the katakana word after it", "ダブルクリック / 右クリックで画像を検査", 110,
            "ダブルクリック /\n右クリックで画像を検査"},
           {"a phrase wider than a line breaks between its words", "ローカル＆オフラインのメディアキュレーション | サポート",
            90, "ローカル＆\nオフラインの\nメディア\nキュレーション |\nサポート"},
           // The last resort between characters puts no closing mark at a line's start and leaves no
           // opening one at a line's end.
           {"a closing bracket is not cut off", "アーカイブ（.zip/.rar/.7z）が", 70, "アーカイブ\n（.zip/.\nrar/.7\nz）が"},
           {"a closing quote and a stop stay with their word", "都会进入“Kestrix Quarantine”。", 100,
            "都会进入\n“Kestrix\nQuarantin\ne”。"},
           {"a slash between blanks parts two words", "のみ（WhatsApp / Telegram / ...）", 60,
            "のみ\n（Whats\nApp /\nTelegr\nam\n/ ...）"},
       }) {
    EXPECT_EQ(tk::break_text_lines(c.in, c.max_px, ten_per_code_point), c.out) << c.name;
  }
}

namespace {

std::vector<UChar32> code_points(std::string_view s) {
  std::vector<UChar32> out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c = 0;
    U8_NEXT(p, i, n, c);
    out.push_back(c);
  }
  return out;
}

std::string to_utf8(const std::vector<UChar32>& cps) {
  std::string out;
  for (UChar32 c : cps) {
    char buf[4];
    std::int32_t len = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, c, error);
    if (error) continue;
    out.append(buf, static_cast<std::size_t>(len));
  }
  return out;
}

bool katakana_letter(UChar32 c) {
  UErrorCode st = U_ZERO_ERROR;
  return uscript_getScript(c, &st) == USCRIPT_KATAKANA || c == 0x30FC;
}

}  // namespace

// Every Japanese and Chinese text of the program broken at 60, 100 and 160 px in the font the
// interface draws it with: no katakana word is split that fits a line on its own (with the
// brackets and stops that may not leave it), no line starts
// with a closing mark and none ends with an opening one while its line holds anything to move
// instead, and the lines keep the whole text. The lines go to a file beside the screenshots.
TEST(TextFit, EveryJapaneseAndChineseTextOfTheProgramBreaksWithNoSplitWordNorStrayMark) {
  tk::Interp tk;
  for (const char* lang : {"日本語", "中文 (简体)"}) {
    const I18nLanguage* language = I18N().find(lang);
    ASSERT_NE(language, nullptr);
    const tk::Obj font = tk::Obj::list({std::string(map_font_family(get_ui_font_family(lang))), 9});
    auto width = [&](std::string_view piece) { return tk::text_width_px(tk, font, std::string(piece)); };
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& [key, value] : language->entries()) {
      if (const auto* text = std::get_if<std::string>(&value)) {
        texts.emplace_back(key, *text);
      } else {
        for (const std::string& item : std::get<I18nList>(value)) texts.emplace_back(key, item);
      }
    }
    for (const int px : {60, 100, 160}) {
      SCOPED_TRACE(std::string(lang) + " at " + std::to_string(px) + " px");
      std::ofstream listing(test::screenshot_dir() + "/cjk_lines_" + language->iso() + "_" + std::to_string(px) + ".txt");
      int broken = 0, lines_made = 0, faults = 0;
      for (const auto& [key, text] : texts) {
        for (const std::string& paragraph : test::split_lines(text)) {
          const std::string out = tk::break_text_lines(paragraph, px, width);
          if (out == paragraph && width(paragraph) <= px) continue;
          ++broken;
          const std::vector<std::string> lines = test::split_lines(out);
          lines_made += static_cast<int>(lines.size());
          listing << key << ":";
          for (const std::string& line : lines) listing << " [" << line << "]";
          listing << "\n";
          EXPECT_EQ(test::unbroken(out), test::unbroken(paragraph)) << key;
          const std::vector<UChar32> all = code_points(paragraph);
          std::size_t at = 0;  // code points of the paragraph before the next line
          for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            std::vector<UChar32> line = code_points(lines[i]);
            const std::vector<UChar32> next = code_points(lines[i + 1]);
            at += line.size();
            while (at < all.size() && all[at] == ' ') ++at;
            auto fault = [&](const std::string& what) {
              ++faults;
              ADD_FAILURE() << key << ": " << what << " '" << lines[i] << "' / '" << lines[i + 1] << "'";
            };
            if (!next.empty() && tk::closing_mark(next.front())) {
              std::vector<UChar32> rest = line;
              while (!rest.empty() && tk::closing_mark(rest.back())) rest.pop_back();
              if (rest.size() > 1) fault("a closing mark starts a line");
            }
            if (!line.empty() && tk::opening_mark(line.back())) {
              std::vector<UChar32> rest = line;
              while (!rest.empty() && tk::opening_mark(rest.back())) rest.pop_back();
              if (!rest.empty()) fault("an opening mark ends a line");
            }
            if (!line.empty() && !next.empty() && katakana_letter(line.back()) && katakana_letter(next.front())) {
              std::size_t from = at, to = at;
              while (from > 0 && katakana_letter(all[from - 1])) --from;
              while (to < all.size() && katakana_letter(all[to])) ++to;
              // The marks that may not leave it go with it: "（オフライン）：".
              while (from > 0 && tk::opening_mark(all[from - 1])) --from;
              while (to < all.size() && tk::closing_mark(all[to])) ++to;
              const std::string word = to_utf8(std::vector<UChar32>(all.begin() + from, all.begin() + to));
              if (width(word) <= px) fault("the word '" + word + "' that fits a line is split");
            }
          }
        }
      }
      std::cout << lang << " at " << px << " px: " << broken << " texts broken into " << lines_made << " lines, "
                << faults << " faults\n";
      EXPECT_GT(broken, 100);
    }
  }
}
