/*
 * Pins the text of diagnostic lines, the details carried by the error types, and the per-thread
 * counting of withheld stderr lines, reading stderr back through a capture.
 */
#include <gtest/gtest.h>

#include <thread>

#include "kestrix/io_atomic/errors.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;

TEST(Diagnostics, LineForm) {
  test::CaptureStderr err;
  write_diagnostic("[HEADER I/O ERROR]", "Cannot validate header for", "a b.jpg", "No such file");
  // With no detail given, the colon is dropped too.
  write_diagnostic("[X]", "Text", "n");
  EXPECT_EQ(err.text(), "[HEADER I/O ERROR] Cannot validate header for 'a b.jpg': No such file\n[X] Text 'n'\n");
}

TEST(Diagnostics, ErrorKindsCarryTheirDetails) {
  OSError os(ENOENT, "open 'x'");
  EXPECT_EQ(os.error_number(), ENOENT);
  EXPECT_NE(std::string(os.what()).find("No such file"), std::string::npos);
  HttpStatusError http(404, "HTTP 404");
  EXPECT_EQ(http.status(), 404);
  // The message must survive access through the base class.
  const KestrixError& base = http;
  EXPECT_STREQ(base.what(), "HTTP 404");
}

TEST(Diagnostics, LinesWithheldOnAThreadAreCountedNotWritten) {
  test::CaptureStderr err;
  {
    const StderrLinesWithheld outer;
    write_stderr_line("[A] one");
    {
      const StderrLinesWithheld inner;
      write_diagnostic("[B]", "Two", "x");
      // Only the line written since this scope began counts here, so "[A]" is left out.
      EXPECT_EQ(inner.count(), 1u);
    }
    // Another thread writes as usual.
    std::thread([] { write_stderr_line("[C] other thread"); }).join();
    // The outer scope counts its own line and the nested one, giving two.
    EXPECT_EQ(outer.count(), 2u);
  }
  write_stderr_line("[D] after");
  EXPECT_EQ(err.text(), "[C] other thread\n[D] after\n");
}
