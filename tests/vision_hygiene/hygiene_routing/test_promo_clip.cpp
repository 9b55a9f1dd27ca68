// The promo and bumper clip test: a promotional name or title, confirmed by a short length or,
// without one, by a small file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kestrix/vision_hygiene/hygiene_routing/promo_clip.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::test;

// A table of names, titles and durations and a second test with file sizes check the two halves of
// the promo decision. A promotional word in the file name or title is needed first, and a short
// duration must then confirm it. When the duration is 0.0, the size of the file on disk takes its
// place.
TEST(PromoClipTest, NameTitleAndDuration) {
  // Durations up to and including 120 seconds confirm a match; 120.5 and the negative -3 do not. A
  // hyphen separates words but an underscore does not, so "my-intro" matches and "my_intro" fails.
  const struct {
    const char* path;
    const char* title;
    double duration;
    bool expected;
  } cases[] = {
      {"/v/Intro.mp4", "", 8.0, true},
      {"/v/Intro.mp4", "", 130.0, false},
      {"/v/Intro.mp4", "", 120.0, true},
      {"/v/Intro.mp4", "", 120.5, false},
      {"/v/Intro.mp4", "", -3.0, false},
      {"/v/clip.mkv", "Visit www.example-site.net now", 45.0, true},
      {"/v/clip.mkv", "Visit www.example.org", 45.0, true},
      {"C:\\v\\my-intro.mkv", "", 10.0, true},
      {"/v/my_intro.mkv", "", 10.0, false},
      {"/v/introduction.mkv", "", 10.0, false},
      {"/v/samples.mkv", "", 10.0, false},
      {"/v/Sample.mkv", "", 10.0, true},
      {"/v/outro.webm", "", 10.0, true},
      {"/v/site.com.mp4", "", 10.0, true},
      {"/v/file.compilation.mp4", "", 10.0, false},
      {"/v/MyTORRENTfiles.mp4", "", 10.0, true},
      {"/v/Holiday.mp4", "", 30.0, false},
      {"/intro/Holiday.mp4", "", 30.0, false},  // only the file name counts, not its folders
      {"/v/clip.mp4", "Sample clip", 30.0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_promo_or_torrent_bumper_video(c.path, c.title, c.duration), c.expected)
        << c.path << " | " << c.title << " | " << c.duration;
  }
}

TEST(PromoClipTest, WithoutDurationTheSizeDecides) {
  TempDir dir;
  const auto small = dir / "intro-a.mp4";
  const auto big = dir / "intro-b.mp4";
  write_file(small, "");
  write_file(big, "");
  // 157286400 is 150 * 1024 * 1024. One byte less still counts as small, while the exact figure
  // does not. Resizing sets the length without writing the content.
  std::filesystem::resize_file(small, 157286399);
  std::filesystem::resize_file(big, 157286400);
  EXPECT_TRUE(is_promo_or_torrent_bumper_video(small.string(), "", 0.0));
  EXPECT_FALSE(is_promo_or_torrent_bumper_video(big.string(), "", 0.0));
  // A promotional name is not enough when the file is missing and its size cannot confirm it.
  EXPECT_FALSE(is_promo_or_torrent_bumper_video((dir / "intro-gone.mp4").string(), "", 0.0));
  EXPECT_FALSE(is_promo_or_torrent_bumper_video((dir / "holiday.mp4").string(), "", 0.0));
}
