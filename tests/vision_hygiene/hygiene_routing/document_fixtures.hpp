#pragma once
// Pictures for the document tests, drawn to the pixel: a printed page, a dark terminal, a photo
// with open sky, an ordinary colourful photo; and a PNG that only announces a huge size.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kestrix/picture/rgba_image.hpp"
#include "vision_hygiene/pixel_fixtures.hpp"

namespace kestrix::test {

// Whether (x, y) lies on one of `rows` lines of word-like marks between 12 % and 88 % of the
// height and 10 % and 90 % of the width.
inline bool on_text_mark(int w, int h, int x, int y, int rows) {
  const int top = h * 12 / 100;
  const int pitch = (h * 76 / 100) / rows;
  if (y < top || y >= top + pitch * rows) return false;
  const int in_line = (y - top) % pitch;
  if (in_line >= pitch / 4) return false;
  const int line = (y - top) / pitch;
  if (x < w / 10 || x >= w * 9 / 10) return false;
  // Words of 3 to 8 letters, each 4 pixels of ink and 2 of paper, a space of 14 between words.
  const int pos = x - w / 10 + line * 11;
  const int letters = 3 + (pos / 62) % 6;
  return (pos % 62) < 6 * letters && (pos % 6) < 4;
}

// A white page with `rows` lines of dark marks.
inline RgbaImage text_page(int w, int h, int rows = 20) {
  return draw_rgb(w, h, [=](int x, int y) { return on_text_mark(w, h, x, y, rows) ? grey_rgb(25) : grey_rgb(248); });
}

// A dark terminal window with light text lines.
inline RgbaImage terminal_screen(int w, int h) {
  return draw_rgb(w, h, [=](int x, int y) { return on_text_mark(w, h, x, y, 24) ? Rgb{205, 215, 205} : Rgb{16, 18, 22}; });
}

// Blue sky over the top half, green fields below.
inline RgbaImage sky_photo(int w, int h) {
  return draw_rgb(w, h, [=](int x, int y) {
    if (y < h / 2) return Rgb{70, 130, static_cast<std::uint8_t>(200 + (x % 40))};
    return Rgb{60, static_cast<std::uint8_t>(110 + (x * y) % 50), 40};
  });
}

// A saturated, smoothly varying picture without paper, screen or text.
inline RgbaImage colour_photo(int w, int h) {
  return draw_rgb(w, h, [=](int x, int y) {
    return Rgb{static_cast<std::uint8_t>(150 + (x * 90) / w), static_cast<std::uint8_t>(40 + (y * 60) / h), 20};
  });
}

}  // namespace kestrix::test
