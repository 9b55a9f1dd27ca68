// The image layer's decode of every picture under the folders given: each decoded whole, once,
// as the photo measures decode it (the image layer's two-step open and full decode, turned
// upright as the measures see it), and nothing else: no measure, no copy, no catalog. The work is
// shared by N plain threads (default 8, the ingest's index workers), which the decode budget never
// holds back (it holds back only the program's pool workers). This is no floor: the image layer's
// own work (its checks, its buffers, the turn) is in it; kestrix_true_floor is the floor, the
// libraries' calls alone.
//
// With --direct, JPEG and PNG files are decoded straight through libjpeg(-turbo) and libpng into
// one buffer of the whole picture (no image library, no turn), a plain decode beside the image
// layer's; other formats keep the image layer's decode.
//
// With --as-inspected, only the pictures the photo ingest's inspection decodes are decoded: a
// HEIC/HEIF photo over 50,000 bytes keeps its place there without a decode, so it is left out
// here too (it still counts among the pictures found).
//
//   kestrix_measured_decode [-j N] [--direct] [--as-inspected] FOLDER...
//     prints "decoded D of F pictures (M megapixels) in S s with N workers" on standard output
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "picture_files.hpp"
#include "kestrix/ingest/photo_ingest/fast_hygiene.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/measured_picture.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/photo_file.hpp"

namespace {

struct JpegFailure {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// The whole picture of a JPEG file in its own colour space at full scale, or 0 when it does not
// decode; the value is the picture's pixel count.
std::size_t decode_jpeg_direct(const std::string& path, std::vector<unsigned char>& pixels) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return 0;
  jpeg_decompress_struct info{};
  JpegFailure failure{};
  info.err = jpeg_std_error(&failure.base);
  failure.base.error_exit = [](j_common_ptr common) {
    std::longjmp(reinterpret_cast<JpegFailure*>(common->err)->jump, 1);
  };
  failure.base.output_message = [](j_common_ptr) {};
  std::size_t count = 0;
  if (setjmp(failure.jump) == 0) {
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, in);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * info.output_components;
    pixels.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = pixels.data() + stride * info.output_scanline;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    count = static_cast<std::size_t>(info.output_width) * info.output_height;
  }
  jpeg_destroy_decompress(&info);
  std::fclose(in);
  return count;
}

std::size_t decode_png_direct(const std::string& path, std::vector<unsigned char>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return 0;
  image.format = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return 0;
  }
  return static_cast<std::size_t>(image.width) * image.height;
}

}  // namespace

int main(int argc, char** argv) {
  bool direct = false;
  bool as_inspected = false;
  const kestrix::bench::PictureToolArgs args = kestrix::bench::read_picture_tool_args(argc, argv, 8, "kestrix_measured_decode [-j N] [--direct] [--as-inspected] FOLDER...", [&](int& i) {
    const std::string arg = argv[i];
    if (arg == "--direct") direct = true;
    else if (arg == "--as-inspected") as_inspected = true;
    else return false;
    return true;
  });
  const int jobs = args.jobs;
  std::vector<std::string> files = args.files;
  const std::size_t found = files.size();
  if (as_inspected) {
    std::erase_if(files, [](const std::string& path) {
      const std::string ext = kestrix::lower_ext(path);
      std::error_code ec;
      const auto size = std::filesystem::file_size(path, ec);
      return (ext == ".heic" || ext == ".heif") && !ec &&
             size > static_cast<std::uintmax_t>(kestrix::photo_ingest::FAST_HYGIENE_HEIF_PASS_BYTES);
    });
  }
  kestrix::initialize_image_library();
  std::atomic<std::size_t> decoded{0}, pixels{0};
  const auto start = std::chrono::steady_clock::now();
  kestrix::bench::run_on_threads(files.size(), jobs, [&](std::size_t i) {
    thread_local std::vector<unsigned char> buffer;
    const std::string ext = direct ? kestrix::lower_ext(files[i]) : std::string();
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".png") {
      const std::size_t count = ext == ".png" ? decode_png_direct(files[i], buffer) : decode_jpeg_direct(files[i], buffer);
      if (count > 0) {
        pixels += count;
        ++decoded;
      }
      return;
    }
    try {
      kestrix::ImageFile file = kestrix::open_photo(files[i]);
      const kestrix::MeasuredPicture picture = kestrix::decode_measured_picture(file);
      pixels += static_cast<std::size_t>(picture.full_width) * static_cast<std::size_t>(picture.full_height);
      ++decoded;
    } catch (...) {
      // A picture that does not decode costs what its failed decode cost.
    }
  });
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("decoded %zu of %zu pictures (%.0f megapixels) in %.2f s with %d workers\n", decoded.load(), found,
              static_cast<double>(pixels.load()) / 1e6, secs, jobs);
  return 0;
}
