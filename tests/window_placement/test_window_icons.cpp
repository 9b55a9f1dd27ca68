/*
 * Checks how icon files are decoded and how their images reach the window manager. The helpers
 * build ICO files in memory, byte by byte, so that every frame format and some kinds of damage can
 * be produced on purpose. The decoder tests read these bytes directly, while the window tests
 * write them to a temporary directory, apply them to a Tk window and read the result back from the
 * X server as the _NET_WM_ICON property. Frames share one pattern, a solid colour with a
 * transparent left quarter, so a few sampled pixels are enough to judge colour and transparency.
 */
#include <gtest/gtest.h>
#include <vips/vips8>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/ico_file.hpp"
#include "kestrix/io_atomic/files/resources.hpp"
#include "kestrix/window_placement/window_icons.hpp"
#include "support/app_log_capture.hpp"
#include "support/capture_stderr.hpp"
#include "support/screenshot.hpp"
#include "support/temp_dir.hpp"

// After gtest: X11's macros (None, Bool) would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace kestrix;

namespace {

using Rgba = std::array<std::uint8_t, 4>;
// Red and blue differ in each of these colours, so a decoder that swaps the two channels fails the
// comparison.
constexpr Rgba kRed{220, 38, 38, 255};
constexpr Rgba kGreen{16, 185, 129, 255};
constexpr Rgba kBlue{2, 132, 199, 255};

// The two 32-bit kinds differ in where transparency is stored: bmp32 has it in the alpha bytes and
// in the mask, while bmp32_mask_only leaves every alpha byte 0, so a decoder must turn to the mask
// or the whole frame would vanish.
enum class Kind { png, bmp32, bmp32_mask_only, bmp24, bmp8, bmp4, bmp1 };

// One frame of a test icon: a solid colour whose left quarter is transparent.
struct Frame {
  int w, h;
  Kind kind;
  Rgba colour;
};

// ICO and BMP fields are little-endian; bits above the low 16 are dropped.
void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 255));
  s.push_back(static_cast<char>((v >> 8) & 255));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

std::string png_bytes(int w, int h, Rgba c) {
  VIPS_INIT("test");
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h * 4));
  for (int i = 0; i < w * h; ++i) {
    for (int k = 0; k < 4; ++k) px[static_cast<std::size_t>(i * 4 + k)] = c[static_cast<std::size_t>(k)];
    // Only alpha is cleared, the colour bytes stay. The quarter is rounded down: at a width of 20,
    // columns 0 to 4 are transparent.
    if (i % w < w / 4) px[static_cast<std::size_t>(i * 4 + 3)] = 0;
  }
  // libvips uses this memory without copying it, so px has to outlive the image.
  auto im = vips::VImage::new_from_memory(px.data(), px.size(), w, h, 4, VIPS_FORMAT_UCHAR);
  void* buf = nullptr;
  std::size_t len = 0;
  im.write_to_buffer(".png", &buf, &len);
  // The encoded buffer belongs to the caller: it is copied first and then released with g_free.
  std::string out(static_cast<char*>(buf), len);
  g_free(buf);
  return out;
}

