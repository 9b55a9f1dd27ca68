/*
 * Writes one date and time into three EXIF tags of a JPEG or WebP file, working on a staging copy.
 * write_exif_datetime_atomic reads the bytes, scan_jpeg or scan_webp locates the EXIF block,
 * load_exif checks and parses it, dump_exif encodes the changed tags, and insert_jpeg or
 * insert_webp splices the new block in. Image data is carried over as bytes, not compressed again.
 * The offsets a scan returns fit just the byte string it scanned, so the insert must get that same
 * string. The target is handed to commit_staged_edit after the new block has been read back and
 * the staged picture has opened.
 */
#include "kestrix/picture/exif_write.hpp"

#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "kestrix/constants_i18n/app_constants.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/exiv2_messages.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/in_place_edit_copy.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {

const ExtSet EXIF_WRITE_EXTS = {".jpeg", ".jpg", ".webp"};

namespace {

// The EXIF already in the file cannot be read (or the file is neither JPEG nor WebP).
struct ExifLoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Bytes = std::string;

// Big-endian, as JPEG stores segment lengths: 0x01 0x2C gives 300. Going through unsigned char
// matters, because a signed char of 0x80 or more would widen to a negative number. The caller
// makes sure that i + 1 is inside the string.
std::uint16_t be16(const Bytes& b, std::size_t i) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]));
}
std::uint32_t le32(const Bytes& b, std::size_t i) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 3])) << 24);
}
void put_le32(Bytes& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}
void put_le24(Bytes& out, std::uint32_t v) {
  for (int k = 0; k < 3; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// The length is given explicitly because the two zero bytes belong to the header; built from the
// literal alone, the view would stop after "Exif".
constexpr std::string_view EXIF_HEADER{"Exif\0\0", 6};

// ---- Containers -------------------------------------------------------------------------------

enum class Container { jpeg, webp };

struct JpegExif {
  std::size_t seg_start = std::string::npos;  // first byte (0xFF) of the Exif APP1 segment
  std::size_t seg_end = 0;
  std::size_t insert_at = 2;  // after SOI and any leading APP0 segments
  Bytes tiff;
};

// Walks the marker segments from just after the two-byte SOI, which the caller has already
// checked, up to the scan data or end of image. Any break in the structure throws ExifLoadError,
// so no edit is built on a guessed position.
JpegExif scan_jpeg(const Bytes& b) {
  JpegExif out;
  std::size_t pos = 2;
  bool leading_app0 = true;
  while (true) {
    if (pos >= b.size() || static_cast<unsigned char>(b[pos]) != 0xFF)
      throw ExifLoadError("JPEG marker structure is broken before the image data");
    while (pos < b.size() && static_cast<unsigned char>(b[pos]) == 0xFF) ++pos;
    if (pos >= b.size()) throw ExifLoadError("JPEG file ends inside a marker");
    const unsigned char m = static_cast<unsigned char>(b[pos]);
    // `pos` has passed any run of 0xFF fill bytes, so pos - 1 is the last of them, the one that
    // belongs to this marker. Earlier fill bytes stay outside the segment and survive a
    // replacement.
    const std::size_t seg_start = pos - 1;
    ++pos;
    if (m == 0xD9 || m == 0xDA) break;  // end of image, start of scan: no metadata segments follow
    // TEM and the restart markers stand alone, without a length field; reading one would misplace
    // every later segment.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
    if (pos + 2 > b.size()) throw ExifLoadError("JPEG segment length is missing");
    const std::size_t len = be16(b, pos);
    // The length counts its own two bytes but not the marker. With pos = 4 and len = 16 the
    // payload starts at 6, holds 14 bytes and ends at 20.
    if (len < 2 || pos + len > b.size()) throw ExifLoadError("JPEG segment runs past the end of the file");
    const std::size_t payload = pos + 2;
    const std::size_t end = pos + len;
    // APP1 also carries XMP, so the payload prefix decides, not the marker alone. The first Exif
    // segment wins; a later one is left where it is.
    if (m == 0xE1 && out.seg_start == std::string::npos && len - 2 >= EXIF_HEADER.size() &&
        std::string_view(b).substr(payload, EXIF_HEADER.size()) == EXIF_HEADER) {
      out.seg_start = seg_start;
      out.seg_end = end;
      out.tiff = b.substr(payload + EXIF_HEADER.size(), end - payload - EXIF_HEADER.size());
    }
    // Moves the insertion point past APP0 segments while they come first, so that a JFIF header
    // keeps its place right after SOI. The first other segment ends the run, and an APP0 after it
    // no longer counts.
    if (m == 0xE0 && leading_app0)
      out.insert_at = end;
    else
      leading_app0 = false;
    pos = end;
  }
  return out;
}

Bytes insert_jpeg(const Bytes& b, const JpegExif& layout, const Bytes& tiff) {
  const std::size_t seg_len = 2 + EXIF_HEADER.size() + tiff.size();
  // The length field has 16 bits and covers itself (2) and the Exif header (6), which leaves at
  // most 65527 bytes for the TIFF block.
  if (seg_len > 0xFFFF) throw std::runtime_error("EXIF block too large for a JPEG segment");
  Bytes seg;
  seg.push_back(static_cast<char>(0xFF));
  seg.push_back(static_cast<char>(0xE1));
  seg.push_back(static_cast<char>((seg_len >> 8) & 0xFF));
  seg.push_back(static_cast<char>(seg_len & 0xFF));
  seg.append(EXIF_HEADER).append(tiff);
  // An existing segment is replaced where it stood; without one, the new segment goes in at
  // insert_at.
  if (layout.seg_start != std::string::npos)
    return b.substr(0, layout.seg_start) + seg + b.substr(layout.seg_end);
  return b.substr(0, layout.insert_at) + seg + b.substr(layout.insert_at);
}

// Offsets into the scanned bytes. A chunk at 12 with 5 payload bytes has payload = 20, size = 5
// and end = 26, because odd payloads are padded to an even length.
struct WebpChunk {
  std::string fourcc;
  std::size_t start;  // offset of the chunk header
  std::size_t payload;
  std::size_t size;   // payload size
  std::size_t end;    // after the pad byte
};

struct WebpLayout {
  std::vector<WebpChunk> chunks;
  std::size_t riff_end = 0;
  int exif_index = -1;
  bool has_prefix = false;  // EXIF chunk written with the "Exif\0\0" header by some tools
  Bytes tiff;
};

// Needs at least 12 bytes starting with "RIFF" and "WEBP", which the caller has tested. Lists the
// chunks in file order and takes the EXIF data from the first EXIF chunk.
WebpLayout scan_webp(const Bytes& b) {
  WebpLayout out;
  // The RIFF size leaves out the 8 bytes before "WEBP". Held in 64 bits, adding 8 cannot wrap;
  // bytes beyond riff_end are allowed and kept by insert_webp.
  const std::uint64_t riff = le32(b, 4);
  if (riff < 4 || riff + 8 > b.size()) throw ExifLoadError("WebP RIFF size does not match the file");
  out.riff_end = static_cast<std::size_t>(riff + 8);
  std::size_t pos = 12;
  while (pos < out.riff_end) {
    if (pos + 8 > out.riff_end) throw ExifLoadError("WebP chunk header runs past the RIFF data");
    const std::size_t size = le32(b, pos + 4);
    const std::size_t end = pos + 8 + size + (size & 1);
    if (pos + 8 + size > out.riff_end || end > out.riff_end) throw ExifLoadError("WebP chunk runs past the RIFF data");
    out.chunks.push_back(WebpChunk{b.substr(pos, 4), pos, pos + 8, size, end});
    pos = end;
  }
  // insert_webp reads chunks[0] without asking, so an empty list must not leave this method.
  if (out.chunks.empty()) throw ExifLoadError("WebP file holds no image chunk");
  const std::string& first = out.chunks[0].fourcc;
  if (first != "VP8X" && first != "VP8 " && first != "VP8L") throw ExifLoadError("WebP file does not start with an image chunk");
  for (std::size_t i = 0; i < out.chunks.size(); ++i) {
    if (out.chunks[i].fourcc == "EXIF") {
      out.exif_index = static_cast<int>(i);
      Bytes payload = b.substr(out.chunks[i].payload, out.chunks[i].size);
      if (std::string_view(payload).substr(0, EXIF_HEADER.size()) == EXIF_HEADER) {
        out.has_prefix = true;
        // The TIFF block must begin with its byte order mark, since TiffChecker and the parser
        // count offsets from there.
        payload.erase(0, EXIF_HEADER.size());
      }
      out.tiff = std::move(payload);
      break;
    }
  }
  return out;
}

// The size field holds the unpadded length; the pad byte is added after it. A 5-byte payload gives
// size 5 and a chunk of 14 bytes.
Bytes chunk_bytes(std::string_view fourcc, std::string_view payload) {
  Bytes c(fourcc);
  put_le32(c, static_cast<std::uint32_t>(payload.size()));
  c.append(payload);
  if (payload.size() & 1) c.push_back('\0');
  return c;
}

// A VP8X header for a simple (lossy or lossless) file, so that it can carry metadata chunks.
Bytes vp8x_for_simple(const Bytes& b, const WebpChunk& image) {
  std::uint32_t w = 0, h = 0;
  bool alpha = false;
  if (image.fourcc == "VP8 ") {
    // A VP8 key frame has a 3-byte frame tag, then the start code 9D 01 2A, then two 16-bit size
    // fields, hence the minimum of 10 bytes.
    if (image.size < 10 || static_cast<unsigned char>(b[image.payload + 3]) != 0x9D ||
        static_cast<unsigned char>(b[image.payload + 4]) != 0x01 || static_cast<unsigned char>(b[image.payload + 5]) != 0x2A)
      throw std::runtime_error("WebP VP8 frame header is not valid");
    // The low 14 bits are the width; the top two are a scaling hint and are masked off.
    w = (static_cast<unsigned char>(b[image.payload + 6]) | (static_cast<unsigned char>(b[image.payload + 7]) << 8)) & 0x3FFF;
    h = (static_cast<unsigned char>(b[image.payload + 8]) | (static_cast<unsigned char>(b[image.payload + 9]) << 8)) & 0x3FFF;
  } else {
    if (image.size < 5 || static_cast<unsigned char>(b[image.payload]) != 0x2F)
      throw std::runtime_error("WebP VP8L header is not valid");
    // After the 0x2F signature, VP8L packs width - 1 in bits 0 to 13, height - 1 in bits 14 to 27
    // and the alpha hint in bit 28.
    const std::uint32_t bits = le32(b, image.payload + 1);
    w = (bits & 0x3FFF) + 1;
    h = ((bits >> 14) & 0x3FFF) + 1;
    alpha = ((bits >> 28) & 1) != 0;
  }
  if (w == 0 || h == 0) throw std::runtime_error("WebP canvas size is zero");
  Bytes payload;
  payload.push_back(static_cast<char>(0x08 | (alpha ? 0x10 : 0x00)));  // EXIF flag (and alpha)
  payload.append(3, '\0');
  // VP8X stores each side less one in 24 bits: a width of 640 is written as 639, bytes 7F 02 00.
  put_le24(payload, w - 1);
  put_le24(payload, h - 1);
  return chunk_bytes("VP8X", payload);
}

// Rebuilds the RIFF body chunk by chunk. The new EXIF chunk takes the place of the one scan_webp
// found, else goes before the first XMP chunk, else at the end; `placed` keeps it from being added
// twice.
Bytes insert_webp(const Bytes& b, const WebpLayout& layout, const Bytes& tiff) {
  const Bytes exif_chunk = chunk_bytes("EXIF", tiff);
  Bytes body;  // everything after "WEBP"
  const bool extended = layout.chunks[0].fourcc == "VP8X";
  // A simple file has no header that can announce metadata, so a VP8X chunk is put in front of its
  // image chunk.
  if (!extended) body += vp8x_for_simple(b, layout.chunks[0]);
  bool placed = false;
  for (std::size_t i = 0; i < layout.chunks.size(); ++i) {
    const WebpChunk& c = layout.chunks[i];
    if (static_cast<int>(i) == layout.exif_index) {
      body += exif_chunk;
      placed = true;
      continue;
    }
    if (!placed && layout.exif_index < 0 && c.fourcc == "XMP ") {
      body += exif_chunk;  // EXIF comes before XMP
      placed = true;
    }
    Bytes raw = b.substr(c.start, c.end - c.start);
    // Byte 8 of the raw chunk is the first payload byte, the VP8X flags. Setting the EXIF bit
    // leaves the other flags, such as alpha or animation, as they were.
    if (i == 0 && extended) raw[8] = static_cast<char>(static_cast<unsigned char>(raw[8]) | 0x08);
    body += raw;
  }
  if (!placed) body += exif_chunk;
  // The 4 counts "WEBP": a body of 100 bytes gives a RIFF size of 104 and 112 bytes up to the end
  // of the RIFF data.
  const std::uint64_t riff = 4 + body.size();
  if (riff > 0xFFFFFFFFull - 8) throw std::runtime_error("WebP file too large");
  Bytes out("RIFF");
  put_le32(out, static_cast<std::uint32_t>(riff));
  out += "WEBP";
  out += body;
  out += b.substr(layout.riff_end);  // bytes after the RIFF data stay as they were
  return out;
}

// ---- EXIF structure ---------------------------------------------------------------------------

// Strict check of the standard directories (0th, Exif, GPS, Interoperability, 1st and its
// thumbnail): every directory, value and pointer must lie inside the block and no directory may
// be reached twice. Maker notes are opaque values here.
class TiffChecker {
 public:
  // Keeps a reference, so the block must outlive the checker.
  explicit TiffChecker(const Bytes& d) : d_(d) {}

  void run() {
    // Eight bytes cover the byte order, the marker 42 and the offset of the first directory, all
    // of which are read below without further tests.
    if (d_.size() < 8) throw ExifLoadError("EXIF block is too short");
    if (d_.compare(0, 2, "II") == 0)
      little_ = true;
    else if (d_.compare(0, 2, "MM") == 0)
      little_ = false;
    else
      throw ExifLoadError("EXIF block has no valid byte order");
    if (u16(2) != 42) throw ExifLoadError("EXIF block has no TIFF marker");
    const std::uint32_t next = ifd(u32(4), "0th", true);
    // A next pointer of zero means there is no thumbnail directory. The 1st directory's own next
    // pointer is not followed.
    if (next != 0) ifd(next, "1st", false);
  }

 private:
  std::uint16_t u16(std::size_t i) const {
    const auto a = static_cast<unsigned char>(d_[i]), b = static_cast<unsigned char>(d_[i + 1]);
    return static_cast<std::uint16_t>(little_ ? (a | (b << 8)) : ((a << 8) | b));
  }
  std::uint32_t u32(std::size_t i) const {
    const std::uint32_t a = u16(i), b = u16(i + 2);
    return little_ ? (a | (b << 16)) : ((a << 16) | b);
  }

  // Checks the directory at `off`; returns its next-directory pointer (0th and 1st only).
  std::uint32_t ifd(std::uint64_t off, const char* name, bool read_next) {
    // Offsets already visited are refused, so directories that point at each other cannot be
    // walked in circles. Offsets are 64-bit, so the sums below do not wrap even for pointers near
    // 0xFFFFFFFF.
    if (!seen_.insert(off).second) throw ExifLoadError(std::string("EXIF ") + name + " directory is linked twice");
    if (off + 2 > d_.size()) throw ExifLoadError(std::string("EXIF ") + name + " directory lies outside the block");
    const std::uint32_t count = u16(static_cast<std::size_t>(off));
    const std::uint64_t entries = off + 2;
    // Each entry takes 12 bytes: tag (2), type (2), count (4) and value or offset (4). Once this
    // holds, every read inside the loop is within the block.
    if (entries + 12ull * count > d_.size())
      throw ExifLoadError(std::string("EXIF ") + name + " directory entries lie outside the block");
    std::uint64_t thumb_off = 0, thumb_len = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::size_t e = static_cast<std::size_t>(entries + 12ull * k);
      const std::uint16_t tag = u16(e);
      const std::uint16_t type = u16(e + 2);
      const std::uint64_t n = u32(e + 4);
      // Bytes per value, indexed by TIFF type number; index 0 is a placeholder.
      static constexpr int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
      if (type == 0 || type > 13) continue;  // unknown types are carried as they are
      const std::uint64_t total = n * static_cast<std::uint64_t>(sizes[type]);
      // Values of up to 4 bytes sit in the entry itself; larger ones are stored elsewhere and the
      // field is their offset. Three rationals (type 5) take 24 bytes, so offset + 24 must fit in
      // the block.
      if (total > 4) {
        const std::uint64_t at = u32(e + 8);
        if (at + total > d_.size())
          throw ExifLoadError("EXIF tag " + std::to_string(tag) + " in the " + name + " directory points outside the block");
      }
      // Just a single LONG or IFD value is followed as a directory pointer; the same tag in
      // another form is treated as an ordinary value.
      const bool pointer = (type == 4 || type == 13) && n == 1;
      const std::string dir(name);
      if (dir == "0th" && tag == 0x8769 && pointer) ifd(u32(e + 8), "Exif", false);
      if (dir == "0th" && tag == 0x8825 && pointer) ifd(u32(e + 8), "GPS", false);
      if (dir == "Exif" && tag == 0xA005 && pointer) ifd(u32(e + 8), "Interoperability", false);
      // A SHORT fills the first two bytes of the value field, so reading four would give a wrong
      // number in big-endian blocks. Offset and length may come in either order and are therefore
      // compared after the loop.
      if (dir == "1st" && tag == 0x0201 && n == 1) thumb_off = type == 3 ? u16(e + 8) : u32(e + 8);
      if (dir == "1st" && tag == 0x0202 && n == 1) thumb_len = type == 3 ? u16(e + 8) : u32(e + 8);
    }
    if (thumb_len > 0 && thumb_off + thumb_len > d_.size()) throw ExifLoadError("EXIF thumbnail lies outside the block");
    if (!read_next) return 0;
    const std::uint64_t next_at = entries + 12ull * count;
    if (next_at + 4 > d_.size()) {
      if (std::string(name) == "0th") throw ExifLoadError("EXIF 0th directory has no next-directory pointer");
      return 0;
    }
    return u32(static_cast<std::size_t>(next_at));
  }

  const Bytes& d_;
  bool little_ = true;
  std::set<std::uint64_t> seen_;
};

struct LoadedExif {
  Exiv2::ExifData data;
  Exiv2::ByteOrder order = Exiv2::littleEndian;
};

// An empty block is valid input: it gives no tags and little-endian order, so a picture without
// EXIF can receive its first dates. Otherwise the strict check runs before the library parses
// anything.
LoadedExif load_exif(const Bytes& tiff) {
  LoadedExif out;
  if (tiff.empty()) return out;
  TiffChecker(tiff).run();
  // The library's own messages would go to standard error; they are collected for this call
  // instead and turned into this module's diagnostics.
  Exiv2MessageCapture messages;
  try {
    out.order = Exiv2::ExifParser::decode(out.data, reinterpret_cast<const Exiv2::byte*>(tiff.data()),
                                          static_cast<std::uint32_t>(tiff.size()));
  } catch (const std::exception& e) {
    throw ExifLoadError(e.what());
  }
  // The library can report a problem and still return data. Any captured message counts as a
  // failure, because encoding partly read data again could lose tags.
  if (!messages.messages().empty()) throw ExifLoadError(messages.messages().front());
  if (out.order == Exiv2::invalidByteOrder) throw ExifLoadError("EXIF block does not parse");
  return out;
}

// Encodes the tags against the original block, which lets the library patch it in place where the
// new values fit. `buf` is a copy, so the caller's block stays unchanged.
Bytes dump_exif(const Bytes& original, const LoadedExif& exif) {
  Exiv2::Blob blob;
  std::vector<Exiv2::byte> buf(original.begin(), original.end());
  const Exiv2::WriteMethod wm =
      Exiv2::ExifParser::encode(blob, buf.empty() ? nullptr : buf.data(), static_cast<std::uint32_t>(buf.size()),
                                exif.order, exif.data);
  // After a non-intrusive write the result is in `buf` and the blob is empty; after an intrusive
  // one the blob holds a newly built block.
  Bytes out = (wm == Exiv2::wmNonIntrusive && !buf.empty()) ? Bytes(buf.begin(), buf.end()) : Bytes(blob.begin(), blob.end());
  if (out.empty()) throw std::runtime_error("EXIF block could not be encoded");
  return out;
}

const char* const DATE_KEYS[] = {"Exif.Image.DateTime", "Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized"};

// ---- Verification with the image library ------------------------------------------------------

// The edited copy must still open as a picture: its header reads and its size is within the
// pixel limit (OSError, ImageFormatError or ImageTooLargeError otherwise).
void verify_picture(const std::string& path) { (void)ImageFile::open(path); }

}  // namespace

