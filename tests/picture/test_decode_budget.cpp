// The bound on the memory that picture decodes hold at once: reservations that do not fit wait,
// one always runs when nothing else is held, a thread's nested reservations never wait on its
// own, and the picture decodes reserve at least what they hand back, for as long as they run,
// failed ones included.

#include <gtest/gtest.h>
#include <vips/vips8>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "image_fixtures.hpp"
#include "kestrix/picture/decode_budget.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/platform/thread_pool.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;

namespace {

// A latch the test opens by hand.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

bool every_thread_waits() { return true; }

TEST(DecodeMemoryBudget, PoolWorkersWaitOtherThreadsAreOnlyCounted) {
  DecodeMemoryBudget budget(100);
  DecodeMemoryBudget::Hold first = budget.reserve(80);
  // This thread (as the interface thread) is no pool worker: granted at once beyond the capacity.
  {
    std::thread other([&] {
      const DecodeMemoryBudget::Hold second = budget.reserve(50);
      EXPECT_EQ(budget.held(), 130u);
    });
    other.join();
  }
  // A pool worker waits until the room is there.
  platform::ThreadPool pool(1, "budget-test");
  platform::TaskBatch<std::size_t> batch(pool);
  batch.submit([&budget] {
    const DecodeMemoryBudget::Hold hold = budget.reserve(50);
    return budget.held();
  });
  for (int i = 0; i < 200; ++i) std::this_thread::yield();
  EXPECT_EQ(budget.held(), 80u);
  first.release();
  EXPECT_EQ(batch.get(0), 50u);
  EXPECT_EQ(budget.held(), 0u);
}

TEST(DecodeMemoryBudget, ManyThreadsNeverHoldMoreThanTheCapacity) {
  constexpr std::size_t capacity = 100;
  DecodeMemoryBudget budget(capacity, every_thread_waits);
  std::atomic<std::size_t> inside{0};
  std::atomic<std::size_t> most_inside{0};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  // Sizes that fit two or three at a time, and one beyond the capacity that must run alone.
  const std::size_t sizes[] = {30, 45, 60, 20, 150, 35, 50};
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const std::size_t n = sizes[static_cast<std::size_t>(t + round) % std::size(sizes)];
        const DecodeMemoryBudget::Hold hold = budget.reserve(n);
        const std::size_t now = inside.fetch_add(n) + n;
        std::size_t seen = most_inside.load();
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
        }
        if (n > capacity) {
          EXPECT_EQ(now, n) << "an oversized reservation ran beside another";
        }
        std::this_thread::yield();
        inside.fetch_sub(n);
      }
      ++done;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(done.load(), 12);
  EXPECT_EQ(budget.held(), 0u);
  // The oversized one alone reaches past the capacity; nothing else ever does.
  EXPECT_EQ(budget.most_held(), 150u);
  EXPECT_LE(most_inside.load(), 150u);
}

TEST(DecodeMemoryBudget, AReservationThatDoesNotFitWaitsForTheBytesToComeBack) {
  DecodeMemoryBudget budget(100, every_thread_waits);
  DecodeMemoryBudget::Hold first = budget.reserve(80);
  std::atomic<bool> second_in{false};
  Gate second_may_end;
  std::thread other([&] {
    const DecodeMemoryBudget::Hold second = budget.reserve(50);
    second_in = true;
    second_may_end.wait();
  });
  // Whatever the other thread does meanwhile, it cannot get in while 80 of 100 are held.
  for (int i = 0; i < 200 && !second_in; ++i) std::this_thread::yield();
  EXPECT_FALSE(second_in.load());
  EXPECT_EQ(budget.held(), 80u);
  first.release();
  while (!second_in) std::this_thread::yield();
  EXPECT_EQ(budget.held(), 50u);
  second_may_end.open();
  other.join();
  EXPECT_EQ(budget.held(), 0u);
}

