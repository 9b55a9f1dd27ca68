#include "kestrix/undo_engine/rollback_cleanup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>
#include <vector>

#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/library_lock.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/undo_engine/undo_paths.hpp"

namespace kestrix::undo {

namespace {

// A folder the clean-up never enters or removes: a symbolic link. A folder with another volume
// mounted on it (a library at a drive's root) is cleaned like any folder; the system refuses its
// own removal, and the walk never enters a volume mounted further below.
bool never_entered(const std::string& plain) { return is_folder_link(plain); }

platform::WalkOptions sorted_walk() {
  platform::WalkOptions options;
  options.sorted = true;
  return options;
}

// The listing of `w_dir` read now; the error when it cannot be listed.
std::error_code list_now(const std::string& w_dir, platform::Listing& out) {
  return platform::list_folder(w_dir, out, platform::ListOptions{true});
}

constexpr std::array<std::string_view, 7> REPORT_NAMES = {
    "collection_general_report.html", "kestrix_audit_trail.csv",    "kestrix_cinema_catalog.csv",
    "kestrix_cinema_catalog.html",    "kestrix_audio_catalog.csv",  "kestrix_audio_catalog.html",
    "kestrix_skipped_report.csv",
};

bool is_staging_leftover(std::string_view lower_name) { return lower_name.find(".staging_") != std::string_view::npos; }

// True when the collection folder's tree holds a file that is neither a report nor a staging
// leftover. Links to folders are not entered; a folder that cannot be listed is passed over.
bool has_content(const std::string& w_collection) {
  bool content = false;
  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    for (const platform::DirEntry& file : folder.files()) {
      const std::string lower = unicode_lower(file.name);
      if (!is_rollback_report_name(lower) && !is_staging_leftover(lower)) {
        content = true;
        return platform::WalkAction::stop;
      }
    }
    return platform::WalkAction::proceed;
  };
  visitor.on_error = [](const std::string&, std::error_code) {};
  platform::walk_directory(w_collection, visitor, sorted_walk());
  return content;
}

std::string own_name(const std::string& path) {
  const std::string normal = full_path(path, NATIVE_PATH_STYLE, process_current_dirs());
  return std::string(path_file_name(normal, "/\\"));
}

}  // namespace

bool is_rollback_report_name(std::string_view lower_name) {
  return std::find(REPORT_NAMES.begin(), REPORT_NAMES.end(), lower_name) != REPORT_NAMES.end();
}

void _cleanup_empty_dirs_recursive(const std::string& target_dir) {
  const std::string w_top = win_extended_path(target_dir);
  if (w_top.empty() || !catalog::path_exists(w_top)) return;
  if (never_entered(target_dir)) return;

  // Bottom-up: each folder after everything below it, so a chain of empty folders goes in one
  // call, innermost first. Links and mount points below the top are never entered.
  platform::WalkVisitor visitor;
  visitor.after = [](platform::WalkFolder& folder) {
    const std::string plain = clean_display_path(folder.path());
    if (never_entered(plain)) return platform::WalkAction::proceed;
    for (const platform::DirEntry& sub : folder.subfolders()) {
      const std::string sub_plain = join_path(plain, sub.name);
      if (sub.is_link || never_entered(sub_plain)) continue;
      const std::string w_sub = win_extended_path(sub_plain);
      platform::Listing listing;
      if (!list_now(w_sub, listing) && listing.count() == 0) file_system_ops().rmdir(w_sub);
    }
    return platform::WalkAction::proceed;
  };
  visitor.on_error = [](const std::string&, std::error_code) {};  // a folder that cannot be listed is passed over
  platform::walk_directory(w_top, visitor, sorted_walk());

  if (!catalog::path_exists(w_top)) return;
  platform::Listing listing;
  int err = list_now(w_top, listing).value();
  if (err == 0 && listing.count() == 0) err = file_system_ops().rmdir(w_top);
  if (err != 0) {
    write_stderr_line("[ROLLBACK RMDIR WARNING] Could not clean '" + target_dir + "': " + std::strerror(err));
  }
}

namespace {

// Deletes the reports of the collection folder (its own entries only), then the folder when it is
// empty. The first failure ends the step with one warning line naming the folder.
void delete_reports(const std::string& path, const std::string& w_path) {
  platform::Listing listing;
  int err = list_now(w_path, listing).value();
  if (err == 0) {
    for (const platform::DirEntry& file : listing.files) {
      if (!is_rollback_report_name(unicode_lower(file.name))) continue;
      err = file_system_ops().unlink(win_extended_path(join_path(path, file.name)));
      if (err != 0) break;
    }
  }
  if (err == 0) {
    platform::Listing after;
    err = list_now(w_path, after).value();
    if (err == 0 && after.count() == 0) err = file_system_ops().rmdir(w_path);
  }
  if (err != 0) write_stderr_line("[ROLLBACK REPORT CLEANUP WARNING] '" + path + "': " + std::strerror(err));
}

}  // namespace

