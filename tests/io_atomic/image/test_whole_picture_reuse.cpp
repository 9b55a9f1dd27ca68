// One whole decode of a HEIF photo serves two measures of it within a reuse scope: the second
// decode takes the first one's samples; another or changed file, another format,
// a decode outside a scope, and a third decode all decode as usual.

#include <gtest/gtest.h>
#include <vips/vips8>

#include <filesystem>
#include <memory>

#include "image_fixtures.hpp"
#include "kestrix/io_atomic/image/decode_budget.hpp"
#include "kestrix/io_atomic/image/image_file.hpp"
#include "kestrix/io_atomic/image/image_library.hpp"
#include "kestrix/io_atomic/image/whole_picture_reuse.hpp"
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

class WholePictureReuseTest : public ::testing::Test {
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

TEST_F(WholePictureReuseTest, TheSecondDecodeOfTheSameFileTakesTheFirstOnesPicture) {
  const RgbaImage expected = ImageFile::from_bytes(heif_a_).decode();
  WholePictureReuse scope(0);
  const RgbaImage first = decode(heif_a_, id_a_, whole_).first;
  EXPECT_EQ(first.rgba, expected.rgba);
  // The same identity over other bytes (which an unchanged file never has): only a picture taken
  // from the scope, not decoded, can be the first one's.
  const RgbaImage second = decode(heif_b_, id_a_, small_).first;
  EXPECT_EQ(second.rgba, expected.rgba) << "the second decode decoded the file again";
  EXPECT_EQ(second.width, 640);
  // A third decode decodes again.
  const auto [third, third_read] = decode(heif_a_, id_a_, whole_);
  EXPECT_GT(third_read, 0);
  EXPECT_EQ(third.rgba, expected.rgba);
}

TEST_F(WholePictureReuseTest, AScopeForMoreLaterDecodesServesEachOfThem) {
  const RgbaImage expected = ImageFile::from_bytes(heif_a_).decode();
  WholePictureReuse scope(0, 2);
  (void)decode(heif_a_, id_a_, whole_);
  // Other bytes under the same identity: pictures taken from the scope, not decoded.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(decode(heif_b_, id_a_, small_).first.rgba, expected.rgba) << "decode " << i << " decoded the file again";
  }
  const auto [again, again_read] = decode(heif_a_, id_a_, whole_);
  EXPECT_GT(again_read, 0);
  EXPECT_EQ(again.rgba, expected.rgba);
}

TEST_F(WholePictureReuseTest, AnotherOrChangedFileAndDecodesOutsideAScopeDecodeAgain) {
  const RgbaImage b = ImageFile::from_bytes(heif_b_).decode();
  const struct stat changes[] = {
      file_state(2, 10, 100, 1000, 2000), file_state(1, 11, 100, 1000, 2000), file_state(1, 10, 101, 1000, 2000),
      file_state(1, 10, 100, 1001, 2000), file_state(1, 10, 100, 1000, 2001),
  };
  for (const struct stat& other : changes) {
    WholePictureReuse scope(0);
    (void)decode(heif_a_, id_a_, whole_);
    // Other bytes under any other identity: their own picture, read from them.
    const auto [img, read] = decode(heif_b_, other, small_);
    EXPECT_GT(read, 0);
    EXPECT_EQ(img.rgba, b.rgba);
  }
  // No scope: nothing is kept.
  (void)decode(heif_a_, id_a_, whole_);
  EXPECT_GT(decode(heif_a_, id_a_, whole_).second, 0);
  // A JPEG is never kept: its reduced decodes differ from its whole one.
  const std::string jpeg = test::encoded(test::busy_rgb(320, 240), ".jpg");
  WholePictureReuse scope(0);
  std::int64_t read = 0;
  ImageFile first = ImageFile::from_source(std::make_unique<CountingSource>(jpeg, id_a_, &read), "photo.jpg");
  (void)first.decode();
  ImageFile second = ImageFile::from_source(std::make_unique<CountingSource>(jpeg, id_a_, &read), "photo.jpg");
  const std::int64_t before = read;
  EXPECT_EQ(second.decode(DecodeOptions{20, 15}).width, 40);
  EXPECT_GT(read, before);
}

TEST_F(WholePictureReuseTest, TheScopeHoldsItsReservationAndCoversTheDecodesInside) {
  {
    WholePictureReuse scope(1000);
    EXPECT_EQ(picture_decode_budget().held(), 1000u);
    (void)decode(heif_a_, id_a_, whole_);
    EXPECT_EQ(picture_decode_budget().held(), 1000u);
  }
  EXPECT_EQ(picture_decode_budget().held(), 0u);
}

}  // namespace
