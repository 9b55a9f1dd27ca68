// The city list loader that every application object starts belongs to the process: the program
// joins it at its exit, and so does this binary after its last test, so that no thread is left
// unjoined when the process ends.

#include <gtest/gtest.h>

#include "kestrix/geocoder/geo_location_engine.hpp"

namespace {

class JoinProcessThreads : public ::testing::Environment {
 public:
  void TearDown() override { kestrix::GeoLocationEngine::join_loader_threads(); }
};

[[maybe_unused]] ::testing::Environment* const joined_at_exit =
    ::testing::AddGlobalTestEnvironment(new JoinProcessThreads);

}  // namespace
