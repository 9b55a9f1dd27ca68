/*
 * Opens one PNG from disk and from memory and expects the same size and byte ranges from both,
 * then checks that the disk handle throws once closed.
 */
#include <gtest/gtest.h>

#include "picture/image_fixtures.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/image_file.hpp"

namespace kestrix {
namespace {

// Bytes from anywhere in the data, through the open's own source (files and memory alike).
TEST(ImageFileRanges, ReadAtAndByteSizeFromTheSameOpen) {
  const std::string png = test::encoded(test::smooth_rgb(30, 20), ".png");
  test::TempDir dir;
  const auto p = dir / "a.png";
  test::write_file(p, png);
  ImageFile from_file = ImageFile::open(p.string());
  ImageFile from_memory = ImageFile::from_bytes(png);
  for (ImageFile* f : {&from_file, &from_memory}) {
    EXPECT_EQ(f->byte_size(), static_cast<std::int64_t>(png.size()));
    EXPECT_EQ(f->read_at(8, 8), png.substr(8, 8));
    // Only 4 bytes remain where 100 are asked for, so the read returns that shorter tail.
    EXPECT_EQ(f->read_at(static_cast<std::int64_t>(png.size()) - 4, 100), png.substr(png.size() - 4));
    // An offset past the end gives an empty string, as a negative one does, not an exception.
    EXPECT_EQ(f->read_at(static_cast<std::int64_t>(png.size()) + 10, 4), "");
    EXPECT_EQ(f->read_at(-1, 4), "");
  }
  from_file.close();
  EXPECT_THROW(from_file.read_at(0, 4), KestrixError);
  EXPECT_THROW(from_file.byte_size(), KestrixError);
}

}  // namespace
}  // namespace kestrix