std::string bitmap_bytes(const Frame& f) {
  const int bpp = f.kind == Kind::bmp24 ? 24 : f.kind == Kind::bmp8 ? 8 : f.kind == Kind::bmp4 ? 4 : f.kind == Kind::bmp1 ? 1 : 32;
  std::string b;
  put32(b, 40);
  put32(b, static_cast<std::uint32_t>(f.w));
  // Inside an icon the bitmap's height field covers the colour rows and the mask rows together,
  // hence twice the frame's height.
  put32(b, static_cast<std::uint32_t>(f.h * 2));
  put16(b, 1);
  put16(b, static_cast<std::uint32_t>(bpp));
  // The remaining header fields stay 0, which means uncompressed pixels and, for the palette
  // formats, a full palette of 2^bpp entries.
  for (int i = 0; i < 6; ++i) put32(b, 0);
  if (bpp <= 8) {  // palette: entry 0 black, the last entry the colour
    const int n = 1 << bpp;
    for (int i = 0; i < n; ++i) {
      const bool colour = i == n - 1;
      b.push_back(static_cast<char>(colour ? f.colour[2] : 0));
      b.push_back(static_cast<char>(colour ? f.colour[1] : 0));
      b.push_back(static_cast<char>(colour ? f.colour[0] : 0));
      b.push_back(0);
    }
  }
  // Each row is padded to a multiple of 4 bytes: 20 pixels at 4 bits are 80 bits, which round up
  // to 96, or 12 bytes.
  const int stride = ((f.w * bpp + 31) / 32) * 4;
  // Bitmap rows are stored from the bottom up.
  for (int y = f.h - 1; y >= 0; --y) {
    std::string row(static_cast<std::size_t>(stride), '\0');
    for (int x = 0; x < f.w; ++x) {
      if (bpp == 32) {
        const bool alpha = f.kind == Kind::bmp32;
        row[static_cast<std::size_t>(x * 4)] = static_cast<char>(f.colour[2]);
        row[static_cast<std::size_t>(x * 4 + 1)] = static_cast<char>(f.colour[1]);
        row[static_cast<std::size_t>(x * 4 + 2)] = static_cast<char>(f.colour[0]);
        row[static_cast<std::size_t>(x * 4 + 3)] = static_cast<char>(alpha ? (x < f.w / 4 ? 0 : 255) : 0);
      } else if (bpp == 24) {
        row[static_cast<std::size_t>(x * 3)] = static_cast<char>(f.colour[2]);
        row[static_cast<std::size_t>(x * 3 + 1)] = static_cast<char>(f.colour[1]);
        row[static_cast<std::size_t>(x * 3 + 2)] = static_cast<char>(f.colour[0]);
      } else {
        // Every pixel uses the last palette entry, so its index has all bits set. Indices are
        // packed from the high bits down: at 4 bits, pixel 0 is shifted by 4 into the upper half
        // of byte 0 and pixel 1 by 0 into the lower half.
        const int idx = (1 << bpp) - 1;
        const int bit = x * bpp;
        row[static_cast<std::size_t>(bit / 8)] =
            static_cast<char>(row[static_cast<std::size_t>(bit / 8)] | (idx << (8 - bpp - bit % 8)));
      }
    }
    b += row;
  }
  // The mask has one bit per pixel, highest bit first, and a set bit means transparent. A width of
  // 20 sets five bits, so each row begins with 0xF8. Its rows are all alike, so their order
  // doesn't matter.
  const int mask_stride = ((f.w + 31) / 32) * 4;
  for (int y = 0; y < f.h; ++y) {
    std::string row(static_cast<std::size_t>(mask_stride), '\0');
    for (int x = 0; x < f.w / 4; ++x) row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
    b += row;
  }
  return b;
}

std::string make_ico(const std::vector<Frame>& frames) {
  std::vector<std::string> blobs;
  for (const auto& f : frames) blobs.push_back(f.kind == Kind::png ? png_bytes(f.w, f.h, f.colour) : bitmap_bytes(f));
  std::string out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(frames.size()));
  // Image data follows the 6-byte header and the 16-byte directory entries, so with two frames the
  // first blob starts at 38. Each blob's length then moves the offset to the next one.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // A size of 256 doesn't fit in one byte, and the format writes it as 0.
    out.push_back(static_cast<char>(frames[i].w == 256 ? 0 : frames[i].w));
    out.push_back(static_cast<char>(frames[i].h == 256 ? 0 : frames[i].h));
    out.push_back(0);
    out.push_back(0);
    put16(out, 1);
    // The directory says 32 bits for every frame, even a 1-bit one, so a decoder has to take the
    // real depth from the frame's own header.
    put16(out, 32);
    put32(out, static_cast<std::uint32_t>(blobs[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(blobs[i].size());
  }
  for (const auto& b : blobs) out += b;
  return out;
}

Rgba pixel(const RgbaImage& im, int x, int y) {
  const auto* p = &im.rgba[static_cast<std::size_t>((y * im.width + x) * 4)];
  return {p[0], p[1], p[2], p[3]};
}

// The icon images the window manager is offered: _NET_WM_ICON of the window's outermost X window
// (Tk's wrapper, a child of the root), as (size, ARGB pixels) in order.
std::vector<std::pair<int, std::vector<std::uint32_t>>> offered_icons(tk::Interp& tk, const std::string& top) {
  // Gives Tk the chance to create the wrapper window and set its properties before they are read.
  tk("update");
  Display* dpy = Tk_Display(Tk_MainWindow(tk.raw()));
  Window frame = std::stoul(tk.eval("winfo", "id", top), nullptr, 16);
  // Climbs from the widget's own window until the parent is the root. The list of children isn't
  // needed, but XQueryTree allocates it, so it is freed on every round.
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, frame, &root, &parent, &children, &n) == 0) break;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) break;
    frame = parent;
  }
  const Atom atom = XInternAtom(dpy, "_NET_WM_ICON", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::pair<int, std::vector<std::uint32_t>>> out;
  // The length limit counts 32-bit items. Six icons from 16 to 128 px need 24652 of them, far
  // below 1 << 20. A window without the property gives an empty result, which the tests read as
  // having no icon.
  if (XGetWindowProperty(dpy, frame, atom, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
          Success ||
      data == nullptr) {
    return out;
  }
  // Xlib hands out 32-bit property items as an array of C long, whatever the size of long, so the
  // data can't be read as uint32_t.
  const long* v = reinterpret_cast<const long*>(data);
  std::size_t i = 0;
  while (i + 2 <= count) {
    const auto w = static_cast<std::size_t>(v[i]);
    const auto h = static_cast<std::size_t>(v[i + 1]);
    i += 2;
    // An icon whose announced size runs past the data is dropped instead of being read beyond the
    // end.
    if (i + w * h > count) break;
    std::vector<std::uint32_t> px;
    for (std::size_t k = 0; k < w * h; ++k) px.push_back(static_cast<std::uint32_t>(v[i + k]));
    out.emplace_back(static_cast<int>(w), std::move(px));
    // Only the width is returned, so callers depend on the icons being square.
    EXPECT_EQ(w, h);
    i += w * h;
  }
  XFree(data);
  return out;
}

// Lets the X server map and expose new windows before they are looked at.
void settle(tk::Interp& tk) {
  // Thirty rounds of 10 ms let about 0.3 seconds pass while Tk keeps handling events.
  for (int i = 0; i < 30; ++i) {
    tk("update");
    usleep(10000);
  }
}

// Alpha goes into the top byte, as in _NET_WM_ICON: kBlue becomes 0xFF0284C7.
std::uint32_t argb(Rgba c) { return (std::uint32_t{c[3]} << 24) | (std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2]; }

}  // namespace

