/*
 * Restores set-aside files one at a time: ask the host for the destination, transfer, then write
 * the catalog row from the file as it lies at its committed path, and repeat this for a photo's
 * companions. Each row has a transaction of its own, so a catalog failure is reported for that
 * file and the loop goes on. Sources already moved are remembered by path key, since a companion
 * may also be in the list itself. Pruning and closing the catalog come last, after an error in the
 * loop as well.
 */
#include "kestrix/curator/curator_actions/curator_restore.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <SQLiteCpp/Statement.h>
#include <exception>
#include <filesystem>
#include <iostream>
#include <set>
#include <system_error>

#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/catalog/catalog_schema.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/prune_dirs.hpp"
#include "kestrix/curator/curator_actions/curator_worker_end.hpp"

namespace kestrix {

namespace {

// The key under which the pass remembers a moved source: plain, absolute, lexically normal.
std::string path_key(const std::string& p) {
  std::error_code ec;
  // Works on the path's text and the current folder, without resolving links, so a key can be made
  // for a file that has already moved away. "/a/x/../b.jpg" and "/a/b.jpg" give the same key. If
  // the absolute form cannot be had, the path is used as given.
  std::filesystem::path abs = std::filesystem::absolute(clean_display_path(p), ec);
  if (ec) abs = clean_display_path(p);
  return abs.lexically_normal().string();
}

// The catalog behind the interface when no other opener is supplied. It owns its engine, and the
// connection lock is taken anew for each row, not held between files.
class SqliteRestoreCatalog final : public CuratorRestoreCatalog {
 public:
  SqliteRestoreCatalog(const std::string& db_path, std::function<void()> before_register)
      : engine_(db_path), before_register_(std::move(before_register)) {}

  void restore_row(const CuratorRestoreRow& row) override {
    CatalogConnectionLock lock = engine_.locked_connection();
    if (!lock) throw std::runtime_error("catalog is closed");
    lock.transaction_scope([&](SQLite::Database& db) {
      // The row to remove is the one that names the old place as its destination. That path may be
      // stored in more than one spelling, so each distinct form is deleted.
      const auto forms = catalog::destination_forms(row.file_path);
      std::set<std::string> bound;
      for (const std::string& form : forms) {
        // An empty form is skipped because it could match rows that have no destination; a
        // repeated form would only run the same delete again.
        if (form.empty() || !bound.insert(form).second) continue;
        SQLite::Statement del(db, catalog::SQL_DELETE_BY_FINAL_DST);
        del.bind(1, form);
        del.exec();
      }
      // An exception thrown here leaves the transaction scope before the insert, which is the
      // point where the removed rows must come back.
      if (before_register_) before_register_();
      SQLite::Statement ins(db, catalog::SQL_INSERT_OR_REPLACE);
      ins.bind(1, row.file_path);
      ins.bind(2, static_cast<std::int64_t>(row.file_size));
      ins.bind(3, row.sha256);
      ins.bind(4, std::string());
      ins.bind(5, row.media_type);
      ins.bind(6, row.capture_date);
      ins.bind(7, std::string("Restored"));
      ins.bind(8, row.final_dst);
      ins.bind(9, std::string("COMPLETED"));
      ins.bind(10, std::string());
      ins.exec();
      return 0;
    });
  }
  void close() override { engine_.close(); }

