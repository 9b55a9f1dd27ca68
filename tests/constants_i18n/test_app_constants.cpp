#include <gtest/gtest.h>

#include "kestrix/app_info.hpp"
#include "kestrix/constants_i18n/app_constants.hpp"
#include "support/temp_dir.hpp"

#include <vips/vips8>

using namespace kestrix;

TEST(AppConstants, Identity) {
  EXPECT_EQ(std::string(APP_VERSION), "v" + std::string(APP_VERSION_NUMBER));
  EXPECT_EQ(APP_MUTEX_NAME, "Kestrix_v6_InstanceMutex");
  EXPECT_EQ(STATE_SCHEMA_VERSION, 2);
  EXPECT_EQ(STATE_FILE_NAME, "kestrix_state.json");
  EXPECT_EQ(CLUSTERS_CACHE_FILE_NAME, "last_similarity_clusters.json");
}

TEST(AppConstants, PixelLimitAcceptsTwiceTheLimitAndRefusesOneMore) {
  EXPECT_NO_THROW(check_image_pixels(20000, 25000));      // exactly 500 million
  EXPECT_NO_THROW(check_image_pixels(500000000, 1));
  EXPECT_THROW(check_image_pixels(500000001, 1), ImageTooLargeError);
  EXPECT_THROW(check_image_pixels(1LL << 40, 1LL << 40), ImageTooLargeError);  // no overflow
  EXPECT_NO_THROW(check_image_pixels(0, 1LL << 62));
}

TEST(AppConstants, StartUpEffects) {
  initialize_constants("test");
  EXPECT_TRUE(probe_opencv());
  EXPECT_EQ(CV2_AVAILABLE(), probe_opencv());
  EXPECT_TRUE(HEIF_AVAILABLE());
  const std::string& terms = TERMS_ACCEPTED_PATH();
  ASSERT_FALSE(terms.empty());
  EXPECT_EQ(terms[0], '/');
  EXPECT_TRUE(terms.ends_with("/.kestrix_terms_accepted"));
}

TEST(AppConstants, ImageRewrittenInPlaceIsNeverReadStale) {
  initialize_constants("test");
  test::TempDir tmp;
  const std::string path = (tmp / "p.png").string();
  vips::VImage::black(4, 3).pngsave(path.c_str());
  EXPECT_EQ(vips::VImage::new_from_file(path.c_str()).width(), 4);
  vips::VImage::black(7, 3).pngsave(path.c_str());
  EXPECT_EQ(vips::VImage::new_from_file(path.c_str()).width(), 7);
}
