#pragma once
// The corrective actions' host over the library: the verified transfer, the capture dates, the
// chronological names and the library destinations of the transfer engine, through the transfer
// host of the run journal the window holds. The window hands it over with its stop event and
// draws what the workers return; it does not take part in a single move.

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "kestrix/curator/curator_actions/curator_isolate.hpp"
#include "kestrix/ingest/transfer/transfer_host.hpp"
#include "kestrix/platform/event.hpp"

namespace kestrix {

class LibraryActionHost : public CuratorActionHost {
 public:
  // `transfer` (its journal, its log) and `stop` (set once the application is closing) outlive
  // the host.
  LibraryActionHost(transfer::TransferHost& transfer, const platform::Event& stop) : transfer_(transfer), stop_(stop) {}
  std::pair<bool, std::string> transfer(const std::string& src, const std::string& dst, bool dry_run) override;
  std::chrono::local_time<std::chrono::microseconds> capture_date(const std::string& path) override;
  std::string next_chrono_name(const std::string& dir, std::chrono::local_time<std::chrono::microseconds> dt,
                               const std::string& ext, const std::string& prefix) override;
  std::string media_destination(const std::string& path, const std::string& prof, const std::string& suffix_clean,
                                int struct_idx, const std::string& dst_root, bool dry_run) override;
  std::optional<std::chrono::local_time<std::chrono::microseconds>> own_timestamp(const std::string& path) override;
  run_journal::RunJournal* journal() override { return &transfer_.journal(); }
  void log_warning(const std::string& text) override { transfer_.log(text); }
  bool stop_requested() override { return stop_.is_set(); }

 private:
  transfer::TransferHost& transfer_;
  const platform::Event& stop_;
};

}  // namespace kestrix
