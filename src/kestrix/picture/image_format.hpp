#pragma once
// The picture formats the program reads, recognised from their first bytes. Only these are ever
// handed to a decoder, each to its own loader by name: the image library's own sniffing would
// load a text file as a matrix or an SVG through its vector renderer whatever the file's name.

#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrix {

enum class ImageFormat { jpeg, png, webp, tiff, gif, heif, bmp, ico, pcx, tga, wmf };

// How many leading bytes recognise_image_format needs at most.
inline constexpr std::size_t IMAGE_SNIFF_BYTES = 32;

// The format whose signature `head` (the first bytes of the data) starts with, or nullopt.
// TGA has no signature: its 18-byte header is accepted only when every field holds a value the
// format defines. WMF is recognised in its placeable form (the one that records a size).
std::optional<ImageFormat> recognise_image_format(std::string_view head);

// The format's usual name ("JPEG", "PNG", "WEBP", "TIFF", "GIF", "HEIF", "BMP", "ICO", "PCX",
// "TGA", "WMF").
std::string_view image_format_name(ImageFormat format);

// True for the formats whose pixels are decoded; PCX, TGA and WMF give their header size only.
bool image_format_decodes(ImageFormat format);

}  // namespace kestrix
