// The closing block of a run: the destination root made, the CSV and the HTML report written
// (each failure logged, the run going on), progress 100 and the closing line.

#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/dedup_tool/engine/dedup_reports.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix::dedup {

// Takes its input from state_ and metrics as the earlier stages left them. Only OSError is caught
// around the two reports; any other exception leaves the method before the final progress call.
void DedupEngine::finish_run(DedupMetrics& metrics) {
  DedupRunState& st = state_;
  // Stands outside the try blocks because both reports go into this folder: a non-zero code ends
  // the method here, with no report, no 100% and no closing line.
  if (int err = transfer::make_folders(win_extended_path(dst_root_))) {
    throw OSError(err, "Cannot create the folder '" + dst_root_ + "'");
  }
  // One stem serves both reports, so a run's CSV and HTML differ only in extension; a dry run adds
  // its tag before st.ts_str.
  const std::string stem =
      join_path(dst_root_, std::string(DEDUP_REPORT_PREFIX) + (opt_.dry_run ? DEDUP_DRY_RUN_TAG : "") + st.ts_str);

  const std::string csv_path = stem + ".csv";
  try {
    TextWriteOptions options;
    options.encoding = "utf-8-sig";
    options.newline = "";
    atomic_write_text(csv_path, dedup_csv_text(st.csv_rows), options);
    // Set only once the write has returned, so a failed CSV leaves the field as it was.
    metrics.csv_report_path = csv_path;
  } catch (const OSError& e) {
    log(std::string("\u26A0\uFE0F Falha ao salvar CSV: ") + e.what());
  }

  const std::string html_path = stem + ".html";
  try {
    // Runs after the CSV step, so metrics already carries the CSV path here, but not yet this
    // report's own.
    generate_dedup_html_report(html_path, metrics, metrics.preview_groups, metrics.duplicate_folders, st.ext_breakdown,
                               source_dirs_, locked_refs_);
    metrics.html_report_path = html_path;
  } catch (const OSError& e) {
    log(std::string("\u26A0\uFE0F Falha ao salvar Relat\u00f3rio HTML: ") + e.what());
  }

  // Comes after both attempts, so the callback receives metrics with the path of each report that
  // succeeded.
  opt_.progress_cb("Conclu\u00eddo!", 100.0, metrics);
  log(std::string("\u2705 ") + (opt_.dry_run ? "SIMULA\u00c7\u00c3O (Dry-Run)" : "EXECU\u00c7\u00c3O REAL") +
      " FINALIZADA! Duplicatas: " + grouped_count(metrics.exact_dups_count) + " (" +
      format_bytes_human(metrics.exact_dups_bytes) + ") | Variantes *(1).*: " + grouped_count(metrics.variants_count) +
      " | Temp: " + grouped_count(metrics.temp_junk_count) + " | Pastas 100%/Alta Sobreposi\u00e7\u00e3o: " +
      grouped_count(static_cast<std::int64_t>(metrics.duplicate_folders.size())) +
      " | Pastas vazias: " + grouped_count(metrics.empty_dirs_removed) +
      " | Cache hits: " + grouped_count(metrics.cache_hits) + ".");
}

}  // namespace kestrix::dedup
