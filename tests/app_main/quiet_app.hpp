#pragma once
// The main window without its start-up questions (the privacy terms, the unfinished session),
// for tests that open windows over the real application.

#include "kestrix/platform/thread_pool.hpp"
// (the pool before the toolkit headers)
#include "kestrix/app_main/kestrix_app.hpp"

namespace kestrix::test {

class QuietApp : public KestrixApp {
 public:
  void _prompt_privacy_terms() override {}
  void _check_incomplete_session_on_startup() override {}
};

}  // namespace kestrix::test
