/*
 * Holds the constant tables that classify files and folders by name, extension or aspect ratio,
 * with one compiled name pattern and one folder test. The text entries are lower-case and the sets
 * compare exactly, so a caller must lower-case its text before a lookup; is_toxic_dir_name does so
 * itself.
 */
#include "kestrix/constants_i18n/media_classes.hpp"

#include "kestrix/text/text_case.hpp"

namespace kestrix {

// Compiled on the first call and then shared. Only the digit counts are tested, not the calendar:
// "photo_0000_99_99_000000.jpg" matches. A second extension such as ".tar.gz" does not.
const Regex& CHRONO_MEDIA_NAME_RE() {
  static const Regex re(R"(^(photo|foto|video|fotograf)_\d{4}_\d{2}_\d{2}_\d{6}(_\d{3})?\.[^.]+$)",
                        Regex::IGNORECASE);
  return re;
}

// Entries keep the leading dot: "jpg" is not found.
const ExtSet IMAGE_EXTS = {".arw", ".bmp", ".cr2", ".dng", ".heic", ".heif", ".jpeg",
                           ".jpg", ".nef", ".png", ".raw", ".tif", ".tiff", ".webp"};
const ExtSet VIDEO_EXTS = {".3gp", ".avi", ".flv", ".m4v", ".mkv", ".mov",
                           ".mp4", ".mts", ".ts", ".webm", ".wmv"};
const ExtSet AUDIO_EXTS = {".aac", ".flac", ".m4a", ".m4b", ".mp3", ".ogg", ".opus", ".wav", ".wma"};
const ExtSet SUBTITLE_EXTS = {".ass", ".srt", ".sub", ".vtt"};
const ExtSet ARCHIVE_EXTS = {".7z", ".bz2", ".gz", ".iso", ".rar", ".tar", ".tgz", ".xz", ".zip"};
// A new entry must be lower-case, or the lower-cased lookup can never hit it.
const ExtSet TOXIC_DIR_NAMES = {"$recycle.bin",
                                ".git",
                                ".svn",
                                "appdata",
                                "node_modules",
                                "kestrix documents",
                                "kestrix history",
                                "kestrix messengers",
                                "kestrix quarantine",
                                "program files",
                                "program files (x86)",
                                "programdata",
                                "system volume information",
                                "system32",
                                "syswow64",
                                "venv",
                                "windows"};
const ExtSet CRITICAL_SYSTEM_EXTS = {".bat", ".bin", ".class", ".cmd", ".com", ".dat", ".dll", ".drv",
                                     ".exe", ".msi", ".ocx", ".ps1", ".pyc", ".reg", ".sys", ".vbs"};
const ExtSet& SYSTEM_EXTS_BLOCK = CRITICAL_SYSTEM_EXTS;

// The decimal point matters: 16 / 9 in whole numbers would be 1, not about 1.78.
const std::array<double, 8> MOBILE_ASPECT_RATIOS = {16.0 / 9, 18.0 / 9, 18.5 / 9, 19.0 / 9,
                                                    19.5 / 9, 20.0 / 9, 20.5 / 9, 21.0 / 9};

// The size must equal the number of entries, here and in the header. A larger size would add empty
// fragments, and an empty fragment is contained in every text.
const std::array<std::string_view, 16> MESSENGER_PATTERNS = {
    "screenshot_", "screen_shot", "img-wa",    "wa00",          "wa01",           "wa02",
    "ptt-",        "aud-wa",      "vid-wa",    "telegram_",     "signal-",        "fb_img_",
    "whatsapp image", "whatsapp video", "whatsapp audio", "sticker"};

const std::array<std::string_view, 9> VOICE_NOTE_PATTERNS = {
    "ptt-", "aud-wa", "whatsapp audio", "ptt audio", "voice message", "audio message",
    "telegram audio", "voice_note", "voicenote"};

bool is_toxic_dir_name(std::string_view folder_name) {
  // "Node_Modules" is found, "my_venv" is not.
  return TOXIC_DIR_NAMES.contains(unicode_lower(folder_name));
}

}  // namespace kestrix
