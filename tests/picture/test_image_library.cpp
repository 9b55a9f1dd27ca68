// The image library's process-wide start-up.

#include <gtest/gtest.h>
#include <vips/vips8>

#include "kestrix/picture/image_library.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;

TEST(ImageLibrary, StartsOnceWithItsSettings) {
  EXPECT_TRUE(initialize_image_library("test"));
  // A repeated call with another name still succeeds, so each test can call it without depending
  // on test order.
  EXPECT_TRUE(initialize_image_library("again"));
  EXPECT_NO_THROW(require_image_library());
  EXPECT_TRUE(HEIF_AVAILABLE());
  EXPECT_EQ(vips_concurrency_get(), IMAGE_LIBRARY_CONCURRENCY);
  // With room for zero operations, libvips cannot answer a second load of a path from its
  // operation cache.
  EXPECT_EQ(vips_cache_get_max(), 0);
}

TEST(ImageLibrary, ImageRewrittenInPlaceIsNeverReadStale) {
  initialize_image_library("test");
  test::TempDir tmp;
  const std::string path = (tmp / "p.png").string();
  vips::VImage::black(4, 3).pngsave(path.c_str());
  EXPECT_EQ(vips::VImage::new_from_file(path.c_str()).width(), 4);
  vips::VImage::black(7, 3).pngsave(path.c_str());
  // A load reused from the first read would still report 4.
  EXPECT_EQ(vips::VImage::new_from_file(path.c_str()).width(), 7);
}

TEST(ImageLibrary, UntrustedLoadersAreBlocked) {
  initialize_image_library("test");
  test::TempDir tmp;
  // The vector renderer and the CSV reader are among the loaders the library marks untrusted.
  const std::string svg = (tmp / "v.svg").string();
  test::write_file(svg, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"/>");
  // Loading is lazy in libvips, so avg() asks for the pixels too; a throw from either step passes.
  EXPECT_THROW(vips::VImage::new_from_file(svg.c_str()).avg(), vips::VError);
  const std::string csv = (tmp / "m.csv").string();
  test::write_file(csv, "1,2\n3,4\n");
  EXPECT_THROW(vips::VImage::new_from_file(csv.c_str()).avg(), vips::VError);
  // libvips gathers error text in one process-wide buffer, so these expected failures would
  // otherwise show up in a later error.
  vips_error_clear();
}