 private:
  SQLiteCatalogEngine engine_;
  std::function<void()> before_register_;
};

// One stat call answers both whether the path exists and, when `st` is given, what its size is.
// Any stat failure counts as absent, and a folder counts as existing.
bool exists_long(const std::string& p, struct stat* st = nullptr) {
  struct stat tmp {};
  return ::stat(win_extended_path(p).c_str(), st != nullptr ? st : &tmp) == 0;
}

// Size, digest and catalog row of one committed file. Throws std::system_error when the
// committed file cannot be read, anything else on a catalog failure.
void record_committed(CuratorRestoreCatalog& cat, const std::string& old_path, const std::string& committed,
                      const std::string& media_type, const std::string& date_text) {
  struct stat st {};
  if (::stat(win_extended_path(committed).c_str(), &st) != 0) {
    // The exception type matters: the worker reports std::system_error as an I/O warning and other
    // standard exceptions under a different tag.
    throw std::system_error(errno, std::generic_category(), "cannot read the size of the restored file");
  }
  CuratorRestoreRow row;
  row.file_path = old_path;
  row.file_size = static_cast<std::int64_t>(st.st_size);
  // The size comes first because it decides how the file is hashed. Both are read at the committed
  // path, since the source is gone by then.
  row.sha256 = curator_committed_digest(committed, row.file_size);
  row.media_type = media_type;
  row.capture_date = date_text;
  row.final_dst = committed;
  cat.restore_row(row);
}

}  // namespace

std::unique_ptr<CuratorRestoreCatalog> open_curator_restore_catalog(const std::string& db_path,
                                                                    std::function<void()> before_register) {
  return std::make_unique<SqliteRestoreCatalog>(db_path, std::move(before_register));
}

std::string curator_committed_digest(const std::string& path, std::int64_t size) {
  // The limit is 150 MiB (150 * 1048576 = 157286400), and a file of exactly that size is still
  // hashed whole. Moving the limit changes the digest of files between the old and new values, so
  // they would no longer match digests already stored.
  return size <= CURATOR_FULL_HASH_MAX_BYTES ? calc_sha256(path) : calc_head_tail_hash_16mb(path);
}

std::string curator_capture_date_text(std::chrono::local_time<std::chrono::microseconds> dt) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps the time of day from going negative before 1970. One
  // hour before the epoch gives 1969-12-31 and 23:00:00, where truncation would give 1970-01-01
  // and minus one hour.
  const auto day = floor<days>(dt);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> tod{dt - day};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  // Padded to six digits so the fraction reads correctly: 250 microseconds become ".000250".
  if (tod.subseconds().count() != 0) out += fmt::format(".{:06d}", tod.subseconds().count());
  return out;
}

