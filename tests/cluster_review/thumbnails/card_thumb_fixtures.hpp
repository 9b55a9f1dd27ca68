#pragma once
// Media for the card picture tests, made in the test: the curator's files (a sideways JPEG with
// orientation 6, a 640 x 480 PNG, an ffmpeg clip, a JPEG cut short, text named .jpg) plus two MP3
// tones, one in a folder beside "Cover.JPG" and one in a folder without a cover.

#include <filesystem>

#include "curator/curator_media/curator_media_fixtures.hpp"

namespace kestrix::test {

struct CardMediaFiles {
  CuratorMediaFiles base;
  std::filesystem::path covered_mp3, bare_mp3, text_file;
};

inline CardMediaFiles make_card_media_files(const std::filesystem::path& dir) {
  CardMediaFiles f;
  f.base = make_curator_media_files(dir);
  std::filesystem::create_directories(dir / "album");
  std::filesystem::create_directories(dir / "voice");
  f.covered_mp3 = dir / "album" / "track.mp3";
  run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libmp3lame", f.covered_mp3.string()});
  // 400 x 400 cover: the audio box 280 x 170 takes it at 170 x 170.
  write_file(dir / "album" / "Cover.JPG", encoded(smooth_rgb(400, 400), ".jpg[Q=90]"));
  f.bare_mp3 = dir / "voice" / "memo.mp3";
  std::filesystem::copy_file(f.covered_mp3, f.bare_mp3);
  f.text_file = dir / "notes.txt";
  write_file(f.text_file, "shopping list\n");
  return f;
}

}  // namespace kestrix::test
