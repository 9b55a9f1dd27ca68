// The header logo: scaled once to the header height, composed over each theme's header colour,
// and absent without a word when the file is missing (with one warning when it is no image).

#include <gtest/gtest.h>
#include <vips/vips8>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "kestrix/app_main_mixins/ui_layout/ui_layout_header_logo.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;

namespace {

// These tests write small PNG files into a temporary folder, run the header logo functions on them
// and check the resulting pixels, the Tk label and the captured stderr text. The pure steps come
// first: target width, backdrop colour, decoding and composition. The later tests drive
// load_and_render_header_logo, passing one HeaderLogoState through several calls, because what a
// call leaves in that state decides whether the next one looks for the file again. LogoFixture
// counts those lookups.
void ensure_vips() {
  static std::once_flag once;
  // Both PNG writers come through here, so the library is started before the first image is made
  // and only once per process.
  std::call_once(once, [] { VIPS_INIT("kestrix-test"); });
}

// A w x h RGBA PNG: the left half fully transparent, the right half opaque red.
void write_half_transparent_png(const std::filesystem::path& p, int w, int h) {
  ensure_vips();
  // The zero fill is what makes the left half transparent; the loop sets only red and alpha from x
  // = w / 2 on.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = w / 2; x < w; ++x) {
      auto* q = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      q[0] = 255;
      q[3] = 255;
    }
  }
  // The image refers to the vector's memory without copying it, so px has to stay alive until
  // write_to_file has run the pipeline.
  auto img = vips::VImage::new_from_memory(px.data(), px.size(), w, h, 4, VIPS_FORMAT_UCHAR)
                 .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  img.write_to_file(p.string().c_str());
}

// An opaque grey PNG without alpha.
void write_grey_png(const std::filesystem::path& p, int w, int h) {
  ensure_vips();
  auto img = vips::VImage::black(w, h) + 128;
  // Adding a constant turns the 8-bit image into a float one, so it is cast back before it is
  // written.
  img.cast(VIPS_FORMAT_UCHAR).write_to_file(p.string().c_str());
}

// Widens the four bytes to int so that they compare with plain literals. The index is not checked:
// x and y must lie inside the image.
std::array<int, 4> px(const RgbaImage& img, int x, int y) {
  const auto* q = &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
  return {q[0], q[1], q[2], q[3]};
}

// The resolver captures this, so a copied fixture would still count into, and resolve against, the
// original. The member order matters too: file is built from dir.
struct LogoFixture {
  test::TempDir dir;
  std::filesystem::path file = dir / HEADER_LOGO_RESOURCE;
  int lookups = 0;
  std::function<std::string(const std::string&)> resolver = [this](const std::string& name) {
    ++lookups;
    return (dir / name).string();
  };
};

}  // namespace

TEST(HeaderLogo, TargetWidthRoundsHalfToEvenAndNeverBelowOne) {
  struct Case {
    int w, h, expected;
  };
  // The width is w * 58 / h. Ties go to the even number: 5 * 58 / 116 = 2.5 gives 2, while 3.5
  // gives 4. A 1x2000 picture would round to 0 and is held at 1, and a height of 0 counts as 1,
  // hence 580.
  for (const Case& c : std::vector<Case>{{200, 100, 116}, {512, 512, 58}, {1, 2000, 1}, {5, 116, 2},
                                         {7, 116, 4}, {300, 58, 300}, {10, 0, 580}}) {
    EXPECT_EQ(header_logo_target_width(c.w, c.h), c.expected) << c.w << "x" << c.h;
  }
}

TEST(HeaderLogo, BackdropFromHeaderColour) {
  using RGB = std::array<std::uint8_t, 3>;
  EXPECT_EQ(header_logo_backdrop("#151926"), (RGB{21, 25, 38}));
  EXPECT_EQ(header_logo_backdrop("#F8FAFC"), (RGB{248, 250, 252}));
  // Every leading # is dropped before the digits are counted. A text that does not then have six
  // characters gives white, whereas six characters with a non-hex one among them throw.
  EXPECT_EQ(header_logo_backdrop("##f8fafc"), (RGB{248, 250, 252}));
  EXPECT_EQ(header_logo_backdrop(""), (RGB{255, 255, 255}));
  EXPECT_EQ(header_logo_backdrop("#FFF"), (RGB{255, 255, 255}));
  EXPECT_EQ(header_logo_backdrop("#12345"), (RGB{255, 255, 255}));
  EXPECT_THROW(header_logo_backdrop("#GG0000"), std::invalid_argument);
  EXPECT_THROW(header_logo_backdrop("#12 456"), std::invalid_argument);
}

