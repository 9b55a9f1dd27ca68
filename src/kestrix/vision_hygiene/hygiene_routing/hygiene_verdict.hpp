#pragma once
// The verdict of the photo hygiene rules: whether a picture is junk, and the reason code that
// chooses its quarantine bucket. The photo ingest picks the bucket by the substrings "corrupt",
// "under_1kb" and "unreadable" and by the exact code "low_res_or_no_exif", so the codes are an
// interface: they are spelled exactly as below.

#include <string>
#include <string_view>

namespace kestrix {

struct HygieneVerdict {
  bool is_junk = false;
  std::string reason;  // empty for the keeping verdict, one of the codes below otherwise

  static HygieneVerdict keep() { return {}; }
  static HygieneVerdict junk(std::string_view code) { return {true, std::string(code)}; }
  bool operator==(const HygieneVerdict&) const = default;
};

namespace hygiene_reason {
inline constexpr std::string_view SCREENSHOT_FOLDER = "screenshot_folder";
inline constexpr std::string_view LEGACY_BMP_GRAPHIC = "legacy_bmp_graphic";
inline constexpr std::string_view ALPHA_TRANSPARENCY_ASSET = "alpha_transparency_asset";
inline constexpr std::string_view SOFTWARE_ASSET_FILENAME = "software_asset_filename";
inline constexpr std::string_view SYNTHETIC_PNG_GRAPHIC = "synthetic_png_graphic";
inline constexpr std::string_view SYNTHETIC_FLAT_GRAPHIC = "synthetic_flat_graphic";
inline constexpr std::string_view SYNTHETIC_PNG_TEXTURE = "synthetic_png_texture";
inline constexpr std::string_view LOW_RES_OR_NO_EXIF = "low_res_or_no_exif";
inline constexpr std::string_view DIGITAL_BANNER_OR_MEME = "digital_banner_or_meme";
inline constexpr std::string_view MOBILE_SCREENSHOT_OR_GAME = "mobile_screenshot_or_game";
inline constexpr std::string_view PC_OR_GAME_SCREENSHOT = "pc_or_game_screenshot";
inline constexpr std::string_view MESSENGER_MEDIA = "messenger_media";
inline constexpr std::string_view EMPTY_OR_UNDER_1KB = "empty_or_under_1kb";
inline constexpr std::string_view CORRUPTED_HEADER = "corrupted_header";
inline constexpr std::string_view LOW_RES_UNDER_300PX = "low_res_under_300px";
inline constexpr std::string_view UNREADABLE_IMAGE = "unreadable_image";
}  // namespace hygiene_reason

// The extensions of legacy bitmap and vector formats: ".bmp", ".ico", ".pcx", ".tga", ".wmf".
bool is_legacy_graphic_extension(std::string_view ext_low);

// Path text as the hygiene rules read it, whichever separator the path uses:
// the file name after the last '\' or '/' (after a drive such as "C:" when there is none);
std::string_view hygiene_file_name(std::string_view path);
// the extension of a file name: from its last dot on, lower-cased; "" when only dots come before
// that dot (".profile") or there is none;
std::string hygiene_extension(std::string_view file_name);
// the file name without its extension (as written).
std::string_view hygiene_stem(std::string_view file_name);

}  // namespace kestrix
