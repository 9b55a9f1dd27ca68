/*
 * Puts the product logo into the header label in two stages. The file is decoded and scaled once
 * and kept with its transparency in the caller's `HeaderLogoState`; each call then blends that
 * copy over the given colour and hands Tk a new opaque photo. The old photo is released only after
 * the label shows the new one. Errors derived from `std::exception` end as one line on standard
 * error, so the header can still be built without a logo.
 */
#include "kestrix/app_main_mixins/ui_layout/ui_layout_header_logo.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

namespace {

// libvips messages end with a line break and may span lines; a diagnostic is one line.
std::string one_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  // Breaks inside the text become spaces once the trailing ones are gone: "a\nb\n" gives "a b".
  std::replace_if(s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Numbers the photos so that each render gets a name of its own and never overwrites the picture
// still on display.
std::atomic<unsigned> g_photo_counter{0};

}  // namespace

int header_logo_target_width(int width, int height) {
  // A 400 x 100 picture has the ratio 58 / 100 = 0.58 and becomes 232 wide.
  const double ratio = static_cast<double>(HEADER_LOGO_HEIGHT) / static_cast<double>(std::max(1, height));
  // nearbyint rounds an exact half to the even neighbour under the default rounding mode.
  const double scaled = std::nearbyint(static_cast<double>(width) * ratio);
  return std::max(1, static_cast<int>(scaled));
}

std::array<std::uint8_t, 3> header_logo_backdrop(std::string_view bg_hex) {
  std::string_view s = bg_hex.empty() ? std::string_view("#FFFFFF") : bg_hex;
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.size() != 6) return {255, 255, 255};
  std::array<std::uint8_t, 3> rgb{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = hex_digit(s[2 * i]);
    const int lo = hex_digit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      throw std::invalid_argument("invalid literal for int() with base 16: '" + std::string(s.substr(2 * i, 2)) +
                                  "'");
    }
    // Two digits make one channel: "80" is 8 * 16 + 0 = 128.
    rgb[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return rgb;
}

RgbaImage decode_header_logo(const std::string& path) {
  // The header is read first: a picture beyond the pixel limit is refused before decoding.
  ImageFile file = ImageFile::open(path);
  const RgbaImage img = to_rgba(file.decode());
  file.close();
  // Resampled on premultiplied alpha so transparent pixels lend no colour to their neighbours.
  return to_rgba(resize_lanczos(img, header_logo_target_width(img.width, img.height), HEADER_LOGO_HEIGHT));
}

RgbaImage compose_over_backdrop(const RgbaImage& logo, const std::array<std::uint8_t, 3>& rgb) {
  RgbaImage out;
  out.width = logo.width;
  out.height = logo.height;
  out.rgba.resize(logo.rgba.size());
  // The bound `i + 3` stops before an incomplete last pixel, so the alpha read below stays inside
  // the buffer.
  for (std::size_t i = 0; i + 3 < logo.rgba.size(); i += 4) {
    const unsigned a = logo.rgba[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      // Weighted mean in integers; the 127 added before the division rounds to nearest. Logo 200
      // over backdrop 100 with alpha 128 gives 25600 + 12700 = 38300, and (38300 + 127) / 255 =
      // 150. Alpha 0 returns the backdrop exactly, alpha 255 the logo.
      const unsigned v = logo.rgba[i + c] * a + rgb[c] * (255u - a);
      out.rgba[i + c] = static_cast<std::uint8_t>((v + 127u) / 255u);
    }
    out.rgba[i + 3] = 255;
  }
  return out;
}

void load_and_render_header_logo(tk::Interp& tk, HeaderLogoState& state, const std::string& lbl_app_logo,
                                 const std::string& bg_hex,
                                 const std::function<std::string(const std::string&)>& resource_path) {
  try {
    // Only a successful decode fills the cache, so after a missing or unreadable file the next
    // call looks again.
    if (!state._header_logo_raw) {
      const std::string path = resource_path(HEADER_LOGO_RESOURCE);
      const std::string long_path = win_extended_path(path);
      std::error_code ec;
      // The `error_code` form of `exists` does not throw; a path that cannot be queried counts as
      // missing.
      if (long_path.empty() || !std::filesystem::exists(long_path, ec)) {
        // No logo shipped: the header shows its text title; nothing to report.
      } else {
        state._header_logo_raw = decode_header_logo(long_path);
        state._has_header_logo = true;
      }
    }
    // Without a label the call still has its use: the decoded logo stays cached for a later one.
    if (!state._header_logo_raw || lbl_app_logo.empty() || tk.eval("winfo", "exists", lbl_app_logo) != "1") return;

    const RgbaImage composed = compose_over_backdrop(*state._header_logo_raw, header_logo_backdrop(bg_hex));
    const std::string photo = "kestrix_header_logo_" + std::to_string(++g_photo_counter);
    tk.put_photo_rgba(photo, composed.width, composed.height, composed.rgba.data());
    try {
      // If the label refuses the new photo, that photo is deleted and the error passed on to the
      // outer handler; the state still names the old one, which stays on display.
      tk(lbl_app_logo, "configure", "-image", photo, "-bg", bg_hex);
    } catch (...) {
      tk("image", "delete", photo);
      throw;
    }
    // The old name is copied before it is overwritten, and its image is deleted last, because
    // deleting it while the label still used it would blank the logo.
    const std::string previous = state._header_logo_photo;
    state._header_logo_photo = photo;
    if (!previous.empty()) tk("image", "delete", previous);
  } catch (const std::exception& e) {
    write_stderr_line(std::string(HEADER_LOGO_WARNING_PREFIX) + one_line(e.what()));
    state._has_header_logo = false;
  }
}

}  // namespace kestrix
