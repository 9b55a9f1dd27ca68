// The application object starts the place database's loader thread; the program joins it when it
// ends (launch_app), and so does this test binary, so that no thread outlives the process' tests.
#include <gtest/gtest.h>

#include "kestrix/geocoder/geo_location_engine.hpp"

namespace {

class LoaderThreadsJoined : public ::testing::Environment {
 public:
  void TearDown() override { kestrix::GeoLocationEngine::join_loader_threads(); }
};

const auto* const kJoined = ::testing::AddGlobalTestEnvironment(new LoaderThreadsJoined);

}  // namespace
