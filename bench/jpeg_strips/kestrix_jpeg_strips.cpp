// Decodes every JPEG under the folders given in bands twice, through libjpeg in strips (the
// fast way of ImageFile::decode_in_bands) and through the image library's loader, on N threads
// (default 4), and compares the two: the same bands (rows, sizes, layout) with the same samples,
// or the same failure (its kind and its message).
//
//   kestrix_jpeg_strips [-j N] FOLDER...
//     prints "F JPEG files (S decoded, X failed alike), D differences" on standard output, then
//     one "<path>\t<what differs>" line for each difference; exits 1 when there is one

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "picture_files.hpp"

namespace {

using kestrix::ImageFile;

// One decode in bands: every band's place and size, and the samples of its rows.
struct BandDecode {
  std::vector<std::int64_t> layout;
  std::vector<std::uint8_t> samples;
  std::optional<std::string> failure;  // "<kind>: <message>"
};

BandDecode decode_in_bands(const std::string& path, ImageFile::BandDecoder decoder) {
  BandDecode out;
  try {
    ImageFile file = ImageFile::open(path);
    file.decode_in_bands(
        [&out](const kestrix::RasterBand& band) {
          out.layout.insert(out.layout.end(), {band.first_row, band.rows, band.width, band.height, band.channels});
          const std::size_t row_bytes = static_cast<std::size_t>(band.width) * static_cast<std::size_t>(band.channels);
          for (int r = 0; r < band.rows; ++r) out.samples.insert(out.samples.end(), band.row(r), band.row(r) + row_bytes);
        },
        decoder);
  } catch (const std::exception& e) {
    out.failure = std::to_string(static_cast<int>(kestrix::image_error_class(e).kind)) + ": " + e.what();
  }
  return out;
}

// What differs between the two decodes; empty when nothing does.
std::string difference(const BandDecode& strips, const BandDecode& library) {
  if (strips.failure != library.failure) {
    return "strips " + strips.failure.value_or("decoded") + " | library " + library.failure.value_or("decoded");
  }
  if (strips.failure) return {};
  if (strips.layout != library.layout) return "the bands differ";
  if (strips.samples != library.samples) {
    const auto at = std::mismatch(strips.samples.begin(), strips.samples.end(), library.samples.begin(),
                                  library.samples.end());
    return "the samples differ from byte " + std::to_string(at.first - strips.samples.begin());
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const kestrix::bench::PictureToolArgs args = kestrix::bench::read_picture_tool_args(argc, argv, 4, "kestrix_jpeg_strips [-j N] FOLDER...");
  const std::vector<std::string>& files = args.files;
  kestrix::initialize_image_library();
  std::vector<std::string> differences(files.size());
  std::vector<char> is_jpeg(files.size(), 0), failed(files.size(), 0);
  kestrix::bench::run_on_threads(files.size(), args.jobs, [&](std::size_t i) {
    try {
      if (ImageFile::open(files[i]).header().format != kestrix::ImageFormat::jpeg) return;
    } catch (const std::exception&) {
      // A JPEG whose header does not read fails both ways alike before any decode.
      return;
    }
    is_jpeg[i] = 1;
    const BandDecode strips = decode_in_bands(files[i], ImageFile::BandDecoder::fastest);
    const BandDecode library = decode_in_bands(files[i], ImageFile::BandDecoder::image_library);
    failed[i] = strips.failure.has_value();
    differences[i] = difference(strips, library);
  });
  std::size_t jpegs = 0, fails = 0, differ = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    jpegs += is_jpeg[i];
    fails += is_jpeg[i] && failed[i] && differences[i].empty();
    differ += !differences[i].empty();
  }
  std::printf("%zu JPEG files (%zu decoded, %zu failed alike), %zu differences\n", jpegs, jpegs - fails - differ, fails,
              differ);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!differences[i].empty()) std::printf("%s\t%s\n", files[i].c_str(), differences[i].c_str());
  }
  return differ == 0 ? 0 : 1;
}
