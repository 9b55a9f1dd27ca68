#include "kestrix/constants_i18n/media_classes.hpp"

#include "kestrix/text/text_case.hpp"

namespace kestrix {

const Regex& CHRONO_MEDIA_NAME_RE() {
  static const Regex re(R"(^(photo|foto|video|fotograf)_\d{4}_\d{2}_\d{2}_\d{6}(_\d{3})?\.[^.]+$)",
                        Regex::IGNORECASE);
  return re;
}

const ExtSet IMAGE_EXTS = {".arw", ".bmp", ".cr2", ".dng", ".heic", ".heif", ".jpeg",
                           ".jpg", ".nef", ".png", ".raw", ".tif", ".tiff", ".webp"};
const ExtSet VIDEO_EXTS = {".3gp", ".avi", ".flv", ".m4v", ".mkv", ".mov",
                           ".mp4", ".mts", ".ts", ".webm", ".wmv"};
const ExtSet AUDIO_EXTS = {".aac", ".flac", ".m4a", ".m4b", ".mp3", ".ogg", ".opus", ".wav", ".wma"};
const ExtSet SUBTITLE_EXTS = {".ass", ".srt", ".sub", ".vtt"};
const ExtSet ARCHIVE_EXTS = {".7z", ".bz2", ".gz", ".iso", ".rar", ".tar", ".tgz", ".xz", ".zip"};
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

const std::array<double, 8> MOBILE_ASPECT_RATIOS = {16.0 / 9, 18.0 / 9, 18.5 / 9, 19.0 / 9,
                                                    19.5 / 9, 20.0 / 9, 20.5 / 9, 21.0 / 9};

const std::array<std::string_view, 16> MESSENGER_PATTERNS = {
    "screenshot_", "screen_shot", "img-wa",    "wa00",          "wa01",           "wa02",
    "ptt-",        "aud-wa",      "vid-wa",    "telegram_",     "signal-",        "fb_img_",
    "whatsapp image", "whatsapp video", "whatsapp audio", "sticker"};

const std::array<std::string_view, 9> VOICE_NOTE_PATTERNS = {
    "ptt-", "aud-wa", "whatsapp audio", "ptt audio", "voice message", "audio message",
    "telegram audio", "voice_note", "voicenote"};

std::string_view base_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string file_stem(std::string_view name) {
  const std::string ext = file_extension(name);
  return std::string(name.substr(0, name.size() - ext.size()));
}

std::string file_extension(std::string_view path_or_name) {
  std::string_view name = base_name(path_or_name);
  std::size_t first = name.find_first_not_of('.');
  if (first == std::string_view::npos) return {};
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < first) return {};
  return unicode_lower(name.substr(dot));
}

bool is_toxic_dir_name(std::string_view folder_name) {
  return TOXIC_DIR_NAMES.contains(unicode_lower(folder_name));
}

template <std::size_t N>
bool name_has_fragment(std::string_view name, const std::array<std::string_view, N>& fragments) {
  const std::string lower = unicode_lower(base_name(name));
  for (auto f : fragments) {
    if (lower.find(f) != std::string::npos) return true;
  }
  return false;
}
template bool name_has_fragment<16>(std::string_view, const std::array<std::string_view, 16>&);
template bool name_has_fragment<9>(std::string_view, const std::array<std::string_view, 9>&);

bool is_messenger_name(std::string_view name) { return name_has_fragment(name, MESSENGER_PATTERNS); }
bool is_voice_note_name(std::string_view name) { return name_has_fragment(name, VOICE_NOTE_PATTERNS); }

}  // namespace kestrix
