/*
 * Copies a window's pixels from the X server into a packed RGB buffer. grab_window lets Tk settle,
 * fetches the image and hands it to screenshot_from_ximage, which unpacks it. The Screenshot
 * methods then read that copy alone, with no further X calls.
 */
#include "support/screenshot.hpp"
#include "support/ximage_pixels.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <vips/vips8>

#include <cstdio>
#include <stdexcept>

namespace kestrix::test {

namespace {
// Counts the zero bits below the mask: 0xff0000 gives 16. A zero mask gives 0 instead of looping
// for ever.
int shift_of(unsigned long mask) {
  int s = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++s;
  }
  return s;
}
}  // namespace

// Takes ownership of `img` and destroys it, so the caller must not use it afterwards.
Screenshot screenshot_from_ximage(XImage* img, int w, int h) {
  Screenshot shot;
  shot.width = w;
  shot.height = h;
  shot.rgb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  int rs = shift_of(img->red_mask), gs = shift_of(img->green_mask), bs = shift_of(img->blue_mask);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned long px = XGetPixel(img, x, y);
      std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
      shot.rgb[i] = static_cast<std::uint8_t>((px & img->red_mask) >> rs);
      shot.rgb[i + 1] = static_cast<std::uint8_t>((px & img->green_mask) >> gs);
      shot.rgb[i + 2] = static_cast<std::uint8_t>((px & img->blue_mask) >> bs);
    }
  }
  XDestroyImage(img);
  return shot;
}

std::array<int, 3> Screenshot::pixel(int x, int y) const {
  // Unchecked, so x and y must lie inside the picture. At width 100, pixel (2, 1) starts at byte
  // 306.
  std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::string Screenshot::hex(int x, int y) const {
  auto p = pixel(x, y);
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", p[0], p[1], p[2]);
  return buf;
}

void Screenshot::save_png(const std::string& path) const {
  if (VIPS_INIT("kestrix-test") != 0) throw std::runtime_error("libvips did not start");
  // libvips reads the pixels in place, without a copy, so `rgb` must stay unchanged until the PNG
  // is written.
  vips::VImage img = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(rgb.data()), rgb.size(), width, height,
                                                   3, VIPS_FORMAT_UCHAR);
  img.pngsave(path.c_str());
}

Screenshot grab_window(tk::Interp& interp, const std::string& path) {
  // Runs pending layout and redraws first, so that the size read below is current.
  interp.call({"update"});
  Tk_Window tkwin = Tk_NameToWindow(interp.raw(), path.c_str(), Tk_MainWindow(interp.raw()));
  if (tkwin == nullptr) throw std::runtime_error("no window " + path);
  Display* dpy = Tk_Display(tkwin);
  Window win = Tk_WindowId(tkwin);
  int w = Tk_Width(tkwin);
  int h = Tk_Height(tkwin);
  XSync(dpy, False);
  XImage* img = XGetImage(dpy, win, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (img == nullptr) throw std::runtime_error("XGetImage failed for " + path);
  return screenshot_from_ximage(img, w, h);
}

}  // namespace kestrix::test
