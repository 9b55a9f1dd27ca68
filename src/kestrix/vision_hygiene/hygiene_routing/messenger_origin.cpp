/*
 * Finds the messenger app behind a path by splitting its folders into names once and running
 * ordered passes over them. The first pass that matches decides, so pass order outranks folder
 * depth, and depth counts only within a pass. File-name patterns are tried after every folder pass
 * has failed. The lookup tables are built on first use and never change afterwards, which lets
 * threads share them.
 */
#include "kestrix/vision_hygiene/hygiene_routing/messenger_origin.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/files/media_names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/hygiene_verdict.hpp"

namespace kestrix {

namespace {

// Compared with whole lower-cased segments, so an entry added here must be lower-case.
constexpr std::array<std::string_view, 4> kWhatsAppAppDirs = {"whatsapp", "whatsapp business", "com.whatsapp.w4b",
                                                              "com.whatsapp"};
// Has no row in the Telegram table, so the code that looks up a match must cope with a missing
// row.
constexpr std::string_view kTelegramPackageDir = "org.telegram.messenger";
// Searched anywhere in a lower-cased file name, so "my whatsapp image 3.jpg" counts too.
constexpr std::array<std::string_view, 6> kWhatsAppNameFragments = {"img-wa",         "vid-wa",         "aud-wa",
                                                                    "whatsapp image", "whatsapp video", "whatsapp audio"};
constexpr std::array<std::string_view, 3> kOutputRoots = {"kestrix documents", "kestrix messengers",
                                                          "kestrix quarantine"};
// With the canonical head in front, two tail names keep a sub-path to three names at most.
constexpr std::size_t kTailNames = 2;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
// substr stops at the end of the text, so a text shorter than the head compares unequal and does
// not throw.
bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// Both lists are filled together, so one index names the same folder in each: matching reads
// lower, while the tail is built from names.
struct Segments {
  std::vector<std::string> names;  // trimmed, as written
  std::vector<std::string> lower;
};

// Everything after the last separator is the file's own name and is left out. A bare file name
// gives no segments, so no folder pass can match it. "C:\DCIM\WhatsApp\a.jpg" gives "DCIM" and
// "WhatsApp".
Segments folder_segments(std::string_view filepath) {
  std::string norm = clean_display_path(filepath, PathStyle::windows);
  std::replace(norm.begin(), norm.end(), '\\', '/');
  Segments out;
  const std::size_t last = norm.rfind('/');
  if (last == std::string::npos) return out;
  const std::string_view dir_part = std::string_view(norm).substr(0, last);
  std::size_t pos = 0;
  while (pos <= dir_part.size()) {
    std::size_t next = dir_part.find('/', pos);
    if (next == std::string_view::npos) next = dir_part.size();
    const std::string_view raw = dir_part.substr(pos, next - pos);
    // At the last segment next is the size of dir_part, so this puts pos one past it and ends the
    // loop.
    pos = next + 1;
    const std::string_view trimmed = unicode_strip(raw);
    // Doubled separators and blank names leave empty segments, and a drive such as "C:" ends with
    // a colon; none of them is a folder name to match or to copy into a tail.
    if (trimmed.empty() || (!raw.empty() && raw.back() == ':')) continue;
    out.names.emplace_back(trimmed);
    out.lower.push_back(unicode_lower(trimmed));
  }
  return out;
}

// Up to two names after segment `start_idx`, nearest first, skipping "media" folders.
std::string collect_tail(const Segments& s, std::size_t start_idx) {
  std::string tail;
  std::size_t taken = 0;
  for (std::size_t i = start_idx + 1; i < s.names.size() && taken < kTailNames; ++i) {
    // A skipped name does not use up one of the two places: after "WhatsApp", the folders
    // "Media/Sent/2019/May" give "Sent/2019".
    if (PRESERVED_MESSENGER_TAIL_SUBS().count(s.lower[i]) != 0) continue;
    if (!tail.empty()) tail += '/';
    tail += s.names[i];
    ++taken;
  }
  return tail;
}

// An empty tail adds no "/", so a sub-path never ends with a separator.
std::string with_tail(const std::string& head, const std::string& tail) {
  return tail.empty() ? head : head + "/" + tail;
}

// The index of the deepest segment that `matches`, or nullopt.
template <typename Pred>
std::optional<std::size_t> deepest(const Segments& s, Pred matches) {
  // The test comes before the decrement, so index 0 is still visited, the unsigned index is never
  // used after wrapping, and an empty list gives nullopt.
  for (std::size_t i = s.lower.size(); i-- > 0;) {
    if (matches(s.lower[i])) return i;
  }
  return std::nullopt;
}

// Expects a lower-cased name, since the fragments are lower-case and compared exactly.
bool has_whatsapp_signature(std::string_view fname_low) {
  if (whatsapp_file_name_re().search(fname_low)) return true;
  return std::any_of(kWhatsAppNameFragments.begin(), kWhatsAppNameFragments.end(),
                     [fname_low](std::string_view f) { return contains(fname_low, f); });
}

}  // namespace

// Keys are looked up with lower-cased segments and must stay lower-case. Values become folder
// names, so singular and plural spellings can share one: "whatsapp video" and "whatsapp videos"
// both give "WhatsApp Video".
const MessengerDirTable& WHATSAPP_SUBDIR_EXACT() {
  static const MessengerDirTable table = {
      {"whatsapp images", "WhatsApp Images"},
      {"whatsapp video", "WhatsApp Video"},
      {"whatsapp videos", "WhatsApp Video"},
      {"whatsapp animated gifs", "WhatsApp Animated Gifs"},
      {"whatsapp audio", "WhatsApp Audio"},
      {"whatsapp voice notes", "WhatsApp Voice Notes"},
      {"whatsapp documents", "WhatsApp Documents"},
      {"whatsapp stickers", "WhatsApp Stickers"},
      {"whatsapp profile photos", "WhatsApp Profile Photos"},
      {"whatsapp business images", "WhatsApp Business Images"},
      {"whatsapp business video", "WhatsApp Business Video"},
      {"whatsapp business animated gifs", "WhatsApp Business Animated Gifs"},
      {"whatsapp business audio", "WhatsApp Business Audio"},
      {"whatsapp business voice notes", "WhatsApp Business Voice Notes"},
      {"whatsapp business documents", "WhatsApp Business Documents"},
      {"whatsapp business stickers", "WhatsApp Business Stickers"},
  };
  return table;
}

const MessengerDirTable& TELEGRAM_SUBDIR_EXACT() {
  static const MessengerDirTable table = {
      {"telegram images", "Telegram Images"}, {"telegram video", "Telegram Video"},
      {"telegram videos", "Telegram Video"},  {"telegram audio", "Telegram Audio"},
      {"telegram documents", "Telegram Documents"}, {"telegram desktop", "Telegram Desktop"},
      {"telegram", "Telegram"},
  };
  return table;
}

// Keys match a whole segment, so "line" does not match a folder called "online". Several keys may
// lead to one app and sub-folder, as "wechat", "weixin" and "micromsg" do.
const std::map<std::string, std::pair<std::string, std::string>, std::less<>>& OTHER_MESSENGER_DIRS() {
  static const std::map<std::string, std::pair<std::string, std::string>, std::less<>> table = {
      {"facebook messenger", {"Messenger", "Facebook Messenger"}},
      {"fb messenger", {"Messenger", "Facebook Messenger"}},
      {"messenger", {"Messenger", "Messenger"}},
      {"com.facebook.orca", {"Messenger", "Facebook Messenger"}},
      {"signal", {"Signal", "Signal"}},
      {"signal images", {"Signal", "Signal Images"}},
      {"signal video", {"Signal", "Signal Video"}},
      {"org.thoughtcrime.securesms", {"Signal", "Signal"}},
      {"viber", {"Viber", "Viber"}},
      {"viber images", {"Viber", "Viber Images"}},
      {"viber videos", {"Viber", "Viber Videos"}},
      {"viber media", {"Viber", "Viber Media"}},
      {"wechat", {"WeChat", "WeChat"}},
      {"weixin", {"WeChat", "WeChat"}},
      {"micromsg", {"WeChat", "WeChat"}},
      {"line", {"LINE", "LINE"}},
      {"line_images", {"LINE", "LINE Images"}},
      {"line_videos", {"LINE", "LINE Videos"}},
      {"naver_line", {"LINE", "LINE"}},
      {"kakaotalk", {"KakaoTalk", "KakaoTalk"}},
      {"kakaotalkdownload", {"KakaoTalk", "KakaoTalk"}},
      {"skype", {"Skype", "Skype"}},
  };
  return table;
}

const std::set<std::string, std::less<>>& PRESERVED_MESSENGER_TAIL_SUBS() {
  static const std::set<std::string, std::less<>> names = {"media"};
  return names;
}

// The prefix must start the name or follow "_", "-" or white space: "img-20170123-wa0005.jpg"
// matches, "myimg-20170123-wa0005.jpg" does not. The date part takes six to eight digits.
const Regex& whatsapp_file_name_re() {
  static const Regex re(R"((^|[_\-\s])(img|vid|aud|ptt)[-_]\d{6,8}[-_]wa\d+)");
  return re;
}

// Tests only the file name; a messenger folder on the path does not make this true.
bool is_messenger_or_social_filename(std::string_view filepath) {
  const std::string fname_low = unicode_lower(hygiene_file_name(filepath));
  return whatsapp_file_name_re().search(fname_low) || is_messenger_name(fname_low);
}

std::optional<MessengerOrigin> detect_messenger_folder_origin(std::string_view filepath) {
  const Segments s = folder_segments(filepath);
  // Runs before every pass, so an output root at any depth wins even over a messenger folder below
  // it.
  for (const std::string& seg : s.lower) {
    if (std::find(kOutputRoots.begin(), kOutputRoots.end(), seg) != kOutputRoots.end()) return std::nullopt;
  }

  // Goes before the app folders so that "WhatsApp/Media/whatsapp images/Sent/a.jpg" gets the
  // canonical "WhatsApp Images/Sent" and not the spelling on disk.
  const auto& whatsapp = WHATSAPP_SUBDIR_EXACT();
  if (auto i = deepest(s, [&](const std::string& seg) { return whatsapp.count(seg) != 0; })) {
    // The lookup cannot miss, because the same table has just matched this segment.
    return MessengerOrigin{"WhatsApp", with_tail(whatsapp.find(s.lower[*i])->second, collect_tail(s, *i))};
  }

  const std::string fname_low = unicode_lower(hygiene_file_name(filepath));
  const std::string ext_low = hygiene_extension(fname_low);

  // Here the app folder itself is no part of the sub-path; the tail alone is. Taking the deepest
  // match keeps "com.whatsapp/WhatsApp" from yielding "WhatsApp" as a tail.
  if (auto i = deepest(s, [](const std::string& seg) {
        return std::find(kWhatsAppAppDirs.begin(), kWhatsAppAppDirs.end(), seg) != kWhatsAppAppDirs.end();
      })) {
    std::string tail = collect_tail(s, *i);
    // Happens when the file lies directly in the app folder or only "media" folders follow it. The
    // extension then picks the sub-folder, with images for whatever is neither video nor audio, so
    // sub_path is not empty.
    if (tail.empty()) {
      tail = VIDEO_EXTS.contains(ext_low)   ? "WhatsApp Video"
             : AUDIO_EXTS.contains(ext_low) ? "WhatsApp Audio"
                                            : "WhatsApp Images";
    }
    return MessengerOrigin{"WhatsApp", tail};
  }

  const auto& telegram = TELEGRAM_SUBDIR_EXACT();
  if (auto i = deepest(s, [&](const std::string& seg) { return telegram.count(seg) != 0 || seg == kTelegramPackageDir; })) {
    const auto row = telegram.find(s.lower[*i]);
    const std::string head = row == telegram.end() ? std::string("Telegram") : row->second;
    return MessengerOrigin{"Telegram", with_tail(head, collect_tail(s, *i))};
  }

  const auto& others = OTHER_MESSENGER_DIRS();
  if (auto i = deepest(s, [&](const std::string& seg) { return others.count(seg) != 0; })) {
    const auto& [app, sub] = others.find(s.lower[*i])->second;
    return MessengerOrigin{app, with_tail(sub, collect_tail(s, *i))};
  }

  // Reached only when no folder matched. Video is tested before audio, so a video extension
  // outweighs an "aud-" in the name; a name with neither sign is filed as an image.
  if (has_whatsapp_signature(fname_low)) {
    if (VIDEO_EXTS.contains(ext_low) || contains(fname_low, "vid-") || contains(fname_low, "whatsapp video")) {
      return MessengerOrigin{"WhatsApp", "WhatsApp Video"};
    }
    if (AUDIO_EXTS.contains(ext_low) || contains(fname_low, "aud-") || contains(fname_low, "ptt-") ||
        contains(fname_low, "whatsapp audio")) {
      return MessengerOrigin{"WhatsApp", "WhatsApp Audio"};
    }
    return MessengerOrigin{"WhatsApp", "WhatsApp Images"};
  }
  // "telegram_" must open the name, while the two phrases may stand anywhere in it.
  if (starts_with(fname_low, "telegram_") || contains(fname_low, "telegram image") ||
      contains(fname_low, "telegram video")) {
    return MessengerOrigin{"Telegram", VIDEO_EXTS.contains(ext_low) ? "Telegram Video" : "Telegram Images"};
  }
  if (starts_with(fname_low, "signal-")) return MessengerOrigin{"Signal", "Signal"};
  if (starts_with(fname_low, "fb_img_")) return MessengerOrigin{"Messenger", "Facebook Messenger"};
  return std::nullopt;
}

}  // namespace kestrix
