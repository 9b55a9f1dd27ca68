/*
 * Keeps the catalog's rows in step with the files a pass moves, and tidies up around the pass.
 * CuratedMoves hands each move to CuratedRows, which writes the row at once or holds it until
 * finish; close then prunes the emptied folders. Before a pass, reconcile_before_pass replays the
 * run's journals through reconcile_curated_rows, and then sweeps staging files. A sync error
 * becomes a warning and leaves the moved files where they are.
 */
#include "kestrix/curation/document_pass/curation_closing.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/curation/document_pass/document_pass.hpp"
#include "kestrix/ingest/run_journal/library_reconcile.hpp"
#include "kestrix/ingest/run_journal/staging_sweep.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/files/prune_dirs.hpp"
#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::curation {

void log_pass_file_failure(CurationPassHost& host, std::string_view tag, const std::string& fname,
                           const std::exception& e) {
  const bool io = is_os_error(e);
  host.append_log("\u26A0\uFE0F [" + std::string(tag) + (io ? " I/O ERROR] '" : " LOGIC ERROR] '") + fname + "': " +
                  e.what());
}

void show_pass_progress(CurationPassHost& host, std::int64_t idx, std::int64_t tot, std::int64_t every,
                        double start_time, std::string_view label) {
  // With every = 10 and tot = 25 the line shows at idx 0, 10, 20 and 24. It is a divisor, so every
  // must not be zero.
  if (idx % every == 0 || idx == tot - 1) host.update_pipeline_ui_eta(idx + 1, tot, start_time, std::string(label));
}

void prune_emptied_collection_dirs(const std::set<std::string>& dirs, const std::string& collection_folder) {
  if (dirs.empty()) return;
  prune_emptied_dirs(std::vector<std::string>(dirs.begin(), dirs.end()), {collection_folder});
}

