/*
 * Checks how two audiobook editions are judged to be the same work, working up from the text
 * helpers to whole pairs. Accent stripping, volume numbers, title normalisation and author tokens
 * come first, then the similarity ratios of a few normalised texts, and last
 * are_audiobook_editions_same_work with its verdict and reason. The pair cases lean on the earlier
 * steps: a change in title normalisation moves a ratio and can flip a pair, so a failing pair is
 * best read together with the tests before it.
 */
#include "kestrix/media_cinema_audio/audio/audiobook_same_work.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kestrix/text/sequence_ratio.hpp"

namespace kestrix {
namespace {

// The file count defaults to 1, so a pair that names no counts compares two single files and
// cannot earn the single-against-multi reason.
AudiobookEdition edition(std::string book, std::string author, double duration, std::int64_t files = 1) {
  AudiobookEdition ed;
  ed.book = std::move(book);
  ed.author = std::move(author);
  ed.total_duration = duration;
  ed.file_count = files;
  return ed;
}

TEST(AudiobookText, AccentStripping) {
  EXPECT_EQ(_ab_strip_accents("Hábito"), "Habito");
  EXPECT_EQ(_ab_strip_accents("Edição"), "Edicao");
  // Compatibility forms are taken apart too, not only accents: the fi ligature becomes two letters
  // and the fullwidth digit a plain 2.
  EXPECT_EQ(_ab_strip_accents("\uFB01"), "fi");
  EXPECT_EQ(_ab_strip_accents("\uFF12"), "2");
  // Unicode gives these letters no decomposition, so they pass through unchanged.
  EXPECT_EQ(_ab_strip_accents("œ ø ß"), "œ ø ß");
  EXPECT_EQ(_ab_strip_accents(""), "");
}

TEST(AudiobookText, VolumeNumbers) {
  struct Case {
    const char* title;
    std::optional<std::string> expected;
  };
  // The number comes back as text without leading zeros, so "Vol. 03" and "Volume 3" agree. It
  // counts after a volume word, a # sign, or a dash or colon, or when it is the whole title, which
  // is why "Vale - 10" gives 10 and "Vale 21" gives nothing. "Parte 99" is accepted and "Parte
  // 100" is not, and a letter stuck to the number, as in 12a, rules it out.
  const Case cases[] = {
      {"Vol. 03", "3"},
      {"Volume 3", "3"},
      {"Crônicas do Vale (Livro 2)", "2"},
      {"Edição 4", "4"},
      {"Book #12 of the saga", "12"},
      {"Saga #07 extra", "7"},
      {"part 12a", std::nullopt},
      {"Vale - 10", "10"},
      {"Vale: 5", "5"},
      {"Vale 21", std::nullopt},
      {"A 1984 story", std::nullopt},
      {"7", "7"},
      {"Parte 99", "99"},
      {"Parte 100", std::nullopt},
      {"Ventania", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_audiobook_volume_number(c.title), c.expected) << c.title;
  }
}

TEST(AudiobookText, TitleNormalisation) {
  struct Case {
    const char* title;
    const char* expected;
  };
  // Bracketed parts go together with their contents, even when the opening and closing signs
  // differ, as in "{Aberto]". The volume stays in the text, so "livro 1" still counts in the
  // similarity. "CD 1" leaves an empty title, which the pair rules later refuse as too short. The
  // letter Œ has no decomposition and is dropped, not turned into oe.
  const Case cases[] = {
      {"O Jardim das Horas (Completo)", "o jardim das horas"},
      {"O Jardim das Horas", "o jardim das horas"},
      {"Mar Aberto [Unabridged] 2015 MP3 128kbps", "mar aberto"},
      {"Crônicas do Vale - Livro 1 (Narrado) PT-BR", "cronicas do vale livro 1"},
      {"CD 1", ""},
      {"Œuvres", "uvres"},
      {"Audiobooks of the Sea", "audiobooks of the sea"},
      {"Mar {Aberto] Azul", "mar azul"},
      {"  Ventania\t-\tUma História  ", "ventania uma historia"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_audiobook_title(c.title), c.expected) << c.title;
  }
}

TEST(AudiobookText, AuthorTokens) {
  using Set = std::set<std::string>;
  // A set has no order, so "Tomas Verleen" and "Verleen, Tomas" give equal results.
  EXPECT_EQ(normalize_audiobook_author("Tomas Verleen"), (Set{"tomas", "verleen"}));
  EXPECT_EQ(normalize_audiobook_author("Verleen, Tomas"), (Set{"tomas", "verleen"}));
  // Single initials are left out, because they would match too many authors by chance.
  EXPECT_EQ(normalize_audiobook_author("J. R. Verleen"), (Set{"verleen"}));
  // Placeholder names end as an empty set, so they count as no author and not as an author two
  // editions share.
  EXPECT_EQ(normalize_audiobook_author("Unknown Artist"), Set{});
  EXPECT_EQ(normalize_audiobook_author("Autor Desconhecido"), Set{});
  EXPECT_EQ(normalize_audiobook_author("Inês Solvang"), (Set{"ines", "solvang"}));
}

TEST(AudiobookSameWork, SimilarityValuesOfTheWorkedExamples) {
  // The ratio is twice the matched characters over the summed lengths: 2 * 16 / (24 + 16) is 0.8.
  // It is compared exactly because a pair below sits right on that limit.
  EXPECT_EQ(difflib_ratio_utf8("cronicas do vale livro 1", "cronicas do vale"), 0.8);
  // Here 2 * 8 / (8 + 41) gives about 0.327, far too low for the plain title rule, so this pair
  // needs the subtitle rule.
  EXPECT_NEAR(difflib_ratio_utf8("ventania", "ventania uma historia do mar e dos ventos"), 0.33, 0.005);
  // Three matched characters out of 13 and 12 give 6 / 25, which makes these two authors
  // incompatible in the pairs below.
  EXPECT_DOUBLE_EQ(difflib_ratio_utf8("petra solvang", "berg joaquim"), 0.24);
}

TEST(AudiobookSameWork, BookPairs) {
  const std::string none;
  struct Case {
    AudiobookEdition a;
    AudiobookEdition b;
    bool same;
    std::string reason;
    const char* what;
  };
  const std::string single(AB_REASON_SINGLE_VS_MULTI);
  const std::string variant(AB_REASON_VARIANT);
  // Taken as a share of the longer duration, the gaps lie on both sides of the limits. The
  // subtitle pairs give 3000 / 58000, about 0.052, and 5000 / 60000, about 0.083, around 0.08. The
  // incompatible authors give about 0.010 and 0.038 around 0.03. The pair with one author missing
  // gives about 0.149, which passes only under its wider limit of 0.18, since 86 against 100 is
  // already exactly the ordinary tolerance of 0.14.
  const Case cases[] = {
      {edition("Crônicas do Vale (Livro 2)", "Ana Verleen", 30000), edition("Crônicas do Vale (Livro 3)", "Ana Verleen", 30000),
       false, none, "different volumes"},
      {edition("Crônicas do Vale - Livro 1", "Ana Verleen", 30000), edition("Crônicas do Vale", "Ana Verleen", 30000), true,
       variant, "one volume only, similarity exactly 0.8"},
      {edition("O Jardim das Horas", "Tomas Verleen", 36000, 1),
       edition("O Jardim das Horas (Completo)", "Verleen, Tomas", 36600, 89), true, single, "single file vs chapters"},
      {edition("Ventania", "Idris Malko Tenner", 55000, 1),
       edition("Ventania - Uma História do Mar e dos Ventos", "Idris Tenner", 58000, 20), true, single,
       "subtitle rule within 0.08"},
      {edition("Ventania", "Idris Malko Tenner", 55000, 1),
       edition("Ventania - Uma História do Mar e dos Ventos", "Idris Tenner", 60000, 20), false, none,
       "subtitle rule past 0.08"},
      {edition("A Casa Sobre o Rio", "Petra Solvang", 100000), edition("A Casa Sobre o Rio", "Joaquim Berg", 101000), true,
       variant, "incompatible authors within 0.03"},
      {edition("A Casa Sobre o Rio", "Petra Solvang", 100000), edition("A Casa Sobre o Rio", "Joaquim Berg", 104000), false,
       none, "incompatible authors past 0.03"},
      {edition("A Casa Sobre o Rio", "Petra Solvang", 20000), edition("A Casa Sobre o Rio", "", 23500), true, variant,
       "one edition without author: 0.18"},
      {edition("A Casa Sobre o Rio", "Petra Solvang", 0), edition("A Casa Sobre o Rio", "Petra Solvang", 100), false, none,
       "no duration"},
      {edition("CD 1", "Petra Solvang", 100), edition("CD 1", "Petra Solvang", 100), false, none, "title too short"},
      {edition("Mar Aberto", "Petra Solvang", 86), edition("Mar Aberta", "Petra Solvang", 100), true, variant,
       "difference exactly the tolerance"},
      {edition("Mar Aberto", "Petra Solvang", 85.9), edition("Mar Aberta", "Petra Solvang", 100), false, none,
       "difference past the tolerance"},
      {edition("Mar Aberto", "Petra Solvang", 100, 3), edition("Mar Aberto", "Petra Solvang", 100, 5), true, variant,
       "two multi-file editions"},
      {edition("Mar Aberto", "Petra Solvang", 100, 1), edition("Mar Aberto", "Petra Solvang", 100, 1), true, variant,
       "two single files"},
      {edition("Mar Aberto", "Petra Solvang", 100), edition("Luz do Norte", "Petra Solvang", 100), false, none,
       "different titles"},
  };
  for (const auto& c : cases) {
    auto [same, reason] = are_audiobook_editions_same_work(c.a, c.b);
    EXPECT_EQ(same, c.same) << c.what;
    // The reason is compared for refusals too, so a pair that is not the same work must come back
    // with an empty one.
    EXPECT_EQ(reason, c.reason) << c.what;
  }
}

}  // namespace
}  // namespace kestrix
