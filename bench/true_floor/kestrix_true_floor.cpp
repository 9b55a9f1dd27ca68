// The true decode floor of the photo benchmarks: every picture under the folders given decoded
// whole, once, through the codec libraries' own calls and nothing of this program's code (no
// image layer, no budget, no check of ours, no turn): libjpeg(-turbo)'s scanline reader and
// libpng's row reader, each into one strip of rows that is reused, libheif's decode of the primary
// picture (with its own HEVC decoder), libwebp's decode and libtiff's RGBA reader, the last two
// into one buffer a thread that is grown when a larger picture comes and otherwise reused (never
// zeroed: the decoder writes every sample).
// The work is shared by N plain threads (default 8, the ingest's index workers).
//
// A picture of another kind (BMP, camera RAW) is left out and counted, and so is one its library
// refuses; neither counts as decoded.
//
// With --as-inspected, only the pictures the photo ingest's inspection decodes are decoded: a
// HEIC/HEIF photo over 50,000 bytes and a camera RAW keep their place there without a decode, so
// they are left out here too (they still count among the pictures found).
//
// The file list is the program's own list of image extensions (in any letter case), repeated
// here so that the tool links nothing of the program.
//
//   kestrix_true_floor [-j N] [--as-inspected] FOLDER...
//     prints "decoded D of F pictures (M megapixels) in S s with N workers (L left out: ...)"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

namespace {

const std::set<std::string> kPictureExts = {".arw", ".bmp", ".cr2", ".dng", ".heic", ".heif", ".jpeg",
                                            ".jpg", ".nef", ".png", ".raw", ".tif", ".tiff", ".webp"};
const std::set<std::string> kRawExts = {".arw", ".cr2", ".dng", ".nef", ".raw"};
constexpr std::uintmax_t kLargeHeifBytes = 50000;

std::string lower_ext(const std::filesystem::path& p) {
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return e;
}

// One buffer a thread, grown (never shrunk, never zeroed) to the largest picture it met.
class Buffer {
 public:
  unsigned char* get(std::size_t n) {
    if (n > size_) {
      data_.reset(new unsigned char[n]);
      size_ = n;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<unsigned char[]> data_;
  std::size_t size_ = 0;
};

struct JpegFailure {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// The pixel count of the whole picture, or 0 when it does not decode. The rows go, 16 at a time,
// into one strip of the thread's buffer, as a reader of rows that never holds the picture takes
// them.
std::size_t decode_jpeg(const std::string& path, Buffer& strip) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return 0;
  jpeg_decompress_struct info{};
  JpegFailure failure{};
  info.err = jpeg_std_error(&failure.base);
  failure.base.error_exit = [](j_common_ptr common) { std::longjmp(reinterpret_cast<JpegFailure*>(common->err)->jump, 1); };
  failure.base.output_message = [](j_common_ptr) {};
  std::size_t count = 0;
  if (setjmp(failure.jump) == 0) {
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, in);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * info.output_components;
    constexpr JDIMENSION kStripRows = 16;
    unsigned char* base = strip.get(stride * kStripRows);
    JSAMPROW rows[kStripRows];
    for (JDIMENSION r = 0; r < kStripRows; ++r) rows[r] = base + stride * r;
    while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, kStripRows);
    jpeg_finish_decompress(&info);
    count = static_cast<std::size_t>(info.output_width) * info.output_height;
  }
  jpeg_destroy_decompress(&info);
  std::fclose(in);
  return count;
}

struct PngFailure {
  std::jmp_buf jump;
};

// The rows of a PNG file in 8-bit samples of its own channels (a palette or a transparency key
// expanded), one at a time into one row of the thread's buffer; an interlaced picture, whose
// passes each visit every row, into a whole picture there.
std::size_t decode_png(const std::string& path, Buffer& pixels) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return 0;
  PngFailure failure;
  png_structp png = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, &failure,
      [](png_structp p, png_const_charp) { std::longjmp(static_cast<PngFailure*>(png_get_error_ptr(p))->jump, 1); },
      [](png_structp, png_const_charp) {});
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  std::size_t count = 0;
  if (info != nullptr && setjmp(failure.jump) == 0) {
    png_init_io(png, in);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::uint32_t width = png_get_image_width(png, info);
    const std::uint32_t height = png_get_image_height(png, info);
    const std::size_t stride = png_get_rowbytes(png, info);
    if (passes > 1) {
      unsigned char* base = pixels.get(stride * height);
      std::vector<png_bytep> rows(height);
      for (std::uint32_t y = 0; y < height; ++y) rows[y] = base + stride * y;
      png_read_image(png, rows.data());
    } else {
      unsigned char* row = pixels.get(stride);
      for (std::uint32_t y = 0; y < height; ++y) png_read_row(png, row, nullptr);
    }
    png_read_end(png, nullptr);
    count = static_cast<std::size_t>(width) * height;
  }
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  std::fclose(in);
  return count;
}

