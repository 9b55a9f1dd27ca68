#pragma once
// The window's side of a revert for tests: a sink that records what the revert worker hands back,
// with each hand-over run at once on the worker's thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrix/undo_engine/rollback_revert_worker.hpp"

namespace kestrix::test {

// Records what the worker hands back; _safe_ui_call runs each step at once.
class RecordingSink : public undo::RevertSink {
 public:
  struct Progress {
    double pct;
    int idx;
    int tot;
  };
  void _safe_ui_call(std::function<void()> fn) override {
    std::lock_guard lock(mutex);
    ++handed;
    fn();
  }
  void _update_p(double c_pct, int c_idx, int c_tot) override { progress.push_back({c_pct, c_idx, c_tot}); }
  void _abort_io(const std::string& msg_err) override { aborted_io.push_back(msg_err); }
  void _abort_parse(const std::string& msg_err) override { aborted_parse.push_back(msg_err); }
  void _abort_refused(const std::string& line) override { refused.push_back(line); }
  void _finish_revert(const undo::RevertOutcome& outcome) override { finished.push_back(outcome); }

  // Steps that end a revert (finish and abort).
  std::size_t end_steps() const { return aborted_io.size() + aborted_parse.size() + refused.size() + finished.size(); }

  std::recursive_mutex mutex;
  int handed = 0;
  std::vector<Progress> progress;
  std::vector<std::string> aborted_io;
  std::vector<std::string> aborted_parse;
  std::vector<std::string> refused;
  std::vector<undo::RevertOutcome> finished;
};

// Runs the worker on the calling thread for `context` and returns the sink.
inline std::shared_ptr<RecordingSink> run_worker(const undo::RevertContext& context) {
  auto sink = std::make_shared<RecordingSink>();
  undo::_worker_thread(context, sink);
  return sink;
}

}  // namespace kestrix::test
