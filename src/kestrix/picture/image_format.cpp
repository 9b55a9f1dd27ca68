/*
 * Tests the leading bytes of a picture against one format after another, and the first match
 * decides. Long fixed signatures are compared whole; BMP, ICO, PCX and TGA start with too little
 * to go by, so helpers also check that their header fields hold plausible values. The byte readers
 * do no bounds checking, so a length test comes before each use of them. The other two functions
 * map a recognised format to its name and tell whether its pixels are decoded.
 */
#include "kestrix/picture/image_format.hpp"

#include <array>
#include <cstdint>

namespace kestrix {

namespace {

// The cast keeps a byte such as 0xD8 from turning negative where char is signed: it would then
// never equal 0xD8, and its sign bits would spill into the values le16 builds.
std::uint8_t byte_at(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }
// Low byte first: the bytes 34 12 give 0x1234.
std::uint32_t le16(std::string_view b, std::size_t i) { return byte_at(b, i) | (static_cast<std::uint32_t>(byte_at(b, i + 1)) << 8); }
std::uint32_t le32(std::string_view b, std::size_t i) { return le16(b, i) | (le16(b, i + 2) << 16); }
// substr stops at the end of the data, so input shorter than the signature compares unequal
// instead of being read past its end.
bool starts(std::string_view b, std::string_view sig) { return b.substr(0, sig.size()) == sig; }

bool is_heif_brand(std::string_view brand) {
  static constexpr std::array<std::string_view, 12> kBrands = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                                               "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
  for (const auto b : kBrands) {
    if (brand == b) return true;
  }
  return false;
}

bool looks_like_bmp(std::string_view b) {
  if (b.size() < 18 || !starts(b, "BM")) return false;
  // Two letters alone would also match plain text. The information header follows the 14-byte file
  // header and begins with its own size, which must be one of the known ones.
  const std::uint32_t dib = le32(b, 14);
  return dib == 12 || dib == 16 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124;
}

bool looks_like_ico(std::string_view b) {
  // 22 bytes are the 6-byte directory header and one 16-byte entry; a directory that counts no
  // entries is refused.
  if (b.size() < 22 || le16(b, 0) != 0 || le16(b, 2) != 1 || le16(b, 4) == 0) return false;
  // First directory entry: reserved byte 0, colour planes 0 or 1.
  return byte_at(b, 6 + 3) == 0 && le16(b, 6 + 4) <= 1;
}

bool looks_like_pcx(std::string_view b) {
  if (b.size() < 12 || byte_at(b, 0) != 0x0A) return false;
  const std::uint8_t version = byte_at(b, 1);
  const std::uint8_t encoding = byte_at(b, 2);
  const std::uint8_t bpp = byte_at(b, 3);
  if (!(version == 0 || version == 2 || version == 3 || version == 4 || version == 5)) return false;
  if (encoding > 1 || !(bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8)) return false;
  // The window's corners are inclusive, so equal values are a picture one pixel wide or high, and
  // only a maximum below its minimum is refused.
  return le16(b, 8) >= le16(b, 4) && le16(b, 10) >= le16(b, 6);
}

bool looks_like_tga(std::string_view b) {
  if (b.size() < 18) return false;
  // Each value from 0 to 255 is a valid length here, so this field can rule nothing out.
  const std::uint8_t id_len = byte_at(b, 0);
  const std::uint8_t cmap_type = byte_at(b, 1);
  const std::uint8_t type = byte_at(b, 2);
  const std::uint32_t cmap_len = le16(b, 5);
  const std::uint8_t cmap_depth = byte_at(b, 7);
  const std::uint32_t width = le16(b, 12);
  const std::uint32_t height = le16(b, 14);
  const std::uint8_t depth = byte_at(b, 16);
  const std::uint8_t descriptor = byte_at(b, 17);
  (void)id_len;
  if (cmap_type > 1) return false;
  if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) return false;
  const bool mapped = type == 1 || type == 9;
  // Types 1 and 9 are the palette ones, and the colour map flag must agree in both directions:
  // type 2 with a map is refused, as is type 1 without one.
  if (mapped != (cmap_type == 1)) return false;
  if (mapped && (cmap_len == 0 || !(cmap_depth == 15 || cmap_depth == 16 || cmap_depth == 24 || cmap_depth == 32)))
    return false;
  if (!mapped && (cmap_len != 0 || cmap_depth != 0 || le16(b, 3) != 0)) return false;
  if (!(depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32)) return false;
  if (mapped && depth != 8) return false;
  if (width == 0 || height == 0) return false;
  return (descriptor & 0xC0) == 0;  // the two top bits are reserved
}

}  // namespace

std::optional<ImageFormat> recognise_image_format(std::string_view b) {
  if (b.size() >= 3 && byte_at(b, 0) == 0xFF && byte_at(b, 1) == 0xD8 && byte_at(b, 2) == 0xFF) return ImageFormat::jpeg;
  if (starts(b, "\x89PNG\r\n\x1a\n")) return ImageFormat::png;
  // RIFF also holds sound and video, so the form type after the 4-byte length decides.
  if (b.size() >= 12 && starts(b, "RIFF") && b.substr(8, 4) == "WEBP") return ImageFormat::webp;
  // The lengths are given because the signatures hold a zero byte: built from the bare literal,
  // "MM\0*" would shrink to "MM" and match far too much.
  if (b.size() >= 8 && (starts(b, std::string_view("II*\0", 4)) || starts(b, std::string_view("MM\0*", 4)) ||
                        starts(b, std::string_view("II+\0", 4)) || starts(b, std::string_view("MM\0+", 4)))) {
    return ImageFormat::tiff;
  }
  if (starts(b, "GIF87a") || starts(b, "GIF89a")) return ImageFormat::gif;
  // Bytes 4 to 11 are the box type and the major brand; the compatible brands that follow are not
  // looked at.
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp" && is_heif_brand(b.substr(8, 4))) return ImageFormat::heif;
  if (looks_like_bmp(b)) return ImageFormat::bmp;
  if (looks_like_ico(b)) return ImageFormat::ico;
  if (b.size() >= 22 && starts(b, std::string_view("\xD7\xCD\xC6\x9A\0\0", 6))) return ImageFormat::wmf;
  if (looks_like_pcx(b)) return ImageFormat::pcx;
  // Last, since it rests on field values alone: the formats with firmer marks get their say first.
  if (looks_like_tga(b)) return ImageFormat::tga;
  return std::nullopt;
}

std::string_view image_format_name(ImageFormat format) {
  // Without a default case, a compiler that checks enum switches can point out a format added
  // without a name.
  switch (format) {
    case ImageFormat::jpeg: return "JPEG";
    case ImageFormat::png: return "PNG";
    case ImageFormat::webp: return "WEBP";
    case ImageFormat::tiff: return "TIFF";
    case ImageFormat::gif: return "GIF";
    case ImageFormat::heif: return "HEIF";
    case ImageFormat::bmp: return "BMP";
    case ImageFormat::ico: return "ICO";
    case ImageFormat::pcx: return "PCX";
    case ImageFormat::tga: return "TGA";
    case ImageFormat::wmf: return "WMF";
  }
  return "";
}

bool image_format_decodes(ImageFormat format) {
  // This names the exceptions, so a format added to the enum counts as decoded until it is listed
  // here.
  return format != ImageFormat::pcx && format != ImageFormat::tga && format != ImageFormat::wmf;
}

}  // namespace kestrix
