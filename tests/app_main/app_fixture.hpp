#pragma once
// A home folder of its own for each test, so that the per-user folder, the terms file and the
// lock file of the application never touch the real ones.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "support/temp_dir.hpp"

namespace kestrix::test {

class FreshHome : public ::testing::Test {
 protected:
  FreshHome() { ::setenv("HOME", home.str().c_str(), 1); }
  TempDir home;
};

// Runs the event loop of `tk` until `done` or about 20 s have passed.
template <class Interp, class Pred>
void pump_until(Interp& tk, Pred done) {
  for (int i = 0; i < 20000 && !done(); ++i) {
    if (!tk.do_one_event(false)) ::usleep(1000);
  }
}

}  // namespace kestrix::test
