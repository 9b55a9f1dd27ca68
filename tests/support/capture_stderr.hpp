#pragma once
// Captures what the process writes to standard error (file descriptor 2) while the object lives.

#include <string>

namespace kestrix::test {

class CaptureStderr {
 public:
  CaptureStderr();
  ~CaptureStderr();
  CaptureStderr(const CaptureStderr&) = delete;
  CaptureStderr& operator=(const CaptureStderr&) = delete;
  // Stops capturing (once) and returns everything captured.
  std::string text();

 private:
  int saved_ = -1;
  int file_ = -1;
  bool done_ = false;
  std::string text_;
};

}  // namespace kestrix::test
