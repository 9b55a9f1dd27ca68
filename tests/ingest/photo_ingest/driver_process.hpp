#pragma once
// The windowless photo ingest driver run as a process of its own (tests/support/driver_process.hpp
// holds how its tests start it and read back what it did).

#include <string>

#include "support/driver_process.hpp"

namespace kestrix::photo_ingest::driver_process {

using namespace kestrix::test::driver_process;

inline const std::string& driver() {
  static const std::string path = KESTRIX_PHOTO_INGEST_DRIVER;
  return path;
}

}  // namespace kestrix::photo_ingest::driver_process
