// libFuzzer's entry for the hevc reader (built and run by scripts/fuzz): each input is checked as
// tests/fuzz/fuzz_targets.hpp describes, and a broken promise ends the run as a finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_targets.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kestrix::fuzz::start_fuzz_targets();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)kestrix::fuzz::fuzz_answer("hevc", std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const kestrix::fuzz::PromiseBroken& e) {
    std::fprintf(stderr, "promise broken: %s\n", e.what());
    std::abort();
  }
  return 0;
}
