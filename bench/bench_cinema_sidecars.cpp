// The index of images that past runs took out of folders: 50 manifests in a fresh log folder (the
// 40 newest are read), each of `range(0)` lines, one line in four an image. And the .nfo document.
// Peak RSS: /usr/bin/time -v build/bench/kestrix_bench --benchmark_filter=CinemaSidecar

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_metadata_poster_engine.hpp"

namespace {

namespace fs = std::filesystem;

// The line count is part of the folder name, so the two sizes never share a folder. Clearing it
// first removes what an interrupted run left behind, which would otherwise add to the 50
// manifests.
fs::path make_log_folder(int lines_per_manifest) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("kestrix_bench_index_{}", lines_per_manifest);
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (int m = 0; m < 50; ++m) {
    // Zero-padded numbers keep name order equal to writing order, so the newest 40 are manifests
    // 10 to 49.
    std::ofstream out(dir / fmt::format("manifest_20260101_{:06d}.jsonl", m), std::ios::binary);
    for (int i = 0; i < lines_per_manifest; ++i) {
      // Since 500 is a multiple of 4, images land only in source folders whose number divides by
      // 4: 125 folders at either size, with 2 images per folder in a manifest of 1,000 lines and
      // 20 in one of 10,000.
      const char* ext = (i % 4 == 0) ? "jpg" : "mkv";
      // Doubled braces are fmt's escape for literal ones, so each line is one JSON object. The
      // manifest number m in both paths keeps them distinct across manifests.
      out << fmt::format(
          "{{\"timestamp\": 1766800000.5, \"original_src\": \"/media/source/folder_{}/file_{}_{}.{}\", "
          "\"final_dst\": \"/media/library/Kestrix Photos/2019/{:02d}/photo_{:06d}_{}.{}\", \"action\": "
          "\"moved_atomic\"}}\n",
          i % 500, m, i, ext, i % 12 + 1, i, m, ext);
    }
  }
  return dir;
}

void BM_CinemaSidecarPastImageIndex(benchmark::State& state) {
  const fs::path dir = make_log_folder(static_cast<int>(state.range(0)));
  std::size_t folders = 0;
  for (auto _ : state) {
    const kestrix::ManifestImageIndex index = kestrix::CinemaMetadataAndPosterEngine::build_past_image_manifest_index(dir.string());
    folders = index.size();
    benchmark::DoNotOptimize(folders);
  }
  state.counters["folders"] = static_cast<double>(folders);
  // Counts the lines of the 40 manifests that are read, not of the 50 written: 40,000 per pass for
  // 1,000 lines each.
  state.SetItemsProcessed(state.iterations() * 40 * state.range(0));
  fs::remove_all(dir);
}
BENCHMARK(BM_CinemaSidecarPastImageIndex)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_CinemaSidecarNfoDocument(benchmark::State& state) {
  kestrix::CinemaMeta meta;
  meta.media_kind = "series";
  // The ampersand and both kinds of quote are characters that XML reserves, so the title is not
  // plain text to copy through.
  meta.title = "Harbour Lights & Co's \"Best\"";
  meta.season = 2;
  meta.episode = 5;
  kestrix::VideoProbeInfo v;
  v.video_codec = "HEVC";
  v.width = 3840;
  v.height = 2160;
  v.duration = 2820.5;
  v.is_hdr = true;
  v.audio_channels = 6;
  v.audio_langs = {"eng", "por"};
  v.embedded_sub_langs = {"por", "eng", "spa"};
  for (auto _ : state) benchmark::DoNotOptimize(kestrix::cinema_nfo_document(meta, v));
}
BENCHMARK(BM_CinemaSidecarNfoDocument);

}  // namespace
