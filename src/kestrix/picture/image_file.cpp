#include "kestrix/picture/image_file.hpp"

#include <glib-object.h>
#include <tiffio.h>
#include <vips/vips8>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>
#include <utility>

#include "kestrix/picture/decode_budget.hpp"
#include "kestrix/picture/decoder_standins.hpp"
#include "kestrix/picture/deep_heif.hpp"
#include "kestrix/picture/dib_decoder.hpp"
#include "kestrix/picture/heif_items.hpp"
#include "kestrix/picture/hevc_decoder.hpp"
#include "kestrix/picture/ico_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/jpeg_scan_watch.hpp"
#include "kestrix/picture/jpeg_strips.hpp"
#include "kestrix/picture/jpeg_zero_run.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/picture/vips_bridge.hpp"

namespace kestrix {

namespace {

using Kind = ImageFormatError::Kind;

// How much of the start of the data recognising the format and our own headers read.
constexpr std::size_t kHeadBytes = 256;

// What the decoders' reads went through: the source, the error number of a failed read and
// whether a decoder asked for bytes after the end of the data.
struct SourceBox {
  std::unique_ptr<ImageByteSource> src;
  int read_errno = 0;
  bool read_past_end = false;
  // A JPEG's reads: data that ends without an end marker gets one (see read).
  bool jpeg = false;
  // The last two bytes read, and how much of the end marker given in their place is left.
  std::uint8_t last[2] = {0, 0};
  int marker_left = 0;
  bool marker_given = false;
  // Where the next read starts (-1 when unknown), and where a JPEG decoder's bytes end (see
  // jpeg_coded_data_end; found once, -2 until then).
  std::int64_t position = 0;
  std::int64_t jpeg_end = -2;
  // The JPEG's markers and scans as the decoder is given them.
  JpegScanWatch scans;

  // A decoder's read: the count read (0 at the end), or -1 with the error number kept. A JPEG
  // whose data ends without its end marker (a file recovered from a card, a copy cut after its
  // last row) gets the marker after its last byte, as libjpeg's own sources give it, but without
  // the warning they make of it: whether every row came from the data is then told by the
  // decoder, which warns when a scan ran short of it (see decoder_standins.cpp). Zero bytes that
  // run to the end of the data are not given to a JPEG decoder (a cut file zero-filled: see
  // jpeg_scan_watch.hpp), and a JPEG whose end marker comes before the scans of every component
  // is refused.
  std::int64_t read(void* buffer, std::int64_t length) {
    const std::int64_t n = read_data(buffer, length);
    if (jpeg && n > 0 && !scans.ended()) {
      scans.feed(static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n));
      if (scans.components_missing()) note_jpeg_scans_missing();
    }
    return n;
  }

  std::int64_t read_data(void* buffer, std::int64_t length) {
    errno = 0;
    if (marker_left > 0 && length > 0) return give_marker(buffer, length);
    std::int64_t asked = length;
    if (jpeg && position >= 0) {
      const std::int64_t end = coded_data_end();
      if (end >= 0) asked = std::clamp<std::int64_t>(end - position, 0, length);
    }
    const std::int64_t n = asked > 0 ? src->read(buffer, asked) : 0;
    if (n < 0) {
      read_errno = errno != 0 ? errno : EIO;
      return -1;
    }
    if (position >= 0) position += n;
    if (n == 0 && length > 0) {
      read_past_end = true;
      if (jpeg && !marker_given && !(last[0] == 0xFF && last[1] == 0xD9)) {
        marker_given = true;
        marker_left = 2;
        return give_marker(buffer, length);
      }
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (n >= 2) {
      last[0] = bytes[n - 2];
      last[1] = bytes[n - 1];
    } else if (n == 1) {
      last[0] = last[1];
      last[1] = bytes[0];
    }
    return n;
  }

  std::int64_t coded_data_end() {
    if (jpeg_end == -2) {
      errno = 0;
      jpeg_end = jpeg_coded_data_end(src->size(), [this](std::int64_t at, std::uint8_t* out, std::size_t n) {
        return read_back(at, out, n);
      });
    }
    return jpeg_end;
  }

  // Reads `n` bytes at `at` into `out` without moving the decoder's reads: the count read, 0 on
  // a read failure.
  std::size_t read_back(std::int64_t at, std::uint8_t* out, std::size_t n) {
    int error = 0;
    const std::string got = src->read_at(at, n, &error);
    if (error != 0) return 0;
    std::memcpy(out, got.data(), std::min(n, got.size()));
    return got.size();
  }

  std::int64_t give_marker(void* buffer, std::int64_t length) {
    static constexpr std::uint8_t kEndMarker[2] = {0xFF, 0xD9};
    const int n = static_cast<int>(std::min<std::int64_t>(length, marker_left));
    std::memcpy(buffer, kEndMarker + (2 - marker_left), static_cast<std::size_t>(n));
    marker_left -= n;
    return n;
  }

  // A new read from `at` in the data (-1: the source's position, whatever it is): from the start
  // of the data, or from anywhere (a seek).
  void restart_reads(std::int64_t at = -1) {
    last[0] = last[1] = 0;
    marker_left = 0;
    marker_given = false;
    errno = 0;
    position = at >= 0 ? at : src->seek(0, SEEK_CUR);
    // The markers are followed from the start of the data only.
    scans = JpegScanWatch{};
    if (position != 0) scans.feed(reinterpret_cast<const std::uint8_t*>("\xFF\xD9"), 2);
  }
};

gint64 on_read(VipsSourceCustom*, void* buffer, gint64 length, gpointer data) {
  return static_cast<SourceBox*>(data)->read(buffer, length);
}

gint64 on_seek(VipsSourceCustom*, gint64 offset, int whence, gpointer data) {
  auto* box = static_cast<SourceBox*>(data);
  errno = 0;
  // A seek past the end is refused here, as the image library would refuse it, but without the
  // report ("bad seek to N") that the library leaves behind even when the seek was only a
  // probe of the data's length (the HEIF loader makes one on every sound file).
  const std::int64_t size = box->src->size();
  if (size >= 0 && (whence == SEEK_SET || whence == SEEK_END)) {
    const std::int64_t target = whence == SEEK_SET ? offset : size + offset;
    if (target > size) {
      box->read_past_end = true;
      return -1;
    }
  }
  errno = 0;
  const std::int64_t at = box->src->seek(offset, whence);
  if (at < 0) box->read_errno = errno != 0 ? errno : EIO;
  box->restart_reads(at);
  return at;
}

void release_box(gpointer data) { delete static_cast<std::shared_ptr<SourceBox>*>(data); }

// A source of the image library whose reads and seeks go to `box`; the source keeps the box
// alive for as long as the library holds on to it.
vips::VSource make_vips_source(const std::shared_ptr<SourceBox>& box) {
  VipsSourceCustom* custom = vips_source_custom_new();
  if (custom == nullptr) throw vips::VError();
  g_object_set_data_full(G_OBJECT(custom), "kestrix-box", new std::shared_ptr<SourceBox>(box), release_box);
  g_signal_connect(custom, "read", G_CALLBACK(on_read), box.get());
  g_signal_connect(custom, "seek", G_CALLBACK(on_seek), box.get());
  return vips::VSource(VIPS_SOURCE(custom), vips::STEAL);
}

bool streams_input(ImageFormat f) { return f == ImageFormat::jpeg || f == ImageFormat::png || f == ImageFormat::tiff; }

ImageInterpretation interpretation_of(const vips::VImage& im) {
  VipsInterpretation i = im.interpretation();
  if (i == VIPS_INTERPRETATION_MULTIBAND) i = vips_image_guess_interpretation(im.get_image());
  switch (i) {
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_GREY16: return ImageInterpretation::grey;
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_RGB:
    case VIPS_INTERPRETATION_RGB16:
    case VIPS_INTERPRETATION_scRGB: return ImageInterpretation::rgb;
    case VIPS_INTERPRETATION_CMYK: return ImageInterpretation::cmyk;
    case VIPS_INTERPRETATION_LAB:
    case VIPS_INTERPRETATION_LABQ:
    case VIPS_INTERPRETATION_LABS: return ImageInterpretation::lab;
    default: return ImageInterpretation::other;
  }
}

std::optional<int> int_field(const vips::VImage& im, const char* name) {
  if (im.get_typeof(name) == 0) return std::nullopt;
  int v = 0;
  if (vips_image_get_int(im.get_image(), name, &v) != 0) {
    discard_image_library_errors();
    return std::nullopt;
  }
  return v;
}

std::uint32_t le16(std::string_view b, std::size_t i) {
  return static_cast<std::uint8_t>(b[i]) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[i + 1])) << 8);
}
std::int32_t sle16(std::string_view b, std::size_t i) { return static_cast<std::int16_t>(le16(b, i)); }

}  // namespace

