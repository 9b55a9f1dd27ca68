// The decodes of hostile pictures beside the image library's own decode of them: a TIFF whose
// strips all point at one deflate stream that runs far past each strip (its check inflates the
// stream once, not once a strip), and a HEIF whose header says 64 x 64 while its data codes
// 8192 x 8192 (refused before any frame is made: run it under /usr/bin/time -v for the peak).

#include <benchmark/benchmark.h>
#include <vips/vips8>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "support/tiff_fixtures.hpp"

namespace {

using namespace kestrix;

std::string make_lying_heic();

const std::string& bomb() {
  static const std::string bytes = test::tiff_strips_sharing_one_stream(64, 2048, 32U << 20);
  return bytes;
}

void BM_Picture_SharedStreamTiff(benchmark::State& state) {
  initialize_image_library();
  for (auto _ : state) {
    RgbaImage px = ImageFile::from_bytes(bomb(), "bomb.tif").decode();
    benchmark::DoNotOptimize(px.rgba.data());
  }
  state.counters["file_bytes"] = static_cast<double>(bomb().size());
}

// The image library's own decode of the same file, without this program's checks.
void BM_Vips_SharedStreamTiff(benchmark::State& state) {
  initialize_image_library();
  for (auto _ : state) {
    vips::VImage im = vips::VImage::new_from_buffer(bomb().data(), bomb().size(), "");
    benchmark::DoNotOptimize(im.avg());
  }
}

// A flat 8192 x 8192 picture coded as HEIF, its header's size then set to 64 x 64. Its encode
// takes a gigabyte: with KESTRIX_BENCH_LYING_HEIC naming a file, the file is made once and read
// back by later runs, whose peak then is the decode's alone.
const std::string& lying_heic() {
  static const std::string bytes = [] {
    const char* keep = std::getenv("KESTRIX_BENCH_LYING_HEIC");
    if (keep != nullptr) {
      std::ifstream in(keep, std::ios::binary);
      std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!kept.empty()) return kept;
    }
    std::string made = make_lying_heic();
    if (keep != nullptr) std::ofstream(keep, std::ios::binary) << made;
    return made;
  }();
  return bytes;
}

std::string make_lying_heic() {
  {
    initialize_image_library();
    const vips::VImage flat = (vips::VImage::black(8192, 8192, vips::VImage::option()->set("bands", 3)) + 90)
                                  .cast(VIPS_FORMAT_UCHAR)
                                  .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    void* buf = nullptr;
    std::size_t len = 0;
    flat.write_to_buffer(".heic[Q=10,effort=0]", &buf, &len);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    for (std::size_t at = out.find("ispe"); at != std::string::npos; at = out.find("ispe", at + 4)) {
      for (std::size_t k = 0; k < 8; ++k) out[at + 8 + k] = static_cast<char>(k == 3 || k == 7 ? 64 : 0);
    }
    return out;
  }
}

void BM_Picture_LyingHeic(benchmark::State& state) {
  initialize_image_library();
  const std::string& bytes = lying_heic();
  for (auto _ : state) {
    try {
      RgbaImage px = ImageFile::from_bytes(bytes, "lying.heic").decode();
      benchmark::DoNotOptimize(px.rgba.data());
      state.counters["decoded"] = 1;
    } catch (const std::exception&) {
      state.counters["refused"] = 1;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

}  // namespace

BENCHMARK(BM_Picture_SharedStreamTiff)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Vips_SharedStreamTiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Picture_LyingHeic)->Unit(benchmark::kMillisecond)->Iterations(1);
