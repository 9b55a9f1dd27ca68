// The audiobook duplicate-edition detection compares every pair of editions not yet grouped, and
// each comparison folds both titles and computes the sequence ratio: these cases measure that
// cost and the ratio on its own.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "kestrix/text/sequence_ratio.hpp"
#include "kestrix/media_cinema_audio/audio/audiobook_duplicates.hpp"

namespace {

std::string random_words(std::mt19937& rng, int words) {
  static const char* pool[] = {"mar", "aberto", "luz", "norte", "vale", "horas", "jardim", "casa", "rio", "vento",
                               "sombra", "ilha", "pedra", "fogo", "noite", "cidade", "porto", "lago"};
  std::uniform_int_distribution<int> pick(0, 17);
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (!out.empty()) out.push_back(' ');
    out += pool[pick(rng)];
  }
  return out;
}

void BM_DifflibRatioLongTexts(benchmark::State& state) {
  std::mt19937 rng(5);
  const std::string a = random_words(rng, static_cast<int>(state.range(0)));
  std::string b = a;
  b.insert(b.size() / 2, " extra words here ");
  for (auto _ : state) benchmark::DoNotOptimize(kestrix::difflib_ratio_utf8(a, b));
  state.SetLabel(std::to_string(a.size()) + " code points");
}
BENCHMARK(BM_DifflibRatioLongTexts)->Arg(8)->Arg(60)->Arg(300);

// n single-file editions in n folders, titles drawn from a small word pool so that some pairs
// are close and many are not.
void BM_DetectDuplicateEditions(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 rng(11);
  std::vector<kestrix::AudiobookInputRecord> records;
  for (int i = 0; i < n; ++i) {
    kestrix::AudioProbeInfo info;
    info.genre = "Audiobook";
    info.duration = 3000 + (i % 7) * 100;
    info.book = random_words(rng, 3);
    info.author = random_words(rng, 2);
    records.push_back({"/bench/" + std::to_string(i) + "/book.mp3", info});
  }
  std::size_t clusters = 0;
  for (auto _ : state) clusters = kestrix::detect_audiobook_duplicate_editions(records).size();
  state.SetLabel(std::to_string(clusters) + " clusters");
}
BENCHMARK(BM_DetectDuplicateEditions)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
