/*
 * Pins the text of diagnostic lines, the details the error types carry, which exceptions count as
 * operating system failures, and how withheld stderr lines are counted. The line tests read back
 * what reached stderr through a capture. The others inspect exception objects directly and print
 * nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;

TEST(Diagnostics, LineForm) {
  test::CaptureStderr err;
  write_diagnostic("[HEADER I/O ERROR]", "Cannot validate header for", "a b.jpg", "No such file");
  // Without a detail the line ends at the quoted name, with no colon after it.
  write_diagnostic("[X]", "Text", "n");
  EXPECT_EQ(err.text(), "[HEADER I/O ERROR] Cannot validate header for 'a b.jpg': No such file\n[X] Text 'n'\n");
}

TEST(Diagnostics, ErrorKindsCarryTheirDetails) {
  OSError os(ENOENT, "open 'x'");
  EXPECT_EQ(os.error_number(), ENOENT);
  // The message holds the system's text for ENOENT as well as the caller's own words.
  EXPECT_NE(std::string(os.what()).find("No such file"), std::string::npos);
  HttpStatusError http(404, "HTTP 404");
  EXPECT_EQ(http.status(), 404);
  // Read through the base type, as a handler catching KestrixError would see it.
  const KestrixError& base = http;
  EXPECT_STREQ(base.what(), "HTTP 404");
}

// What the passes tag as an I/O failure: the operating system's errors in either form.
TEST(Diagnostics, OperatingSystemFailuresAreTold) {
  const std::error_code no_space(ENOSPC, std::generic_category());
  EXPECT_TRUE(is_os_error(OSError(ENOENT, "open 'x'")));
  // The type decides, not the number: an OSError built without one still counts.
  EXPECT_TRUE(is_os_error(OSError("no error number")));
  EXPECT_TRUE(is_os_error(std::system_error(no_space, "write")));
  // filesystem_error derives from std::system_error, so it belongs to the same family as the case
  // above.
  EXPECT_TRUE(is_os_error(std::filesystem::filesystem_error("copy", no_space)));
  EXPECT_FALSE(is_os_error(InvalidArgumentError("bad value")));
  // A network failure is kept apart from operating system errors, although it is also an outside
  // cause.
  EXPECT_FALSE(is_os_error(NetworkError("unreachable")));
  EXPECT_FALSE(is_os_error(std::runtime_error("logic")));
  EXPECT_FALSE(is_os_error(std::out_of_range("index")));
}

TEST(Diagnostics, LinesWithheldOnAThreadAreCountedNotWritten) {
  test::CaptureStderr err;
  {
    const StderrLinesWithheld outer;
    write_stderr_line("[A] one");
    {
      // Scopes nest: the line written inside this one counts for it and for the outer one.
      const StderrLinesWithheld inner;
      write_diagnostic("[B]", "Two", "x");
      EXPECT_EQ(inner.count(), 1u);
    }
    // Another thread writes as usual.
    std::thread([] { write_stderr_line("[C] other thread"); }).join();
    // "[A]" and "[B]" make two; the other thread's line is not counted, as withholding applies per
    // thread.
    EXPECT_EQ(outer.count(), 2u);
  }
  write_stderr_line("[D] after");
  EXPECT_EQ(err.text(), "[C] other thread\n[D] after\n");
}
