#include <gtest/gtest.h>

#include "kestrix/io_atomic/errors.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;

TEST(Diagnostics, LineForm) {
  test::CaptureStderr err;
  write_diagnostic("[HEADER I/O ERROR]", "Cannot validate header for", "a b.jpg", "No such file");
  write_diagnostic("[X]", "Text", "n");
  EXPECT_EQ(err.text(), "[HEADER I/O ERROR] Cannot validate header for 'a b.jpg': No such file\n[X] Text 'n'\n");
}

TEST(Diagnostics, ErrorKindsCarryTheirDetails) {
  OSError os(ENOENT, "open 'x'");
  EXPECT_EQ(os.error_number(), ENOENT);
  EXPECT_NE(std::string(os.what()).find("No such file"), std::string::npos);
  HttpStatusError http(404, "HTTP 404");
  EXPECT_EQ(http.status(), 404);
  const KestrixError& base = http;
  EXPECT_STREQ(base.what(), "HTTP 404");
}
