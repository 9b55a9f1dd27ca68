#pragma once
// Hands pictures between our 8-bit interleaved type and the image library's own images.

#include <vips/vips8>

#include <string>

#include "kestrix/io_atomic/image/rgba_image.hpp"

namespace kestrix {

// The image rendered into an 8-bit picture: grey stays 1 channel, grey with alpha becomes RGBA,
// colour becomes RGB or RGBA (other colour spaces and 16-bit or floating samples are converted
// to 8-bit sRGB). Checks the pixel limit first. Throws vips::VError when rendering fails.
RgbaImage raster_from_vips(vips::VImage image);

// An image of the library that owns a copy of the picture's samples (grey: b-w, otherwise sRGB).
vips::VImage vips_from_raster(const RgbaImage& image);

// Throws KestrixError with the library's message on one line, and empties the library's error
// buffer (it is shared by the whole process).
[[noreturn]] void throw_image_library_error(const vips::VError& e);
// The library's message on one line (line breaks become spaces, trailing ones dropped), with
// its error buffer emptied.
std::string image_library_message(const vips::VError& e);

}  // namespace kestrix
