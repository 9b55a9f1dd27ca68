#pragma once
// Which extensions make a photo, video, audio file, subtitle or archive; folders never scanned;
// extensions never touched; name fragments of messenger media and voice notes; phone-screen
// ratios; the pattern of the program's own chronological file names. Read-only after start-up.

#include <array>
#include <set>
#include <string>
#include <string_view>

#include "kestrix/text/regex.hpp"

namespace kestrix {

using ExtSet = std::set<std::string, std::less<>>;

// Whole-name test of a base name made by chronological naming (case-insensitive).
const Regex& CHRONO_MEDIA_NAME_RE();

extern const ExtSet IMAGE_EXTS;
extern const ExtSet VIDEO_EXTS;
extern const ExtSet AUDIO_EXTS;
extern const ExtSet SUBTITLE_EXTS;
extern const ExtSet ARCHIVE_EXTS;
// Lower-cased folder names that scanning never descends into.
extern const ExtSet TOXIC_DIR_NAMES;
inline constexpr std::string_view MESSENGERS_ROOT_NAME = "Kestrix Messengers";
inline constexpr std::string_view HISTORY_ROOT_NAME = "Kestrix History";
extern const ExtSet CRITICAL_SYSTEM_EXTS;
// The same set as CRITICAL_SYSTEM_EXTS under a second name.
extern const ExtSet& SYSTEM_EXTS_BLOCK;
extern const std::array<double, 8> MOBILE_ASPECT_RATIOS;
extern const std::array<std::string_view, 16> MESSENGER_PATTERNS;
extern const std::array<std::string_view, 9> VOICE_NOTE_PATTERNS;

// The extension of a file: the last full stop of its base name and what follows, lower-cased.
// Full stops at the very start of the name begin no extension; no full stop gives "".
std::string file_extension(std::string_view path_or_name);
// The last component of a path ('/' separated; a trailing separator is ignored).
std::string_view base_name(std::string_view path);
// A name without its extension (the file_extension rule).
std::string file_stem(std::string_view name);

// Whole-name, lower-cased comparison of a folder's own name with TOXIC_DIR_NAMES.
bool is_toxic_dir_name(std::string_view folder_name);
// True when the lower-cased base name contains any of the fragments.
template <std::size_t N>
bool name_has_fragment(std::string_view name, const std::array<std::string_view, N>& fragments);
bool is_messenger_name(std::string_view name);
bool is_voice_note_name(std::string_view name);

}  // namespace kestrix