void _purge_empty_collection_reports(const std::set<std::string>& candidate_dirs) {
  std::set<std::string> examined;
  for (const std::string& candidate : candidate_dirs) {
    std::string path = candidate;
    for (int level = 0; level < REPORT_PURGE_CLIMB; ++level) {
      if (path.empty()) break;
      if (is_collection_folder_name(own_name(path))) {
        const std::string key = folder_key(path);
        if (examined.insert(key).second) {
          const std::string w_path = win_extended_path(path);
          if (catalog::path_exists(w_path) && !has_content(w_path)) delete_reports(path, w_path);
        }
      }
      const std::string parent = catalog::parent_folder(path, NATIVE_PATH_STYLE);
      if (parent == path) break;
      path = parent;
    }
  }
}

bool remove_emptied_output_roots(const std::string& dst_root) {
  if (dst_root.empty()) return false;
  const std::string history = get_history_dir(dst_root);
  const std::string w_history = win_extended_path(history);
  if (!history.empty() && catalog::path_exists(w_history)) {
    if (never_entered(history)) return false;
    platform::Listing listing;
    if (list_now(w_history, listing) || !listing.folders.empty()) return false;
    // The library's lock file, held by the revert itself, is no batch: it stays with its folder.
    const bool lock_only = listing.files.size() == 1 && !listing.files[0].is_link &&
                           listing.files[0].name == LIBRARY_LOCK_FILE_NAME;
    if (!listing.files.empty() && !lock_only) return false;
    if (const int err = lock_only ? 0 : file_system_ops().rmdir(w_history); err != 0) {
      write_stderr_line("[ROLLBACK RMDIR WARNING] Could not clean '" + history + "': " + std::strerror(err));
      return false;
    }
  }
  for (const std::string_view root : {DOCUMENTS_ROOT_NAME, QUARANTINE_ROOT_NAME, MESSENGERS_ROOT_NAME}) {
    _cleanup_empty_dirs_recursive(join_path(dst_root, root));
  }
  // The collection folders: the dated folders the runs made and left empty (a folder made for a
  // file that was never filed); the catalog and the reports keep the collection folder itself.
  platform::Listing top;
  if (list_now(win_extended_path(dst_root), top)) return true;
  for (const platform::DirEntry& folder : top.folders) {
    if (folder.is_link || !is_collection_folder_name(folder.name)) continue;
    const std::string collection = join_path(dst_root, folder.name);
    platform::Listing inside;
    if (list_now(win_extended_path(collection), inside)) continue;
    for (const platform::DirEntry& sub : inside.folders) {
      if (!sub.is_link) _cleanup_empty_dirs_recursive(join_path(collection, sub.name));
    }
  }
  return true;
}

bool remove_rowless_catalog(const std::string& db_path) {
  if (db_path.empty()) return false;
  const std::string w_db = win_extended_path(db_path);
  struct stat st {};
  if (file_system_ops().lstat(w_db, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  try {
    // Opened for writing (never created) so that its close folds a write-ahead log back in: what
    // is counted is what the file holds.
    SQLite::Database db(w_db, SQLite::OPEN_READWRITE);
    SQLite::Statement tables(db, "SELECT name FROM sqlite_master WHERE type = 'table';");
    while (tables.executeStep()) {
      const std::string name = tables.getColumn(0).getString();
      if (name != "catalog" && name != "sqlite_sequence") return false;
    }
    SQLite::Statement rows(db, "SELECT COUNT(*) FROM catalog;");
    if (!rows.executeStep() || rows.getColumn(0).getInt64() != 0) return false;
  } catch (const std::exception&) {
    return false;  // no catalog, or one that cannot be read: it stays
  }
  for (const char* beside : {"-wal", "-shm", "-journal"}) {
    if (file_system_ops().lstat(w_db + beside, &st) == 0) return false;
  }
  if (const int err = file_system_ops().unlink(w_db); err != 0) {
    write_stderr_line("[ROLLBACK CATALOG CLEANUP WARNING] '" + db_path + "': " + std::strerror(err));
    return false;
  }
  return true;
}

}  // namespace kestrix::undo
