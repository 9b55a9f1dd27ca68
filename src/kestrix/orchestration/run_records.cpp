#include "kestrix/orchestration/run_host.hpp"

#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/ingest/run_journal/session_checkpoint.hpp"
#include "kestrix/ingest/run_journal/skipped_report.hpp"
#include "kestrix/platform/ascii_text.hpp"

namespace kestrix::orchestration {

std::string HeldRecordsRunHost::current_manifest() { return records_.journal.primary().value_or(""); }

void HeldRecordsRunHost::set_current_manifest(const std::string& path) {
  records_.journal.resume(path, std::string(trim_ascii(settings().dst_root)));
}

void HeldRecordsRunHost::set_phase_manifest(const std::string& phase, const std::string& path) {
  records_.journal.set_phase_manifest(phase, path);
}

void HeldRecordsRunHost::init_skipped_report(const std::string& collection_folder, bool dry_run) {
  records_.skipped_report.init(collection_folder, records_.log_dir, dry_run);
}

std::int64_t HeldRecordsRunHost::skipped_count() { return records_.skipped_report.count(); }

std::vector<std::string> HeldRecordsRunHost::skipped_report_lines(std::int64_t count, const std::string&) {
  return run_journal::skipped_report_end_lines(count, records_.skipped_report);
}

void HeldRecordsRunHost::clear_checkpoint() { run_journal::clear_checkpoint_file(records_.checkpoint_path); }

}  // namespace kestrix::orchestration
