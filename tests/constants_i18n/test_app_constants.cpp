/*
 * Pins identity names, the schema number and the pixel limit to literals, and checks the terms
 * path after initialisation.
 */
#include <gtest/gtest.h>

#include "kestrix/app_info.hpp"
#include "kestrix/constants_i18n/app_constants.hpp"

using namespace kestrix;

TEST(AppConstants, Identity) {
  // Ties both version constants together, so changing one alone fails.
  EXPECT_EQ(std::string(APP_VERSION), "v" + std::string(APP_VERSION_NUMBER));
  EXPECT_EQ(APP_MUTEX_NAME, "Kestrix_v6_InstanceMutex");
  EXPECT_EQ(STATE_SCHEMA_VERSION, 2);
  EXPECT_EQ(STATE_FILE_NAME, "kestrix_state.json");
  EXPECT_EQ(CLUSTERS_CACHE_FILE_NAME, "last_similarity_clusters.json");
}

TEST(AppConstants, PixelLimit) { EXPECT_EQ(MAX_IMAGE_PIXELS, 250000000); }

TEST(AppConstants, StartUpEffects) {
  initialize_constants("test");
  const std::string& terms = TERMS_ACCEPTED_PATH();
  // Stops here on an empty path, before its first character is examined.
  ASSERT_FALSE(terms.empty());
  EXPECT_EQ(terms[0], '/');
  EXPECT_TRUE(terms.ends_with("/.kestrix_terms_accepted"));
}
