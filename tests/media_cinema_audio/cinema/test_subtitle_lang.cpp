#include <gtest/gtest.h>

#include "kestrix/media_cinema_audio/cinema/subtitle_matcher.hpp"

using kestrix::SubtitleMatcher;

TEST(SubtitleLanguageTag, TokensInOrderOfTheLanguages) {
  struct Case {
    const char* name;
    const char* tag;
  };
  const Case cases[] = {
      {"Movie.pt-BR.srt", ".pt-BR"},
      {"movie.PTBR.srt", ".pt-BR"},
      {"Movie.pob.srt", ".pt-BR"},
      {"Film.Portuguese.srt", ".pt-BR"},  // "portugues" inside the longer word
      {"Film.Portugal.srt", ".pt-PT"},
      {"Film.pt-PT.srt", ".pt-PT"},
      {"Film.portugues.pt-PT.srt", ".pt-BR"},  // the first set wins
      {"Movie.en.srt", ".en"},
      {"Movie.EN.srt", ".en"},
      {"Movie_en_sub.srt", ".en"},
      {"Movie.eng.srt", ".en"},
      {"Movie.ingles.srt", ".en"},
      {"Movie-en.srt", ""},
      {"Movie.en", ""},  // no full stop after the code
      {"Movie.english.spanish.srt", ".en"},
      {"Movie.es.srt", ".es"},
      {"Movie.spa.srt", ".es"},
      {"Movie.espanhol.srt", ".es"},
      {"Revenge.srt", ".en"},         // "eng" inside a title word
      {"Space.Odyssey.srt", ".es"},   // "spa"
      {"Brazil.1985.srt", ".pt-BR"},  // "brazil"
      {"Movie.fr.srt", ""},
      {"Movie.forced.srt", ""},
      {"Movie.srt", ""},
      {"", ""},
      {"FILME.PORTUGUÊS.srt", ""},  // "portuguê" is not "portugues"
      {"ÉNGLISH.srt", ""},          // full lower case keeps the accent: "énglish"
      {"Movie.\xff.ENG.srt", ".en"},  // a byte that is not UTF-8 does not stop the test
  };
  for (const auto& c : cases) EXPECT_EQ(SubtitleMatcher::extract_subtitle_lang(c.name), c.tag) << c.name;
}
