// A grid photo as phones write it (512 x 512 tiles, 4096 x 3072), decoded whole through the HEIF
// library by this program's HEVC decoder (each tile checked by libde265 beside its decode) and by
// the library's own libde265 decoder, with the same tile threads: the floor the grid's decode is
// judged against.

#include <benchmark/benchmark.h>
#include <libheif/heif.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "kestrix/picture/heif_items.hpp"
#include "kestrix/picture/hevc_decoder.hpp"
#include "kestrix/picture/image_library.hpp"
#include "support/heif_fixtures.hpp"

namespace {

const std::string& grid_photo() {
  static const std::string bytes = [] {
    kestrix::test::HeifFixture f;
    f.width = 4096;
    f.height = 3072;
    f.columns = 8;
    f.rows = 6;
    f.quality = 80;
    return kestrix::test::make_heif_fixture(f);
  }();
  return bytes;
}

void decode_grid(benchmark::State& state, const char* decoder_id) {
  kestrix::initialize_image_library();
  const std::string& bytes = grid_photo();
  // What the photos' decodes hold while their file is open: the file's proven parameter sets.
  const kestrix::HevcAllowedParameterSets allowed(kestrix::read_heif_coded_sizes(bytes).sequence_parameter_sets);
  for (auto _ : state) {
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr).code != heif_error_Ok) {
      throw std::runtime_error("read");
    }
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &handle).code != heif_error_Ok) throw std::runtime_error("handle");
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                    heif_decoding_options_free);
    options->decoder_id = decoder_id;
    heif_image* img = nullptr;
    const heif_error err =
        heif_decode_image(handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options.get());
    heif_image_handle_release(handle);
    if (err.code != heif_error_Ok) throw std::runtime_error(err.message);
    heif_image_release(img);
  }
}

void BM_HeicGrid_Ours(benchmark::State& state) { decode_grid(state, kestrix::HEVC_DECODER_ID); }
void BM_HeicGrid_Libde265(benchmark::State& state) { decode_grid(state, "libde265"); }

}  // namespace

BENCHMARK(BM_HeicGrid_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_HeicGrid_Libde265)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
