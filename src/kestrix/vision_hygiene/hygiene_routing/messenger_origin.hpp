#pragma once
// Messenger media told by path text alone (the disk is never touched):
//  - is_messenger_or_social_filename: the file name reads like a messenger, social-network,
//    screenshot or sticker file;
//  - detect_messenger_folder_origin: the app a file came from and the sub-path under that app's
//    folder where the ingest files it ("<app>/<sub-path>" below the messengers folder): first from
//    the folder names of its path (WhatsApp media folders, then WhatsApp app folders, then
//    Telegram, then the other apps; the deepest match within each pass), then from the names the
//    apps give their files. Files below the library's own output folders are never messenger media.
// Both accept any text, with '\' or '/' separators and in long-path form; pure and thread-safe.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "kestrix/text/regex.hpp"

namespace kestrix {

struct MessengerOrigin {
  std::string app;       // "WhatsApp", "Telegram", "Messenger", "Signal", "Viber", "WeChat", "LINE", ...
  std::string sub_path;  // one to three folder names joined by "/", never empty
  bool operator==(const MessengerOrigin&) const = default;
};

using MessengerDirTable = std::map<std::string, std::string, std::less<>>;
// Lower-case WhatsApp media folder name -> canonical sub-folder (16 rows).
const MessengerDirTable& WHATSAPP_SUBDIR_EXACT();
// Lower-case Telegram folder name -> canonical sub-folder (7 rows; the package folder
// "org.telegram.messenger" is matched besides them).
const MessengerDirTable& TELEGRAM_SUBDIR_EXACT();
// Lower-case folder name of another app -> (app name, canonical sub-folder) (22 rows).
const std::map<std::string, std::pair<std::string, std::string>, std::less<>>& OTHER_MESSENGER_DIRS();
// Lower-case folder names that the tail after a matched folder skips: {"media"}.
const std::set<std::string, std::less<>>& PRESERVED_MESSENGER_TAIL_SUBS();
// The WhatsApp file-name pattern ("IMG-20170123-WA0005"), searched in a lower-cased name.
const Regex& whatsapp_file_name_re();

bool is_messenger_or_social_filename(std::string_view filepath);
std::optional<MessengerOrigin> detect_messenger_folder_origin(std::string_view filepath);

}  // namespace kestrix
