#pragma once
// The product logo of the header bar: the resource file is decoded once, scaled to the header's
// logo height and cached; every theme then composes the cached picture over its own header colour
// and shows the result, opaque, in the logo label.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/tk/interp.hpp"

#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

inline constexpr const char* HEADER_LOGO_RESOURCE = "logo_kestrix_header.png";
inline constexpr int HEADER_LOGO_HEIGHT = 58;
inline constexpr const char* HEADER_LOGO_WARNING_PREFIX = "[HEADER LOGO WARNING] ";

// Width of the logo scaled to `HEADER_LOGO_HEIGHT`: width x 58 / height rounded half to even,
// at least 1 (a zero height counts as 1).
int header_logo_target_width(int width, int height);

// The opaque backdrop for a header colour: "#RRGGBB" (any number of leading '#') gives its
// colour; a text that is not six characters long after the '#' gives white; six characters that
// are not all hexadecimal digits throw std::invalid_argument. An empty text means "#FFFFFF".
std::array<std::uint8_t, 3> header_logo_backdrop(std::string_view bg_hex);

// Decodes an image file completely (header first, so an oversized picture is refused before its
// pixels are read), converts it to RGBA and resamples it with Lanczos to the target width x 58.
// Throws std::runtime_error with the decoder's message when the file is no readable image.
RgbaImage decode_header_logo(const std::string& path);

// `logo` composed over the opaque colour `rgb`: an RGBA picture whose alpha is 255 everywhere.
RgbaImage compose_over_backdrop(const RgbaImage& logo, const std::array<std::uint8_t, 3>& rgb);

// What the header keeps of its logo between calls.
struct HeaderLogoState {
  std::optional<RgbaImage> _header_logo_raw;  // decoded and scaled; set once
  std::string _header_logo_photo;             // Tk photo image shown by the label; empty: none yet
  bool _has_header_logo = false;
};

// Loads the logo when none is cached yet and renders it into the label `lbl_app_logo` (empty:
// the label does not exist yet) over `bg_hex`. A missing file is silent; any other failure writes
// one "[HEADER LOGO WARNING] <error>" line to standard error, clears `_has_header_logo` and keeps
// what was cached and shown before. Never throws for such failures. `resource_path` turns the
// resource name into the path to look at.
void load_and_render_header_logo(tk::Interp& tk, HeaderLogoState& state, const std::string& lbl_app_logo,
                                 const std::string& bg_hex,
                                 const std::function<std::string(const std::string&)>& resource_path);

}  // namespace kestrix
