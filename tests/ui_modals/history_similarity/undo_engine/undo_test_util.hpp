#pragma once
// Helpers of the undo engine's tests: manifests written by the run journal, files with given
// bytes, a recording sink and a file-system seam with counters.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/app_main_mixins/pipeline_ingest/run_journal/run_manifest.hpp"
#include "kestrix/io_atomic/file_system_ops.hpp"
#include "kestrix/io_atomic/hashes.hpp"
#include "kestrix/ui_modals/history_similarity/undo_engine/rollback_revert_worker.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

namespace fs = std::filesystem;

struct JournalLine {
  std::string original_src;
  std::string final_dst;
  std::string action = "moved_atomic";
};

// Appends the lines to the manifest at `path` as a run journals them (CR LF, ASCII escapes).
inline void journal(const fs::path& path, const std::vector<JournalLine>& lines) {
  double ts = 1700000000.0;
  fs::create_directories(path.parent_path());
  for (const JournalLine& l : lines) {
    run_journal::append_manifest_line(path.string(), std::nullopt,
                                      run_journal::manifest_entry_line(ts, l.original_src, l.final_dst, l.action));
    ts += 1.0;
  }
}

inline void put_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  write_file(p, bytes);
}

inline bool exists_entry(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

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
  void _finish_revert(const undo::RevertOutcome& outcome) override { finished.push_back(outcome); }

  // Steps that end a revert (finish and abort).
  std::size_t end_steps() const { return aborted_io.size() + aborted_parse.size() + finished.size(); }

  std::recursive_mutex mutex;
  int handed = 0;
  std::vector<Progress> progress;
  std::vector<std::string> aborted_io;
  std::vector<std::string> aborted_parse;
  std::vector<undo::RevertOutcome> finished;
};

// Runs the worker on the calling thread for `context` and returns the sink.
inline std::shared_ptr<RecordingSink> run_worker(const undo::RevertContext& context) {
  auto sink = std::make_shared<RecordingSink>();
  undo::_worker_thread(context, sink);
  return sink;
}

// The real file-system calls with waits recorded instead of slept.
struct SeamOps {
  FileSystemOps ops = real_file_system_ops();
  std::vector<double> waits;
  SeamOps() {
    ops.sleep = [this](std::chrono::duration<double> s) { waits.push_back(s.count()); };
  }
};

inline std::string sha_of(const fs::path& p) { return calc_sha256(p.string()); }

}  // namespace kestrix::test
