#pragma once
// The fixed folders under a destination root for everything that is set aside instead of filed
// in the library. These compute plain paths only; nothing is created or checked.

#include <string>
#include <string_view>

#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

inline constexpr std::string_view DOCUMENTS_ROOT_NAME = "Kestrix Documents";
inline constexpr std::string_view QUARANTINE_ROOT_NAME = "Kestrix Quarantine";

// Quarantine buckets. The first six hold a profile folder, the audio buckets date folders,
// the album duplicates album folders, and the orphan sidecars nothing.
inline constexpr std::string_view Q_PHASE1_HYGIENE = "Phase1_Hygiene";
inline constexpr std::string_view Q_HYGIENE_WITH_FACES = "Hygiene_With_Faces";
inline constexpr std::string_view Q_LOW_RESOLUTION_OR_NO_EXIF = "Low_Resolution_Or_No_EXIF";
inline constexpr std::string_view Q_CORRUPTED_OR_EMPTY = "Corrupted_Or_Empty";
inline constexpr std::string_view Q_EXACT_DUPLICATES = "Exact_Duplicates";
inline constexpr std::string_view Q_SIMILARITY_DISCARDS = "Similarity_Discards";
inline constexpr std::string_view Q_AUDIO_MESSAGES = "Audio_Messages";
inline constexpr std::string_view Q_SHORT_AUDIO = "Short_Audio";
inline constexpr std::string_view Q_MUSIC_ALBUM_DUPLICATES = "Music_Album_Duplicates";
inline constexpr std::string_view Q_ORPHAN_SIDECARS = "Orphan_Sidecars";

// The profile folder inside a bucket: "photos" -> "Photos_And_Videos", "movies" ->
// "Movies_And_Series", "music" -> "Music_And_Audio", anything else -> "General" (exact case).
std::string profile_quarantine_tag(std::string_view prof);

// dst_root/Kestrix Quarantine/category[/profile folder][/segment...]. `extra_sub` is split at
// '/' and '\'; every non-blank segment is cleaned on its own (fallback "Misc"), so no segment can
// hold a separator or climb out of the bucket.
std::string get_quarantine_dir(std::string_view dst_root, std::string_view category, std::string_view prof = "",
                               std::string_view extra_sub = "", PathStyle style = NATIVE_PATH_STYLE);

// dst_root/Kestrix Messengers/app[/segment...]; an app without a usable name is
// "Other_Messengers", a segment with nothing usable left "Media".
std::string get_messengers_dir(std::string_view dst_root, std::string_view app_name, std::string_view sub_rel = "",
                               PathStyle style = NATIVE_PATH_STYLE);

// dst_root/Kestrix History, or "" when `dst_root` is empty.
std::string get_history_dir(std::string_view dst_root, PathStyle style = NATIVE_PATH_STYLE);

}  // namespace kestrix
