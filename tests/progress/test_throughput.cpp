/*
 * Tests run_disk_cpu_microbenchmark, which reads sample files in blocks of up to 1 MiB until a
 * byte budget is used up and returns a speed in MB/s. Except in the last test, time comes from a
 * fake clock that moves only when a hook advances it, so speeds are exact and no real disk timing
 * enters. The speed is bytes read over elapsed time, held between 8 and 400, with 32 as the answer
 * when there is too little to judge by. Skipped files show up as warnings on stderr.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/progress/throughput.hpp"
#include "kestrix/platform/clock.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;

namespace {

constexpr std::int64_t MiB = 1048576;

// A file of `bytes` bytes; large ones are sparse so the test stays light on the disk.
std::string make_file(const test::TempDir& dir, const std::string& name, std::int64_t bytes) {
  const auto path = (dir / name).string();
  { std::ofstream(path, std::ios::binary); }
  // truncate needs an existing file, hence the empty one created first; it then sets the length
  // without writing data.
  if (truncate(path.c_str(), bytes) != 0) throw std::runtime_error("truncate failed");
  return path;
}

// Hooks that simulate a read speed on a fake clock and record every block read.
struct Simulated {
  platform::FakeClock clock;
  double sec_per_mib = 0.01;
  std::vector<std::pair<std::string, std::size_t>> blocks;
  // The hooks point into this object, so it must stay in place and outlive every benchmark call
  // that uses them.
  MicrobenchmarkHooks hooks() {
    MicrobenchmarkHooks h;
    h.clock = &clock;
    h.after_block = [this](const std::string& path, std::size_t n) {
      blocks.emplace_back(path, n);
      // A short block costs its share of the time: 700000 bytes at 0.01 s per MiB advance the
      // clock by about 0.0067 s.
      clock.advance(sec_per_mib * static_cast<double>(n) / MiB);
    };
    return h;
  }
  std::int64_t counted() const {
    std::int64_t sum = 0;
    for (auto& b : blocks) sum += static_cast<std::int64_t>(b.second);
    return sum;
  }
};

}  // namespace

TEST(ThroughputBenchmark, NothingToMeasureGivesTheFallback) {
  test::TempDir dir;
  const auto file = make_file(dir, "a.bin", 4 * MiB);
  Simulated sim;
  test::CaptureStderr err;
  // An empty list, a zero budget and a negative budget all end before any block is read, and
  // without a warning.
  EXPECT_EQ(run_disk_cpu_microbenchmark({}, 16 * MiB, sim.hooks()), 32.0);
  EXPECT_EQ(run_disk_cpu_microbenchmark({file}, 0, sim.hooks()), 32.0);
  EXPECT_EQ(run_disk_cpu_microbenchmark({file}, -5, sim.hooks()), 32.0);
  EXPECT_TRUE(sim.blocks.empty());
  EXPECT_EQ(err.text(), "");
}

TEST(ThroughputBenchmark, PlaceholdersAreSkippedSilently) {
  test::TempDir dir;
  const auto a = make_file(dir, "a.bin", 4 * MiB);
  const auto b = make_file(dir, "b.bin", 4 * MiB);
  Simulated sim;
  auto hooks = sim.hooks();
  std::vector<std::string> asked;
  hooks.is_placeholder = [&](const std::string& p) {
    asked.push_back(p);
    return true;
  };
  test::CaptureStderr err;
  EXPECT_EQ(run_disk_cpu_microbenchmark({a, b}, 16 * MiB, hooks), 32.0);
  // Each file is asked about once, in list order, and a placeholder is not read at all, as the
  // empty block list shows.
  EXPECT_EQ(asked, (std::vector<std::string>{a, b}));
  EXPECT_TRUE(sim.blocks.empty());
  EXPECT_EQ(err.text(), "");
}

TEST(ThroughputBenchmark, SpeedIsBoundedAndTooSmallSamplesFallBack) {
  test::TempDir dir;
  const std::vector<std::string> big = {make_file(dir, "big.bin", 8 * MiB)};
  const std::vector<std::string> small = {make_file(dir, "s1", 50000), make_file(dir, "s2", 50000),
                                          make_file(dir, "s3", 50000)};
  struct Case {
    const char* what;
    const std::vector<std::string>* paths;
    double sec_per_mib;
    double expected;
  };
  // The raw speed is 1 / sec_per_mib: 0.0005 gives 2000 and is cut to 400, 0.2 gives 5 and is
  // raised to 8. The fallback of 32 is not a bound; it replaces a result whose sample is too small
  // or too short.
  const Case cases[] = {
      {"cache speed", &big, 0.0005, 400.0},     // 2,000 MB/s
      {"5 MB/s", &big, 0.2, 8.0},               // below the floor
      {"50 MB/s", &big, 0.02, 50.0},            //
      {"150,000 bytes", &small, 1.0, 32.0},     // under 262,144 bytes however slow
      {"150,000 bytes fast", &small, 1e-6, 32.0},
      {"too short to time", &big, 0.0002, 32.0},  // 8 MiB in 0.0016 s: not more than 0.002 s
  };
  for (const auto& c : cases) {
    // A fresh object for each case, so that the clock and the block list start over.
    Simulated sim;
    sim.sec_per_mib = c.sec_per_mib;
    EXPECT_NEAR(run_disk_cpu_microbenchmark(*c.paths, 16 * MiB, sim.hooks()), c.expected, 1e-9) << c.what;
  }
}

TEST(ThroughputBenchmark, BudgetEndsTheReadingAfterWholeBlocks) {
  test::TempDir dir;
  const auto huge = make_file(dir, "huge.bin", 100 * MiB);
  const auto next = make_file(dir, "next.bin", 4 * MiB);
  {
    Simulated sim;
    test::CaptureStderr err;
    run_disk_cpu_microbenchmark({huge, next}, 24 * MiB, sim.hooks());
    EXPECT_EQ(sim.blocks.size(), 24u);
    EXPECT_EQ(sim.counted(), 24 * MiB);
    for (auto& b : sim.blocks) EXPECT_EQ(b.first, huge);  // the next file is never opened
  }
  {
    Simulated sim;
    // Two blocks make 2097152 bytes, still under the budget, so a third is read whole and the
    // total overshoots to 3145728.
    run_disk_cpu_microbenchmark({huge}, 2500000, sim.hooks());
    EXPECT_EQ(sim.blocks.size(), 3u);
    EXPECT_EQ(sim.counted(), 3145728);
  }
  {
    // Files shorter than a block: the budget is tested before each file and each block.
    Simulated sim;
    const auto a = make_file(dir, "a", 700000);
    const auto b = make_file(dir, "b", 700000);
    const auto c = make_file(dir, "c", 700000);
    // After a, 700000 is below the budget, so b is read in full; at 1400000 the budget is spent
    // and c is left out.
    run_disk_cpu_microbenchmark({a, b, c}, 1000000, sim.hooks());
    EXPECT_EQ(sim.counted(), 1400000);
  }
}

TEST(ThroughputBenchmark, UnreadableFilesAreReportedAndSkipped) {
  test::TempDir dir;
  const auto good = make_file(dir, "good.bin", 2 * MiB);
  const auto missing = (dir / "missing.bin").string();
  Simulated sim;
  sim.sec_per_mib = 0.01;
  auto hooks = sim.hooks();
  // The time of the failed attempt counts: the placeholder test of the missing file takes 0.1 s.
  hooks.is_placeholder = [&](const std::string& p) {
    if (p == missing) sim.clock.advance(0.1);
    return false;
  };
  test::CaptureStderr err;
  // The list holds a missing path, a folder and one readable file; the first two must not stop the
  // third from being measured.
  const double mbs = run_disk_cpu_microbenchmark({missing, dir.str(), good}, 16 * MiB, hooks);
  const std::string text = err.text();
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("[BENCHMARK I/O WARNING] Skipped 'missing.bin': ", 0), 0u) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos);
  // A folder cannot be read as a file either.
  EXPECT_NE(text.find("\n[BENCHMARK I/O WARNING] Skipped '" + dir.path().filename().string() + "': "), std::string::npos);
  EXPECT_EQ(sim.counted(), 2 * MiB);
  // 2 MiB in 0.12 s is about 16.7 MB/s.
  EXPECT_NEAR(mbs, 2.0 / (0.1 + 0.02), 1e-9);  // 100 MB/s without the failed attempt's time
}

TEST(ThroughputBenchmark, FailureAfterTheFirstBlockKeepsThatBlock) {
  test::TempDir dir;
  const auto a = make_file(dir, "a.bin", 4 * MiB);
  const auto b = make_file(dir, "b.bin", 4 * MiB);
  Simulated sim;
  sim.sec_per_mib = 0.01;
  auto hooks = sim.hooks();
  // Copied before after_block is replaced, so the new hook can still record the block and advance
  // the clock. It does so before throwing, which is why the failing block is counted.
  auto inner = hooks.after_block;
  hooks.after_block = [&](const std::string& p, std::size_t n) {
    inner(p, n);
    if (p == a) throw OSError(EIO, "Cannot read '" + p + "'");
    // The third block overall is the second one of b, so b fails partway through.
    if (p == b && sim.blocks.size() == 3) throw std::logic_error("decoder state lost");
  };
  test::CaptureStderr err;
  const double mbs = run_disk_cpu_microbenchmark({a, b}, 16 * MiB, hooks);
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[BENCHMARK I/O WARNING] Skipped 'a.bin': Cannot read '", 0), 0u) << text;
  // An OSError is reported as an I/O warning ending in the system's error text, the logic_error as
  // a logic warning with its bare message.
  EXPECT_NE(text.find("Input/output error\n[BENCHMARK LOGIC WARNING] Skipped 'b.bin': decoder state lost\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(sim.counted(), 3 * MiB);  // one block of a, two of b
  // 3 MiB in 0.03 s.
  EXPECT_NEAR(mbs, 100.0, 1e-9);
}

TEST(ThroughputBenchmark, RealMeasurementIsWithinTheBounds) {
  test::TempDir dir;
  std::string data(3 * MiB, 'x');
  // The temporary stream closes at the end of this statement, so the data has reached the file
  // before it is measured.
  std::ofstream(dir / "real.bin", std::ios::binary) << data;
  // Default budget and hooks, so the real clock runs; the speed depends on the machine and only
  // the bounds can be checked.
  const double mbs = run_disk_cpu_microbenchmark({(dir / "real.bin").string()});
  EXPECT_GE(mbs, 8.0);
  EXPECT_LE(mbs, 400.0);
}