CuratorRestoreResult curator_restore_worker(const CuratorRestoreSnapshot& snap, CuratorActionHost& host,
                                            const CuratorRestoreCatalogOpener& open_catalog) {
  CuratorRestoreResult result;
  result.dry_run = snap.dry_run_snap;
  const LibraryLock library = hold_action_library(host, snap.dst_root_snap, snap.dry_run_snap, result.error);
  if (result.error) return result;
  std::unique_ptr<CuratorRestoreCatalog> cat;
  // The catalog is optional. When its path is empty, the file is missing or opening throws a
  // standard exception, `cat` stays null and the files are restored without rows; `result.error`
  // is not set for it.
  if (!snap.dry_run_snap && !snap.db_p_snap.empty() && exists_long(snap.db_p_snap)) {
    try {
      cat = open_catalog ? open_catalog(snap.db_p_snap) : open_curator_restore_catalog(snap.db_p_snap);
    } catch (const std::system_error& e) {
      std::cerr << "[CURATOR DB I/O ERROR] Cannot open catalog DB: " << e.what() << "\n";
    } catch (const std::exception& e) {
      std::cerr << "[CURATOR DB ERROR] Unexpected error opening catalog DB: " << e.what() << "\n";
    }
  }

  std::set<std::string> moved_norm_set;
  std::vector<std::string> emptied_src_dirs;
  try {
    for (const std::string& fpath : snap.files_to_restore) {
      if (host.stop_requested()) break;  // the application is closing
      // A companion moved with its photo may come up again later in the list. In a real run it no
      // longer exists, but in a dry run it still does, and only the set keeps it from being listed
      // twice.
      if (moved_norm_set.count(path_key(fpath)) != 0 || !exists_long(fpath)) continue;
      // Asked only after the checks above, because in a real run this call also creates the
      // destination folder.
      const std::string dest = host.media_destination(fpath, snap.prof_snap, snap.suffix_clean, snap.struct_idx_snap,
                                                      snap.dst_root_snap, snap.dry_run_snap);
      if (dest.empty()) continue;
      const auto [ok, committed] = host.transfer(fpath, dest, snap.dry_run_snap);
      if (!ok) continue;
      const std::string plain = clean_display_path(fpath);
      moved_norm_set.insert(path_key(fpath));
      emptied_src_dirs.push_back(std::string(path_parent(plain)));
      result.restored_paths.push_back(fpath);
      // The transfer succeeded, so the item counts as restored, but without a committed path there
      // is nothing to record and no stem or folder for companions.
      if (committed.empty()) continue;

      const std::string date_text = curator_capture_date_text(host.capture_date(committed));
      if (cat) {
        // Caught here and not by the outer handler, because the file has already moved: a row that
        // cannot be written must not stop the remaining files or this photo's companions.
        try {
          record_committed(*cat, fpath, committed, unicode_lower(splitext(committed).ext), date_text);
        } catch (const std::system_error& e) {
          std::cerr << "[CURATOR RESTORE I/O WARNING] Catalog update failed for '" << path_file_name(committed)
                    << "': " << e.what() << "\n";
        } catch (const std::exception& e) {
          std::cerr << "[CURATOR RESTORE LOGIC WARNING] Catalog update failed for '" << path_file_name(committed)
                    << "': " << e.what() << "\n";
        }
      }

      const SplitExt split = splitext(path_file_name(plain));
      if (IMAGE_EXTS.count(unicode_lower(split.ext)) == 0) continue;  // only photos take companions
      const std::string src_dir(path_parent(plain));
      const std::string dst_dir(path_parent(clean_display_path(committed)));
      // The committed name may carry a collision suffix, so companions take their stem from it and
      // stay paired with the photo.
      const std::string new_stem = splitext(path_file_name(committed)).root;
      for (const char* sib_ext : {".aae", ".xmp", ".mov"}) {
        if (unicode_lower(split.ext) == sib_ext) continue;
        // The companion's own spelling of its extension may differ (IMG_1.AAE beside IMG_1.JPG).
        const auto candidate = find_companion_ignoring_case(src_dir, split.root + sib_ext);
        if (!candidate) continue;
        if (std::string(sib_ext) == ".mov") {
          struct stat ms {};
          if (!exists_long(*candidate, &ms) || ms.st_size > CURATOR_LIVE_MOV_MAX_BYTES) continue;
        }
        // The companion goes to the photo's committed folder. The host is not asked for a
        // destination of its own, which could separate the two.
        const auto [sok, sdst] = host.transfer(*candidate, join_path(dst_dir, new_stem + sib_ext), snap.dry_run_snap);
        if (!sok) continue;
        moved_norm_set.insert(path_key(*candidate));
        result.restored_paths.push_back(*candidate);
        if (!cat || sdst.empty()) continue;
        try {
          // The companion's row takes the photo's date text, so both carry the same capture date.
          // Its media type is the lower-case extension even when the source was spelled ".AAE".
          record_committed(*cat, *candidate, sdst, sib_ext, date_text);
        } catch (const std::system_error& e) {
          std::cerr << "[CURATOR SIBLING RESTORE I/O WARNING] '" << path_file_name(sdst) << "': " << e.what() << "\n";
        } catch (const std::exception& e) {
          std::cerr << "[CURATOR SIBLING RESTORE WARNING] '" << path_file_name(sdst) << "': " << e.what() << "\n";
        }
      }
    }
  } catch (const std::exception& e) {
    result.error = e.what();
    result.error_ptr = std::current_exception();
    std::cerr << "[CURATOR RESTORE ERROR] " << e.what() << "\n";
  } catch (...) {
    // Not a standard error: still reported, and the clean-up and catalog close below still run.
    result.error = "unknown error";
    result.error_ptr = std::current_exception();
    std::cerr << "[CURATOR RESTORE ERROR] unknown error\n";
  }

  CuratorWorkerEnd end;
  // The lambdas here refer to `snap` and `cat`, which both outlive the finishing call below.
  end.prune = [&snap](const std::vector<std::string>& dirs) { prune_emptied_dirs(dirs, snap.protected_roots, 5); };
  // Without an open catalog the hook stays empty, so there is no close through a null pointer.
  if (cat) end.close_catalog = [&cat] { cat->close(); };
  end.prune_error_tag = "[CURATOR RESTORE ERROR]";
  end.close_error_tag = "[CURATOR DB ERROR]";
  finish_curator_worker(snap.dry_run_snap, emptied_src_dirs, end);
  return result;
}

}  // namespace kestrix