struct ImageFile::State {
  std::string label;
  std::shared_ptr<SourceBox> box;
  ImageHeader header;
  std::string head;  // the first bytes as read at opening
  bool closed = false;
  // A HEIF file's primary picture as coded, in luma samples (its tiles, for a grid); 0 when unknown.
  double heif_coded_pixels = 0.0;
  // The sequence parameter sets of its pictures that the HEVC decoder may take, while it is open.
  HevcAllowedParameterSets heif_parameter_sets;
  // What the check of the zero bytes before a JPEG's end marker found (once a file: its data
  // stays the same while it is open).
  mutable std::optional<JpegZeroRun> jpeg_zero_run;

  [[noreturn]] void throw_read_error(int err) const { throw OSError(err, "Cannot read '" + label + "'"); }

  SourceBox& live_box() const {
    if (closed || !box) throw KestrixError("the picture '" + label + "' is already closed");
    return *box;
  }

  std::string read_at(std::int64_t offset, std::size_t n) const {
    int error = 0;
    errno = 0;
    std::string out = live_box().src->read_at(offset, n, &error);
    if (error != 0) throw_read_error(errno != 0 ? errno : EIO);
    return out;
  }

  std::string read_all() const {
    SourceBox& b = live_box();
    errno = 0;
    const std::int64_t size = b.src->size();
    if (size < 0) throw_read_error(errno != 0 ? errno : EIO);
    return read_at(0, static_cast<std::size_t>(size));
  }

  // Whether the container's own length field promises more bytes than the data holds (WebP's
  // RIFF size; its decoder reads the whole data at once, so a read past the end says nothing).
  bool declares_more_than_present() const {
    if (header.format != ImageFormat::webp || head.size() < 8 || !box) return false;
    const std::uint64_t declared = static_cast<std::uint64_t>(le16(head, 4) | (le16(head, 6) << 16)) + 8;
    errno = 0;
    const std::int64_t size = box->src->size();
    return size >= 0 && declared > static_cast<std::uint64_t>(size);
  }

  // A failure of the image library while reading the header (`header_stage`) or the pixels.
  [[noreturn]] void throw_library_error(const vips::VError& e, bool header_stage) const {
    throw_decoder_error(image_library_message(e), header_stage);
  }

  // A decode that the library let pass although a decoder went on without part of the data.
  void check_whole(const ImageLibraryErrorCapture& capture, bool header_stage) const {
    if (const std::optional<std::string> lost = capture.lost_data()) throw_decoder_error(*lost, header_stage);
  }

  // A decoder's report `message` of a failure while reading the header or the pixels.
  [[noreturn]] void throw_decoder_error(const std::string& message, bool header_stage) const {
    if (box && box->read_errno != 0) throw_read_error(box->read_errno);
    const bool past_end = (box && box->read_past_end && streams_input(header.format)) || declares_more_than_present();
    if (is_truncation_report(message, past_end)) {
      throw ImageFormatError(Kind::truncated, "image file is truncated: " + message);
    }
    // A header the format's own loader cannot make sense of is no picture we can identify.
    if (header_stage) throw ImageFormatError(Kind::not_recognised, "cannot identify image file '" + label + "': " + message);
    throw ImageFormatError(Kind::corrupt, "image data is corrupt: " + message);
  }

