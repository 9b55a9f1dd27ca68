// The live diagnostics counters: classification of scanned files, clamped counters, the quarter-
// second repaint rule on an injected clock, and exact totals from many threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kestrix/app_main_mixins/shared/live_diagnostics.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/clock.hpp"
#include "kestrix/platform/thread.hpp"

using namespace kestrix;

namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

template <class C>
LiveDiagFigures figures(C& c, const std::string& key) {
  std::lock_guard lock(c._live_diag_lock);
  return c._live_diag_stats.at(key);
}

// A clock that moves forward by a fixed step at every reading, from any thread.
class TickingClock final : public platform::Clock {
 public:
  explicit TickingClock(double step) : step_(step) {}
  double now() const override { return 1000.0 + step_ * static_cast<double>(ticks_.fetch_add(1) + 1); }
  void sleep_for(double) const override {}
  double elapsed() const { return step_ * static_cast<double>(ticks_.load()); }

 private:
  double step_;
  mutable std::atomic<long long> ticks_{0};
};

// The request time of the counters, logging every time it is moved (under the counters' lock).
struct LoggedStamp {
  double value = 0.0;
  std::vector<double> moves;
  LoggedStamp& operator=(double v) {
    value = v;
    moves.push_back(v);
    return *this;
  }
  operator double() const { return value; }
};

struct LoggedCounters {
  LoggedCounters() {
    for (std::string_view key : LIVE_DIAG_KEYS) _live_diag_stats.emplace(std::string(key), LiveDiagFigures{});
  }
  std::mutex _live_diag_lock;
  LoggedStamp _live_diag_last_ui;
  std::map<std::string, LiveDiagFigures, std::less<>> _live_diag_stats;
};

}  // namespace

TEST(LiveDiagnostics, Classification) {
  struct Case {
    const char* fname;
    const char* ext;
    std::int64_t size;
    std::string_view key;
  };
  const std::vector<Case> cases = {
      {"tiny.jpg", ".jpg", 1023, "corrupt"},
      {"tiny.jpg", ".jpg", 1024, "photos"},
      {"song.flac", ".flac", 1023, "corrupt"},
      {"unreadable.mp4", ".mp4", 0, "corrupt"},
      {"IMG_0001.xmp", ".xmp", 5 * KiB, "photos"},
      {"IMG_0001.aae", ".aae", 5 * KiB, "photos"},
      {"IMG-20240101-WA0001.jpg", ".jpg", 200 * KiB, "junk"},
      {"holiday/Screenshot_2024.png", ".png", 200 * KiB, "junk"},
      {"WhatsApp Image 2024.jpeg", ".jpeg", 200 * KiB, "junk"},
      {"sticker.xmp", ".xmp", 2 * KiB, "junk"},
      {"anim.gif", ".gif", 2 * KiB, "photos"},  // not a photo extension: the last rule
      {"show.s01e02.mkv", ".mkv", 700 * MiB, "cinema"},
      {"show.s01e02.mkv", ".mkv", 5 * MiB, "videos"},
      {"show.s01e02.mkv", ".mkv", 8388608, "cinema"},
      {"show.s01e02.mkv", ".mkv", 8388607, "videos"},
      {"Show 1x05.avi", ".avi", 100 * MiB, "cinema"},
      {"concert 1080p.mp4", ".mp4", 20 * MiB, "cinema"},
      {"Clip MV.mp4", ".mp4", 20 * MiB, "cinema"},
      {"birthday.mp4", ".mp4", 2048 * MiB, "videos"},
      {"mv_session.mp4", ".mp4", 20 * MiB, "videos"},  // "mv" not a whole word
      {"song.flac", ".flac", 4 * MiB, "audio"},
      {"notes.pdf", ".pdf", 5 * KiB, "photos"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_ext_for_live_diag(c.fname, c.ext, c.size), c.key) << c.fname << " " << c.size;
  }
}

TEST(LiveDiagnostics, MessengerNamedPhotosCountAsJunk) {
  // The tiles ask the hygiene rules' messenger file-name test.
  for (const char* name : {"IMG-20240101-WA0001.jpg", "WhatsApp Image 2024-01-01 at 10.00.00.jpeg",
                           "Screenshot_20240101.png", "sticker_12.webp"}) {
    EXPECT_EQ(classify_ext_for_live_diag(name, file_extension(name), 50 * 1024), "junk") << name;
  }
  EXPECT_EQ(classify_ext_for_live_diag("DSC_0001.jpg", ".jpg", 50 * 1024), "photos");
}

TEST(LiveDiagnostics, GroupedCounts) {
  EXPECT_EQ(format_count_grouped(0), "0");
  EXPECT_EQ(format_count_grouped(999), "999");
  EXPECT_EQ(format_count_grouped(1000), "1,000");
  EXPECT_EQ(format_count_grouped(1234567), "1,234,567");
  EXPECT_EQ(format_count_grouped(100000), "100,000");
}

