// Every seed of the fuzz harnesses (tests/fuzz/seeds/<reader>/<name>) given to its reader's check,
// its answer asserted: the crafted and damaged files found so far keep the verdict they were given
// in every build, whether or not the fuzzer runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.hpp"

namespace kestrix::fuzz {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string first_line(std::string text) {
  const std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

TEST(FuzzSeeds, EverySeedGetsItsAnswer) {
  start_fuzz_targets();
  const fs::path root = fs::path(KESTRIX_SOURCE_DIR) / "tests" / "fuzz" / "seeds";
  for (const std::string& reader : fuzz_readers()) {
    std::vector<fs::path> seeds;
    if (fs::is_directory(root / reader)) {
      for (const auto& entry : fs::directory_iterator(root / reader)) {
        if (entry.is_regular_file() && entry.path().extension() != ".answer") seeds.push_back(entry.path());
      }
    }
    std::sort(seeds.begin(), seeds.end());
    EXPECT_FALSE(seeds.empty()) << reader << " has no seeds";
    for (const fs::path& seed : seeds) {
      SCOPED_TRACE(reader + "/" + seed.filename().string());
      const fs::path answer_file = seed.string() + ".answer";
      ASSERT_TRUE(fs::exists(answer_file)) << "no answer beside the seed";
      const std::string expected = first_line(file_text(answer_file));
      std::string got;
      try {
        got = fuzz_answer(reader, file_text(seed));
      } catch (const PromiseBroken& e) {
        ADD_FAILURE() << "promise broken: " << e.what();
        continue;
      }
      EXPECT_EQ(got, expected) << last_fuzz_refusal();
    }
  }
}

}  // namespace
}  // namespace kestrix::fuzz
