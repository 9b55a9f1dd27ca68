#pragma once
// Takes what a person would see of a Tk window: its pixels from the X server, saved as PNG.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrix/tk/interp.hpp"
#include "support/screenshot_dir.hpp"

namespace kestrix::test {

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // row-major, 3 bytes a pixel

  std::array<int, 3> pixel(int x, int y) const;
  // "#rrggbb" of one pixel.
  std::string hex(int x, int y) const;
  void save_png(const std::string& path) const;
};

// Updates the interface, then grabs the window `path` (which must be mapped).
Screenshot grab_window(tk::Interp& interp, const std::string& path);

}  // namespace kestrix::test
