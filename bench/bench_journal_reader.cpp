// The one journal reader on a journal of 100,000 proven lines read from its library copy (the
// private copy beside it, the key and the record in the log folder): the time spent parsing,
// matching lines against the private copy and checking proofs.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "manifest_20240101_101010.jsonl";

struct Journal {
  fs::path root = fs::temp_directory_path() / "kestrix_bench_journal_reader";
  fs::path logs = root / "logs";
  fs::path private_copy = logs / kName;
  fs::path library_copy = root / "lib" / kName;

  explicit Journal(int lines, bool with_private_copy) {
    fs::remove_all(root);
    fs::create_directories(root / "lib");
    const auto key = kestrix::JournalKey::read_or_create(logs.string());
    std::string text;
    for (int i = 0; i < lines; ++i) {
      text += "{\"timestamp\": 1700000000.0, \"original_src\": \"/home/u/Pictures/album/IMG_" + std::to_string(i) +
              ".jpg\", \"final_dst\": \"/media/lib/Kestrix media/2024/05/IMG_" + std::to_string(i) +
              ".jpg\", \"action\": \"moved_atomic\", \"size\": 4194304, \"sha256\": \"" + std::string(64, 'a') +
              "\"}\r\n";
    }
    const std::string proven = kestrix::prove_journal_lines(text, kName, *key);
    if (with_private_copy) std::ofstream(private_copy, std::ios::binary) << proven;
    std::ofstream(library_copy, std::ios::binary) << proven;
    kestrix::write_source_record(kestrix::source_record_path(private_copy.string()), kName, {});
  }
  ~Journal() { fs::remove_all(root); }
};

// Arg 1: the private copy stands beside (lines matched by text); 0: it is gone (every proof checked).
void BM_ReadTrustedJournal(benchmark::State& state) {
  const Journal journal(100000, state.range(0) != 0);
  for (auto _ : state) {
    const kestrix::TrustedJournal read =
        kestrix::read_trusted_journal(journal.private_copy.string(), journal.library_copy.string());
    if (read.lines.size() != 100000) state.SkipWithError("lines lost");
    benchmark::DoNotOptimize(read.lines.data());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ReadTrustedJournal)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