  // Loads with the format's own loader; takes over `options`.
  vips::VImage load(ImageFormat f, vips::VOption* options, bool header_stage) const {
    std::unique_ptr<vips::VOption> owned(options);
    if (f == ImageFormat::heif && !HEIF_AVAILABLE()) {
      throw ImageFormatError(Kind::not_recognised, "cannot identify image file '" + label + "': no HEIF decoder");
    }
    SourceBox& b = live_box();
    b.read_errno = 0;
    b.read_past_end = false;
    b.jpeg = f == ImageFormat::jpeg;
    b.restart_reads();
    // Without the checks of libpng's pixel data in force, the PNG's is checked here first.
    if (f == ImageFormat::png && !header_stage && !image_library_png_tiff_warnings_sorted()) check_png_pixel_data();
    // The library's TIFF loader goes on past every warning of libtiff's decoders (a strip cut or
    // guessed): without this program's view of them no TIFF's pixels can be told whole.
    if (f == ImageFormat::tiff && !header_stage && !image_library_png_tiff_warnings_sorted()) {
      throw KestrixError("the TIFF decoders' warnings do not reach this program: the pixels of '" + label +
                         "' cannot be told whole");
    }
    // Every decode of the loader's, whichever road reaches it, is checked first.
    if (f == ImageFormat::tiff && !header_stage) check_tiff_strip_data();
    try {
      const vips::VSource source = make_vips_source(box);
      // The library's call takes over the options from here.
      // A decode whose decoders' warnings this program cannot sort (libjpeg's for a JPEG,
      // libpng's and libtiff's for a PNG or TIFF) takes every warning as a failure: a harmless
      // one then refuses a readable file, but no invented row passes.
      const bool unsorted = (f == ImageFormat::jpeg && !image_library_jpeg_warnings_sorted()) ||
                            ((f == ImageFormat::png || f == ImageFormat::tiff) && !image_library_png_tiff_warnings_sorted());
      const VipsFailOn fail_on = unsorted ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_TRUNCATED;
      vips::VOption* opts = owned.release()->set("fail_on", fail_on)->set("access", VIPS_ACCESS_SEQUENTIAL);
      switch (f) {
        case ImageFormat::jpeg: return vips::VImage::jpegload_source(source, opts);
        case ImageFormat::png: return vips::VImage::pngload_source(source, opts);
        case ImageFormat::webp: return vips::VImage::webpload_source(source, opts);
        case ImageFormat::tiff: return vips::VImage::tiffload_source(source, opts);
        case ImageFormat::gif: return vips::VImage::gifload_source(source, opts);
        case ImageFormat::heif: return vips::VImage::heifload_source(source, opts);
        default: delete opts; break;
      }
    } catch (const vips::VError& e) {
      throw_library_error(e, header_stage);
    }
    throw ImageFormatError(Kind::not_recognised, "cannot identify image file '" + label + "'");
  }

  // The most bytes of rows a byte of a strip's data can give, by its coding, or 0 where no bound
  // is known here: uncompressed data gives its own bytes; PackBits at most 128 from two; LZW at
  // most 4096 from a code of nine bits or more; deflate at most 1032 (a run of 258 from two bits);
  // a JPEG at least two bits a block of 64 samples (of two bytes at most), and fax coding at
  // least one bit a row. Old-style JPEG (whose strips may share one stream) and the codings not
  // named here are left to their decoders.
  static std::uint64_t tiff_most_ratio(std::uint16_t compression, std::uint64_t row_bytes) {
    switch (compression) {
      case COMPRESSION_NONE: return 1;
      case COMPRESSION_PACKBITS: return 64;
      case COMPRESSION_LZW: return 4096 * 8 / 9 + 1;
      case COMPRESSION_ADOBE_DEFLATE:
      case COMPRESSION_DEFLATE: return 1032;
      case COMPRESSION_JPEG: return 64 * 2 * 4;
      case COMPRESSION_CCITTRLE:
      case COMPRESSION_CCITTRLEW:
      case COMPRESSION_CCITTFAX3:
      case COMPRESSION_CCITTFAX4: return 8 * std::max<std::uint64_t>(1, row_bytes);
      default: return 0;
    }
  }

