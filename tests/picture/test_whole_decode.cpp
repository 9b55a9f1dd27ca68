// Every decode of a photo decodes the bytes it is given: a later decode of the same file (the same
// status) on the same thread never takes an earlier decode's picture. And the order in which the
// HEIF photos of a list are started.

#include <gtest/gtest.h>
#include <vips/vips8>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "image_fixtures.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/whole_decode_order.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;

namespace {

// A file's status as fstat gives it.
struct stat file_state(dev_t device, ino_t inode, off_t size, time_t modified, time_t changed) {
  struct stat st {};
  st.st_dev = device;
  st.st_ino = inode;
  st.st_size = size;
  st.st_mtim.tv_sec = modified;
  st.st_ctim.tv_sec = changed;
  return st;
}

// Bytes in memory that tell a file status of our choosing and count what the decoders read.
class CountingSource final : public ImageByteSource {
 public:
  CountingSource(std::string bytes, struct stat id, std::int64_t* bytes_read)
      : inner_(make_image_memory_source(std::move(bytes))), id_(id), bytes_read_(bytes_read) {}
  std::int64_t read(void* buffer, std::int64_t length) override {
    const std::int64_t n = inner_->read(buffer, length);
    if (n > 0) *bytes_read_ += n;
    return n;
  }
  std::int64_t seek(std::int64_t offset, int whence) override { return inner_->seek(offset, whence); }
  std::int64_t size() override { return inner_->size(); }
  std::string read_at(std::int64_t offset, std::size_t n, int* error) override {
    std::string out = inner_->read_at(offset, n, error);
    *bytes_read_ += static_cast<std::int64_t>(out.size());
    return out;
  }
  std::optional<struct stat> file_state() override { return id_; }

 private:
  std::unique_ptr<ImageByteSource> inner_;
  struct stat id_;
  std::int64_t* bytes_read_;
};

class WholeDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(initialize_image_library());
    if (!HEIF_AVAILABLE()) GTEST_SKIP() << "no HEIF decoder";
    heif_a_ = test::encoded(test::busy_rgb(640, 480), ".heic[Q=80]");
    heif_b_ = test::encoded(test::smooth_rgb(640, 480), ".heic[Q=80]");
  }

  // Opens `bytes` as the file `id`; returns the decode and how many bytes the decode itself read.
  std::pair<RgbaImage, std::int64_t> decode(const std::string& bytes, const struct stat& id, const DecodeOptions& options) {
    std::int64_t read = 0;
    ImageFile file = ImageFile::from_source(std::make_unique<CountingSource>(bytes, id, &read), "photo.heic");
    const std::int64_t after_header = read;
    RgbaImage img = file.decode(options);
    return {std::move(img), read - after_header};
  }

  std::string heif_a_;
  std::string heif_b_;
  const struct stat id_a_ = file_state(1, 10, 100, 1000, 2000);
  // The measures' whole decode and the signature's decode with a small target.
  const DecodeOptions whole_{160, 120, true};
  const DecodeOptions small_{68, 64};
};

TEST_F(WholeDecodeTest, EveryDecodeOfTheSameFileDecodesTheBytesItIsGiven) {
  const RgbaImage a = ImageFile::from_bytes(heif_a_).decode();
  const RgbaImage b_small = ImageFile::from_bytes(heif_b_).decode(small_);
  const auto [first, first_read] = decode(heif_a_, id_a_, whole_);
  EXPECT_GT(first_read, 0);
  EXPECT_EQ(first.rgba, a.rgba);
  // The same identity over other bytes (which an unchanged file never has): a picture read from
  // them, never the first decode's.
  const auto [second, second_read] = decode(heif_b_, id_a_, small_);
  EXPECT_GT(second_read, 0);
  EXPECT_EQ(second.rgba, b_small.rgba);
  EXPECT_NE(second.rgba, first.rgba);
  for (int i = 0; i < 2; ++i) {
    const auto [again, again_read] = decode(heif_a_, id_a_, whole_);
    EXPECT_GT(again_read, 0) << "decode " << i;
    EXPECT_EQ(again.rgba, a.rgba) << "decode " << i;
  }
}

TEST(WholeDecodeOrder, TheHeifPhotosAreSpreadAmongTheOthers) {
  EXPECT_TRUE(is_whole_decode_photo("/a/IMG_1.HEIC"));
  EXPECT_TRUE(is_whole_decode_photo("b.heif"));
  EXPECT_FALSE(is_whole_decode_photo("c.jpg"));
  struct Case {
    std::vector<std::string> files;
    std::vector<std::size_t> order;
  };
  const Case cases[] = {
      {{}, {}},
      {{"a.jpg", "b.jpg"}, {0, 1}},
      {{"a.heic", "b.heic"}, {0, 1}},
      {{"a.heic", "b.heic", "c.jpg", "d.jpg"}, {2, 0, 3, 1}},
      {{"a.heic", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.heic"}, {1, 0, 2, 3, 5, 4}},
  };
  for (const Case& c : cases) {
    const std::vector<std::size_t> order = spread_whole_decode_photos(c.files);
    EXPECT_EQ(order, c.order) << c.files.size() << " files";
    std::vector<std::size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i);
  }
}

}  // namespace
