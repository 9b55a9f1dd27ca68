// The language tag of an external subtitle, read from its file name.

#include <array>
#include <string_view>

#include "kestrix/text/text_case.hpp"
#include "kestrix/media_cinema_audio/cinema/subtitle_matcher.hpp"

namespace kestrix {

namespace {

struct LangTokens {
  std::string_view tag;
  std::array<std::string_view, 5> tokens;  // unused places are empty
};

// Tested in this order: the first set with a token anywhere in the name gives the tag.
constexpr std::array<LangTokens, 4> SUBTITLE_LANG_SETS = {{
    {".pt-BR", {"pt-br", "ptbr", "pob", "brazil", "portugues"}},
    {".pt-PT", {"pt-pt", "portugal", "", "", ""}},
    {".en", {"eng", "english", "ingles", ".en.", "_en_"}},
    {".es", {"spa", "spanish", "espanhol", ".es.", "_es_"}},
}};

}  // namespace

std::string SubtitleMatcher::extract_subtitle_lang(std::string_view filename) {
  const std::string name_lower = unicode_lower(filename);
  for (const auto& set : SUBTITLE_LANG_SETS) {
    for (std::string_view token : set.tokens) {
      if (!token.empty() && name_lower.find(token) != std::string::npos) return std::string(set.tag);
    }
  }
  return {};
}

}  // namespace kestrix
