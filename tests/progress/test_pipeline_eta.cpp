/*
 * Pins the numbers that estimate_realistic_pipeline_eta gives for a set of file counts, bytes,
 * drive speed, profile and chosen phases. Complete worked cases come first; the later tests each
 * vary one factor, such as speed, size, file count, processors or measured times, and hold the
 * rest still. Inputs left out take their defaults, under which phase 1 runs and phases 2 and 3 do
 * not. Where a photo time depends on the processor count, cpu_count is set so that the result does
 * not change with the machine.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/progress/pipeline_eta.hpp"

using namespace kestrix;

// The cases name only the inputs that differ from the defaults; g++ 12 warns about every member a
// designated initializer leaves to its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {
// Bytes in 1024^3, matching the 1048576-byte megabyte that the speeds are counted in.
constexpr std::int64_t GiB = 1073741824;

// Compared after rounding to two decimals, as the worked cases are given.
void expect_2dp(double actual, double expected, const char* what) {
  // Rounding gives the double nearest to the two-decimal literal, so the strict comparison works:
  // 889.586 becomes 889.59.
  EXPECT_DOUBLE_EQ(std::round(actual * 100.0) / 100.0, expected) << what << " = " << actual;
}
}  // namespace

TEST(PipelineEta, WorkedCases) {
  struct Case {
    const char* name;
    PipelineEtaInputs in;
    PipelineEtaEstimate want;
  };
  // Case B by hand: 50 MB/s * 0.94 = 47; indexing is 1000 * 0.02 = 20 s; copying is 10240 / 47 *
  // 2.45 + 1000 * 0.025 = 558.79 s. In case A the default photo time is divided by 8 / 6 and the
  // sum is scaled: (50000 * 0.015 / 1.3333 + 2000 * 0.09) * 1.198096 = 889.59 s.
  const Case cases[] = {
      {"A: large photo archive",
       {.total_bytes = 100 * GiB, .img_count = 50000, .vid_count = 2000, .aud_count = 0, .speed_mbs = 150.0,
        .profile = "photos", .run_p1 = true, .run_p2 = true, .run_p3 = true, .cpu_count = 8},
       {.p1_index_sec = 889.59, .p1_io_commit_sec = 1734.26, .p1_total_sec = 2623.85, .p2_sec = 1437.72,
        .p3_sec = 1779.17, .total_sec = 5840.74, .effective_io_mbs = 102.0, .scale_factor = 1.20}},
      {"B: copy from a slow disk",
       {.total_bytes = 10 * GiB, .img_count = 1000, .speed_mbs = 50.0, .profile = "photos", .run_p1 = true,
        .copy_only = true, .measured_sec_per_photo_idx = 0.02, .cpu_count = 4},
       {.p1_index_sec = 20.0, .p1_io_commit_sec = 558.79, .p1_total_sec = 578.79, .p2_sec = 0.0, .p3_sec = 0.0,
        .total_sec = 578.79, .effective_io_mbs = 47.0, .scale_factor = 1.0}},
      {"C: movie library to another drive",
       {.total_bytes = 500 * GiB, .vid_count = 400, .speed_mbs = 60.0, .profile = "movies", .run_p1 = true,
        .run_p2 = true, .run_p3 = true, .same_dst_drive = false, .cpu_count = 12},
       {.p1_index_sec = 104.0, .p1_io_commit_sec = 25505.93, .p1_total_sec = 25609.93, .p2_sec = 0.0, .p3_sec = 68.0,
        .total_sec = 25677.93, .effective_io_mbs = 49.2, .scale_factor = 1.0}},
      {"nothing to do",
       {.speed_mbs = 0.0, .run_p1 = true, .run_p2 = true, .run_p3 = true},
       {.p1_index_sec = 0.0, .p1_io_commit_sec = 0.0, .p1_total_sec = 0.0, .p2_sec = 0.0, .p3_sec = 0.0,
        .total_sec = 0.0, .effective_io_mbs = 30.08, .scale_factor = 1.0}},
  };
  for (const auto& c : cases) {
    // Failures inside expect_2dp are reported at the helper's line, so the trace is what names the
    // case.
    SCOPED_TRACE(c.name);
    const auto got = estimate_realistic_pipeline_eta(c.in);
    expect_2dp(got.p1_index_sec, c.want.p1_index_sec, "p1_index_sec");
    expect_2dp(got.p1_io_commit_sec, c.want.p1_io_commit_sec, "p1_io_commit_sec");
    expect_2dp(got.p1_total_sec, c.want.p1_total_sec, "p1_total_sec");
    expect_2dp(got.p2_sec, c.want.p2_sec, "p2_sec");
    expect_2dp(got.p3_sec, c.want.p3_sec, "p3_sec");
    expect_2dp(got.total_sec, c.want.total_sec, "total_sec");
    expect_2dp(got.effective_io_mbs, c.want.effective_io_mbs, "effective_io_mbs");
    expect_2dp(got.scale_factor, c.want.scale_factor, "scale_factor");
    // The totals must be the sums of the unrounded parts, which the two-decimal comparisons above
    // cannot show.
    EXPECT_DOUBLE_EQ(got.p1_total_sec, got.p1_index_sec + got.p1_io_commit_sec);
    EXPECT_DOUBLE_EQ(got.total_sec, got.p1_total_sec + got.p2_sec + got.p3_sec);
  }
  // Case A's factor unrounded.
  EXPECT_NEAR(estimate_realistic_pipeline_eta(cases[0].in).scale_factor, 1.198096, 1e-6);
}

TEST(PipelineEta, SpeedBoundsAndTheSolidStateThreshold) {
  struct Case {
    std::optional<double> speed;
    double effective_io_mbs;  // with 0 bytes: ratio 0.94 (other source) or 0.9 (solid state)
    double p1_index_sec;      // 100 photos at the default time, 6 processors
  };
  // An unset or zero speed counts as 32 MB/s, but a negative one is bounded like a very low one.
  // The cap of 240 applies before the ratio (1000 gives 216) and the floor of 8 still holds after
  // it (5 gives 8.0, not 7.52). The solid-state figures start at exactly 90.
  const Case cases[] = {
      {std::nullopt, 32.0 * 0.94, 100 * 0.036}, {0.0, 32.0 * 0.94, 100 * 0.036},  {-20.0, 8.0, 100 * 0.036},
      {5.0, 8.0, 100 * 0.036},                  {89.99, 89.99 * 0.94, 100 * 0.036}, {90.0, 90.0 * 0.9, 100 * 0.015},
      {1000.0, 240.0 * 0.9, 100 * 0.015},       {200.0, 200.0 * 0.9, 100 * 0.015},
  };
  for (const auto& c : cases) {
    // Six processors make the processor factor 1, so the default photo time appears undivided.
    const auto got = estimate_realistic_pipeline_eta({.img_count = 100, .speed_mbs = c.speed, .cpu_count = 6});
    EXPECT_DOUBLE_EQ(got.effective_io_mbs, c.effective_io_mbs) << c.speed.value_or(-1);
    EXPECT_DOUBLE_EQ(got.p1_index_sec, c.p1_index_sec) << c.speed.value_or(-1);
  }
  // NaN compares false with every bound, so it needs a rejection of its own.
  EXPECT_THROW(estimate_realistic_pipeline_eta({.speed_mbs = std::nan("")}), InvalidArgumentError);
}

TEST(PipelineEta, SizeRowsOfTheSustainedRatio) {
  struct Case {
    std::int64_t bytes;
    double ssd_ratio;
    double hdd_ratio;
  };
  // Each size limit belongs to the larger row: exactly 80 GiB gets the lowest ratio and one byte
  // less gets the middle one.
  const Case cases[] = {{80 * GiB, 0.68, 0.82}, {80 * GiB - 1, 0.78, 0.88}, {20 * GiB, 0.78, 0.88}, {20 * GiB - 1, 0.9, 0.94}};
  for (const auto& c : cases) {
    // Speeds of 100 and 50 lie on either side of the solid-state threshold and within the speed
    // bounds, so the result is plainly speed * ratio.
    EXPECT_DOUBLE_EQ(estimate_realistic_pipeline_eta({.total_bytes = c.bytes, .speed_mbs = 100.0}).effective_io_mbs,
                     100.0 * c.ssd_ratio);
    EXPECT_DOUBLE_EQ(estimate_realistic_pipeline_eta({.total_bytes = c.bytes, .speed_mbs = 50.0}).effective_io_mbs,
                     50.0 * c.hdd_ratio);
  }
}

TEST(PipelineEta, ScaleFactorForLargeFileCounts) {
  struct Case {
    std::int64_t files;
    double factor;
  };
  // Above 2000 files the factor is 1 + 0.14 * log10(files / 2000), capped at 1.4. For 20000 files
  // log10(10) = 1 gives 1.14; 5000000 would give about 1.476 and meets the cap.
  const Case cases[] = {{0, 1.0}, {2000, 1.0}, {2001, 1.0 + 0.14 * std::log10(2001 / 2000.0)},
                        {20000, 1.14}, {200000, 1.28}, {5000000, 1.4}};
  for (const auto& c : cases) {
    EXPECT_NEAR(estimate_realistic_pipeline_eta({.img_count = c.files}).scale_factor, c.factor, 1e-12) << c.files;
  }
  // 0.14 * log10(1.0005) is about 0.0000304, so the scaling must begin with the first file past
  // 2000.
  EXPECT_GT(estimate_realistic_pipeline_eta({.img_count = 2001}).scale_factor, 1.00003);
}

TEST(PipelineEta, ProcessorCount) {
  // Phase 2 on a non-solid-state source: 0.045 s per photo divided by the processor factor.
  struct Case {
    std::optional<int> cpus;
    double cpu_factor;
  };
  // The factor is cpus / 6 held between 0.55 and 2: 9 gives 1.5, and 32 would give 5.33 but stops
  // at 2. A negative count gets the lower bound, unlike 0, which means unknown. The row for 2
  // holds the raw quotient, and the std::max in the check raises it.
  const Case cases[] = {{1, 0.55}, {2, 2 / 6.0}, {-4, 0.55}, {6, 1.0}, {9, 1.5}, {32, 2.0}};
  for (const auto& c : cases) {
    const auto got = estimate_realistic_pipeline_eta(
        {.img_count = 100, .speed_mbs = 50.0, .run_p1 = false, .run_p2 = true, .cpu_count = c.cpus});
    // With 9 processors: 0.045 / 1.5 = 0.03 s per photo, 3 s for the 100.
    EXPECT_DOUBLE_EQ(got.p2_sec, 100 * (0.045 / std::max(0.55, c.cpu_factor))) << c.cpus.value_or(0);
    EXPECT_EQ(got.p1_total_sec, 0.0);
  }
  // Unknown: the operating system's count, which is finite and positive.
  const auto os = estimate_realistic_pipeline_eta({.img_count = 100, .run_p1 = false, .run_p2 = true, .cpu_count = 0});
  // The count differs between machines, so only the sign and finiteness can be checked.
  EXPECT_GT(os.p2_sec, 0.0);
  EXPECT_TRUE(std::isfinite(os.p2_sec));
}

TEST(PipelineEta, MeasuredIndexTimes) {
  struct Case {
    std::optional<double> measured;
    double speed;
    double per_photo;
  };
  // A positive measured time replaces the default but cannot go below the floor for the drive
  // kind; zero and negative values count as not measured.
  const Case cases[] = {
      {0.001, 100.0, 0.006},  // raised to the solid-state floor
      {0.001, 50.0, 0.016},   // raised to the other floor
      {0.5, 100.0, 0.5},      {0.0, 100.0, 0.015},  // ignored: the default applies
      {-1.0, 50.0, 0.036},    {std::nullopt, 50.0, 0.036},
  };
  for (const auto& c : cases) {
    const auto got = estimate_realistic_pipeline_eta(
        {.img_count = 100, .speed_mbs = c.speed, .measured_sec_per_photo_idx = c.measured, .cpu_count = 6});
    EXPECT_DOUBLE_EQ(got.p1_index_sec, 100 * c.per_photo) << c.measured.value_or(-99) << " @ " << c.speed;
  }
  // Videos and audio: floors bound measured values; movies raise the video default.
  auto vid = [](PipelineEtaInputs in) { return estimate_realistic_pipeline_eta(in).p1_index_sec; };
  // These calls leave cpu_count unset and still expect exact times, so video and audio indexing
  // must not depend on the processor count.
  EXPECT_DOUBLE_EQ(vid({.vid_count = 10, .speed_mbs = 100.0, .profile = "movies"}), 10 * 0.145);
  EXPECT_DOUBLE_EQ(vid({.vid_count = 10, .speed_mbs = 50.0, .profile = "movies"}), 10 * 0.26);
  EXPECT_DOUBLE_EQ(vid({.vid_count = 10, .speed_mbs = 100.0, .profile = "music"}), 10 * 0.09);
  EXPECT_DOUBLE_EQ(vid({.vid_count = 10, .speed_mbs = 50.0, .profile = "photos"}), 10 * 0.2);
  EXPECT_DOUBLE_EQ(vid({.vid_count = 10, .speed_mbs = 100.0, .measured_sec_per_vid_idx = 0.01}), 10 * 0.045);
  EXPECT_DOUBLE_EQ(vid({.aud_count = 10, .speed_mbs = 50.0, .measured_sec_per_aud_idx = 0.01}), 10 * 0.075);
  EXPECT_DOUBLE_EQ(vid({.aud_count = 10, .speed_mbs = 100.0}), 10 * 0.065);
}

TEST(PipelineEta, PhaseSelection) {
  const PipelineEtaInputs base{.total_bytes = GiB, .img_count = 100, .vid_count = 10, .aud_count = 5, .speed_mbs = 50.0};
  for (const char* profile : {"movies", "music", "other"}) {
    auto in = base;
    in.profile = profile;
    in.run_p2 = true;
    // Phase 2 is requested here, yet these profiles must still give it no time.
    EXPECT_EQ(estimate_realistic_pipeline_eta(in).p2_sec, 0.0) << profile;
  }
  auto none = base;
  none.run_p1 = false;
  const auto got = estimate_realistic_pipeline_eta(none);
  EXPECT_EQ(got.total_sec, 0.0);
  EXPECT_DOUBLE_EQ(got.effective_io_mbs, 47.0);  // always filled in

  // Moving within a drive is cheaper than copying or moving across drives.
  auto copy = base;
  copy.copy_only = true;
  auto across = base;
  across.same_dst_drive = false;
  const double move_io = estimate_realistic_pipeline_eta(base).p1_io_commit_sec;
  // By hand: 1024 / 47 * 1.2 + 115 * 0.02 = 26.14 + 2.3, about 28.4 s; the copy below takes about
  // 56.3 s. The 115 is every file in base: 100 + 10 + 5.
  EXPECT_DOUBLE_EQ(move_io, GiB / (47.0 * 1048576.0) * 1.2 + 115 * 0.02);
  EXPECT_DOUBLE_EQ(estimate_realistic_pipeline_eta(copy).p1_io_commit_sec, GiB / (47.0 * 1048576.0) * 2.45 + 115 * 0.025);
  EXPECT_DOUBLE_EQ(estimate_realistic_pipeline_eta(across).p1_io_commit_sec,
                   estimate_realistic_pipeline_eta(copy).p1_io_commit_sec);
}