  // Refuses, before the library's loader takes memory for its strips or its picture, a TIFF with a
  // strip or tile whose bytes run past the end of the file, or that holds too few bytes to give
  // the rows it must give (its byte count times the most its coding can give a byte). A few bytes
  // that claim a huge picture would have the loader fill a strip's memory before it finds the data
  // is not there. libtiff reads the directory through the file's own reads.
  void check_tiff_strip_data() const {
    struct Reader {
      ImageByteSource* src;
      std::int64_t size;
      std::int64_t at = 0;
    };
    SourceBox& b = live_box();
    errno = 0;
    Reader r{b.src.get(), b.src->size()};
    if (r.size < 0) throw_read_error(errno != 0 ? errno : EIO);
    const auto read = [](thandle_t h, tdata_t buf, tsize_t n) -> tsize_t {
      auto* rd = static_cast<Reader*>(h);
      if (n <= 0 || rd->at >= rd->size) return 0;
      int error = 0;
      const std::string got = rd->src->read_at(rd->at, static_cast<std::size_t>(n), &error);
      if (error != 0) return -1;
      std::memcpy(buf, got.data(), got.size());
      rd->at += static_cast<std::int64_t>(got.size());
      return static_cast<tsize_t>(got.size());
    };
    const auto write = [](thandle_t, tdata_t, tsize_t) -> tsize_t { return -1; };
    const auto seek = [](thandle_t h, toff_t off, int whence) -> toff_t {
      auto* rd = static_cast<Reader*>(h);
      const std::int64_t base = whence == SEEK_CUR ? rd->at : whence == SEEK_END ? rd->size : 0;
      const std::int64_t to = base + static_cast<std::int64_t>(off);
      if (to < 0) return static_cast<toff_t>(-1);
      rd->at = to;
      return static_cast<toff_t>(to);
    };
    const auto close = [](thandle_t) -> int { return 0; };
    const auto size = [](thandle_t h) -> toff_t { return static_cast<toff_t>(static_cast<Reader*>(h)->size); };
    const auto map = [](thandle_t, tdata_t*, toff_t*) -> int { return 0; };
    const auto unmap = [](thandle_t, tdata_t, toff_t) {};
    TIFF* tif = TIFFClientOpen(label.c_str(), "rm", &r, read, write, seek, close, size, map, unmap);
    if (tif == nullptr) return;  // the loader reports what it makes of the directory
    std::string refusal;
    std::uint16_t compression = 0;
    std::uint32_t width = 0, height = 0, rows_per_strip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const std::uint64_t ratio = tiff_most_ratio(compression, TIFFScanlineSize64(tif));
    if (compression != COMPRESSION_OJPEG && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) == 1 &&
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 1) {
      const bool tiled = TIFFIsTiled(tif) != 0;
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
      if (rows_per_strip == 0 || rows_per_strip > height) rows_per_strip = height;
      const std::uint32_t per_plane = rows_per_strip == 0 ? 1 : (height + rows_per_strip - 1) / rows_per_strip;
      const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
      const std::uint64_t file_bytes = static_cast<std::uint64_t>(r.size);
      for (std::uint32_t i = 0; i < count && refusal.empty(); ++i) {
        std::uint64_t rows = 0;
        if (!tiled) {
          const std::uint64_t first = static_cast<std::uint64_t>(i % per_plane) * rows_per_strip;
          rows = first < height ? std::min<std::uint64_t>(rows_per_strip, height - first) : 0;
        }
        const std::uint64_t decoded = tiled ? TIFFTileSize64(tif) : TIFFVStripSize64(tif, static_cast<std::uint32_t>(rows));
        if (decoded == 0) continue;
        // A strip whose bytes run past the end of the file is cut (libtiff refuses its read);
        // one that lies within it must hold enough bytes for its rows.
        const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
        const std::uint64_t bytes = TIFFGetStrileByteCount(tif, i);
        const char* what = tiled ? "tile" : "strip";
        if (offset > file_bytes || bytes > file_bytes - offset) {
          refusal = "image file is truncated: a " + std::string(what) + " of " + std::to_string(bytes) + " bytes at " +
                    std::to_string(offset) + " runs past the end of the file at " + std::to_string(file_bytes);
        } else if (ratio != 0 && bytes < (decoded + ratio - 1) / ratio) {
          refusal = "image file is truncated: a " + std::string(what) + " of " + std::to_string(bytes) +
                    " bytes cannot hold the " + std::to_string(decoded) + " bytes of its rows";
        }
      }
    }
    TIFFClose(tif);
    if (!refusal.empty()) throw ImageFormatError(Kind::truncated, refusal);
  }

  // A PNG's pixel data (its IDAT chunks, one zlib stream) inflated whole, its checksum included;
  // what does not decode or ends early fails the decode.
  void check_png_pixel_data() const {
    const std::string bytes = read_all();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    std::vector<unsigned char> out(64 * 1024);
    int r = Z_OK;
    std::size_t at = 8;
    bool cut = true;
    while (at + 8 <= bytes.size() && r == Z_OK) {
      const auto byte = [&bytes](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])); };
      const std::uint32_t length = (byte(at) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
      const std::string_view type(bytes.data() + at + 4, 4);
      if (length > bytes.size() - at - 8) break;
      if (type == "IEND") {
        cut = false;
        break;
      }
      if (type == "IDAT") {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at + 8));
        z.avail_in = length;
        while (z.avail_in > 0 && r == Z_OK) {
          z.next_out = out.data();
          z.avail_out = static_cast<uInt>(out.size());
          r = inflate(&z, Z_NO_FLUSH);
          if (r == Z_BUF_ERROR) r = Z_OK;
        }
      }
      at += 12 + static_cast<std::size_t>(length);
    }
    // Data left in the last IDAT's stream after its end, with no more input.
    while (r == Z_OK && z.avail_in == 0 && z.total_in > 0) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      r = inflate(&z, Z_NO_FLUSH);
      if (r == Z_BUF_ERROR || z.avail_out != 0) break;
    }
    inflateEnd(&z);
    if (r == Z_STREAM_END) return;
    if (r == Z_OK || r == Z_BUF_ERROR) {
      if (cut) throw ImageFormatError(Kind::truncated, "image file is truncated: vipspng: the pixel data ends early");
      throw ImageFormatError(Kind::corrupt, "image data is corrupt: vipspng: the pixel data ends before its stream does");
    }
    throw ImageFormatError(Kind::corrupt, "image data is corrupt: vipspng: the pixel data does not decode whole");
  }

  // LZW gives at most 4096 pixels a code (the longest string its table holds), and a code takes
  // at least two bits.
  static constexpr std::uint64_t kLzwMostPixelsPerCode = 4096;

  // Refuses, before the library's loader takes memory for the picture, a GIF whose frames' data
  // cannot code the picture the loader would give: a few bytes that claim a huge picture, or a
  // small frame placed far out, would have the loader fill the picture with its background
  // instead of rows that come from the file. What each frame codes is the lesser of its own area
  // and what its data could code; the frames together must cover the picture.
  void check_gif_frame_data() const {
    const std::string bytes = read_all();
    const auto byte = [&bytes](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])); };
    const auto colour_table = [](std::uint32_t packed) -> std::size_t {
      return (packed & 0x80) != 0 ? 3u * (2u << (packed & 7)) : 0;
    };
    // The sub-blocks from `at` to their terminator (or the end of the file): their data bytes.
    const auto sub_blocks = [&](std::size_t& at) {
      std::uint64_t data = 0;
      while (at < bytes.size()) {
        const std::uint32_t n = byte(at++);
        if (n == 0) break;
        const std::size_t present = std::min<std::size_t>(n, bytes.size() - at);
        data += present;
        at += present;
      }
      return data;
    };
    if (bytes.size() < 13) return;  // the loader refuses it
    std::size_t at = 13 + colour_table(byte(10));
    std::uint64_t coded = 0;
    while (at < bytes.size()) {
      const std::uint32_t block = byte(at++);
      if (block == 0x21) {
        if (at < bytes.size()) ++at;  // the extension's label
        (void)sub_blocks(at);
      } else if (block == 0x2C) {
        if (at + 9 > bytes.size()) break;
        const std::uint64_t area = static_cast<std::uint64_t>(byte(at + 4) | (byte(at + 5) << 8)) *
                                   static_cast<std::uint64_t>(byte(at + 6) | (byte(at + 7) << 8));
        at += 9 + colour_table(byte(at + 8));
        if (at >= bytes.size()) break;
        const std::uint64_t bits_a_code = std::max<std::uint64_t>(2, byte(at++) + 1);
        const std::uint64_t codes = sub_blocks(at) * 8 / bits_a_code;
        coded += std::min(area, codes * kLzwMostPixelsPerCode);
      } else {
        break;  // the trailer, or what no decoder reads past
      }
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height);
    if (pixels > coded) {
      throw ImageFormatError(Kind::corrupt, "image data is corrupt: gif: its frames' data codes at most " +
                                                std::to_string(coded) + " of the " + std::to_string(pixels) +
                                                " pixels of its picture");
    }
  }

  // What the HEVC pictures of a HEIF file code, read before any of them is decoded: a file whose
  // pictures code more than their headers give, or whose grid's tiles would overlap or leave part
  // of the picture uncovered, is refused here.
  void check_heif_coded_sizes() {
    errno = 0;
    const std::int64_t size = live_box().src->size();
    if (size < 0) throw_read_error(errno != 0 ? errno : EIO);
    const HeifCodedSizes sizes =
        read_heif_coded_sizes([this](std::int64_t offset, std::size_t n) { return read_at(offset, n); }, size);
    if (sizes.fault) throw ImageFormatError(Kind::corrupt, "image data is corrupt: heif: " + *sizes.fault);
    heif_coded_pixels = sizes.coded_pixels;
    heif_parameter_sets = HevcAllowedParameterSets(sizes.sequence_parameter_sets);
  }

  void read_library_header() {
    if (header.format == ImageFormat::heif && HEIF_AVAILABLE()) check_heif_coded_sizes();
    vips::VImage im = load(header.format, vips::VImage::option(), true);
    header.width = im.width();
    header.height = im.height();
    check_image_pixels(header.width, header.height);
    if (header.format == ImageFormat::gif) check_gif_frame_data();
    header.bands = im.bands();
    header.has_alpha = im.has_alpha();
    header.interpretation = interpretation_of(im);
    switch (im.format()) {
      case VIPS_FORMAT_UCHAR:
      case VIPS_FORMAT_CHAR: header.bit_depth = 8; break;
      case VIPS_FORMAT_USHORT:
      case VIPS_FORMAT_SHORT: header.bit_depth = 16; break;
      case VIPS_FORMAT_DOUBLE:
      case VIPS_FORMAT_DPCOMPLEX: header.bit_depth = 64; break;
      default: header.bit_depth = 32; break;
    }
    if (auto v = int_field(im, "bits-per-sample")) header.bit_depth = *v;
    if (auto v = int_field(im, "heif-bitdepth")) header.bit_depth = *v;
    if (auto v = int_field(im, "palette-bit-depth")) {
      header.palette = true;
      header.bit_depth = *v;
    }
    if (auto v = int_field(im, "palette")) header.palette = *v != 0;
    if (header.format == ImageFormat::gif) header.palette = true;
    if (im.get_typeof(VIPS_META_EXIF_NAME) != 0) {
      const void* data = nullptr;
      std::size_t len = 0;
      if (vips_image_get_blob(im.get_image(), VIPS_META_EXIF_NAME, &data, &len) == 0 && data != nullptr) {
        header.exif.assign(static_cast<const char*>(data), len);
      } else {
        discard_image_library_errors();
      }
    }
    if (header.format != ImageFormat::heif) {
      const int o = int_field(im, VIPS_META_ORIENTATION).value_or(1);
      header.orientation = (o >= 1 && o <= 8) ? o : 1;
    }
  }

  void read_own_header() {
    const std::string_view h = head;
    switch (header.format) {
      case ImageFormat::bmp: {
        const DibHeader d = read_bmp_header(read_at(0, 14 + 124 + 16));
        header.width = d.width;
        header.height = d.height;
        header.bands = d.has_alpha ? 4 : 3;
        header.has_alpha = d.has_alpha;
        header.palette = d.palette;
        header.bit_depth = d.palette ? d.bits_per_pixel : 8;
        break;
      }
      case ImageFormat::ico: {
        const std::string dir = read_at(0, 6 + 16 * static_cast<std::size_t>(le16(h, 4)));
        if (dir.size() < 6 + 16 * static_cast<std::size_t>(le16(h, 4))) {
          throw ImageFormatError(Kind::truncated, "image file is truncated: icon directory ends early");
        }
        int best_w = 0, best_h = 0, best_bits = -1;
        for (std::size_t i = 0; i < le16(h, 4); ++i) {
          const std::size_t at = 6 + i * 16;
          const int w = static_cast<std::uint8_t>(dir[at]) == 0 ? 256 : static_cast<std::uint8_t>(dir[at]);
          const int ht = static_cast<std::uint8_t>(dir[at + 1]) == 0 ? 256 : static_cast<std::uint8_t>(dir[at + 1]);
          const int bits = static_cast<int>(le16(dir, at + 6));
          if (static_cast<long>(w) * ht > static_cast<long>(best_w) * best_h || (w * ht == best_w * best_h && bits > best_bits)) {
            best_w = w;
            best_h = ht;
            best_bits = bits;
          }
        }
        header.width = best_w;
        header.height = best_h;
        header.bands = 4;
        header.has_alpha = true;
        header.palette = best_bits > 0 && best_bits <= 8;
        break;
      }
      case ImageFormat::pcx: {
        header.width = static_cast<int>(le16(h, 8)) - static_cast<int>(le16(h, 4)) + 1;
        header.height = static_cast<int>(le16(h, 10)) - static_cast<int>(le16(h, 6)) + 1;
        const int bpp = static_cast<std::uint8_t>(h[3]);
        const int planes = h.size() > 65 ? static_cast<std::uint8_t>(h[65]) : 1;
        header.bit_depth = bpp;
        header.bands = planes >= 3 ? std::min(planes, 4) : 1;
        header.palette = bpp * planes <= 8;
        header.has_alpha = planes == 4;
        break;
      }
      case ImageFormat::tga: {
        header.width = static_cast<int>(le16(h, 12));
        header.height = static_cast<int>(le16(h, 14));
        const int type = static_cast<std::uint8_t>(h[2]);
        const int depth = static_cast<std::uint8_t>(h[16]);
        const int alpha_bits = static_cast<std::uint8_t>(h[17]) & 0x0F;
        header.palette = type == 1 || type == 9;
        header.interpretation = (type == 3 || type == 11) ? ImageInterpretation::grey : ImageInterpretation::rgb;
        header.has_alpha = depth == 32 || (depth == 16 && alpha_bits > 0);
        header.bands = header.interpretation == ImageInterpretation::grey ? 1 : (header.has_alpha ? 4 : 3);
        header.bit_depth = header.palette ? 8 : (depth == 15 || depth == 16 ? 5 : 8);
        break;
      }
      case ImageFormat::wmf: {
        // The placeable header: a bounding box in units of which `inch` make one inch; the size
        // is given at 72 dots an inch.
        const int inch = static_cast<int>(le16(h, 14));
        const int x0 = sle16(h, 6), y0 = sle16(h, 8), x1 = sle16(h, 10), y1 = sle16(h, 12);
        if (inch == 0 || h.size() < 26 || h.substr(22, 4) != std::string_view("\x01\x00\x09\x00", 4)) {
          throw ImageFormatError(Kind::not_recognised, "cannot identify image file '" + label + "': unsupported WMF file");
        }
        header.width = (x1 - x0) * 72 / inch;
        header.height = (y1 - y0) * 72 / inch;
        if (header.width <= 0 || header.height <= 0) {
          throw ImageFormatError(Kind::corrupt, "image data is corrupt: WMF bounding box is empty");
        }
        header.bands = 3;
        break;
      }
      default: break;
    }
    check_image_pixels(header.width, header.height);
  }

  void read_header() {
    head = read_at(0, kHeadBytes);
    const auto format = recognise_image_format(head);
    if (!format) throw ImageFormatError(Kind::not_recognised, "cannot identify image file '" + label + "'");
    header.format = *format;
    header.decodable = image_format_decodes(*format);
    switch (*format) {
      case ImageFormat::jpeg:
      case ImageFormat::png:
      case ImageFormat::webp:
      case ImageFormat::tiff:
      case ImageFormat::gif:
      case ImageFormat::heif: read_library_header(); break;
      default: read_own_header(); break;
    }
  }

  // How many times the stored picture holds twice the (upright) target in both directions; 0
  // without a target.
  double reduction_room(const DecodeOptions& options) const {
    if (options.target_width <= 0 || options.target_height <= 0) return 0.0;
    // The target is upright; the decoders work on the picture as stored.
    const bool swap = header.turned_sideways();
    const double tw = 2.0 * (swap ? options.target_height : options.target_width);
    const double th = 2.0 * (swap ? options.target_width : options.target_height);
    return std::min(header.width / tw, header.height / th);
  }

  static int jpeg_shrink(double room) { return room >= 8.0 ? 8 : room >= 4.0 ? 4 : 2; }
  // A little over the exact factor, so the decoder's rounding never lands below the target.
  static double webp_scale(double room) { return std::min(1.0, 1.02 / room); }

  // The loader options that decode at a reduced scale for `options`, or nullptr for full size.
  vips::VOption* reduced_scale(const DecodeOptions& options) const {
    const double room = reduction_room(options);
    if (room < 2.0) return nullptr;
    if (options.every_coded_byte && header.format != ImageFormat::jpeg) return nullptr;
    switch (header.format) {
      case ImageFormat::jpeg: return vips::VImage::option()->set("shrink", jpeg_shrink(room));
      case ImageFormat::webp: return vips::VImage::option()->set("scale", webp_scale(room));
      case ImageFormat::heif: return vips::VImage::option()->set("thumbnail", true);
      default: return nullptr;
    }
  }

  // The samples a pixel of the decoded picture has (decode() gives 1, 3 or 4).
  int decoded_channels() const {
    if (header.has_alpha) return 4;
    return header.interpretation == ImageInterpretation::grey ? 1 : 3;
  }

  // The pixels a decode with `options` gives: fewer where the loader reduces while it decodes
  // (a HEIF file's thumbnail may be missing: its whole picture is counted).
  double decoded_pixels(const DecodeOptions& options) const {
    const double whole = static_cast<double>(header.width) * static_cast<double>(header.height);
    const double room = reduction_room(options);
    if (room < 2.0) return whole;
    if (header.format == ImageFormat::jpeg) return whole / (jpeg_shrink(room) * jpeg_shrink(room));
    if (header.format == ImageFormat::webp && !options.every_coded_byte) {
      return whole * webp_scale(room) * webp_scale(room);
    }
    return whole;
  }

  std::size_t decode_memory(const DecodeOptions& options, bool in_bands) const {
    double whole = static_cast<double>(header.width) * static_cast<double>(header.height);
    // A HEIF picture's decoder holds what its data codes (checked at opening to be no more than
    // its header gives, give or take the coding's block size).
    if (header.format == ImageFormat::heif) whole = std::max(whole, heif_coded_pixels);
    const double pixels = decoded_pixels(options);
    const bool streamed = in_bands && library_format();
    double bytes = streamed ? 0.0 : pixels * decoded_channels();
    if (in_bands && jpeg_in_strips()) bytes += static_cast<double>(jpeg_strip_bytes(header.width, header.bands));
    switch (header.format) {
      case ImageFormat::heif: {
        if (deep_colour_heif() && !in_bands) {
          // Its planes at 16 bits, and beside them the decoder's own picture of the colour planes
          // while they are copied out, or the 8-bit picture while it is packed.
          const double planes = whole * std::max(3, header.bands) * 2.0;
          bytes = planes + std::max(whole * 3 * 2.0, whole * decoded_channels());
          break;
        }
        // The decoder's own picture at the stored depth, and its planes while it converts them.
        const double sample_bytes = header.bit_depth > 8 ? 2.0 : 1.0;
        bytes += 2.0 * whole * std::max(3, header.bands) * sample_bytes;
        break;
      }
      case ImageFormat::webp: bytes += pixels * 4.0; break;
      case ImageFormat::gif: bytes += 2.0 * whole * 4.0; break;
      case ImageFormat::bmp:
      case ImageFormat::ico:
        if (box && box->src) bytes += static_cast<double>(std::max<std::int64_t>(0, box->src->size()));
        break;
      default: break;  // the streaming decoders hold a few rows
    }
    return static_cast<std::size_t>(bytes);
  }

  // The whole picture, decoded by `load_whole`. The loaded image is gone (with what the decoder
  // held of it) before the copy is made.
  template <class LoadWhole>
  RgbaImage whole_picture(LoadWhole load_whole) {
    std::optional<RgbaImage> deep = decode_deep_colour_heif();
    return deep ? std::move(*deep) : render(load_whole());
  }

  // A colour HEIF picture of more than 8 bits a sample: its whole decode holds the least memory
  // through deep_heif.
  bool deep_colour_heif() const {
    return header.format == ImageFormat::heif && header.bit_depth > 8 &&
           header.interpretation != ImageInterpretation::grey;
  }

  std::optional<RgbaImage> decode_deep_colour_heif() const {
    if (!deep_colour_heif()) return std::nullopt;
    const std::string bytes = read_all();
    try {
      return decode_deep_heif(bytes, header.width, header.height);
    } catch (const DeepHeifFailure& e) {
      throw_decoder_error(e.message, false);
    }
  }

  RgbaImage decode_library(const DecodeOptions& options) {
    if (vips::VOption* reduced = reduced_scale(options)) {
      std::optional<vips::VImage> im = load(header.format, reduced, false);
      // A HEIF file may hold no thumbnail, or one too small for the target.
      const bool swap = header.turned_sideways();
      const int need_w = 2 * (swap ? options.target_height : options.target_width);
      const int need_h = 2 * (swap ? options.target_width : options.target_height);
      if (im->width() >= need_w && im->height() >= need_h) {
        // Without a thumbnail of its own, a HEIF file gives its whole picture here.
        const bool whole = header.format == ImageFormat::heif && im->width() == header.width &&
                           im->height() == header.height;
        if (!whole) return render(*im);
        return whole_picture([&im] {
          vips::VImage loaded = *im;
          im.reset();
          return loaded;
        });
      }
    }
    return whole_picture([this] { return load(header.format, vips::VImage::option(), false); });
  }

  // The formats the image library decodes; the others have decoders of our own.
  bool library_format() const {
    switch (header.format) {
      case ImageFormat::jpeg:
      case ImageFormat::png:
      case ImageFormat::webp:
      case ImageFormat::tiff:
      case ImageFormat::gif:
      case ImageFormat::heif: return true;
      default: return false;
    }
  }

  // A JPEG that libjpeg decodes in strips for decode_in_bands (jpeg_strips.hpp): 8-bit grey or
  // colour, as the library's loader gives them, in a program that sorts libjpeg's warnings. The
  // others (CMYK, and every JPEG where each warning is a failure) go through the library's loader.
  bool jpeg_in_strips() const {
    if (header.format != ImageFormat::jpeg || !image_library_jpeg_warnings_sorted()) return false;
    if (header.bit_depth != 8 || header.has_alpha || header.palette) return false;
    return (header.bands == 1 && header.interpretation == ImageInterpretation::grey) ||
           (header.bands == 3 && header.interpretation == ImageInterpretation::rgb);
  }

  void decode_jpeg_strips(const RasterBandSink& sink) {
    SourceBox& b = live_box();
    b.read_errno = 0;
    b.read_past_end = false;
    b.jpeg = true;
    // The decode reads the data from its start, as the library's loader does.
    errno = 0;
    if (b.src->seek(0, SEEK_SET) < 0) throw_read_error(errno != 0 ? errno : EIO);
    b.restart_reads(0);
    const JpegByteReader read = [&b](void* buffer, std::int64_t length) { return b.read(buffer, length); };
    switch (decode_jpeg_in_strips(read, header.width, header.height, header.bands, sink)) {
      case JpegStripsResult::decoded: return;
      case JpegStripsResult::failed: throw_decoder_error(image_library_message(vips::VError()), false);
      case JpegStripsResult::other_layout: break;
    }
    throw ImageFormatError(Kind::corrupt, "image data is corrupt: the picture is no longer the one its header described");
  }

  void decode_in_bands(const RasterBandSink& sink, BandDecoder decoder) {
    live_box();
    if (decoder == BandDecoder::fastest && jpeg_in_strips()) {
      decode_jpeg_strips(sink);
      return;
    }
    if (library_format()) {
      const vips::VImage im = load(header.format, vips::VImage::option(), false);
      try {
        raster_bands_from_vips(im, sink);
      } catch (const vips::VError& e) {
        throw_library_error(e, false);
      }
      return;
    }
    const RgbaImage whole = decode(DecodeOptions{});
    RasterBand band;
    band.data = whole.rgba.data();
    band.stride = whole.stride();
    band.width = whole.width;
    band.height = whole.height;
    band.channels = whole.channels;
    band.rows = whole.height;
    sink(band);
  }

  RgbaImage render(const vips::VImage& im) const {
    try {
      return raster_from_vips(im);
    } catch (const vips::VError& e) {
      throw_library_error(e, false);
    }
  }

  // The largest frame of the icon file `bytes`.
  std::string_view largest_icon_frame(const std::string& bytes) const {
    std::optional<IcoFile> ico;
    try {
      ico.emplace(bytes);
    } catch (const InvalidArgumentError& e) {
      // The directory was read at opening: what fails now is a frame lying past the end.
      throw ImageFormatError(Kind::truncated, std::string("image file is truncated: ") + e.what());
    }
    const IcoEntry& e = ico->entries()[ico->largest()];
    return std::string_view(bytes).substr(e.offset, e.size);
  }

  static bool png_frame(std::string_view frame) { return frame.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8); }

  // The largest frame of an icon file, as RGBA.
  RgbaImage decode_ico() const {
    const std::string bytes = read_all();
    const std::string_view frame = largest_icon_frame(bytes);
    if (png_frame(frame)) return to_rgba(ImageFile::from_bytes(std::string(frame), label).decode());
    return decode_icon_dib(frame);
  }

  // Refuses a JPEG whose last rows were decoded from the zero bytes before its end marker (a file
  // cut in its scan, zero-filled and closed again; see jpeg_zero_run.hpp): libjpeg meets the
  // marker only after the last row, and the decode would pass. Only data that ends in two or more
  // zero bytes and the marker is decoded for it; its zeros are not read.
  void check_jpeg_zero_run_data() const {
    if (!jpeg_zero_run) {
      SourceBox& b = live_box();
      const std::optional<JpegZeroRunPlace> run = jpeg_zero_run_before_end(
          b.coded_data_end(), [&b](std::int64_t at, std::uint8_t* out, std::size_t n) { return b.read_back(at, out, n); });
      jpeg_zero_run = run ? check_jpeg_zero_run(read_at(0, static_cast<std::size_t>(run->start)), static_cast<std::uint64_t>(run->length))
                          : JpegZeroRun::none;
    }
    if (*jpeg_zero_run == JpegZeroRun::decoded_as_rows) {
      throw ImageFormatError(Kind::truncated,
                             "image file is truncated: its last rows were decoded from the zero bytes before its end marker");
    }
  }

  // Refuses, before a decode reserves memory for it, a picture of our own decoders whose file
  // does not hold the pixel data its header promises (as the decode itself would refuse it), and
  // a TIFF whose strips cannot hold its rows (as the loader's decode refuses it first).
  void check_own_decoder_data() const {
    if (header.format == ImageFormat::jpeg) {
      check_jpeg_zero_run_data();
    } else if (header.format == ImageFormat::tiff) {
      check_tiff_strip_data();
    } else if (header.format == ImageFormat::bmp) {
      check_bmp_data(read_all());
    } else if (header.format == ImageFormat::ico) {
      const std::string bytes = read_all();
      const std::string_view frame = largest_icon_frame(bytes);
      if (!png_frame(frame)) check_icon_dib_data(frame);
    }
  }

  RgbaImage decode(const DecodeOptions& options) {
    live_box();
    if (library_format()) return decode_library(options);
    switch (header.format) {
      case ImageFormat::bmp: return decode_bmp(read_all());
      case ImageFormat::ico: return decode_ico();
      default: break;
    }
    throw ImageFormatError(Kind::not_recognised, "cannot decode the pixels of " +
                                                     std::string(image_format_name(header.format)) + " file '" +
                                                     label + "'");
  }
};

