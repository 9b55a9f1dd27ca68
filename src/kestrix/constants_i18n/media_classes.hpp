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

// The extension of a file and its stem: file_extension and file_stem of io_atomic/paths (the path
// text rules); the messenger and voice-note names: io_atomic/files/media_names.hpp.

// Whole-name, lower-cased comparison of a folder's own name with TOXIC_DIR_NAMES.
bool is_toxic_dir_name(std::string_view folder_name);

}  // namespace kestrix
