// The crafted pictures whose readers once cost more than the file held, beside the libraries' own
// calls on the same bytes:
//   - a 23 KB HEIF whose item locations declare 65,535 extents of no bytes in each 8-byte entry:
//     our open (refused by the box reader) beside libheif's own read of the file;
//   - a HEIF whose header says 640 x 480 while a sequence parameter set hidden behind a reserved
//     NAL unit codes 4096 x 4096: our open and decode (refused at opening) beside libheif's own
//     read of it (the decode libheif alone would make is the larger cost the refusal avoids);
//   - a 2 KB BMP that claims 13055 x 32768: our decode (refused before any pixel memory);
//   - a TIFF of 1,024 one-row strips, each its own deflate stream of 8 MiB: our decode, its stream
//     checks' inflated bytes as a counter, beside libvips' own decode and zlib's own inflate of
//     the one allowance the checks may take (64 MiB).
// Each case's peak RSS is its counter "peak_rss_mb"; run one case alone for its own peak, e.g.
//   build/bench/kestrix_bench --benchmark_filter=Crafted_ExtentsHeic
// With KESTRIX_BENCH_CRAFTED_DIR naming a folder, each file is also written there (one folder a
// case), so that a tool of another build (bench/decode_floor) can be timed on it.

#include <benchmark/benchmark.h>
#include <libheif/heif.h>
#include <sys/resource.h>
#include <vips/vips8>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/picture/decoder_standins.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "support/crafted_pictures.hpp"
#include "support/heif_crafted.hpp"
#include "support/heif_fixtures.hpp"

