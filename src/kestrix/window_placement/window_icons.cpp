/*
 * Decodes an icon file, scales its base image to each size in ICON_PHOTO_SIZES, uploads the
 * results as named Tk photos and passes those names to wm iconphoto. The photo names are the only
 * link between calls: the lookup of a window's photos rebuilds the names used when they were made.
 * Once the file is found, a failure ends in a debug line and a false result.
 */
#include "kestrix/window_placement/window_icons.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/resources.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {

namespace fs = std::filesystem;

namespace {

std::string read_all(const std::string& path) { return read_file_bytes(path, WHOLE_READ_SMALL_MAX_BYTES); }

// One photo image per window and size; a later call for the same window overwrites them.
std::string photo_name(const std::string& window, int px) {
  // Tk window paths begin with a dot, which keeps size and path apart: size 16 and ".dlg" give
  // "::kx::window_icon_16.dlg".
  return "::kx::window_icon_" + std::to_string(px) + window;
}

bool is_toplevel(tk::Interp& tk, const std::string& window) {
  return tk.eval("winfo", "toplevel", window) == window;
}

}  // namespace

RgbaImage resize_rgba_lanczos(const RgbaImage& image, int width, int height) {
  if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0) {
    throw InvalidArgumentError("cannot resize an empty image");
  }
  return to_rgba(resize_lanczos(image, width, height));
}

RgbaImage load_icon_base_image(const std::string& icon_path) {
  std::string bytes = read_all(win_extended_path(icon_path));
  // The content decides, not the file name, so a PNG stored under an .ico name still goes to the
  // general decoder.
  if (!IcoFile::looks_like_ico(bytes)) return decode_image_bytes(bytes);

  const IcoFile ico(std::move(bytes));
  // The image as opened: the file's first frame.
  RgbaImage base = ico.decode(0);
  try {
    auto sizes = ico.sizes();
    if (!sizes.empty()) {
      // Sorted by width, then height, so of 32x32, 256x256 and 48x48 the last is 256x256.
      std::sort(sizes.begin(), sizes.end());
      const auto [w, h] = sizes.back();
      if (const auto index = ico.find(w, h)) base = ico.decode(*index);
    }
  } catch (const std::exception& e) {
    // base still holds frame 0 here, because a decode that throws never reaches the assignment.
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
    // Every size is scaled before the first photo is written, so a file that fails to decode
    // leaves the window's earlier photos untouched.
    for (const int px : ICON_PHOTO_SIZES) scaled.push_back(resize_rgba_lanczos(base, px, px));
    std::vector<tk::Obj> words = {"wm", "iconphoto", window};
    if (set_default) words.emplace_back("-default");
    for (std::size_t i = 0; i < ICON_PHOTO_SIZES.size(); ++i) {
      const std::string name = photo_name(window, ICON_PHOTO_SIZES[i]);
      tk.put_photo_rgba(name, scaled[i].width, scaled[i].height, scaled[i].rgba.data());
      words.emplace_back(name);
    }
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

std::vector<std::string> icon_photo_refs(tk::Interp& tk, const std::string& window) {
  std::vector<std::string> out;
  for (const int px : ICON_PHOTO_SIZES) {
    const std::string name = photo_name(window, px);
    // One missing size empties the whole answer: callers get a full set or nothing.
    if (Tk_FindPhoto(tk.raw(), name.c_str()) == nullptr) return {};
    out.push_back(name);
  }
  return out;
}

}  // namespace kestrix