TEST(DecodeMemoryBudget, NestedReservationsOfOneThreadNeitherWaitNorCount) {
  DecodeMemoryBudget budget(100, every_thread_waits);
  DecodeMemoryBudget other_budget(10, every_thread_waits);
  {
    const DecodeMemoryBudget::Hold outer = budget.reserve(90);
    // Would wait for itself if it counted.
    const DecodeMemoryBudget::Hold inner = budget.reserve(90);
    EXPECT_EQ(inner.bytes(), 0u);
    EXPECT_EQ(budget.held(), 90u);
    // Another budget is not covered by it.
    const DecodeMemoryBudget::Hold elsewhere = other_budget.reserve(5);
    EXPECT_EQ(elsewhere.bytes(), 5u);
  }
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(other_budget.held(), 0u);
  // Once the outer one ended, the thread waits and counts as any other.
  const DecodeMemoryBudget::Hold again = budget.reserve(40);
  EXPECT_EQ(again.bytes(), 40u);
}

class PictureDecodeBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initialize_image_library()); }
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto p = dir_ / name;
    test::write_file(p, bytes);
    return p;
  }
  test::TempDir dir_;
};

TEST_F(PictureDecodeBudgetTest, DecodesReserveAtLeastWhatTheyHandBack) {
  const vips::VImage busy = test::busy_rgb(640, 480);
  std::vector<std::pair<std::string, std::string>> cases = {
      {"p.jpg", test::encoded(busy, ".jpg")},   {"p.png", test::encoded(busy, ".png")},
      {"p.webp", test::encoded(busy, ".webp")}, {"p.gif", test::encoded(busy, ".gif")},
      {"p.tif", test::encoded(busy, ".tif")},   {"a.png", test::encoded(busy.bandjoin(busy[0]), ".png")},
  };
  if (HEIF_AVAILABLE()) cases.emplace_back("p.heic", test::encoded(busy, ".heic[Q=80]"));
  for (const auto& [name, bytes] : cases) {
    const auto p = write(name, bytes);
    for (const DecodeOptions options : {DecodeOptions{}, DecodeOptions{17, 16}, DecodeOptions{160, 120, true}}) {
      ImageFile file = ImageFile::open(p.string());
      const std::size_t reserved = file.decode_memory(options);
      const RgbaImage img = file.decode(options);
      EXPECT_GE(reserved, img.rgba.size()) << name << " at " << options.target_width;
      EXPECT_EQ(picture_decode_budget().held(), 0u) << name;
    }
  }
}

TEST_F(PictureDecodeBudgetTest, TheReservationLastsWhileTheDecodeRunsAndEndsWhenItFails) {
  const std::string png = test::encoded(test::busy_rgb(320, 240), ".png");
  const auto whole = write("whole.png", png);
  const auto cut = write("cut.png", png.substr(0, png.size() / 2));
  // The GIF decoder keeps whole frames even when the rows are taken in bands; a JPEG decoded in
  // strips holds its strip and its input.
  for (const char* suffix : {".gif", ".jpg"}) {
    const std::string name = std::string("whole") + suffix;
    ImageFile file = ImageFile::open(write(name, test::encoded(test::busy_rgb(320, 240), suffix)).string());
    std::size_t held_inside = 0;
    file.decode_in_bands([&held_inside](const RasterBand&) { held_inside = picture_decode_budget().held(); });
    EXPECT_GT(held_inside, 0u) << suffix;
    EXPECT_EQ(held_inside, file.decode_memory({}, true)) << suffix;
    EXPECT_EQ(picture_decode_budget().held(), 0u) << suffix;
  }
  for (const bool in_bands : {false, true}) {
    ImageFile file = ImageFile::open(cut.string());
    EXPECT_THROW(in_bands ? file.decode_in_bands([](const RasterBand&) {}) : (void)file.decode(), ImageFormatError);
    EXPECT_EQ(picture_decode_budget().held(), 0u) << (in_bands ? "in bands" : "whole");
  }
  // A caller that reserved for its whole work covers the decodes it makes.
  ImageFile file = ImageFile::open(whole.string());
  const DecodeMemoryBudget::Hold whole_work = picture_decode_budget().reserve(file.decode_memory() * 2);
  EXPECT_EQ(file.decode().width, 320);
  EXPECT_EQ(picture_decode_budget().held(), file.decode_memory() * 2);
}

}  // namespace
