#pragma once
// A question that a worker thread puts to the person through the interface thread, waiting for the
// answer while the interface stays live.
//
// The worker posts one step to the interface thread (tk::Interp::post, safe from any thread) and
// waits on the answer's event in short steps, testing the run's cancel event and the window's
// closing flag before each. The step writes the answer into a slot that belongs to this one call
// and sets the event last; the slot is shared by the call, the step and whatever callback the step
// hands on, so an answer that comes after the worker has stopped waiting is written safely and then
// dropped. Whatever goes wrong, the worker gets the neutral answer:
//  - cancel set, or closing begun, before the step is posted: at once, nothing is posted;
//  - the post refused (the interpreter is going): at once;
//  - the posted step dropped unrun (the interpreter's teardown): the event is set on its release;
//  - any failure inside the step: the event is set, the failure goes on to the interface
//    thread's callback-error report;
//  - cancel or closing while the question is on screen: within one wait step.

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "kestrix/platform/event.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix {

// Each wait for the answer lasts at most this long (seconds) before cancel is tested again.
inline constexpr double UI_QUESTION_WAIT_STEP_SEC = 0.2;

// The answer of one question.
template <class Answer>
class UiAnswerSlot {
 public:
  explicit UiAnswerSlot(Answer neutral) : value_(std::move(neutral)) {}
  UiAnswerSlot(const UiAnswerSlot&) = delete;
  UiAnswerSlot& operator=(const UiAnswerSlot&) = delete;

  // Interface thread: the final answer, then the event. Only the first answer or give-up counts.
  void answer(Answer value) {
    if (decided_.is_set()) return;
    value_ = std::move(value);
    decided_.set();
  }
  // Interface thread: no answer will come; the neutral one stands.
  void give_up() { decided_.set(); }
  bool decided() const { return decided_.is_set(); }
  const platform::Event& event() const { return decided_; }
  // Read by the worker once the event is set.
  const Answer& value() const { return value_; }

 private:
  Answer value_;
  platform::Event decided_;
};

// What the worker side needs of the window.
struct UiQuestionContext {
  tk::Interp& interp;
  const platform::Event& cancel;
  const std::atomic<bool>& closing;
  double wait_step_sec = UI_QUESTION_WAIT_STEP_SEC;
};

namespace ui_question_detail {

// Throws std::logic_error on the interface thread: it would wait for a step only it can run.
void refuse_on_interface_thread(const tk::Interp& interp);

// Waits for `decided` in steps; false when cancel or closing ended the wait first.
bool wait_for_decision(const platform::Event& decided, const platform::Event& cancel,
                       const std::atomic<bool>& closing, double wait_step_sec);

// Sets the slot's event when the posted step is released without having been run.
template <class Answer>
struct ReleaseUnrun {
  std::shared_ptr<UiAnswerSlot<Answer>> slot;
  bool ran = false;
  ~ReleaseUnrun() {
    if (!ran && slot) slot->give_up();
  }
};

}  // namespace ui_question_detail

// Worker side: posts `step` and waits for its answer. `step` runs on the interface thread with
// the slot; it answers (or gives up) there, or hands the slot to a callback that answers later.
// A step that returns without doing either leaves the worker waiting until cancel or closing.
template <class Answer>
Answer ask_on_interface_thread(const UiQuestionContext& ctx, Answer neutral,
                               std::function<void(const std::shared_ptr<UiAnswerSlot<Answer>>&)> step) {
  ui_question_detail::refuse_on_interface_thread(ctx.interp);
  if (ctx.cancel.is_set() || ctx.closing.load()) return neutral;
  auto slot = std::make_shared<UiAnswerSlot<Answer>>(neutral);
  auto release = std::make_shared<ui_question_detail::ReleaseUnrun<Answer>>();
  release->slot = slot;
  const std::atomic<bool>* closing = &ctx.closing;
  const bool queued = ctx.interp.post([slot, release, closing, step = std::move(step)] {
    release->ran = true;
    if (closing->load()) {
      slot->give_up();
      return;
    }
    try {
      step(slot);
    } catch (...) {
      slot->give_up();
      throw;
    }
  });
  release.reset();
  if (!queued) return neutral;
  if (!ui_question_detail::wait_for_decision(slot->event(), ctx.cancel, ctx.closing, ctx.wait_step_sec)) {
    return neutral;
  }
  return slot->value();
}

}  // namespace kestrix
