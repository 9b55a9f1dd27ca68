#pragma once
// A file-system seam whose replace step reports the target as held (EBUSY), for the write-back
// tests that check the three commit attempts and the waits between them.

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "kestrix/io_atomic/paths/file_system_ops.hpp"

namespace kestrix::test {

// What the seam saw: how often a replace was tried and each wait between tries, in seconds.
struct ReplaceRecorder {
  int calls = 0;
  std::vector<double> sleeps;
};

// The real operations, except that the first `failures` replaces (every one when negative) fail
// with EBUSY and waits are recorded in `rec` instead of slept.
inline FileSystemOps failing_replaces(ReplaceRecorder& rec, int failures) {
  FileSystemOps ops = real_file_system_ops();
  auto real = ops.replace;
  ops.replace = [&rec, failures, real](const std::string& from, const std::string& to) {
    ++rec.calls;
    if (failures < 0 || rec.calls <= failures) return EBUSY;
    return real(from, to);
  };
  ops.sleep = [&rec](std::chrono::duration<double> s) { rec.sleeps.push_back(s.count()); };
  return ops;
}

}  // namespace kestrix::test
