#pragma once
// The EXIF library (exiv2) reports much damaged data by logging a message and going on rather
// than by throwing. Its messages never reach standard error: while an Exiv2MessageCapture lives,
// the error messages it logs on the creating thread are collected there, so each caller can turn
// them into its own diagnostics. Other threads' messages stay with their own captures.

#include <string>
#include <vector>

namespace kestrix {

// Sets the library up once for the whole process, for use from many threads at once: its message
// handler (errors only) and its XMP parser. Every capture calls it; later calls do nothing.
void prepare_exiv2();

class Exiv2MessageCapture {
 public:
  Exiv2MessageCapture();
  ~Exiv2MessageCapture();
  Exiv2MessageCapture(const Exiv2MessageCapture&) = delete;
  Exiv2MessageCapture& operator=(const Exiv2MessageCapture&) = delete;

  // The messages logged on this thread since the capture began, in order, each without its
  // trailing line break and blanks.
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
  Exiv2MessageCapture* previous_ = nullptr;
  friend void exiv2_message_to_capture(int level, const char* message);
};

}  // namespace kestrix
