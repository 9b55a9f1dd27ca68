/*
 * Turns an icon file into square Tk photo images and hands them to a window as its icon. The file
 * is read whole, its largest frame is preferred when it is an ICO, and that one base image is
 * resized for each entry of ICON_PHOTO_SIZES. The photos live in the Tk interpreter under names
 * built from window and size, and icon_photo_refs finds them again by rebuilding the same names.
 * Errors in loading, scaling or the Tk calls are logged at debug level and reported as false.
 */
#include "kestrix/io_atomic/window_icons.hpp"

#include <vips/vips8>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kestrix/io_atomic/errors.hpp"
#include "kestrix/io_atomic/paths.hpp"
#include "kestrix/io_atomic/resources.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {

namespace fs = std::filesystem;

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OSError(errno, "Cannot open '" + path + "'");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw OSError(errno, "Cannot read '" + path + "'");
  return bytes;
}

// One photo image per window and size; a later call for the same window overwrites them.
std::string photo_name(const std::string& window, int px) {
  // For window ".main" and size 32 the name is "::kx::window_icon_32.main"; the leading dot of a
  // Tk path keeps the size and the window apart.
  return "::kx::window_icon_" + std::to_string(px) + window;
}

// Tk answers with the toplevel that contains the window, so the two are equal just when the window
// is itself a toplevel, which "wm iconphoto" requires.
bool is_toplevel(tk::Interp& tk, const std::string& window) {
  return tk.eval("winfo", "toplevel", window) == window;
}

}  // namespace

RgbaImage resize_rgba_lanczos(const RgbaImage& image, int width, int height) {
  // Also guards the divisions by the image's width and height below.
  if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0) {
    throw InvalidArgumentError("cannot resize an empty image");
  }
  if (VIPS_INIT("kestrix") != 0) throw KestrixError("the image library did not start");
  // The pixel buffer is wrapped, not copied, and libvips computes lazily: `image` must stay alive
  // until write_to_memory has run.
  vips::VImage im = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(image.rgba.data()), image.rgba.size(),
                                                  image.width, image.height, 4, VIPS_FORMAT_UCHAR);
  im = im.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // Weight the colours by their alpha while resampling, so transparent pixels do not bleed.
  vips::VImage scaled = im.premultiply()
                            .resize(static_cast<double>(width) / image.width,
                                    vips::VImage::option()
                                        ->set("vscale", static_cast<double>(height) / image.height)
                                        ->set("kernel", VIPS_KERNEL_LANCZOS3))
                            .unpremultiply()
                            .cast(VIPS_FORMAT_UCHAR);
  // The scale factors are rounded to whole pixels inside libvips, so the result can miss the
  // requested size; embedding at (0, 0) crops or pads it, repeating the edge pixels.
  if (scaled.width() != width || scaled.height() != height) {
    scaled = scaled.embed(0, 0, width, height, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
  }
  std::size_t len = 0;
  // The pipeline runs here. The returned buffer belongs to the caller and must be released with
  // g_free; a 32x32 result holds 32 * 32 * 4 = 4096 bytes.
  void* mem = scaled.write_to_memory(&len);
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.rgba.assign(static_cast<std::uint8_t*>(mem), static_cast<std::uint8_t*>(mem) + len);
  g_free(mem);
  return out;
}

RgbaImage load_icon_base_image(const std::string& icon_path) {
  std::string bytes = read_all(win_extended_path(icon_path));
  // The content decides, not the file name, and the test must come before the bytes are moved into
  // IcoFile.
  if (!IcoFile::looks_like_ico(bytes)) return decode_image_bytes(bytes);

  const IcoFile ico(std::move(bytes));
  // The image as opened: the file's first frame.
  RgbaImage base = ico.decode(0);
  // `base` already holds a usable frame, so a failure in here costs only the better resolution; a
  // failure of decode(0) above goes to the caller.
  try {
    auto sizes = ico.sizes();
    if (!sizes.empty()) {
      std::sort(sizes.begin(), sizes.end());
      // After the ascending sort the last entry is the largest: of 16x16, 256x256 and 48x48 it is
      // 256x256.
      const auto [w, h] = sizes.back();
      if (const auto index = ico.find(w, h)) base = ico.decode(*index);
    }
  } catch (const std::exception& e) {
    get_app_logger()->debug("ICO largest-frame lookup fallback: {}", e.what());
  }
  return base;
}

bool apply_window_icon_from(tk::Interp& tk, const std::string& window, const std::string& icon_path,
                            bool set_default) {
  try {
    std::error_code ec;
    if (!fs::exists(win_extended_path(icon_path), ec) || ec) return false;
  } catch (const KestrixError&) {
    return false;  // no usable form of the path: nothing to load
  }

  bool applied = false;
  try {
    const RgbaImage base = load_icon_base_image(icon_path);
    std::vector<RgbaImage> scaled;
    // All sizes are scaled before the first photo is stored, so an image that cannot be decoded or
    // resized leaves the window's earlier photos as they were.
    for (const int px : ICON_PHOTO_SIZES) scaled.push_back(resize_rgba_lanczos(base, px, px));
    std::vector<tk::Obj> words = {"wm", "iconphoto", window};
    // Tk expects this option before the image names; it makes the icon the default for toplevels
    // created later as well.
    if (set_default) words.emplace_back("-default");
    for (std::size_t i = 0; i < ICON_PHOTO_SIZES.size(); ++i) {
      const std::string name = photo_name(window, ICON_PHOTO_SIZES[i]);
      tk.put_photo_rgba(name, scaled[i].width, scaled[i].height, scaled[i].rgba.data());
      words.emplace_back(name);
    }
    // For a window that is not a toplevel the photos still exist afterwards, but the result is
    // false.
    if (is_toplevel(tk, window)) {
      tk.call(words);
      applied = true;
    }
  } catch (const std::exception& e) {
    get_app_logger()->debug("PhotoImage iconphoto fallback: {}", e.what());
  }
  return applied;
}

bool apply_window_icon(tk::Interp& tk, const std::string& window, bool set_default) {
  return apply_window_icon_from(tk, window, get_resource_path(WINDOW_ICON_FILE_NAME), set_default);
}

// All or nothing: one missing size gives an empty list, so a caller never gets a partial set.
std::vector<std::string> icon_photo_refs(tk::Interp& tk, const std::string& window) {
  std::vector<std::string> out;
  for (const int px : ICON_PHOTO_SIZES) {
    const std::string name = photo_name(window, px);
    if (Tk_FindPhoto(tk.raw(), name.c_str()) == nullptr) return {};
    out.push_back(name);
  }
  return out;
}

}  // namespace kestrix
