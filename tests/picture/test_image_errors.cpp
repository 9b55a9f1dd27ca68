// Sorting picture failures for the callers' diagnostic lines, and the pixel limit.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <type_traits>
#include <stdexcept>

#include "kestrix/picture/image_errors.hpp"

using namespace kestrix;

// Each failure is really thrown and caught as std::exception, the way a caller meets it, so
// image_error_class has to sort by the dynamic type and, for ImageFormatError, by its kind as
// well.
TEST(ImageErrors, EachFailureHasOneClass) {
  using Kind = ImageFormatError::Kind;
  // The two flags are separate answers: a truncated file is in the io class yet has no error
  // number, while OSError has both.
  struct Case {
    std::function<void()> raise;
    ImageErrorKind kind;
    bool io;
    // The trailing underscore is needed because errno is a macro from <cerrno>.
    bool errno_;
  };
  const Case cases[] = {
      {[] { throw OSError(ENOENT, "Cannot open 'x'"); }, ImageErrorKind::os, true, true},
      {[] { throw ImageFormatError(Kind::not_recognised, "cannot identify image file"); }, ImageErrorKind::not_recognised,
       true, false},
      {[] { throw ImageFormatError(Kind::truncated, "image file is truncated"); }, ImageErrorKind::truncated, true, false},
      {[] { throw ImageFormatError(Kind::corrupt, "image data is corrupt"); }, ImageErrorKind::corrupt, false, false},
      {[] { throw ImageTooLargeError("too many pixels"); }, ImageErrorKind::too_large, false, false},
      {[] { throw std::bad_alloc(); }, ImageErrorKind::other, false, false},
      {[] { throw std::invalid_argument("bad value"); }, ImageErrorKind::other, false, false},
  };
  for (const auto& c : cases) {
    try {
      // Every raise must throw: one that returned normally would skip the checks below and let its
      // case pass unnoticed.
      c.raise();
    } catch (const std::exception& e) {
      const ImageErrorClass got = image_error_class(e);
      EXPECT_EQ(got.kind, c.kind) << e.what();
      EXPECT_EQ(got.is_io_class, c.io) << e.what();
      EXPECT_EQ(got.carries_errno, c.errno_) << e.what();
    }
  }
  // The table compares only the carries_errno flag, so the number itself is checked here.
  EXPECT_EQ(image_error_class(OSError(EIO, "read")).error_number, EIO);
  // Every picture error is one of the foundation's error kinds.
  EXPECT_TRUE((std::is_base_of_v<KestrixError, ImageTooLargeError>));
  EXPECT_TRUE((std::is_base_of_v<KestrixError, ImageFormatError>));
}

TEST(ImageErrors, PixelLimitAcceptsTwiceTheLimitAndRefusesOneMore) {
  EXPECT_NO_THROW(check_image_pixels(20000, 25000));  // exactly 500 million
  EXPECT_NO_THROW(check_image_pixels(500000000, 1));
  EXPECT_THROW(check_image_pixels(500000001, 1), ImageTooLargeError);
  // The true product is 2^80; wrapped to 64 bits it would be 0 and pass as a tiny picture.
  EXPECT_THROW(check_image_pixels(1LL << 40, 1LL << 40), ImageTooLargeError);  // no overflow
  // A zero side means zero pixels, so the other side may be huge.
  EXPECT_NO_THROW(check_image_pixels(0, 1LL << 62));
  // The product, -5, lies below the limit, so comparing it alone would accept a negative side.
  EXPECT_THROW(check_image_pixels(-1, 5), ImageTooLargeError);
}

TEST(ImageErrors, TruncationIsToldFromTheLoadersReport) {
  // With the flag false, the wording alone has to mark these four reports as truncation.
  EXPECT_TRUE(is_truncation_report("VipsJpeg: Premature end of input file", false));
  EXPECT_TRUE(is_truncation_report("gifload: Unexpected end of GIF source data", false));
  EXPECT_TRUE(is_truncation_report("heif: Invalid input: Unexpected end of file: Extent in iloc box", false));
  EXPECT_TRUE(is_truncation_report("TIFFFetchDirectory: Seek error accessing TIFF directory", false));
  // A bare read failure counts as a cut file only when the reader ran out of data.
  EXPECT_TRUE(is_truncation_report("vipspng: libpng read error", true));
  EXPECT_FALSE(is_truncation_report("vipspng: libpng read error", false));
  EXPECT_FALSE(is_truncation_report("gifload: Invalid frame data", false));
}