TEST(LiveDiagnostics, ReportsAddClampAndCountInTotalOnlyWhenAsked) {
  platform::FakeClock clock;
  LiveDiagCounters c;
  record_live_diag(c, clock, "dups", 2048);
  EXPECT_EQ(figures(c, "dups").count, 1);
  EXPECT_EQ(figures(c, "dups").bytes, 2048);
  EXPECT_EQ(figures(c, "total").count, 0);

  record_live_diag(c, clock, "photos", 500, 1, true);
  EXPECT_EQ(figures(c, "photos").count, 1);
  EXPECT_EQ(figures(c, "total").count, 1);
  EXPECT_EQ(figures(c, "total").bytes, 500);

  record_live_diag(c, clock, "no_such_key", 7, 1, true);
  EXPECT_EQ(figures(c, "total").count, 2);
  EXPECT_EQ(figures(c, "total").bytes, 507);

  record_live_diag(c, clock, "junk", 0, -1);
  EXPECT_EQ(figures(c, "junk").count, 0);
  record_live_diag(c, clock, "dups", -5000, 3);  // each figure clamps on its own
  EXPECT_EQ(figures(c, "dups").count, 4);
  EXPECT_EQ(figures(c, "dups").bytes, 0);
}

TEST(LiveDiagnostics, RepaintIsDueAtMostOncePerQuarterSecond) {
  // Readings chosen to be exact in binary, so that "exactly 0.25 s later" is exact.
  platform::FakeClock clock(1000.0);
  LiveDiagCounters c;
  EXPECT_TRUE(record_live_diag(c, clock, "photos", 2000));  // the first report ever
  clock.set(1000.0625);
  EXPECT_FALSE(record_live_diag(c, clock, "photos", 2000));
  clock.set(1000.125);
  EXPECT_FALSE(record_live_diag(c, clock, "photos", 2000));
  clock.set(1000.25);  // exactly 0.25 s after the request
  EXPECT_TRUE(record_live_diag(c, clock, "photos", 2000));
  clock.set(1000.3125);
  EXPECT_TRUE(record_live_diag(c, clock, "photos", 2000, 1, false, true));  // forced
  clock.set(1000.5);
  EXPECT_FALSE(record_live_diag(c, clock, "photos", 2000));  // 0.1875 s after the forced one

  clock.set(1010.0);
  reset_live_diag_counters(c, clock);
  EXPECT_EQ(figures(c, "photos").count, 0);
  clock.set(1010.125);
  EXPECT_FALSE(record_live_diag(c, clock, "photos", 2000));  // within 0.25 s of the reset
  clock.set(1010.25);
  EXPECT_TRUE(record_live_diag(c, clock, "photos", 2000));
}

TEST(LiveDiagnostics, EightThreadsRecordingHundredThousandFilesGiveExactTotals) {
  // Every clock reading moves 20 µs on: 100,000 reports span two seconds of the counters' time.
  TickingClock clock(20e-6);
  LoggedCounters c;
  std::atomic<int> due{0};

  constexpr int kThreads = 8;
  constexpr int kFiles = 100000;
  constexpr int kEach = kFiles / kThreads;
  {
    std::vector<platform::Thread> workers;
    for (int w = 0; w < kThreads; ++w) {
      workers.emplace_back("Scanner-" + std::to_string(w), [&, w] {
        for (int i = 0; i < kEach; ++i) {
          const std::string_view key = (i % 2 == 0) ? "photos" : "videos";
          const std::int64_t size = 1000 + w;  // bytes differ per thread: the sum checks every report
          if (record_live_diag(c, clock, key, size, 1, true)) ++due;
        }
      });
    }
  }
  const std::vector<double>& requests = c._live_diag_last_ui.moves;
  EXPECT_EQ(static_cast<std::size_t>(due.load()), requests.size());
  std::int64_t bytes = 0;
  for (int w = 0; w < kThreads; ++w) bytes += static_cast<std::int64_t>(kEach) * (1000 + w);
  EXPECT_EQ(figures(c, "total").count, kFiles);
  EXPECT_EQ(figures(c, "total").bytes, bytes);
  EXPECT_EQ(figures(c, "photos").count + figures(c, "videos").count, kFiles);
  EXPECT_EQ(figures(c, "photos").bytes + figures(c, "videos").bytes, bytes);

  ASSERT_FALSE(requests.empty());
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_GE(requests[i] - requests[i - 1], LIVE_DIAG_UI_INTERVAL_SEC - 1e-9);
  }
  // Never more than four requests in any one second of the counters' time.
  for (std::size_t i = 0; i + 4 < requests.size(); ++i) EXPECT_GE(requests[i + 4] - requests[i], 1.0 - 1e-9);
  const double seconds = clock.elapsed();
  EXPECT_LE(static_cast<double>(requests.size()), seconds * 4 + 1);
  EXPECT_GE(requests.size(), 2u);
}
