#include "kestrix/app_main_mixins/ui_layout/ui_layout_header_logo.hpp"

#include <vips/vips8>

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

#include "kestrix/constants_i18n/app_constants.hpp"
#include "kestrix/io_atomic/errors.hpp"
#include "kestrix/io_atomic/paths.hpp"

namespace kestrix {

namespace {

void ensure_vips() {
  static std::once_flag started;
  std::call_once(started, [] { VIPS_INIT("kestrix"); });
}

// libvips messages end with a line break and may span lines; a diagnostic is one line.
std::string one_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  std::replace_if(s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<char> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OSError(errno, path);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw OSError(errno, path);
  return bytes;
}

std::atomic<unsigned> g_photo_counter{0};

}  // namespace

int header_logo_target_width(int width, int height) {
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
    rgb[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return rgb;
}

RgbaImage decode_header_logo(const std::string& path) {
  ensure_vips();
  const std::vector<char> bytes = read_all(path);
  try {
    vips::VImage img = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
    // The header is read first: a picture beyond the pixel limit is refused before decoding.
    check_image_pixels(img.width(), img.height());
    img = img.copy_memory();  // decode completely while the bytes are at hand
    if (img.interpretation() != VIPS_INTERPRETATION_sRGB) img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
    if (img.bands() == 3) img = img.bandjoin_const({255});
    if (img.bands() > 4) img = img.extract_band(0, vips::VImage::option()->set("n", 4));
    if (img.bands() != 4) throw std::runtime_error("unsupported number of image bands");

    const int tw = header_logo_target_width(img.width(), img.height());
    const double hscale = static_cast<double>(tw) / img.width();
    const double vscale = static_cast<double>(HEADER_LOGO_HEIGHT) / img.height();
    // Resampled on premultiplied alpha so transparent pixels lend no colour to their neighbours.
    vips::VImage scaled = img.premultiply()
                              .resize(hscale, vips::VImage::option()
                                                  ->set("vscale", vscale)
                                                  ->set("kernel", VIPS_KERNEL_LANCZOS3))
                              .unpremultiply()
                              .cast(VIPS_FORMAT_UCHAR);
    // The resampler rounds its output size itself; pin it to the computed one.
    if (scaled.width() != tw || scaled.height() != HEADER_LOGO_HEIGHT) {
      scaled = scaled.gravity(VIPS_COMPASS_DIRECTION_NORTH_WEST, tw, HEADER_LOGO_HEIGHT,
                              vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    RgbaImage out;
    out.width = scaled.width();
    out.height = scaled.height();
    std::size_t len = 0;
    void* mem = scaled.write_to_memory(&len);
    const auto* p = static_cast<const std::uint8_t*>(mem);
    out.rgba.assign(p, p + len);
    g_free(mem);
    if (out.rgba.size() != static_cast<std::size_t>(out.width) * out.height * 4) {
      throw std::runtime_error("unexpected pixel buffer size");
    }
    return out;
  } catch (const vips::VError& e) {
    throw std::runtime_error(one_line(e.what()));
  }
}

RgbaImage compose_over_backdrop(const RgbaImage& logo, const std::array<std::uint8_t, 3>& rgb) {
  RgbaImage out;
  out.width = logo.width;
  out.height = logo.height;
  out.rgba.resize(logo.rgba.size());
  for (std::size_t i = 0; i + 3 < logo.rgba.size(); i += 4) {
    const unsigned a = logo.rgba[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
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
    if (!state._header_logo_raw) {
      const std::string path = resource_path(HEADER_LOGO_RESOURCE);
      const std::string long_path = win_extended_path(path);
      std::error_code ec;
      if (long_path.empty() || !std::filesystem::exists(long_path, ec)) {
        // No logo shipped: the header shows its text title; nothing to report.
      } else {
        state._header_logo_raw = decode_header_logo(long_path);
        state._has_header_logo = true;
      }
    }
    if (!state._header_logo_raw || lbl_app_logo.empty() || tk.eval("winfo", "exists", lbl_app_logo) != "1") return;

    const RgbaImage composed = compose_over_backdrop(*state._header_logo_raw, header_logo_backdrop(bg_hex));
    const std::string photo = "kestrix_header_logo_" + std::to_string(++g_photo_counter);
    tk.put_photo_rgba(photo, composed.width, composed.height, composed.rgba.data());
    try {
      tk(lbl_app_logo, "configure", "-image", photo, "-bg", bg_hex);
    } catch (...) {
      tk("image", "delete", photo);
      throw;
    }
    const std::string previous = state._header_logo_photo;
    state._header_logo_photo = photo;
    if (!previous.empty()) tk("image", "delete", previous);
  } catch (const std::exception& e) {
    write_stderr_line(std::string(HEADER_LOGO_WARNING_PREFIX) + one_line(e.what()));
    state._has_header_logo = false;
  }
}

}  // namespace kestrix
