#pragma once
// A transfer host that records every log line, manifest line and skipped-items row, for tests:
// the recording host of the verified transfer with the run journal and the translations of the
// transfer and naming engine.

#include <string>
#include <string_view>

#include "io_atomic/transfer/recording_file_host.hpp"
#include "kestrix/ingest/transfer/transfer_host.hpp"

namespace kestrix::test {

class RecordingHost : public RecordingHostOf<transfer::TransferHost> {
 public:
  // The journal's contract; this host records the lines itself.
  run_journal::RunJournal& journal() override { return journal_; }
  std::string translate(std::string_view key) const override {
    if (key == "prefix_photo") return photo_word;
    if (key == "prefix_video") return video_word;
    return std::string(key);
  }

  std::string photo_word = "photo";
  std::string video_word = "video";

 private:
  run_journal::RunJournal journal_;
};

}  // namespace kestrix::test
