/*
 * Runs the catalog's integrity audit and turns its summary into a CSV report, a verdict and a
 * progress figure. run_bitrot_audit opens the engine, passes the summary to build_bitrot_report,
 * writes the text and folds failures into its result, which classify_bitrot_outcome then reads.
 * The functions share no state beyond these values.
 */
#include "kestrix/curation/integrity_audit/bitrot_audit.hpp"

#include <memory>

#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/formats/csv_writer.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"

namespace kestrix::integrity_audit {

std::string build_bitrot_report(const IntegrityAuditSummary& res, const std::string& coll_dir) {
  const CsvRecordWriter writer(',', true);
  std::string out(writer.preamble());
  writer.append_record(out, {"Issue_Type", "File_Path", "Diagnostic_Detail"});
  for (const auto& [path, detail] : res.corrupted_files) {
    // Paths and details come from outside the program, so they pass through csv_safe_cell; the
    // fixed texts do not need it.
    writer.append_record(out, {"CORRUPTED_OR_MODIFIED", csv_safe_cell(path), csv_safe_cell(detail)});
  }
  for (const std::string& path : res.missing_files) {
    writer.append_record(out, {"MISSING_FROM_DISK", csv_safe_cell(path), "File missing from final_dst"});
  }
  // A cancelled audit has not verified the collection: it never reads as healthy.
  if (res.corrupted_files.empty() && res.missing_files.empty() && !res.cancelled) {
    writer.append_record(out, {"HEALTHY", csv_safe_cell(coll_dir),
                               "All " + std::to_string(res.verified_ok) + " files verified SHA-256 OK"});
  }
  return out;
}

BitrotAuditResult run_bitrot_audit(const BitrotAuditRequest& request) {
  BitrotAuditResult result;
  // Declared outside the try block so that the engine can still be closed after the audit or the
  // report has thrown.
  std::unique_ptr<SQLiteCatalogEngine> engine;
  try {
    engine = std::make_unique<SQLiteCatalogEngine>(request.db_candidate);
    result.res = engine->audit_collection_integrity(request.progress, request.cancel_event);
    // The audit can also report failure without throwing; its partial summary is then kept, but no
    // report is written from it.
    if (!result.res.error.empty()) {
      result.error = result.res.error;
    } else if (catalog::path_exists(win_extended_path(request.coll_dir)) && !request.dry_run) {
      const std::string text = build_bitrot_report(result.res, request.coll_dir);
      // Catches only OSError, so a failed write leaves the audit's verdict alone; other exceptions
      // reach the outer handlers and set error.
      try {
        TextWriteOptions options;
        options.encoding = "utf-8";  // the writer put the byte-order mark in front already
        options.newline = "";
        // Names of the user's files need not be UTF-8: each ill-formed part becomes U+FFFD.
        atomic_write_text(join_path(request.coll_dir, BITROT_REPORT_NAME), utf8_replacing(text), options);
        result.report_written = true;
      } catch (const OSError& e) {
        write_stderr_line(std::string("[BITROT CSV I/O WARNING] ") + e.what());
      }
    }
  } catch (const std::exception& e) {
    result.error = e.what();
  } catch (...) {
    result.error = "unknown failure";
  }
  if (engine) {
    // Has its own handler because the result is already settled: an error on closing is only
    // printed.
    try {
      engine->close();
    } catch (const std::exception& e) {
      write_stderr_line(std::string("[BITROT DB WARNING] ") + e.what());
    }
  }
  return result;
}

BitrotOutcome classify_bitrot_outcome(const BitrotAuditResult& result) {
  // Must come first: a failed audit may hold an all-zero summary, whose empty lists would
  // otherwise read as passed. Cancelled comes next for the same reason, and wins even when
  // problems were already found.
  if (!result.error.empty()) return BitrotOutcome::failed;
  if (result.res.cancelled) return BitrotOutcome::cancelled;
  if (result.res.corrupted_files.empty() && result.res.missing_files.empty()) return BitrotOutcome::passed;
  return BitrotOutcome::alert;
}

double bitrot_progress_pct(std::int64_t done_i, std::int64_t tot_i) {
  // 50 of 200 gives 25. A total of zero or less gives 100, which also avoids dividing by zero.
  return tot_i > 0 ? static_cast<double>(done_i) / static_cast<double>(tot_i) * 100.0 : 100.0;
}

}  // namespace kestrix::integrity_audit
