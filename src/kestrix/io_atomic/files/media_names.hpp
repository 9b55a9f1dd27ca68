#pragma once
// What the name of a file says of where it came from: the fragments that messengers and voice
// recorders write into the names of their files (MESSENGER_PATTERNS and VOICE_NOTE_PATTERNS of
// constants_i18n), looked for in the file name of a path alone, never in its folders.

#include <array>
#include <cstddef>
#include <string_view>

namespace kestrix {

// True when the lower-cased file name of `path` (path_file_name, trailing '/' skipped) contains
// any of the fragments.
template <std::size_t N>
bool name_has_fragment(std::string_view path, const std::array<std::string_view, N>& fragments);
bool is_messenger_name(std::string_view path);
bool is_voice_note_name(std::string_view path);

}  // namespace kestrix
