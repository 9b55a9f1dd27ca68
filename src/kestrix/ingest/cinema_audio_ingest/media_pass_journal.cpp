/*
 * Forwards the media passes' manifest lines to a JournalAppender built afresh for each call over
 * the host's journal, so no state is kept here; the tag write returns the appender's own result.
 */
#include "kestrix/ingest/cinema_audio_ingest/media_pass_journal.hpp"

#include "kestrix/ingest/run_journal/journal_appender.hpp"

namespace kestrix {

void MediaPassManifest::append(run_journal::RunJournal& journal, const std::string& original_src,
                               const std::string& final_dst, const std::string& action, bool dry_run) {
  run_journal::JournalAppender(journal).append_unplaced(original_src, final_dst, action, dry_run);
}

bool MusicPassJournal::journal_tag_write(const std::string& final_dst, const ReplacedBytes& record) {
  return run_journal::JournalAppender(pass_journal()).append_tag_write(final_dst, record);
}

}  // namespace kestrix
