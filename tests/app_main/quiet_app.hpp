#pragma once
// The main window without its start-up questions (the privacy terms, the unfinished session),
// for tests that open windows over the real application.

#include "kestrix/platform/thread_pool.hpp"
// (the pool before the toolkit headers)
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"

#include <memory>

namespace kestrix::test {

class QuietApp : public KestrixApp {
 public:
  void _prompt_privacy_terms() override {}
  void _check_incomplete_session_on_startup() override {}
};

// The quiet main window with boxes answered from a script, counting the saves of its state.
class ScriptedQuietApp : public QuietApp {
 public:
  ScriptedQuietApp() {
    auto d = std::make_unique<ScriptedWindowDialogs>();
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
  }
  void _save_app_state() override { ++saves; }
  ScriptedWindowDialogs* dialogs = nullptr;
  int saves = 0;
};

}  // namespace kestrix::test
