/*
 * Supplies the manifest writing shared by the hosts: each call wraps the host's journal in a
 * temporary appender and settles the dry-run flag.
 */
#include "kestrix/ingest/transfer/transfer_host.hpp"

#include "kestrix/ingest/run_journal/journal_appender.hpp"

namespace kestrix::transfer {

void TransferHost::manifest_entry(const std::string& original_src, const std::string& final_dst,
                                  const std::string& action, std::optional<bool> dry_run) {
  run_journal::JournalAppender(journal()).append_unplaced(original_src, final_dst, action,
                                                          dry_run.value_or(dry_run_setting()));
}

void TransferHost::manifest_entries(const std::vector<JournalEntry>& entries, std::optional<bool> dry_run) {
  // An explicit false overrides a dry-run setting of true; the one flag covers the whole group.
  run_journal::JournalAppender(journal()).append_group(entries, dry_run.value_or(dry_run_setting()));
}

}  // namespace kestrix::transfer