std::string format_exif_datetime(std::chrono::local_time<std::chrono::microseconds> dt) {
  using namespace std::chrono;
  // floor rounds towards the past, also for times before 1970: one microsecond before the epoch
  // becomes 1969:12:31 23:59:59. Fractions of a second are dropped, not rounded.
  const auto day = floor<days>(dt);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> tod{floor<seconds>(dt - day)};
  const int y = static_cast<int>(ymd.year());
  // The EXIF form has exactly four year digits, and a longer or negative year would break the
  // fixed 19-character layout.
  if (y < 1 || y > 9999) throw InvalidArgumentError("year " + std::to_string(y) + " is out of range");
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d:%02u:%02u %02d:%02d:%02d", y, static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(tod.hours().count()),
                static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()));
  return buf;
}

// Returns true once commit_staged_edit has returned. An unsuitable extension or a missing write
// target gives false without a message; the failures handled below give false with one, except for
// an empty staging file.
bool write_exif_datetime_atomic(std::string_view filepath, std::chrono::local_time<std::chrono::microseconds> dt_new) {
  if (EXIF_WRITE_EXTS.count(file_extension(filepath)) == 0) return false;
  const std::string name(path_file_name(path_without_trailing_slashes(filepath)));
  const std::string w_fp = existing_write_target(filepath);
  if (w_fp.empty()) return false;
  prepare_exiv2();
  const std::string staging = staging_path_for(w_fp);

  bool result = false;
  try {
    std::string original;
    // The same call fills the staging file and `original`; all scanning and splicing below works
    // on these bytes in memory.
    const struct stat st = copy_to_staging(w_fp, staging, &original);

    // Load the EXIF that the copy holds; anything unreadable ends the call here, untouched.
    Container kind;
    JpegExif jpeg;
    WebpLayout webp;
    LoadedExif exif;
    Bytes tiff;
    // The inner try separates unreadable existing EXIF, reported as an abort, from later failures.
    // An ExifLoadError from the read-back check further down is outside it and ends in the
    // std::exception handler.
    try {
      // The leading bytes choose the container, not the extension: a .jpg file that holds WebP
      // data is edited as WebP.
      if (original.size() >= 3 && static_cast<unsigned char>(original[0]) == 0xFF &&
          static_cast<unsigned char>(original[1]) == 0xD8 && static_cast<unsigned char>(original[2]) == 0xFF) {
        kind = Container::jpeg;
        jpeg = scan_jpeg(original);
        tiff = jpeg.tiff;
      } else if (original.size() >= 12 && original.compare(0, 4, "RIFF") == 0 && original.compare(8, 4, "WEBP") == 0) {
        kind = Container::webp;
        webp = scan_webp(original);
        tiff = webp.tiff;
      } else {
        throw ExifLoadError("file is neither JPEG nor WebP");
      }
      exif = load_exif(tiff);
    } catch (const ExifLoadError& e) {
      write_stderr_line("[EXIF WRITE-BACK ABORTED] Cannot parse existing EXIF in '" + name +
                        "' (preserving original metadata): " + e.what());
      remove_staging_leftover(staging);
      return false;
    }

    const std::string stamp = format_exif_datetime(dt_new);
    // Indexing adds a key that is missing, so all three dates exist afterwards, whichever were
    // there before.
    for (const char* key : DATE_KEYS) exif.data[key] = stamp;
    const Bytes new_tiff = dump_exif(tiff, exif);
    {
      // The block must read back with the new dates before it goes into the file.
      LoadedExif check = load_exif(new_tiff);
      // Compares the text as well as the presence of each key, so a date that was cut or altered
      // in encoding stops the edit too.
      for (const char* key : DATE_KEYS) {
        auto it = check.data.findKey(Exiv2::ExifKey(key));
        if (it == check.data.end() || it->toString() != stamp)
          throw std::runtime_error(std::string("EXIF block lost ") + key + " when encoded");
      }
    }
    const Bytes rewritten = kind == Container::jpeg ? insert_jpeg(original, jpeg, new_tiff) : insert_webp(original, webp, new_tiff);
    overwrite_file(staging, rewritten);

    if (file_size_of(staging) <= 0) {
      remove_staging_leftover(staging);
      return false;
    }
    // Must come before the commit: it throws when the staged file does not open, and the handlers
    // below then leave the target uncommitted.
    verify_picture(staging);
    commit_staged_edit(staging, w_fp, st);
    result = true;
  } catch (const OSError& e) {
    write_back_warning("[EXIF WRITE-BACK I/O WARNING]", name, e.what());
  } catch (const ImageFormatError& e) {
    // Data not recognised as a picture is reported under the I/O label, other format errors under
    // the general one.
    const bool not_a_picture = e.kind() == ImageFormatError::Kind::not_recognised;
    write_back_warning(not_a_picture ? "[EXIF WRITE-BACK I/O WARNING]" : "[EXIF WRITE-BACK WARNING]", name, e.what());
  } catch (const std::exception& e) {
    write_back_warning("[EXIF WRITE-BACK WARNING]", name, e.what());
  }
  // Reached after success and after every handled exception; the early returns above do their own
  // removal.
  remove_staging_leftover(staging);
  return result;
}

}  // namespace kestrix