ImageFile::ImageFile(std::unique_ptr<State> state) : s_(std::move(state)) {}
ImageFile::ImageFile(ImageFile&&) noexcept = default;
ImageFile& ImageFile::operator=(ImageFile&&) noexcept = default;
ImageFile::~ImageFile() = default;

ImageFile ImageFile::from_source(std::unique_ptr<ImageByteSource> source, std::string label) {
  require_image_library();
  auto state = std::make_unique<State>();
  state->label = std::move(label);
  state->box = std::make_shared<SourceBox>();
  state->box->src = std::move(source);
  const ImageLibraryErrorCapture capture;
  state->read_header();
  state->check_whole(capture, true);
  return ImageFile(std::move(state));
}

ImageFile ImageFile::open(const std::string& path) { return from_source(open_image_file_source(path), path); }

ImageFile ImageFile::from_bytes(std::string bytes, std::string label) {
  return from_source(make_image_memory_source(std::move(bytes)), std::move(label));
}

const ImageHeader& ImageFile::header() const { return s_->header; }
const std::string& ImageFile::label() const { return s_->label; }

std::string ImageFile::peek(std::size_t n) const { return s_->read_at(0, n); }

std::string ImageFile::read_at(std::int64_t offset, std::size_t n) const {
  if (offset < 0) return {};
  return s_->read_at(offset, n);
}

