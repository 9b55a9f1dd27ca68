#pragma once
// Device-independent bitmaps: the pixels of Windows BMP files and of the bitmap frames of icon
// files. Uncompressed 1, 4, 8, 16, 24 and 32 bits a pixel, bit-field masks, and the RLE8 and
// RLE4 run-length forms.

#include <cstdint>
#include <string_view>

#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

struct DibHeader {
  int width = 0;
  int height = 0;          // rows of the picture (for an icon frame: half the stored height)
  bool top_down = false;
  int bits_per_pixel = 0;
  std::uint32_t compression = 0;
  bool palette = false;    // 8 bits a pixel or fewer: the pixels index a colour table
  bool has_alpha = false;  // an alpha mask (bit fields) or, for icon frames, the transparency mask
};

// The header of a BMP file (file header and bitmap header). Throws ImageFormatError: truncated
// when the data ends inside the headers, corrupt for values the format does not define.
DibHeader read_bmp_header(std::string_view file);

// The pixels of a BMP file: 3 channels, or 4 when the file has an alpha mask. Checks the pixel
// limit, and that the file holds the pixel data its header promises, before it takes pixel memory. Throws ImageFormatError (truncated: the pixel data ends
// early; corrupt: values the format does not define) or ImageTooLargeError.
RgbaImage decode_bmp(std::string_view file);

// Throws what decode_bmp throws for the headers and for pixel data that ends early, without taking
// any pixel memory: run before a decode reserves its memory, so that a file whose data is not
// there is refused before it holds anything.
void check_bmp_data(std::string_view file);

// An icon frame stored as a bitmap, as RGBA: the alpha of 32-bit colour data when it holds any,
// otherwise the 1-bit transparency mask after the colour rows (a set bit is transparent).
RgbaImage decode_icon_dib(std::string_view frame);

// Throws what decode_icon_dib throws for the frame's header and for colour data that ends early,
// without taking any pixel memory (see check_bmp_data).
void check_icon_dib_data(std::string_view frame);

}  // namespace kestrix
