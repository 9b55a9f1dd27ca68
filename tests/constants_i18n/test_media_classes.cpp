/*
 * Fixes how files and folders are sorted by name alone: extensions into media classes, folder
 * names into scanned or never scanned, and file names into chronological or other. Most checks go
 * through class_of, which takes the extension from file_extension and looks it up in the extension
 * sets one after another. That gives a clear answer only because the sets share no extension,
 * which a test of its own checks.
 */
#include <gtest/gtest.h>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

using namespace kestrix;

namespace {
enum class Cls { Image, Video, Audio, Subtitle, Archive, Blocked, None };

Cls class_of(const std::string& name) {
  // Only the last dot of the final path part counts, so "archive.tar.gz" is judged by ".gz" and
  // the dot in "/a/b.c/photo" is ignored. Leading dots start no extension, so ".hidden" and
  // "..jpg" have none.
  std::string ext = file_extension(name);
  if (IMAGE_EXTS.contains(ext)) return Cls::Image;
  if (VIDEO_EXTS.contains(ext)) return Cls::Video;
  if (AUDIO_EXTS.contains(ext)) return Cls::Audio;
  if (SUBTITLE_EXTS.contains(ext)) return Cls::Subtitle;
  if (ARCHIVE_EXTS.contains(ext)) return Cls::Archive;
  if (SYSTEM_EXTS_BLOCK.contains(ext)) return Cls::Blocked;
  return Cls::None;
}
}  // namespace

TEST(MediaClasses, ExtensionsDecideTheClass) {
  const std::vector<std::pair<std::string, Cls>> cases = {
      {"IMG_0001.JPG", Cls::Image},  {"clip.MTS", Cls::Video},          {"movie.ts", Cls::Video},
      {"book.m4b", Cls::Audio},      {"notes.sub", Cls::Subtitle},      {"scan.gif", Cls::None},
      {"film.mpeg", Cls::None},      {"film.mpg", Cls::None},           {"setup.EXE", Cls::Blocked},
      {".hidden", Cls::None},        {"archive.tar.gz", Cls::Archive},  {"/a/b.c/photo", Cls::None},
      {"..jpg", Cls::None},          {"dir/x.HEIC", Cls::Image},        {"noext", Cls::None},
  };
  for (const auto& [name, cls] : cases) EXPECT_EQ(class_of(name), cls) << name;
  EXPECT_EQ(file_extension("archive.tar.gz"), ".gz");
  EXPECT_EQ(file_extension(".hidden"), "");
  EXPECT_EQ(file_extension("name."), ".");
}

TEST(MediaClasses, SetsHaveTheirSizesAndAreDisjoint) {
  EXPECT_EQ(IMAGE_EXTS.size(), 14u);
  EXPECT_EQ(VIDEO_EXTS.size(), 11u);
  EXPECT_EQ(AUDIO_EXTS.size(), 9u);
  EXPECT_EQ(SUBTITLE_EXTS.size(), 4u);
  EXPECT_EQ(ARCHIVE_EXTS.size(), 9u);
  EXPECT_EQ(CRITICAL_SYSTEM_EXTS.size(), 16u);
  EXPECT_EQ(TOXIC_DIR_NAMES.size(), 17u);
  // Compares addresses: both names must refer to one object, so that the two can never drift
  // apart. This is also why only one of them is in the list below; listing both would make the
  // overlap check fail.
  EXPECT_EQ(&SYSTEM_EXTS_BLOCK, &CRITICAL_SYSTEM_EXTS);
  const std::vector<const ExtSet*> sets = {&IMAGE_EXTS, &VIDEO_EXTS, &AUDIO_EXTS, &SUBTITLE_EXTS, &ARCHIVE_EXTS,
                                           &CRITICAL_SYSTEM_EXTS};
  for (std::size_t i = 0; i < sets.size(); ++i) {
    // Starting at i + 1 visits each pair once and never compares a set with itself.
    for (std::size_t j = i + 1; j < sets.size(); ++j) {
      for (const auto& e : *sets[i]) EXPECT_FALSE(sets[j]->contains(e)) << e;
    }
  }
}

TEST(MediaClasses, NeverScannedFoldersCompareWholeNamesIgnoringCase) {
  for (const char* n : {"Windows", "SYSTEM VOLUME INFORMATION", "Kestrix Quarantine", "node_modules", "$Recycle.Bin"}) {
    EXPECT_TRUE(is_toxic_dir_name(n)) << n;
  }
  // A forbidden name inside a longer one must not match, or a user's "Windows.old" or "My Windows"
  // folder would be skipped.
  for (const char* n : {"Windows.old", "Program Files Backup", "My Windows", "Photos"}) {
    EXPECT_FALSE(is_toxic_dir_name(n)) << n;
  }
}

TEST(MediaClasses, PhoneRatiosAreTheNearestDoubles) {
  const std::array<double, 8> expected = {1.7777777777777777, 2.0, 2.0555555555555554, 2.111111111111111,
                                          2.1666666666666665, 2.2222222222222223, 2.2777777777777777,
                                          2.3333333333333335};
  // Compares doubles for exact equality, so a rounded constant such as 1.7778 would fail.
  EXPECT_EQ(MOBILE_ASPECT_RATIOS, expected);
}

TEST(MediaClasses, ChronologicalNamePattern) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"photo_2021_07_14_000123.jpg", true},
      {"FOTO_2021_07_14_000123_002.Jpeg", true},
      {"fotograf_2021_07_14_000123.heic", true},
      {"Video_1999_12_31_235959.mp4", true},
      {"photo_2021_07_14_00012.jpg", false},
      {"photo_2021_7_14_000123.jpg", false},
      {"img_2021_07_14_000123.jpg", false},
      {"photo_2021_07_14_000123.tar.gz", false},
      {"photo_2021_07_14_000123.", false},
      {"photo_2021_07_14_000123", false},
      {"photo_2021_07_14_000123_02.jpg", false},
      {"xphoto_2021_07_14_000123.jpg", false},
  };
  // The whole name must fit: a known prefix in either case, year, month and day with full digits,
  // six digits of time, an optional three-digit number and a single extension. So "_002" passes
  // and "_02" does not.
  for (const auto& [name, ok] : cases) EXPECT_EQ(CHRONO_MEDIA_NAME_RE().match(name), ok) << name;
}
