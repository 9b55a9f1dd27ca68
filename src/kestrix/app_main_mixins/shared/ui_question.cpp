/*
 * Keeps a question off the interface thread and lets the worker wait for its answer in short
 * steps.
 */
#include "kestrix/app_main_mixins/shared/ui_question.hpp"

#include <stdexcept>

namespace kestrix::ui_question_detail {

void refuse_on_interface_thread(const tk::Interp& interp) {
  if (interp.on_interface_thread()) {
    throw std::logic_error("a question to the person must be asked from a worker thread, not the interface thread");
  }
}

bool wait_for_decision(const platform::Event& decided, const platform::Event& cancel,
                       const std::atomic<bool>& closing, double wait_step_sec) {
  // The answer is tested before cancel, so one already given when a wait ends still counts even if
  // cancel was set meanwhile.
  while (!decided.is_set()) {
    if (cancel.is_set() || closing.load()) return false;
    decided.wait_for(std::chrono::duration<double>(wait_step_sec));
  }
  return true;
}

}  // namespace kestrix::ui_question_detail
