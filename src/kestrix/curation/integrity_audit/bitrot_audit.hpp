#pragma once
// The bit-rot integrity audit of one collection: runs the catalog's integrity audit, writes the
// report "Kestrix_BitRot_Audit.csv" into the collection folder and says how the audit ended.
// Plain C++ without Tk; runs on the audit's worker thread.

#include <string>

#include "kestrix/catalog/catalog_integrity.hpp"
#include "kestrix/platform/event.hpp"

namespace kestrix::integrity_audit {

inline constexpr std::string_view BITROT_REPORT_NAME = "Kestrix_BitRot_Audit.csv";

struct BitrotAuditRequest {
  // The catalog file to audit.
  std::string db_candidate;
  // The collection folder that receives the report (plain form).
  std::string coll_dir;
  // A dry run writes no report.
  bool dry_run = false;
  const platform::Event* cancel_event = nullptr;
  IntegrityProgressCallback progress;
};

struct BitrotAuditResult {
  // The all-zero summary until the audit returned.
  IntegrityAuditSummary res;
  // Set when the audit failed: the catalog could not be opened or read, the audit raised, or the
  // report could not be built. Such an audit is never shown as passed, and writes no report.
  std::string error;
  bool report_written = false;
};

// Runs the audit; never throws. A failure to write the report is a "[BITROT CSV I/O WARNING] "
// line on standard error and leaves the previous report in place.
BitrotAuditResult run_bitrot_audit(const BitrotAuditRequest& request);

// The report's bytes (BOM, CR LF records): the column names, the corrupted files, the missing
// files, and the HEALTHY record only when the audit ran to its end and found no problem.
std::string build_bitrot_report(const IntegrityAuditSummary& res, const std::string& coll_dir);

// How the end step presents an audit, in the order the tests are made.
enum class BitrotOutcome { failed, cancelled, passed, alert };
BitrotOutcome classify_bitrot_outcome(const BitrotAuditResult& result);

// The progress percentage of (done, total): 100 for an empty total.
double bitrot_progress_pct(std::int64_t done_i, std::int64_t tot_i);

}  // namespace kestrix::integrity_audit