TEST(HeaderLogo, DecodeScalesToHeaderHeightAndKeepsAlpha) {
  test::TempDir dir;
  write_half_transparent_png(dir / "a.png", 200, 100);
  RgbaImage img = decode_header_logo((dir / "a.png").string());
  EXPECT_EQ(img.width, 116);
  EXPECT_EQ(img.height, 58);
  // The edge between the halves falls at x = 58 after scaling. Columns 2 and 113 lie far from it,
  // where resampling cannot blend the two sides.
  EXPECT_EQ(px(img, 2, 30)[3], 0);
  EXPECT_EQ(px(img, 113, 30), (std::array<int, 4>{255, 0, 0, 255}));

  // A picture without alpha becomes opaque; one already 58 high keeps its size.
  write_grey_png(dir / "g.png", 90, 58);
  RgbaImage grey = decode_header_logo((dir / "g.png").string());
  EXPECT_EQ(grey.width, 90);
  EXPECT_EQ(grey.height, 58);
  EXPECT_EQ(px(grey, 45, 29), (std::array<int, 4>{128, 128, 128, 255}));

  // Extreme shapes land on the computed size exactly.
  write_grey_png(dir / "tall.png", 1, 2000);
  RgbaImage tall = decode_header_logo((dir / "tall.png").string());
  EXPECT_EQ(tall.width, 1);
  EXPECT_EQ(tall.height, 58);
  write_grey_png(dir / "odd.png", 5, 116);
  EXPECT_EQ(decode_header_logo((dir / "odd.png").string()).width, 2);
}