namespace {

// The key a path is compared under: its plain form made absolute and normalised.
std::string place_key(std::string_view path) {
  // Both sides of a comparison must come through here: a relative path is resolved against the
  // process's current folders first, so a raw path set against a key could miss a match.
  const std::string plain = clean_display_path(path);
  return path_comparison_key(full_path(plain, NATIVE_PATH_STYLE, process_current_dirs()), NATIVE_PATH_STYLE);
}

// The status a file moved to `dst_key` by a curation pass has, "" for a place no pass moves to.
std::string curated_status_at(const std::string& dst_key, const std::string& root_key) {
  const std::string_view top = first_component_below(dst_key, root_key, NATIVE_PATH_STYLE);
  if (top.empty()) return {};
  if (top == DOCUMENTS_FOLDER_NAME) return "DOCUMENT";
  if (top != QUARANTINE_ROOT_NAME) return {};
  const std::string bucket_root = join_path(root_key, QUARANTINE_ROOT_NAME);
  // The quarantine is judged one level deeper, by the bucket below it. A bucket not named here
  // gives "", and the caller then skips the journal line.
  const std::string_view bucket = first_component_below(dst_key, path_comparison_key(bucket_root, NATIVE_PATH_STYLE),
                                                        NATIVE_PATH_STYLE);
  if (bucket == Q_SIMILARITY_DISCARDS) return "SIMILARITY_DISCARD";
  if (bucket == Q_PHASE1_HYGIENE || bucket == Q_LOW_RESOLUTION_OR_NO_EXIF || bucket == Q_AUDIO_MESSAGES ||
      bucket == Q_SHORT_AUDIO) {
    return "HYGIENE";
  }
  return {};
}

// A missing key and a value that is not a string both read as "", so the caller needs just one
// test for emptiness.
std::string text_member(const JsonValue& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// True only when lstat reports ENOENT. Another failure, such as a refused permission, leaves the
// question open and counts as something still there, and so does a dangling link, which lstat does
// not follow.
bool nothing_at(const std::string& plain) {
  struct stat st {};
  return ::lstat(win_extended_path(plain).c_str(), &st) != 0 && errno == ENOENT;
}

// A symbolic link does not count, even when it leads to a regular file.
bool regular_file_at(const std::string& plain) {
  struct stat st {};
  return ::lstat(win_extended_path(plain).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The host and the settings are held by reference and must outlive this object; the root and the
// status are copies.
CuratedRows::CuratedRows(CurationPassHost& host, const std::string& dst_root, const CurationPassSettings& settings,
                         std::string_view status, std::function<void(const std::string& error)> warn)
    : host_(host), dst_root_(dst_root), settings_(settings), status_(status), warn_(std::move(warn)) {}

void CuratedRows::moved(const std::string& old_path, const std::string& committed) {
  if (settings_.dry_run) return;
  // Queued before the write, so a pair whose write fails is already in place for finish. Until the
  // first failure the queue holds just this one pair, since each success clears it.
  waiting_.emplace_back(old_path, committed);
  if (failed_) return;  // the catalog failed once: the rest waits for the end
  // Built at the first real move, so a pass that moves nothing locates no catalog here and leaves
  // finish nothing to close.
  if (!writer_) writer_.emplace(curated_catalog_path(host_, dst_root_, settings_), host_.catalog_sync_options());
  const CatalogStatusSyncResult sync = writer_->apply(status_, waiting_);
  if (!sync.error) {
    waiting_.clear();
    return;
  }
  failed_ = true;
  if (warn_) warn_(*sync.error);
}

void CuratedRows::finish() {
  // Pairs can wait without a writer if building it threw in moved, hence the second test.
  if (!waiting_.empty() && writer_) {
    if (!writer_->apply(status_, waiting_).error) waiting_.clear();
  }
  if (writer_) writer_->close();
}

// The warning callback is called long after this constructor returns, so it owns a copy of the
// tag; the host is captured by reference and must still be alive then.
CuratedMoves::CuratedMoves(CurationPassHost& host, const std::string& dst_root, const CurationPassSettings& settings,
                           std::string_view status, std::string_view tag, bool also_log)
    : rows_(host, dst_root, settings, status, [&host, tag = std::string(tag), also_log](const std::string& error) {
        const std::string line = "[" + tag + " CATALOG SYNC WARNING] " + error;
        write_stderr_line(line);
        if (also_log) host.append_log("\u26A0\uFE0F " + line);
      }) {}

void CuratedMoves::moved(const std::string& old_path, const std::string& committed) {
  // This list grows in a dry run too, while rows_ ignores the move there.
  updates.emplace_back(old_path, committed);
  rows_.moved(old_path, committed);
}

void CuratedMoves::close(const std::string& collection_folder) {
  rows_.finish();
  // The pass itself must fill emptied_dirs: moved does not add to it.
  prune_emptied_collection_dirs(emptied_dirs, collection_folder);
}

std::string curated_catalog_path(CurationPassHost& host, const std::string& dst_root,
                                 const CurationPassSettings& settings) {
  // A lookup that throws is turned into "", for which reconcile_curated_rows returns at once, so a
  // catalog that cannot be located does not stop the pass.
  try {
    return host.resolve_existing_catalog_db(dst_root, "Kestrix " + settings.coll_suffix, settings.client_name);
  } catch (const std::exception& e) {
    write_stderr_line(std::string("[CURATION CATALOG WARNING] Cannot locate the catalog: ") + e.what());
    return {};
  }
}

int reconcile_curated_rows(const std::vector<std::string>& run_manifests, const std::string& dst_root,
                           const std::string& db_path, const CatalogStatusSyncOptions& options) {
  if (run_manifests.empty() || dst_root.empty() || db_path.empty()) return 0;
  int changed = 0;
  try {
    const std::string root_key = place_key(dst_root);
    // A catalog that does not exist has no rows to re-point, so the return comes before an engine
    // or a writer is built on its path.
    if (!catalog::path_exists(win_extended_path(db_path))) return 0;
    SQLiteCatalogEngine rows(db_path);
    // Closes the engine on the early return and on an exception as well. Declared before the
    // writer, it runs after the writer has been destroyed.
    struct CloseOnExit {
      SQLiteCatalogEngine& engine;
      ~CloseOnExit() { engine.close(); }
    } close_rows{rows};
    const auto row_names = [&rows](const std::string& path) {
      return rows.origin_at_final_dst(clean_display_path(path)).has_value();
    };
    CatalogStatusWriter writer(db_path, options);
    for (const std::string& manifest : run_manifests) {
      if (manifest.empty()) continue;
      const TrustedJournal journal = read_trusted_journal(manifest, manifest);
      // A journal in another state is left out as a whole; the manifests after it are still read.
      if (journal.state != JournalTrust::ours) continue;
      for (const JournalLine& line : journal.lines) {
        const std::string src = text_member(line.entry, "original_src");
        const std::string dst = text_member(line.entry, "final_dst");
        std::string action = text_member(line.entry, "action");
        // A line that names no action is taken as a move, while one that names an action other
        // than these two is passed over.
        if (action.empty()) action = "moved_atomic";
        if (src.empty() || dst.empty() || (action != "moved_atomic" && action != "MOVE")) continue;
        // A move inside the library: from one of its folders into a folder a curation pass fills.
        if (!is_strictly_inside(place_key(src), root_key, NATIVE_PATH_STYLE)) continue;
        // With a root of /lib, a line from /lib/2020/a.jpg to a file in the documents folder of
        // /lib gives "DOCUMENT". A source of /card/a.jpg has already failed the test above, and a
        // destination of /lib/2021/a.jpg gives "" here.
        const std::string status = curated_status_at(place_key(dst), root_key);
        if (status.empty()) continue;
        // Finished on disk: the destination holding the line's bytes and the source gone. A move
        // killed after its commit, before its source went, is finished first: the source is
        // removed while it is the same bytes as the committed copy (and the file compared). A
        // finished move whose source no row names any more has nothing to bring in line: no
        // file is read for it.
        const bool source_gone = nothing_at(src);
        if (source_gone && !row_names(src)) continue;
        const BytesCheck bytes = check_line_bytes(clean_display_path(dst), line);
        // Where the line names no bytes to compare, a regular file at the destination is enough,
        // but only if the source is gone: the branch below removes a source and so insists on a
        // real match.
        if (bytes != BytesCheck::match && !(bytes == BytesCheck::unnamed && regular_file_at(dst))) continue;
        if (!source_gone) {
          if (bytes != BytesCheck::match) continue;
          std::string error;
          // Unless this call removed the source, the row goes on naming it, and the next line is
          // taken.
          if (run_journal::finish_interrupted_move(dst_root, src, dst, &error) != run_journal::MoveFinish::removed) {
            if (!error.empty()) {
              write_stderr_line("[CURATION RESUME WARNING] Cannot remove the moved source '" + clean_display_path(src) +
                                "': " + error);
            }
            continue;
          }
        }
        const CatalogStatusSyncResult sync = writer.apply(status, {{src, clean_display_path(dst)}});
        if (sync.error) {
          write_stderr_line("[CURATION CATALOG SYNC WARNING] " + *sync.error);
          // Ends at the first sync error, so a held catalog costs one wait and not one per line.
          // The count returned covers the lines applied before it.
          return changed;
        }
        changed += sync.rows_changed;
      }
    }
  } catch (const std::exception& e) {
    // An exception ends the whole loop, later manifests included; the rows changed before it stay
    // changed and counted.
    write_stderr_line(std::string("[CURATION CATALOG SYNC WARNING] ") + e.what());
  }
  return changed;
}

void reconcile_before_pass(CurationPassHost& host, const std::string& dst_root, const CurationPassSettings& settings,
                           const std::vector<std::string>& target_folders, const std::vector<std::string>& sources) {
  // A dry run must leave both the catalog and the disk alone, so neither step below runs.
  if (settings.dry_run) return;
  if (const std::vector<std::string> manifests = host.run_manifests(); !manifests.empty()) {
    reconcile_curated_rows(manifests, dst_root, curated_catalog_path(host, dst_root, settings),
                           host.catalog_sync_options());
  }
  // A leftover is recognised by comparing it with the files about to move, so without sources
  // nothing can be swept. A caller that passes just the first three arguments gets the catalog
  // step alone.
  if (target_folders.empty() || sources.empty()) return;
  // The sweep is only a clean-up: when it throws, the reason goes to stderr and the pass still
  // starts.
  try {
    const std::int64_t swept = run_journal::sweep_staging_leftovers(target_folders, sources, {});
    if (const std::string line = run_journal::staging_sweep_line(swept); !line.empty()) host.append_log(line);
  } catch (const std::exception& e) {
    write_stderr_line(std::string("[STAGING SWEEP] ") + e.what());
  }
}

}  // namespace kestrix::curation
