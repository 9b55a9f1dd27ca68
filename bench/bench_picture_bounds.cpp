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

namespace {

using namespace kestrix;

// A grey TIFF of `width` x `height`, one row a strip, every strip pointing at one zlib stream of
// `stream_bytes` zeros.
std::string shared_stream_tiff(int width, int height, std::size_t stream_bytes) {
  const std::vector<unsigned char> zeros(stream_bytes, 0);
  uLongf packed_size = compressBound(static_cast<uLong>(stream_bytes));
  std::vector<unsigned char> packed(packed_size);
  if (compress2(packed.data(), &packed_size, zeros.data(), static_cast<uLong>(stream_bytes), 9) != Z_OK) {
    throw std::runtime_error("compress2");
  }
  std::string t("II*\0", 4);
  const auto u16 = [&t](std::uint32_t v) {
    t.push_back(static_cast<char>(v & 0xFF));
    t.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  const auto u32 = [&u16](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  constexpr std::uint32_t kEntries = 9;
  const std::uint32_t offsets_at = 8 + 2 + 12 * kEntries + 4;
  const std::uint32_t counts_at = offsets_at + 4 * static_cast<std::uint32_t>(height);
  const std::uint32_t stream_at = counts_at + 4 * static_cast<std::uint32_t>(height);
  u32(8);
  u16(kEntries);
  const auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  };
  entry(256, 4, 1, static_cast<std::uint32_t>(width));
  entry(257, 4, 1, static_cast<std::uint32_t>(height));
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 8);
  entry(262, 3, 1, 1);
  entry(273, 4, static_cast<std::uint32_t>(height), offsets_at);
  entry(277, 3, 1, 1);
  entry(278, 4, 1, 1);
  entry(279, 4, static_cast<std::uint32_t>(height), counts_at);
  u32(0);
  for (int i = 0; i < height; ++i) u32(stream_at);
  for (int i = 0; i < height; ++i) u32(static_cast<std::uint32_t>(packed_size));
  t.append(reinterpret_cast<const char*>(packed.data()), packed_size);
  return t;
}

std::string make_lying_heic();

const std::string& bomb() {
  static const std::string bytes = shared_stream_tiff(64, 2048, 32U << 20);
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
