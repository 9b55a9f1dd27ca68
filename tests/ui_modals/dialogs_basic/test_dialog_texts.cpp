/*
 * Checks the texts that the basic dialogs show. The preflight tests feed plain values, or the
 * figures of a fake volume, through measure_destination_space and preflight_space_text. The terms
 * tests follow a file's bytes in the order they are used: decoded, stripped, then cut down to one
 * language's block, with the built-in translation when the file is empty. No dialog is opened,
 * since the functions under test take values and return strings.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/ui_modals/dialogs_basic/dialog_texts.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8_ill_formed_cases.hpp"

using namespace kestrix;

namespace {

// Answers fixed figures, or fails like a volume that cannot be queried.
struct FakeVolumes : platform::VolumeSpaceProvider {
  std::uint64_t free = 0, total = 0;
  bool fail = false;
  // Mutable because query is const. The path is recorded before the failure is thrown, so a
  // failing query is listed too.
  mutable std::vector<std::string> asked;
  platform::VolumeSpace query(const std::string& path) const override {
    asked.push_back(path);
    if (fail) throw std::system_error(ENOENT, std::generic_category(), "statvfs");
    // Total goes first, the reverse of the members above and of the printed "free / total".
    return {total, free};
  }
};

// The texts say GB but count in units of 1024^3 bytes, so 100 * GiB prints as "100.00 GB".
constexpr std::uint64_t GiB = 1073741824ULL;

}  // namespace

TEST(PreflightTexts, SourcesText) {
  struct Case {
    std::vector<std::string> dirs;
    std::string want;
  };
  // The number in front counts every folder, but only the first three are named. Five folders give
  // "(5)", three names and "(+2)". Names with square brackets come through unchanged.
  const std::vector<Case> cases = {
      {{}, "(Direct Refinement in Destination)"},
      {{"A"}, "(1) A"},
      {{"A", "B", "C"}, "(3) A | B | C"},
      {{"A", "B", "C", "D"}, "(4) A | B | C (+1)"},
      {{"A", "B", "C", "D", "E"}, "(5) A | B | C (+2)"},
      {{"/m/[exec x]", "B"}, "(2) /m/[exec x] | B"},
  };
  for (const auto& c : cases) EXPECT_EQ(preflight_sources_text(c.dirs, "English"), c.want);
  // The text for an empty list comes from the translation table, so it follows the language passed
  // in.
  EXPECT_EQ(preflight_sources_text({}, "日本語"), t_text("日本語", "pf_src_refine"));
}

TEST(PreflightTexts, FormatsText) {
  auto exts = [](int n) {
    std::vector<std::string> v;
    // Counts down on purpose: exts(3) is .e03, .e02, .e01, so the ascending result below shows
    // that the function sorts.
    for (int i = n; i > 0; --i) v.push_back(fmt::format(".e{:02}", i));
    return v;
  };
  EXPECT_EQ(preflight_formats_text(exts(3)), ".e01, .e02, .e03");
  // Ten extensions are the most that fit without a suffix; the eleventh turns into "(+1)".
  EXPECT_EQ(preflight_formats_text(exts(10)).find("(+"), std::string::npos);
  EXPECT_EQ(preflight_formats_text(exts(11)), ".e01, .e02, .e03, .e04, .e05, .e06, .e07, .e08, .e09, .e10 (+1)");
  EXPECT_EQ(preflight_formats_text(exts(13)).substr(preflight_formats_text(exts(13)).size() - 5), " (+3)");
  std::vector<std::string> photos(IMAGE_EXTS.begin(), IMAGE_EXTS.end());
  photos.insert(photos.end(), VIDEO_EXTS.begin(), VIDEO_EXTS.end());
  // Ten are listed and 15 counted, which makes 25 photo and video extensions. Adding one to either
  // list changes this figure.
  EXPECT_TRUE(preflight_formats_text(photos).ends_with(" (+15)"));
  // The nine audio extensions stay under the limit of ten, so all of them are spelled out.
  EXPECT_EQ(preflight_formats_text({AUDIO_EXTS.begin(), AUDIO_EXTS.end()}),
            ".aac, .flac, .m4a, .m4b, .mp3, .ogg, .opus, .wav, .wma");
}

TEST(PreflightTexts, ModeText) {
  // The second argument, the dry run, wins over the first, copy or move. The copy flag matters
  // only when the dry run is off.
  EXPECT_EQ(preflight_mode_text(true, true, "English"), "Simulation Dry-Run (0 Disk Mutations)");
  EXPECT_EQ(preflight_mode_text(false, true, "English"), "Simulation Dry-Run (0 Disk Mutations)");
  EXPECT_EQ(preflight_mode_text(true, false, "English"), "Copy Only (Originals Intact in Source)");
  EXPECT_EQ(preflight_mode_text(false, false, "English"),
            "Move via Atomic Staging (Discards to Segregated Kestrix Quarantine)");
}

TEST(PreflightTexts, SpaceAtTheTwentyGigabyteLine) {
  test::TempDir dir;
  struct Case {
    std::uint64_t free;
    bool low;
    std::string want;
  };
  // The limit is strict and is tested on the bytes, not on the rounded text: one byte under 20 GiB
  // still prints as 20.00 GB, yet carries the warning.
  const std::vector<Case> cases = {
      {20 * GiB, false, "20.00 GB / 100.00 GB"},
      {20 * GiB - 1, true, "20.00 GB / 100.00 GB [🚨 WARNING: BELOW 20 GB!]"},
      {0, true, "0.00 GB / 100.00 GB [🚨 WARNING: BELOW 20 GB!]"},
      {GiB * 3 / 2, true, "1.50 GB / 100.00 GB [🚨 WARNING: BELOW 20 GB!]"},
  };
  for (const auto& c : cases) {
    FakeVolumes volumes;
    volumes.free = c.free;
    volumes.total = 100 * GiB;
    const DestinationSpace space = measure_destination_space(dir.str(), volumes);
    EXPECT_EQ(space.low, c.low) << c.free;
    EXPECT_EQ(preflight_space_text(space, "English"), c.want);
  }
}

TEST(PreflightTexts, MissingDestinationIsMeasuredOnItsNearestExistingAncestor) {
  test::TempDir dir;
  FakeVolumes volumes;
  volumes.free = volumes.total = 50 * GiB;
  // None of the three nested folders exists, so the path has to be walked up to the temporary
  // folder. The returned figures don't matter here, only which path was asked for.
  measure_destination_space((dir / "new/deeper/still").string(), volumes);
  // One query is expected: the existing ancestor is found before the volume is asked, not by
  // trying each level on it. The assertion also guards the index below.
  ASSERT_EQ(volumes.asked.size(), 1u);
  EXPECT_EQ(volumes.asked[0], dir.str());
}

TEST(PreflightTexts, FailingQueryWritesOneLineAndShowsZeros) {
  FakeVolumes volumes;
  volumes.fail = true;
  test::CaptureStderr err;
  const DestinationSpace space = measure_destination_space("rel/dst", volumes);
  const std::string text = err.text();
  // A failed query leaves zeros but is not low. That sets it apart from a volume that is really
  // full, where 0 bytes free does give the warning.
  EXPECT_FALSE(space.low);
  EXPECT_EQ(preflight_space_text(space, "English"), "0.00 GB / 0.00 GB");
  EXPECT_TRUE(text.starts_with("[PREFLIGHT DISK USAGE WARNING] Cannot query free space for 'rel/dst': ")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(DeferredTexts, RowText) {
  // A count of zero is still written out, and the path stands on its own second line.
  EXPECT_EQ(deferred_row_text("/m/Old Player", "folder_name:winamp", 0),
            "🎵 0 audio file(s)   |   ⚠️ folder_name:winamp\n📁 /m/Old Player");
  // Square brackets mean command substitution in Tcl; the row text carries them as ordinary
  // characters.
  EXPECT_EQ(deferred_row_text("[exec touch kx]", "setup.exe", 1), "🎵 1 audio file(s)   |   ⚠️ setup.exe\n📁 [exec touch kx]");
}

TEST(TermsFile, DecodingTable) {
  struct Case {
    std::string bytes, want;
  };
  // The byte order mark goes, and both CR LF and a lone CR become LF. Ill-formed input turns into
  // U+FFFD: one for a stray byte, one for a character cut short after two of its three bytes, but
  // three for an encoded surrogate, as none of its bytes can start or continue a valid sequence
  // there.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF[LANG: English]\nHi", "[LANG: English]\nHi"},
      {"a\r\nb\rc\n", "a\nb\nc\n"},
      {"ok \xFF end", "ok \xEF\xBF\xBD end"},
      {"cut \xE6\x97", "cut \xEF\xBF\xBD"},
      {"日本語", "日本語"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_terms_bytes(c.bytes), c.want);
  for (const auto& c : test::utf8_ill_formed_cases()) EXPECT_EQ(decode_terms_bytes(c.bytes), c.replaced);
  // The ideographic space U+3000 and the no-break space U+00A0 count as blanks too, which
  // stripping by ASCII rules would leave in place.
  EXPECT_EQ(unicode_strip(" \n\t\u3000text\u00a0 \n"), "text");
}

TEST(TermsFile, ReadingTheFile) {
  test::TempDir dir;
  {
    test::CaptureStderr err;
    // An absent file is an ordinary case: it gives an empty string and no warning, unlike the
    // folder further down, which exists but can't be read.
    EXPECT_EQ(read_terms_file_at((dir / "absent.txt").string()), "");
    EXPECT_EQ(err.text(), "");
  }
  // The mark must be removed before stripping, because it is no blank and would shield the line
  // break and spaces behind it.
  test::write_file(dir / "t.txt", "\xEF\xBB\xBF\r\n  [LANG: English]\r\nHello\r\n\r\n");
  EXPECT_EQ(read_terms_file_at((dir / "t.txt").string()), "[LANG: English]\nHello");
  // A folder in the file's place cannot be read.
  std::filesystem::create_directory(dir / "folder.txt");
  test::CaptureStderr err;
  EXPECT_EQ(read_terms_file_at((dir / "folder.txt").string()), "");
  EXPECT_TRUE(err.text().starts_with("[PRIVACY I/O WARNING] Cannot read '" + (dir / "folder.txt").string() + "': "));
}

TEST(TermsFile, ChoosingTheBlock) {
  // Ends in a line break so that a rule or heading appended by a case starts on its own line.
  const std::string EN = "[LANG: English]\n====\nEnglish terms\n";
  // The order of choice is the block of the language asked for, then the English block, then the
  // whole file. A block with nothing in it counts as absent and passes to the next choice.
  struct Case {
    const char* what;
    std::string file;
    std::string lang;
    std::string want;
  };
  // A block starts after its heading and an optional rule of equals signs. It ends only at a rule
  // line followed directly by a heading at the start of a line; a blank line, trailing spaces or
  // an indent there lets the text run on into the next language. Names must match exactly. A
  // heading with a differently written name still ends the block before it, while "[lang:" in
  // lower case is plain text and does not.
  const std::vector<Case> cases = {
      {"own block", EN + "====\n[LANG: Español]\n====\nTérminos", "Español", "Términos"},
      {"english block", EN + "====\n[LANG: Español]\n====\nTérminos", "English", "English terms"},
      {"missing language shows English", EN + "====\n[LANG: Español]\nTérminos", "Italiano", "English terms"},
      {"no space after colon, several around the name", "[LANG:Italiano]\nA\n====\n[LANG:   Español   ]\nB",
       "Español", "B"},
      {"no space after colon", "[LANG:Italiano]\nA", "Italiano", "A"},
      {"lower case LANG is no heading", EN + "====\n[lang: Español]\nB", "Español", "English terms\n====\n[lang: Español]\nB"},
      {"name in lower case is no heading", EN + "====\n[LANG: español]\nB", "Español",
       "English terms"},
      {"Portuguese without accent", EN + "====\n[LANG: Portugues (BR/PT)]\nB", "Português (BR/PT)",
       "English terms"},
      {"brackets in the name match literally", "[LANG: 中文 (简体)]\n中文条款\n====\n[LANG: English]\nE", "中文 (简体)",
       "中文条款"},
      {"rule on the heading's line", "[LANG: Français] =====\nConditions", "Français", "Conditions"},
      {"no rule at all", "[LANG: Français]\nConditions", "Français", "Conditions"},
      {"no English block: whole file", "[LANG: Español]\nB", "English", "[LANG: Español]\nB"},
      {"neither block: whole file", "[LANG: Español]\nB", "Italiano", "[LANG: Español]\nB"},
      {"blank line instead of a separator runs on", "[LANG: Español]\nB\n\n[LANG: Italiano]\nC", "Español",
       "B\n\n[LANG: Italiano]\nC"},
      {"second language still has its block", "[LANG: Español]\nB\n\n[LANG: Italiano]\nC", "Italiano", "C"},
      {"blank line before the heading is no separator",
       "[LANG: Español]\nB\n====\n\n[LANG: Italiano]\nC\n====\n[LANG: English]\nE", "Español",
       "B\n====\n\n[LANG: Italiano]\nC"},
      {"spaces behind the rule are no separator", "[LANG: Español]\nB\n====  \n[LANG: Italiano]\nC", "Español",
       "B\n====  \n[LANG: Italiano]\nC"},
      {"heading not at line start is no separator", "[LANG: Español]\nB\n====\n [LANG: Italiano]\nC", "Español",
       "B\n====\n [LANG: Italiano]\nC"},
      {"following language after a run-on", "[LANG: Español]\nB\n====\n [LANG: Italiano]\nC", "Italiano", "C"},
      {"first of two blocks", "[LANG: Español]\nB1\n====\n[LANG: Español]\nB2", "Español", "B1"},
      {"heading as the last line starts nothing", EN + "====\n[LANG: Español]", "Español", "English terms"},
      {"CR LF file read as LF", "[LANG: English]\nE\n=====\n[LANG: Türkçe]\nT", "Türkçe", "T"},
      {"empty block with its own rule shows English",
       "[LANG: Español]\n=====\n\n=====\n[LANG: English]\n=====\nEnglish terms", "Español", "English terms"},
      {"empty block without rule shows English", "[LANG: Español]\n\n=====\n[LANG: English]\nEnglish terms",
       "Español", "English terms"},
      {"empty block directly before the next heading", "[LANG: Español]\n[LANG: English]\nEnglish terms", "Español",
       "English terms"},
      {"empty English block: whole file", "[LANG: English]\n\n=====\n[LANG: Español]\nB", "English",
       "[LANG: English]\n\n=====\n[LANG: Español]\nB"},
      {"text before the first heading belongs to no block", "Preamble\n[LANG: Italiano]\nC", "Italiano", "C"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_localized_terms(c.file, c.lang), c.want) << c.what;
  }
  // Runs the steps together: the separator is recognised only because decoding has turned CR LF
  // into LF first.
  EXPECT_EQ(extract_localized_terms(std::string(unicode_strip(decode_terms_bytes("[LANG: English]\r\nE\r\n====\r\n[LANG: Türkçe]\r\nT\r\n"))), "Türkçe"), "T");
}

TEST(TermsFile, EmptyFileGivesTheBuiltInText) {
  EXPECT_EQ(extract_localized_terms("", "日本語"), t_text("日本語", "priv_default_text"));
  // A language without translations falls back to the English built-in text.
  EXPECT_EQ(extract_localized_terms("", "Klingon"), t_text("English", "priv_default_text"));
}

TEST(TermsFile, ShippedResourceHoldsEveryLanguage) {
  const std::string raw = read_terms_file_at(std::string(KESTRIX_SOURCE_DIR) + "/resources/privacidade.txt");
  // Without this stop an empty result would make extract_localized_terms return the built-in text,
  // and the loop would compare that text with itself.
  ASSERT_FALSE(raw.empty());
  for (const auto& lang : I18N().languages()) {
    // Keeps the file and the translation table in step: a change to one language's terms has to be
    // made in both. The built-in text is stripped because the blocks come out trimmed.
    EXPECT_EQ(extract_localized_terms(raw, lang.name()), unicode_strip(t_text(lang.name(), "priv_default_text")))
        << lang.name();
  }
}
