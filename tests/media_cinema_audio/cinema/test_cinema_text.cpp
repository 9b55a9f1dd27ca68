/*
 * Pins the small text helpers down with exact input and output pairs: cutting paths and file
 * names, reading digit groups, folding titles and trimming. No file is touched, so the paths are
 * plain strings.
 */
#include "kestrix/media_cinema_audio/cinema/cinema_text.hpp"

#include <gtest/gtest.h>

#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::cinema {
namespace {

TEST(CinemaText, PathComponentsSplitAtSlashOnly) {
  EXPECT_EQ(path_file_name("/a/b/c.mkv"), "c.mkv");
  EXPECT_EQ(path_file_name("c.mkv"), "c.mkv");
  EXPECT_EQ(path_file_name("a\\b.mkv"), "a\\b.mkv");
  EXPECT_EQ(path_parent("/a/b/c.mkv"), "/a/b");
  // The whole run of slashes before the name goes, unless nothing else is left: "//c.mkv" keeps
  // "//" as its root.
  EXPECT_EQ(path_parent("/a//c.mkv"), "/a");
  EXPECT_EQ(path_parent("/c.mkv"), "/");
  EXPECT_EQ(path_parent("//c.mkv"), "//");
  EXPECT_EQ(path_parent("c.mkv"), "");
  EXPECT_EQ(path_file_name(path_parent("/c.mkv")), "");
}

TEST(CinemaText, ExtensionRule) {
  struct Case {
    const char* name;
    const char* stem;
    const char* ext;
  };
  // A dot starts an extension only when something other than dots stands before it, so "..mkv" is
  // all stem while ".a.mkv" splits at its second dot.
  for (const Case& c : {Case{"a.b.mkv", "a.b", ".mkv"}, Case{"noext", "noext", ""}, Case{".hidden", ".hidden", ""},
                        Case{"..mkv", "..mkv", ""}, Case{".a.mkv", ".a", ".mkv"}, Case{"trail.", "trail", "."},
                        Case{"", "", ""}}) {
    EXPECT_EQ(name_stem(c.name), c.stem) << c.name;
    EXPECT_EQ(name_extension(c.name), c.ext) << c.name;
  }
}

TEST(CinemaText, NumbersTitlesAndCodes) {
  EXPECT_EQ(digits_value("0012"), 12);
  EXPECT_EQ(digits_value("\u0661\u0669\u0665\u0660"), 1950);  // Arabic-Indic digits
  EXPECT_EQ(digits_value("\u0967\u0966"), 10);                // Devanagari digits
  EXPECT_EQ(group_value(std::nullopt), 0);
  EXPECT_EQ(group_value(std::optional<std::string>("05")), 5);
  // Letters outside ASCII are dropped, not folded: "é" leaves "amlie", and a title wholly in
  // Japanese becomes empty.
  EXPECT_EQ(normalised_title("Amélie - Part II!"), "amliepartii");
  EXPECT_EQ(normalised_title("日本"), "");
  EXPECT_EQ(two_digits(7), "07");
  EXPECT_EQ(two_digits(12), "12");
  EXPECT_EQ(two_digits(120), "120");
  EXPECT_EQ(two_digits(0), "00");
  EXPECT_EQ(strip_chars("- _Show_ -", " -_"), "Show");
  EXPECT_EQ(strip_chars("---", " -_"), "");
}

}  // namespace
}  // namespace kestrix::cinema