TEST(IcoFile, FrameFormatsDecode) {
  struct Case {
    Kind kind;
    Rgba colour;
  };
  // Palette formats use their last palette entry for the colour.
  const Case cases[] = {{Kind::png, kRed},  {Kind::bmp32, kGreen}, {Kind::bmp32_mask_only, kBlue}, {Kind::bmp24, kRed},
                        {Kind::bmp8, kGreen}, {Kind::bmp4, kBlue},  {Kind::bmp1, kRed}};
  for (const auto& c : cases) {
    // With a width of 20 the 4-bit and 1-bit rows and the mask need padding, and the transparent
    // quarter ends between columns 4 and 5, which are both sampled below.
    const IcoFile ico(make_ico({{20, 12, c.kind, c.colour}}));
    ASSERT_EQ(ico.sizes(), (std::vector<std::pair<int, int>>{{20, 12}}));
    const RgbaImage im = ico.decode(0);
    ASSERT_EQ(im.width, 20);
    ASSERT_EQ(im.height, 12);
    EXPECT_EQ(pixel(im, 10, 0), c.colour) << static_cast<int>(c.kind);
    EXPECT_EQ(pixel(im, 19, 11), c.colour) << static_cast<int>(c.kind);
    EXPECT_EQ(pixel(im, 0, 5)[3], 0) << static_cast<int>(c.kind);  // transparent left quarter
    EXPECT_EQ(pixel(im, 4, 5)[3], 0) << static_cast<int>(c.kind);
    EXPECT_EQ(pixel(im, 5, 5), c.colour) << static_cast<int>(c.kind);
  }
}

TEST(IcoFile, DamagedFilesAreRefused) {
  const std::string good = make_ico({{16, 16, Kind::bmp32, kRed}});
  EXPECT_FALSE(IcoFile::looks_like_ico("\x89PNG\r\n\x1a\n"));
  // The 6-byte header is complete, but only 6 of the 16 bytes of the directory entry remain.
  EXPECT_THROW(IcoFile(good.substr(0, 12)), InvalidArgumentError);  // directory cut short
  EXPECT_THROW(IcoFile(good.substr(0, good.size() - 10)), InvalidArgumentError);  // frame outside the file
  std::string bad_depth = good;
  // The frame starts at 6 + 16 = 22, and its depth field lies 14 bytes into the bitmap header.
  bad_depth[6 + 16 + 14] = 16;  // 16 bits per pixel
  EXPECT_THROW(IcoFile(bad_depth).decode(0), InvalidArgumentError);
  std::string huge = good;
  // This is the top byte of the little-endian width, which turns 16 into 0x7f000010.
  huge[6 + 16 + 7] = 0x7f;  // width of about 2 billion
  EXPECT_THROW(IcoFile(huge).decode(0), InvalidArgumentError);
}