std::int64_t ImageFile::byte_size() const {
  ImageByteSource& src = *s_->live_box().src;
  errno = 0;
  const std::int64_t size = src.size();
  if (size < 0) s_->throw_read_error(errno != 0 ? errno : EIO);
  return size;
}

namespace {
thread_local std::uint64_t t_decodes_started = 0;
}  // namespace

std::uint64_t image_decodes_on_this_thread() { return t_decodes_started; }

RgbaImage ImageFile::decode(const DecodeOptions& options) {
  ++t_decodes_started;
  s_->check_own_decoder_data();
  const DecodeMemoryBudget::Hold hold = picture_decode_budget().reserve(s_->decode_memory(options, false));
  const ImageLibraryErrorCapture capture;
  RgbaImage picture = s_->decode(options);
  s_->check_whole(capture, false);
  return picture;
}

void ImageFile::decode_in_bands(const RasterBandSink& sink, BandDecoder decoder) {
  ++t_decodes_started;
  s_->check_own_decoder_data();
  const DecodeMemoryBudget::Hold hold = picture_decode_budget().reserve(s_->decode_memory({}, true));
  const ImageLibraryErrorCapture capture;
  s_->decode_in_bands(sink, decoder);
  s_->check_whole(capture, false);
}

std::size_t ImageFile::decode_memory(const DecodeOptions& options, bool in_bands) const {
  return s_->decode_memory(options, in_bands);
}

void ImageFile::close() {
  s_->closed = true;
  s_->box.reset();
  s_->heif_parameter_sets = HevcAllowedParameterSets();
}

RgbaImage decode_image_bytes(std::string_view bytes) {
  return to_rgba(ImageFile::from_bytes(std::string(bytes)).decode());
}

}  // namespace kestrix
