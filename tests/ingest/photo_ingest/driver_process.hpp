#pragma once
// The windowless photo ingest driver run as a process of its own (tests/support/driver_process.hpp
// holds how its tests start it and read back what it did).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/driver_process.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::photo_ingest::driver_process {

using namespace kestrix::test::driver_process;

inline const std::string& driver() {
  static const std::string path = KESTRIX_PHOTO_INGEST_DRIVER;
  return path;
}

// Runs `args` (its output in `out`, its errors in `out`.err) until it ends: true when a SIGKILL
// ended it (a kill sweep's point reached); otherwise it must have started and exited with 0.
inline bool killed_run(const std::vector<std::string>& args, const fs::path& out) {
  const pid_t pid = start(args, out);
  EXPECT_GT(pid, 0);
  if (pid <= 0) return false;
  const int status = wait_exit(pid);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::read_file(out.string() + ".err");
  return false;
}

}  // namespace kestrix::photo_ingest::driver_process