TEST(IcoFile, TheShippedIconHasEverySize) {
  const IcoFile ico(test::read_file(get_resource_path(WINDOW_ICON_FILE_NAME)));
  EXPECT_EQ(ico.sizes(), (std::vector<std::pair<int, int>>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
  for (std::size_t i = 0; i < ico.entries().size(); ++i) {
    const RgbaImage im = ico.decode(i);
    EXPECT_EQ(im.width, ico.entries()[i].width);
    EXPECT_EQ(pixel(im, 0, 0)[3], 0) << "rounded corner is transparent";
    const Rgba centre = pixel(im, im.width / 2, im.height * 3 / 4);
    EXPECT_EQ(centre[3], 255);
  }
}

TEST(WindowIcon, BaseImageIsTheLargestFrame) {
  test::TempDir dir;
  test::AppLogCapture log;
  struct Case {
    std::vector<Frame> frames;
    Rgba expected;
    int size;
  };
  // The largest frame is placed in the middle of the first case, so taking simply the first or the
  // last one would fail.
  const Case cases[] = {
      {{{16, 16, Kind::bmp32, kRed}, {256, 256, Kind::png, kBlue}, {32, 32, Kind::bmp32, kGreen}}, kBlue, 256},
      {{{48, 64, Kind::bmp32, kGreen}, {48, 48, Kind::bmp32, kRed}}, kGreen, 64},  // equal widths: the taller
      {{{32, 32, Kind::bmp24, kRed}}, kRed, 32},
  };
  for (const auto& c : cases) {
    test::write_file(dir / "icone.ico", make_ico(c.frames));
    const RgbaImage base = load_icon_base_image((dir / "icone.ico").string());
    EXPECT_EQ(base.height, c.size);
    EXPECT_EQ(pixel(base, base.width / 2, base.height / 2), c.expected);
  }
  // Any other image under the icon's name is taken as it is.
  test::write_file(dir / "icone.ico", png_bytes(40, 30, kGreen));
  const RgbaImage plain = load_icon_base_image((dir / "icone.ico").string());
  EXPECT_EQ(plain.width, 40);
  EXPECT_EQ(pixel(plain, 20, 15), kGreen);
  EXPECT_TRUE(log.lines().empty());
}

TEST(WindowIcon, MissingFileDoesNothing) {
  tk::Interp tk;
  test::TempDir dir;
  test::AppLogCapture log;
  test::CaptureStderr err;
  EXPECT_FALSE(apply_window_icon_from(tk, ".", (dir / "icone.ico").string(), true));
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(icon_photo_refs(tk, ".").empty());
  EXPECT_TRUE(offered_icons(tk, ".").empty());
}

TEST(WindowIcon, WindowManagerIsOfferedSixSizes) {
  tk::Interp tk;
  test::TempDir dir;
  // The 16 px frame is red on purpose: a 16 px icon copied from it, instead of being scaled from
  // the large frame, would fail the blue check.
  test::write_file(dir / "icone.ico", make_ico({{16, 16, Kind::bmp32, kRed}, {256, 256, Kind::png, kBlue}}));
  tk("wm", "geometry", ".", "200x100+0+0");
  ASSERT_TRUE(apply_window_icon_from(tk, ".", (dir / "icone.ico").string()));

  const auto icons = offered_icons(tk, ".");
  std::vector<int> sizes;
  for (const auto& [size, px] : icons) {
    sizes.push_back(size);
    // Scaled from the 256 px frame: blue, with the transparent left edge kept.
    EXPECT_EQ(px[static_cast<std::size_t>(size / 2 * size + size / 2)], argb(kBlue)) << size;
    EXPECT_EQ(px[static_cast<std::size_t>(size / 2 * size)] >> 24, 0u) << size;
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128}));
  EXPECT_EQ(icon_photo_refs(tk, ".").size(), 6u);

  // Without set_default, windows made later get no icon of their own.
  tk("toplevel", ".later");
  EXPECT_TRUE(offered_icons(tk, ".later").empty());
}

