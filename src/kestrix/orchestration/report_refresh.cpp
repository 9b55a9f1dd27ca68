/*
 * Brings a collection's HTML report into line with its catalog. The catalog's totals choose the
 * path: with files recorded, the report is generated again; with none, the collection folder is
 * counted on disk, and the report files are removed only if that count is 0 as well. The host
 * supplies the catalog path, the generator and the log, and is told which report path is now
 * current. Exceptions from these steps are caught and logged, and also noted in the outcome when
 * the caller passed one.
 */
#include "kestrix/orchestration/report_refresh.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix::orchestration {

namespace fs = std::filesystem;

std::int64_t collection_files_on_disk(const std::string& collection_folder) {
  std::int64_t files = 0;
  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    // Done in the visit before the descent, so that the walk does not enter the folders erased
    // here. Files lying directly in a visited folder are judged by extension alone.
    std::erase_if(folder.subfolders(),
                  [](const platform::DirEntry& entry) { return entry.name.starts_with('.') || entry.is_link; });
    for (const platform::DirEntry& file : folder.files()) {
      const std::string ext = file_extension(file.name);
      if (IMAGE_EXTS.contains(ext) || VIDEO_EXTS.contains(ext) || AUDIO_EXTS.contains(ext)) ++files;
    }
    return platform::WalkAction::proceed;
  };
  // Walk errors are dropped without a line, so the count covers what could be listed.
  visitor.on_error = [](const std::string&, std::error_code) {};
  std::error_code ec;
  if (!fs::is_directory(win_extended_path(collection_folder), ec)) return 0;
  platform::walk_directory(win_extended_path(collection_folder), visitor);
  return files;
}

std::string no_report_kept_line(std::int64_t files_on_disk, const std::string& lang) {
  if (files_on_disk <= 0) return NO_REPORT_KEPT_LINE;
  return "\u26A0\uFE0F " + t_text(lang, "msg_no_report_catalog_short", {{"files", files_on_disk}});
}

void refresh_html_report_safe(ReportRefreshHost& host, const std::string& dst_root, const RunSettings& settings,
                              const JsonValue& snapshot_before_stats, CollectionReportOutcome* outcome) {
  // A simulation never writes or removes a report.
  if (settings.dry_run || dst_root.empty()) return;
  // Declared outside the try block so that the close at the end is reached after a caught
  // exception too. The early returns inside close the catalog themselves.
  std::unique_ptr<SQLiteCatalogEngine> catalog;
  try {
    const std::string coll_name = "Kestrix " + settings.coll_suffix;
    const std::string collection_folder = join_path(dst_root, coll_name);
    const std::string db_catalog_path = host.resolve_existing_catalog_db(dst_root, coll_name, settings.client_name);
    std::error_code ec;
    // The host may name a path where no file exists, so this is tested before the engine is given
    // it. Without a catalog or a collection folder the refresh ends silently and leaves `outcome`
    // untouched.
    if (db_catalog_path.empty() || !fs::exists(win_extended_path(db_catalog_path), ec)) return;
    if (!fs::exists(win_extended_path(collection_folder), ec)) return;

    catalog = std::make_unique<SQLiteCatalogEngine>(db_catalog_path);
    const CatalogSummaryMetrics summary_data = catalog->get_summary_metrics(dst_root);
    if (summary_data.total_files == 0) {
      if (const std::int64_t on_disk = collection_files_on_disk(collection_folder); on_disk > 0) {
        // The catalog lost sight of files that are still in the library (rows a full volume
        // could not write): the report is not taken away from them, and the log says so.
        host.append_log(no_report_kept_line(on_disk, settings.lang));
        catalog->close();
        return;
      }
      // Nothing preserved any more: the report files go, one by one, whatever the others do.
      bool removed_any = false;
      for (const char* name : REPORT_FILES) {
        std::error_code rm;
        const std::string p = win_extended_path(join_path(collection_folder, name));
        // The error_code overloads report trouble instead of throwing, so a file that is locked
        // does not keep the remaining names from being tried. A missing file fails the first test
        // and does not count as removed.
        if (fs::is_regular_file(p, rm) && fs::remove(p, rm)) removed_any = true;
      }
      if (removed_any) host.append_log(NO_REPORT_KEPT_LINE);
      std::error_code rm;
      const std::string folder = win_extended_path(collection_folder);
      // The folder goes only when nothing is left in it: a foreign file or a report that could not
      // be removed keeps it in place. The removal is not recursive, so a file arriving after the
      // test makes it fail rather than be deleted.
      if (fs::is_directory(folder, rm) && fs::is_empty(folder, rm) && !rm) fs::remove(folder, rm);
      host.set_last_generated_report_path("");
      catalog->close();
      return;
    }

    // The run's own snapshot comes first, with an empty object treated as absent; then the host's
    // counts of the last run. With neither, the report is generated without before-run figures.
    std::optional<BeforeStats> before_snap;
    if (snapshot_before_stats.is_object() && !snapshot_before_stats.empty()) {
      before_snap = BeforeStats::from_json(snapshot_before_stats);
    } else if (const JsonValue last = host.last_run_before_stats(); last.is_object()) {
      before_snap = BeforeStats::from_json(last);
    }
    const std::string path = host.generate_report(collection_folder, summary_data, coll_name, settings.copy_only,
                                                  settings.lang, before_snap, settings.profile, outcome);
    // Stored after the generator has returned, so a generator that throws leaves the previously
    // noted path standing.
    host.set_last_generated_report_path(path);
    host.append_log("\u2714 Executive HTML Certificate updated with post-refinement metrics.");
  } catch (const std::exception& e) {
    const bool os = is_os_error(e);
    host.append_log(std::string(os ? "\u26A0\uFE0F [REPORT UPDATE I/O WARNING] Could not refresh HTML report: "
                                   : "\u26A0\uFE0F [REPORT UPDATE WARNING] Could not refresh HTML report: ") +
                    e.what());
    // The report call notes its own page's failure; one that failed before it is noted here.
    if (outcome != nullptr &&
        std::none_of(outcome->unwritten.begin(), outcome->unwritten.end(),
                     [](const CollectionReportOutcome::Unwritten& u) { return u.name == collection_report::REPORT_PAGE_NAME; })) {
      outcome->unwritten.push_back({collection_report::REPORT_PAGE_NAME, e.what()});
    }
  } catch (...) {
    host.append_log("\u26A0\uFE0F [REPORT UPDATE WARNING] Could not refresh HTML report: unknown error");
    if (outcome != nullptr) outcome->unwritten.push_back({collection_report::REPORT_PAGE_NAME, "unknown error"});
  }
  // Null when the failure came before the catalog was opened.
  if (catalog) catalog->close();
}

}  // namespace kestrix::orchestration
