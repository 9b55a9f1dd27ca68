/*
 * Matches name fragments against the lower-cased last component of a path.
 */
#include "kestrix/io_atomic/files/media_names.hpp"

#include <string>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/text/text_case.hpp"

namespace kestrix {

template <std::size_t N>
bool name_has_fragment(std::string_view path, const std::array<std::string_view, N>& fragments) {
  // Only the name is lowered, so a fragment containing a capital letter would never match.
  const std::string lower = unicode_lower(path_file_name(path_without_trailing_slashes(path)));
  for (auto f : fragments) {
    if (lower.find(f) != std::string::npos) return true;
  }
  return false;
}
// The template body is visible only here, so code elsewhere can link against just these lengths,
// 16 and 9; another length needs its own line.
template bool name_has_fragment<16>(std::string_view, const std::array<std::string_view, 16>&);
template bool name_has_fragment<9>(std::string_view, const std::array<std::string_view, 9>&);

bool is_messenger_name(std::string_view path) { return name_has_fragment(path, MESSENGER_PATTERNS); }
bool is_voice_note_name(std::string_view path) { return name_has_fragment(path, VOICE_NOTE_PATTERNS); }

}  // namespace kestrix