namespace {

using namespace kestrix;

void keep(const std::string& bytes, const std::string& name) {
  const char* dir = std::getenv("KESTRIX_BENCH_CRAFTED_DIR");
  if (dir == nullptr) return;
  const std::filesystem::path folder = std::filesystem::path(dir) / std::filesystem::path(name).stem();
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
}

void peak(benchmark::State& state) {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_mb"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Our open and whole decode of `bytes`: a refusal counts as "refused".
void open_and_decode(benchmark::State& state, const std::string& bytes, const std::string& name) {
  initialize_image_library();
  keep(bytes, name);
  double refused = 0;
  for (auto _ : state) {
    try {
      RgbaImage px = ImageFile::from_bytes(bytes, name).decode();
      benchmark::DoNotOptimize(px.rgba.data());
    } catch (const std::exception&) {
      refused = 1;
    }
  }
  state.counters["refused"] = refused;
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
  peak(state);
}

// libheif's own read of `bytes` (its boxes and items), nothing of ours.
void libheif_read(benchmark::State& state, const std::string& bytes) {
  double refused = 0;
  for (auto _ : state) {
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    refused = heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr).code !=
                      heif_error_Ok
                  ? 1
                  : 0;
  }
  state.counters["refused"] = refused;
  peak(state);
}

const std::string& extents_heic() {
  static const std::string bytes = [] {
    test::HeifFixture f;
    f.width = 64;
    f.height = 64;
    const std::string small = test::make_heif_fixture(f);
    // 65,535 extents of no bytes for item 1 in each 8-byte entry, up to some 23 KB.
    const int entries = static_cast<int>((23000 - small.size()) / 8);
    std::string p;
    auto be = [&p](std::uint64_t v, int n) {
      for (int i = n - 1; i >= 0; --i) p.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    be(0, 1);
    be(0, 1);
    be(static_cast<std::uint64_t>(entries), 2);
    for (int i = 0; i < entries; ++i) {
      be(1, 2);
      be(0, 2);
      be(0, 2);
      be(65535, 2);
    }
    return test::heif_with_meta_box(small, test::heif_full_box("iloc", 1, p));
  }();
  return bytes;
}

const std::string& hidden_sps_heic() {
  static const std::string bytes = [] {
    test::HeifFixture f = test::hidden_sps_shape();
    f.width = 4096;
    f.height = 4096;
    f.header_width = 640;
    f.header_height = 480;
    f.configured_sps_width = 640;
    f.configured_sps_height = 480;
    return test::make_heif_fixture(f);
  }();
  return bytes;
}

const std::string& short_bmp() {
  static const std::string bytes = test::crafted_short_bitmaps().front().bytes;
  return bytes;
}

constexpr std::size_t kStreamBytes = 8U << 20;

const std::string& own_streams_tiff() {
  static const std::string bytes = test::tiff_strips_each_with_own_stream(64, 1024, kStreamBytes);
  return bytes;
}

void BM_Crafted_ExtentsHeic_Ours(benchmark::State& state) { open_and_decode(state, extents_heic(), "extents.heic"); }
void BM_Crafted_ExtentsHeic_Libheif(benchmark::State& state) { libheif_read(state, extents_heic()); }

void BM_Crafted_HiddenSpsHeic_Ours(benchmark::State& state) {
  open_and_decode(state, hidden_sps_heic(), "hidden_sps.heic");
}
void BM_Crafted_HiddenSpsHeic_Libheif(benchmark::State& state) { libheif_read(state, hidden_sps_heic()); }

void BM_Crafted_ShortBmp_Ours(benchmark::State& state) { open_and_decode(state, short_bmp(), "short.bmp"); }

void BM_Crafted_OwnStreamsTiff_Ours(benchmark::State& state) {
  const std::uint64_t before = image_library_stream_check_bytes();
  open_and_decode(state, own_streams_tiff(), "own_streams.tif");
  state.counters["checked_mib"] = static_cast<double>(image_library_stream_check_bytes() - before) /
                                  static_cast<double>(state.iterations()) / (1 << 20);
}

// The image library's own decode of the same file, without this program's checks.
void BM_Crafted_OwnStreamsTiff_Vips(benchmark::State& state) {
  initialize_image_library();
  const std::string& bytes = own_streams_tiff();
  for (auto _ : state) {
    vips::VImage im = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
    benchmark::DoNotOptimize(im.avg());
  }
  peak(state);
}

// zlib's own inflate of what the checks of one decode may take: the streams one after the other
// until 64 MiB have come out.
void BM_Crafted_OwnStreamsTiff_ZlibAllowance(benchmark::State& state) {
  std::vector<std::string> streams;
  for (int i = 0; i < 9; ++i) {
    std::vector<unsigned char> raw(kStreamBytes, 0);
    raw[0] = static_cast<unsigned char>(i);
    uLongf n = compressBound(kStreamBytes);
    std::string packed(n, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &n, raw.data(), kStreamBytes, 9);
    packed.resize(n);
    streams.push_back(packed);
  }
  std::vector<unsigned char> out(64 * 1024);
  for (auto _ : state) {
    std::uint64_t inflated = 0;
    for (std::size_t s = 0; inflated < (64ULL << 20); ++s) {
      z_stream z{};
      inflateInit(&z);
      z.next_in = reinterpret_cast<Bytef*>(streams[s % streams.size()].data());
      z.avail_in = static_cast<uInt>(streams[s % streams.size()].size());
      int r = Z_OK;
      while (r == Z_OK && inflated < (64ULL << 20)) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        r = inflate(&z, Z_NO_FLUSH);
        inflated += out.size() - z.avail_out;
      }
      inflateEnd(&z);
    }
    benchmark::DoNotOptimize(inflated);
  }
  peak(state);
}

}  // namespace

BENCHMARK(BM_Crafted_ExtentsHeic_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crafted_ExtentsHeic_Libheif)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crafted_HiddenSpsHeic_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crafted_HiddenSpsHeic_Libheif)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crafted_ShortBmp_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crafted_OwnStreamsTiff_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Crafted_OwnStreamsTiff_Vips)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Crafted_OwnStreamsTiff_ZlibAllowance)->Unit(benchmark::kMillisecond)->Iterations(3);