TEST(WindowIcon, DefaultIconReachesLaterWindows) {
  tk::Interp tk;
  ASSERT_TRUE(apply_window_icon(tk, ".", true));  // the shipped icon
  tk("wm", "withdraw", ".");  // so that nothing covers the dialog
  tk("toplevel", ".dialog");
  // The icon was applied to the main window only, before this dialog existed, so what is found
  // here came through the default.
  const auto icons = offered_icons(tk, ".dialog");
  ASSERT_EQ(icons.size(), 6u);
  EXPECT_EQ(icons.back().first, 128);
  // What a person sees: the icon drawn from its photo image.
  tk("label", ".dialog.icon", "-image", icon_photo_refs(tk, ".").back(), "-borderwidth", "0");
  tk("pack", ".dialog.icon");
  tk("wm", "geometry", ".dialog", "+1300+600");
  settle(tk);
  tk("raise", ".dialog");  // other tests share the display: nothing of theirs may cover it
  auto shot = test::grab_window(tk, ".dialog.icon");
  shot.save_png(test::screenshot_dir() + "/window_icon_128.png");
  EXPECT_EQ(shot.width, 128);
  const auto centre = shot.pixel(64, 100);
  EXPECT_GT(centre[2], centre[0]);  // the blue tile
}

TEST(WindowIcon, SecondCallReplacesTheImages) {
  tk::Interp tk;
  test::TempDir dir;
  test::write_file(dir / "a.ico", make_ico({{64, 64, Kind::bmp32, kRed}}));
  test::write_file(dir / "b.ico", make_ico({{64, 64, Kind::bmp32, kGreen}}));
  ASSERT_TRUE(apply_window_icon_from(tk, ".", (dir / "a.ico").string()));
  const auto first = icon_photo_refs(tk, ".");
  ASSERT_TRUE(apply_window_icon_from(tk, ".", (dir / "b.ico").string()));
  // The names stay the same: the second call puts new pixels into the existing images.
  EXPECT_EQ(icon_photo_refs(tk, "."), first);
  const auto icons = offered_icons(tk, ".");
  ASSERT_EQ(icons.size(), 6u);
  // Index 2 is the 32 px icon, after 16 and 24, and 16 * 32 + 16 is its centre pixel.
  EXPECT_EQ(icons[2].second[16 * 32 + 16], argb(kGreen));
  int ours = 0;
  // Counts the names that begin with the prefix; images left over from the first call would push
  // the count above 6.
  for (const auto& name : tk("image", "names").as_list()) ours += name.str().rfind("::kx::window_icon", 0) == 0;
  EXPECT_EQ(ours, 6);
}

TEST(WindowIcon, UnusableFilesAndWidgetsReportFalse) {
  tk::Interp tk;
  test::TempDir dir;
  test::AppLogCapture log;
  // Cutting at 40 bytes leaves the 22 bytes of header and directory and only 18 bytes of the
  // frame.
  test::write_file(dir / "broken.ico", make_ico({{32, 32, Kind::bmp32, kRed}}).substr(0, 40));
  EXPECT_FALSE(apply_window_icon_from(tk, ".", (dir / "broken.ico").string()));
  EXPECT_EQ(log.starting_with("PhotoImage iconphoto fallback: ").size(), 1u);
  EXPECT_TRUE(icon_photo_refs(tk, ".").empty());

  // A widget that is not a top-level window keeps the images but gets no icon.
  test::write_file(dir / "ok.ico", make_ico({{32, 32, Kind::bmp32, kRed}}));
  tk("frame", ".f");
  EXPECT_FALSE(apply_window_icon_from(tk, ".f", (dir / "ok.ico").string()));
  EXPECT_EQ(icon_photo_refs(tk, ".f").size(), 6u);
}

TEST(WindowIcon, ResizeIsExact) {
  RgbaImage src;
  src.width = 7;
  src.height = 3;
  src.rgba.assign(7 * 3 * 4, 200);
  // The source is 7 x 3, so a square result also shows that the aspect ratio is not kept; the
  // sizes cover shrinking to a single pixel as well as enlarging.
  for (int px : {1, 16, 24, 128}) {
    const auto out = resize_rgba_lanczos(src, px, px);
    EXPECT_EQ(out.width, px);
    EXPECT_EQ(out.height, px);
    EXPECT_EQ(out.rgba.size(), static_cast<std::size_t>(px * px * 4));
  }
  EXPECT_THROW(resize_rgba_lanczos(RgbaImage{}, 16, 16), InvalidArgumentError);
}
