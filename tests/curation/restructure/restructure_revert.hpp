#pragma once
// The rollback window's revert worker on one restructuring batch, run synchronously, for the
// restructuring tests.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kestrix/io_atomic/journal/manifest_reading.hpp"
#include "kestrix/undo_engine/rollback_revert_worker.hpp"
#include "kestrix/undo_engine/undo_paths.hpp"

namespace kestrix::test {

// Runs the rollback window's revert worker on one manifest, synchronously.
class SyncRevertSink : public undo::RevertSink {
 public:
  void _safe_ui_call(std::function<void()> fn) override { fn(); }
  void _update_p(double, int, int) override {}
  void _abort_io(const std::string& msg) override { aborted = msg; }
  void _abort_parse(const std::string& msg) override { aborted = msg; }
  void _abort_refused(const std::string& msg) override { aborted = msg; }
  void _finish_revert(const undo::RevertOutcome& o) override { outcome = o; }
  std::string aborted;
  undo::RevertOutcome outcome;
};

inline undo::RevertOutcome revert(const std::string& manifest) {
  const ManifestRead read = read_manifest_entries(manifest);
  EXPECT_EQ(read.status, ManifestReadStatus::ok) << manifest;
  undo::RevertContext context;
  context.manifest_path = manifest;
  // The batches are the log folder's own copies: that folder is the private one.
  context.private_log_dir = std::filesystem::path(manifest).parent_path().string();
  if (!read.entries.empty()) {
    context.dst_root_key = undo::_infer_manifest_dest_root(read.entries.front().at("final_dst").get<std::string>());
  }
  auto sink = std::make_shared<SyncRevertSink>();
  undo::_worker_thread(context, sink);
  EXPECT_EQ(sink->aborted, "");
  return sink->outcome;
}

}  // namespace kestrix::test