std::size_t decode_heif(const std::string& path) {
  heif_context* ctx = heif_context_alloc();
  std::size_t count = 0;
  heif_image_handle* handle = nullptr;
  heif_image* img = nullptr;
  if (heif_context_read_from_file(ctx, path.c_str(), nullptr).code == heif_error_Ok &&
      heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    if (heif_decode_image(handle, &img, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
            .code == heif_error_Ok) {
      count = static_cast<std::size_t>(heif_image_get_width(img, heif_channel_interleaved)) *
              static_cast<std::size_t>(heif_image_get_height(img, heif_channel_interleaved));
    }
  }
  if (img != nullptr) heif_image_release(img);
  if (handle != nullptr) heif_image_handle_release(handle);
  heif_context_free(ctx);
  return count;
}

std::size_t decode_webp(const std::string& path, Buffer& bytes, Buffer& pixels) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return 0;
  std::fseek(in, 0, SEEK_END);
  const long size = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  unsigned char* data = size > 0 ? bytes.get(static_cast<std::size_t>(size)) : nullptr;
  const bool read = data != nullptr && std::fread(data, 1, static_cast<std::size_t>(size), in) == static_cast<std::size_t>(size);
  std::fclose(in);
  int w = 0, h = 0;
  if (!read || WebPGetInfo(data, static_cast<std::size_t>(size), &w, &h) == 0) return 0;
  const std::size_t stride = static_cast<std::size_t>(w) * 4;
  if (WebPDecodeRGBAInto(data, static_cast<std::size_t>(size), pixels.get(stride * h), stride * h, static_cast<int>(stride)) == nullptr) {
    return 0;
  }
  return static_cast<std::size_t>(w) * h;
}

std::size_t decode_tiff(const std::string& path, Buffer& pixels) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return 0;
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  std::size_t count = 0;
  if (w > 0 && h > 0 &&
      TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<std::uint32_t*>(pixels.get(static_cast<std::size_t>(w) * h * 4)),
                                ORIENTATION_TOPLEFT, 0) != 0) {
    count = static_cast<std::size_t>(w) * h;
  }
  TIFFClose(tif);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  int jobs = 8;
  bool as_inspected = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-j" && i + 1 < argc) {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--as-inspected") {
      as_inspected = true;
    } else {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
        if (entry.is_regular_file() && kPictureExts.count(lower_ext(entry.path())) != 0) files.push_back(entry.path().string());
      }
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: kestrix_true_floor [-j N] [--as-inspected] FOLDER...\n");
    return 2;
  }
  std::sort(files.begin(), files.end());
  const std::size_t found = files.size();
  std::size_t skipped = 0;
  if (as_inspected) {
    std::erase_if(files, [&](const std::string& path) {
      const std::string ext = lower_ext(path);
      std::error_code ec;
      const auto size = std::filesystem::file_size(path, ec);
      const bool keep_place = kRawExts.count(ext) != 0 || ((ext == ".heic" || ext == ".heif") && !ec && size > kLargeHeifBytes);
      if (keep_place) ++skipped;
      return keep_place;
    });
  }
  heif_init(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  std::atomic<std::size_t> decoded{0}, pixels{0}, next{0};
  std::mutex left_lock;
  std::map<std::string, std::size_t> left_out;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < jobs; ++t) {
    workers.emplace_back([&] {
      Buffer buffer, bytes;
      for (std::size_t i = next++; i < files.size(); i = next++) {
        const std::string ext = lower_ext(files[i]);
        std::size_t count = 0;
        bool tried = true;
        if (ext == ".jpg" || ext == ".jpeg") count = decode_jpeg(files[i], buffer);
        else if (ext == ".png") count = decode_png(files[i], buffer);
        else if (ext == ".heic" || ext == ".heif") count = decode_heif(files[i]);
        else if (ext == ".webp") count = decode_webp(files[i], bytes, buffer);
        else if (ext == ".tif" || ext == ".tiff") count = decode_tiff(files[i], buffer);
        else tried = false;
        if (count > 0) {
          pixels += count;
          ++decoded;
        } else {
          const std::lock_guard<std::mutex> lock(left_lock);
          ++left_out[tried ? ext + " refused" : ext];
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string left;
  std::size_t left_count = 0;
  for (const auto& [what, n] : left_out) {
    left += (left.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    left_count += n;
  }
  if (skipped > 0) left += (left.empty() ? "" : ", ") + std::to_string(skipped) + " not decoded by the inspection";
  std::printf("decoded %zu of %zu pictures (%.0f megapixels) in %.2f s with %d workers (%zu left out%s%s)\n",
              decoded.load(), found, static_cast<double>(pixels.load()) / 1e6, secs, jobs, left_count + skipped,
              left.empty() ? "" : ": ", left.c_str());
  heif_deinit();
  return 0;
}
