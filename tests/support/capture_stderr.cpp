/*
 * Redirects descriptor 2 into a temporary file until the first text() restores it and reads the
 * file back.
 */
#include "support/capture_stderr.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace kestrix::test {

CaptureStderr::CaptureStderr() {
  fflush(stderr);
  char tmpl[] = "/tmp/kestrix-stderr-XXXXXX";
  file_ = mkstemp(tmpl);
  // Only the name goes here; the data stays reachable through file_ until that is closed.
  unlink(tmpl);
  saved_ = dup(2);
  dup2(file_, 2);
}

std::string CaptureStderr::text() {
  if (!done_) {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    lseek(file_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(file_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
    close(file_);
    done_ = true;
  }
  return text_;
}

CaptureStderr::~CaptureStderr() { text(); }

}  // namespace kestrix::test