TEST(HeaderLogo, CompositionOverBackdropIsOpaque) {
  // The second pixel is blue with alpha 0, so any blue in the result beyond the backdrop's 38
  // would mean that alpha was ignored.
  RgbaImage logo{2, 1, {255, 0, 0, 255, 0, 0, 255, 0}};
  RgbaImage out = compose_over_backdrop(logo, {21, 25, 38});
  EXPECT_EQ(px(out, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px(out, 1, 0), (std::array<int, 4>{21, 25, 38, 255}));
  RgbaImage half{1, 1, {255, 255, 255, 128}};
  // White at alpha 128 over black gives 255 * 128 / 255 = 128 per channel, and the result's own
  // alpha is 255.
  EXPECT_EQ(px(compose_over_backdrop(half, {0, 0, 0}), 0, 0), (std::array<int, 4>{128, 128, 128, 255}));
}

TEST(HeaderLogo, MissingFileIsSilentAndLookedForAgain) {
  tk::Interp tk;
  LogoFixture f;
  tk("label", ".logo");
  HeaderLogoState state;
  test::CaptureStderr err;
  load_and_render_header_logo(tk, state, ".logo", "#151926", f.resolver);
  load_and_render_header_logo(tk, state, ".logo", "#F8FAFC", f.resolver);
  EXPECT_EQ(err.text(), "");
  EXPECT_FALSE(state._has_header_logo);
  EXPECT_FALSE(state._header_logo_raw.has_value());
  EXPECT_EQ(tk.eval(".logo", "cget", "-image"), "");
  // Two calls make two lookups: a missing file is not remembered, so a logo added later can still
  // be found.
  EXPECT_EQ(f.lookups, 2);
}

TEST(HeaderLogo, NonImageGivesOneWarningAndIsRetried) {
  tk::Interp tk;
  LogoFixture f;
  tk("label", ".logo");
  test::write_file(f.file, "this is not a picture\n");
  HeaderLogoState state;
  {
    test::CaptureStderr err;
    load_and_render_header_logo(tk, state, ".logo", "#151926", f.resolver);
    const std::string text = err.text();
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the prefix.
    EXPECT_EQ(text.rfind(HEADER_LOGO_WARNING_PREFIX, 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  EXPECT_FALSE(state._has_header_logo);
  EXPECT_EQ(tk.eval(".logo", "cget", "-image"), "");

  // The next call reads the file again: once it is a picture, the logo appears.
  write_half_transparent_png(f.file, 200, 100);
  // The same state is passed again, which shows that the failed decode left nothing in it that
  // blocks a retry.
  load_and_render_header_logo(tk, state, ".logo", "#151926", f.resolver);
  EXPECT_TRUE(state._has_header_logo);
  EXPECT_NE(tk.eval(".logo", "cget", "-image"), "");
}

TEST(HeaderLogo, RendersAtHeaderHeightAndRecomposesFromCacheOnThemeChange) {
  tk::Interp tk;
  LogoFixture f;
  tk("label", ".logo");
  write_half_transparent_png(f.file, 200, 100);
  HeaderLogoState state;
  load_and_render_header_logo(tk, state, ".logo", "#151926", f.resolver);
  ASSERT_TRUE(state._has_header_logo);
  // Kept as a copy, since the next render puts another photo name into the state.
  const std::string dark_photo = state._header_logo_photo;
  EXPECT_EQ(tk.eval(".logo", "cget", "-image"), dark_photo);
  EXPECT_EQ(tk.eval("image", "height", dark_photo), "58");
  EXPECT_EQ(tk.eval("image", "width", dark_photo), "116");
  // Column 2 is transparent in the picture, so it shows the backdrop: #151926 is 21 25 38.
  EXPECT_EQ(tk.eval(dark_photo, "get", 2, 30), "21 25 38");
  EXPECT_EQ(tk.eval(dark_photo, "get", 113, 30), "255 0 0");
  EXPECT_EQ(tk.eval(".logo", "cget", "-bg"), "#151926");

  // The file is gone: the cached picture is composed over the new colour without a new read.
  std::filesystem::remove(f.file);
  load_and_render_header_logo(tk, state, ".logo", "#F8FAFC", f.resolver);
  // Still the single lookup of the first call: the second one worked from _header_logo_raw.
  EXPECT_EQ(f.lookups, 1);
  EXPECT_TRUE(state._has_header_logo);
  EXPECT_EQ(tk.eval(state._header_logo_photo, "get", 2, 30), "248 250 252");
  EXPECT_EQ(tk.eval(".logo", "cget", "-image"), state._header_logo_photo);
  // The earlier photo is released once the label shows the new one.
  EXPECT_EQ(tk.eval("lsearch", "-exact", tk.call({"image", "names"}), dark_photo), "-1");

  // A three-digit colour composes over white and still becomes the label's background.
  load_and_render_header_logo(tk, state, ".logo", "#FFF", f.resolver);
  EXPECT_EQ(tk.eval(state._header_logo_photo, "get", 2, 30), "255 255 255");
  EXPECT_EQ(tk.eval(".logo", "cget", "-bg"), "#FFF");
}

TEST(HeaderLogo, BadColourWarnsAndKeepsThePicture) {
  tk::Interp tk;
  LogoFixture f;
  tk("label", ".logo");
  write_half_transparent_png(f.file, 200, 100);
  HeaderLogoState state;
  load_and_render_header_logo(tk, state, ".logo", "#151926", f.resolver);
  const std::string shown = state._header_logo_photo;
  test::CaptureStderr err;
  // Six characters with a G among them make header_logo_backdrop throw. The render call turns that
  // into a warning instead of passing the exception on.
  load_and_render_header_logo(tk, state, ".logo", "#12G456", f.resolver);
  EXPECT_EQ(err.text().rfind(HEADER_LOGO_WARNING_PREFIX, 0), 0u);
  // The flag tells how the last call ended, not whether a picture is cached: it is false here
  // while the raw picture and the shown photo both remain.
  EXPECT_FALSE(state._has_header_logo);
  EXPECT_TRUE(state._header_logo_raw.has_value());
  EXPECT_EQ(state._header_logo_photo, shown);
  EXPECT_EQ(tk.eval(".logo", "cget", "-image"), shown);
}

TEST(HeaderLogo, WithoutLabelLoadsButChangesNothing) {
  tk::Interp tk;
  LogoFixture f;
  write_half_transparent_png(f.file, 200, 100);
  HeaderLogoState state;
  test::CaptureStderr err;
  // An empty label path still decodes and caches the picture, but no photo is created.
  load_and_render_header_logo(tk, state, "", "#151926", f.resolver);
  EXPECT_TRUE(state._has_header_logo);
  EXPECT_TRUE(state._header_logo_raw.has_value());
  EXPECT_EQ(state._header_logo_photo, "");
  // A label that was destroyed is left alone as well.
  tk("label", ".gone");
  tk("destroy", ".gone");
  load_and_render_header_logo(tk, state, ".gone", "#151926", f.resolver);
  EXPECT_EQ(state._header_logo_photo, "");
  EXPECT_EQ(err.text(), "");
  // The call for the destroyed label used the picture cached by the first call, so the count stays
  // at one.
  EXPECT_EQ(f.lookups, 1);
}
