/*
 * Derives the artist and the disc and track prefix used in naming from tag records, and pins the
 * engine's constant name sets. The functions under test are called on the class itself with
 * records built in memory, so no audio file or probe is involved.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrix/media_cinema_audio/audio/audio_artwork_engine.hpp"

namespace kestrix {
namespace {

using Engine = AudioArtworkAndBookEngine;

AudioProbeInfo artists(std::string artist, std::string album_artist, std::string album) {
  AudioProbeInfo info;
  info.artist = std::move(artist);
  info.album_artist = std::move(album_artist);
  info.album = std::move(album);
  return info;
}

TEST(EffectiveArtist, CompilationsAlbumArtistsAndFallbacks) {
  struct Case {
    AudioProbeInfo info;
    const char* expected;
    const char* what;
  };
  // The order of precedence is: a compilation word in the album artist, even without a known
  // album; then an album artist that differs from the track artist, if the album is known; then
  // the track artist; then the placeholder. When the two artists differ only in case, the track
  // artist's spelling is kept.
  const Case cases[] = {
      {artists("Ana", "VA", "Hits"), "Various Artists", "VA"},
      {artists("Ana", "va", "Unknown Album"), "Various Artists", "va, unknown album"},
      {artists("Ana", "VÁRIOS ARTISTAS", "Hits"), "Various Artists", "accented capitals"},
      {artists("Ana", "ORIGINAL SOUNDTRACK", "Film"), "Various Artists", "soundtrack"},
      {artists("", " Trilha Sonora ", "Film"), "Various Artists", "trimmed"},
      {artists("Bea", "Harbour Lights", "Tides"), "Harbour Lights", "album artist as spelled"},
      {artists("harbour LIGHTS", "Harbour Lights", "Tides"), "harbour LIGHTS", "equal ignoring case"},
      {artists("Émile", "ÉMILE", "Tides"), "Émile", "equal under Unicode lower case"},
      {artists("Bea", "Harbour Lights", "Unknown Album"), "Bea", "no album tag"},
      {artists("Bea", "Harbour Lights", ""), "Bea", "empty album"},
      {artists("", "Harbour Lights", "Tides"), "Harbour Lights", "no track artist"},
      {artists("  ", "", ""), "Unknown Artist", "nothing"},
      {AudioProbeInfo{}, "Unknown Artist", "probe defaults"},
      {artists(" Bea ", "", "Tides"), "Bea", "trimmed track artist"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Engine::resolve_effective_artist(c.info), c.expected) << c.what;
  }
}

TEST(DiscTrackPrefix, TableOfTracksAndDiscs) {
  struct Case {
    const char* track;
    const char* disc;
    const char* expected;
  };
  // The part before the slash is padded to two digits, so "5/12" on disc "2/2" gives "D02T05 - ".
  // The track keeps its own leading zeros ("007" stays), while the disc is read as a number ("007"
  // gives D07). A disc that is 0 or not a plain number is ignored. A track of characters unfit for
  // file names, or a reserved Windows device name such as "con", adds nothing.
  const Case cases[] = {
      {"5/12", "2/2", "D02T05 - "}, {"5/12", "", "05 - "},     {"", "3", "D03 - "},
      {"14", "0", "14 - "},         {"", "", ""},              {"A1", "", "A1 - "},
      {"???", "", ""},              {":*", "1", "D01 - "},     {"5", "two", "05 - "},
      {"5", "1a", "05 - "},         {"1", "12", "D12T01 - "},  {"1", "123", "D123T01 - "},
      {" 7 /10", "", "07 - "},      {"007", "", "007 - "},     {"123", "", "123 - "},
      {"5", "1/1", "D01T05 - "},    {"con", "", ""},           {"5", "007", "D07T05 - "},
  };
  for (const auto& c : cases) {
    AudioProbeInfo info;
    info.track = c.track;
    info.disc = c.disc;
    EXPECT_EQ(Engine::format_disc_track_prefix(info), c.expected) << "track '" << c.track << "' disc '" << c.disc << "'";
  }
}

TEST(EngineConstants, CoverNamesAndCompilationTokens) {
  // Comparing the whole set makes an added name fail as well as a removed one.
  EXPECT_EQ(Engine::COVER_NAMES,
            (Engine::NameSet{"album", "book", "capa", "cover", "folder", "front"}));
  EXPECT_EQ(Engine::COMPILATION_TOKENS.size(), 10u);
  // The token is held in lower case with its accent, so the match on "VÁRIOS ARTISTAS" above
  // depends on Unicode lower-casing, not ASCII alone.
  EXPECT_TRUE(Engine::COMPILATION_TOKENS.contains("vários artistas"));
}

}  // namespace
}  // namespace kestrix
