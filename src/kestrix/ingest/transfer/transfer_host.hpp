#pragma once
// What the transfer and naming engine needs of the application object: what the verified
// transfer of one file needs (file_transfer_host.hpp), the run journal its manifest lines go
// through and the translation of the interface language.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/io_atomic/transfer/file_transfer_host.hpp"

namespace kestrix::transfer {

class TransferHost : public FileTransferHost {
 public:
  // The run journal the engine writes its manifest lines through. Every host has one: a file
  // moved without its line could never be undone. (A host whose journal has no current manifest,
  // a dry run's, writes no line.)
  virtual run_journal::RunJournal& journal() = 0;
  // One run-manifest line, through the journal.
  void manifest_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                      std::optional<bool> dry_run) override;
  // Several manifest lines through the journal: one synced append.
  void manifest_entries(const std::vector<JournalEntry>& entries, std::optional<bool> dry_run) override;
  // The text of a translation key in the current interface language.
  virtual std::string translate(std::string_view key) const = 0;
};

}  // namespace kestrix::transfer
