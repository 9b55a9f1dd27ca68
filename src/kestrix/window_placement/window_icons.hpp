#pragma once
// Gives a top-level Tk window the program's icon. On X11 the icon is a set of photo images handed
// to the window manager through `wm iconphoto` (_NET_WM_ICON); the icon file is the multi-size
// Windows icon "icone.ico" from the resources, whose frames are read here.

#include <array>
#include <string>
#include <vector>

#include "kestrix/picture/ico_file.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix {

// Sizes of the square photo images, in the order they are handed to the window manager.
inline constexpr std::array<int, 6> ICON_PHOTO_SIZES = {16, 24, 32, 48, 64, 128};

// Sets the icon of the top-level `window` from get_resource_path("icone.ico"). With `set_default`
// the icon also becomes the default of windows made later (`wm iconphoto -default`). Returns true
// when the photo icon was set; false when the icon file does not exist (then nothing else happens)
// or could not be used (one debug line in the program log). Interface thread only.
bool apply_window_icon(tk::Interp& tk, const std::string& window, bool set_default = false);
// The same with the icon file given.
bool apply_window_icon_from(tk::Interp& tk, const std::string& window, const std::string& icon_path,
                            bool set_default = false);

// The photo images that hold `window`'s icon (one per size of ICON_PHOTO_SIZES, kept as long as
// the window lives and replaced by a later call); empty before the first successful call.
std::vector<std::string> icon_photo_refs(tk::Interp& tk, const std::string& window);

// The icon's base image: the largest frame of an icon file (largest width, then height), or the
// image itself for any other image file. Throws when the file cannot be read or decoded.
RgbaImage load_icon_base_image(const std::string& icon_path);

// Resizes to exactly width x height with Lanczos resampling (alpha-weighted).
RgbaImage resize_rgba_lanczos(const RgbaImage& image, int width, int height);

}  // namespace kestrix
