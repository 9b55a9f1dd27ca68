/*
 * Shifts the capture time of a batch of media files and lets names, folders, EXIF dates, file
 * times and catalog rows follow. The worker takes one file at a time: it reads the date, derives
 * the new date and folder, transfers the file with its companions, rewrites EXIF, sets the times
 * and updates the catalog. Each step works on the path the transfer returned, so the order cannot
 * be changed freely. A standard exception in one file is logged and the loop goes on. Folders that
 * moved files leave behind are collected and pruned once, after the loop.
 */
#include "kestrix/curator/curator_actions/curator_time_shift.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Statement.h>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/picture/exif_write.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/curator/curator_actions/curator_restore.hpp"
#include "kestrix/curator/curator_actions/curator_worker_end.hpp"

namespace kestrix {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Absolute and lexically normal (the comparison key of folders on this system).
std::string folder_key(const std::string& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(clean_display_path(p), ec);
  // When the path cannot be made absolute, the cleaned path itself becomes the key.
  if (ec) abs = clean_display_path(p);
  // lexically_normal keeps a trailing slash, so "/a/b/" and "/a/b" would be different keys without
  // the trimming; the size test keeps "/" itself.
  std::string s = abs.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Calendar fields as plain integers, cut to whole seconds.
struct Ymd {
  int year;
  unsigned month, day;
  long long hour, minute, second;
};
Ymd fields(CuratorDateTime dt) {
  // floor, not truncation, keeps the time of day non-negative before 1970: one hour before the
  // epoch is 1969-12-31 23:00, not day 0 with minus one hour.
  const auto day = floor<days>(dt);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> tod{dt - day};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          static_cast<long long>(tod.hours().count()), static_cast<long long>(tod.minutes().count()),
          static_cast<long long>(tod.seconds().count())};
}

std::string catalog_text(CuratorDateTime dt) {
  const Ymd f = fields(dt);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

// `dt` read as local time, in seconds since the epoch (daylight saving decided by the system).
std::time_t local_epoch(CuratorDateTime dt) {
  const Ymd f = fields(dt);
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
  tm.tm_year = f.year - 1900;
  tm.tm_mon = static_cast<int>(f.month) - 1;
  tm.tm_mday = static_cast<int>(f.day);
  tm.tm_hour = static_cast<int>(f.hour);
  tm.tm_min = static_cast<int>(f.minute);
  tm.tm_sec = static_cast<int>(f.second);
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Keeps the access time found in `st` and replaces only the modification time. It throws on
// failure so that the caller decides: the worker fails the main file but ignores the error for a
// companion.
void set_times(const std::string& path, const struct stat& st, std::time_t mtime) {
  struct timespec ts[2];
  ts[0] = st.st_atim;
  ts[1].tv_sec = mtime;
  ts[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, win_extended_path(path).c_str(), ts, 0) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot set the file times");
  }
}

// A failed stat of whatever cause counts as "does not exist", and `st` holds usable data only when
// the result is true.
bool exists_long(const std::string& p, struct stat* st = nullptr) {
  struct stat tmp {};
  return ::stat(win_extended_path(p).c_str(), st != nullptr ? st : &tmp) == 0;
}

// One statement in a transaction of its own; a failure undoes it and passes on.
void update_row(SQLiteCatalogEngine& cat, const std::string& dt_text, const std::string& committed,
                const std::string& old_path, std::optional<std::int64_t> size, const std::string& digest) {
  CatalogConnectionLock lock = cat.locked_connection();
  // Without a usable connection the row stays as it is and the shift goes on.
  if (!lock) return;
  lock.transaction_scope([&](SQLite::Database& db) {
    // Size and digest are written only as a pair; if either is missing, the short form leaves both
    // stored values alone.
    const bool long_form = size.has_value() && !digest.empty();
    SQLite::Statement st(db, long_form ? "UPDATE catalog SET capture_date = ?, final_dst = ?, file_size = ?, sha256 = ? "
                                         "WHERE final_dst IN (?, ?, ?);"
                                       : "UPDATE catalog SET capture_date = ?, final_dst = ? WHERE final_dst IN (?, ?, ?);");
    // One running index serves both statement forms, so the binds must stay in the order of the
    // placeholders.
    int i = 1;
    st.bind(i++, dt_text);
    st.bind(i++, committed);
    if (long_form) {
      st.bind(i++, static_cast<std::int64_t>(*size));
      st.bind(i++, digest);
    }
    // The row may hold the old path as given, cleaned or in extended form, so all three are tried;
    // equal spellings do no harm inside IN.
    st.bind(i++, old_path);
    st.bind(i++, clean_display_path(old_path));
    st.bind(i++, win_extended_path(old_path));
    st.exec();
    return 0;
  });
}

// Removes the folders the moves left empty, deepest first, at most five per start, never a
// protected root nor one of the system's own "Kestrix ..." folders.
void prune_shift_dirs(std::vector<std::string> dirs, const std::vector<std::string>& protected_roots) {
  std::vector<std::string> roots;
  for (const std::string& r : protected_roots) roots.push_back(folder_key(r));
  // A child's path is longer than its parent's, so sorting by length handles it first. The
  // tie-break puts equal paths side by side, which unique needs.
  std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  for (const std::string& start : dirs) {
    std::string cur = start;
    // The start folder counts as the first step, so a climb reaches at most four parents.
    for (int step = 0; step < 5; ++step) {
      if (cur.empty()) break;
      const std::string key = folder_key(cur);
      if (std::find(roots.begin(), roots.end(), key) != roots.end()) break;
      // The trailing space is part of the test: "Kestrix Backup" is kept, "KestrixPhotos" is not.
      if (unicode_lower(path_file_name(key)).rfind("kestrix ", 0) == 0) break;
      std::error_code ec;
      const fs::path p = win_extended_path(cur);
      // A folder already removed by an earlier, deeper climb is no directory any more and ends
      // this climb here.
      if (!fs::is_directory(p, ec) || ec || !fs::is_empty(p, ec) || ec) break;
      // rmdir refuses a folder that is not empty, so a file arriving after the test above is not
      // lost.
      if (::rmdir(p.c_str()) != 0) break;
      const std::string parent(path_parent(key));
      if (parent.empty() || parent == key) break;
      cur = parent;
    }
  }
}

}  // namespace

CuratorDateTime curator_shifted_time(CuratorDateTime dt, int hours_delta) {
  CuratorDateTime out = dt + hours(hours_delta);
  const auto d0 = floor<days>(out);
  const year_month_day ymd{d0};
  // Only the year is raised, month, day and time stay: 1979-12-31 23:30 shifted by -1 hour becomes
  // 1980-12-31 22:30.
  if (static_cast<int>(ymd.year()) < CURATOR_SHIFT_MIN_YEAR) {
    year_month_day raised{year(CURATOR_SHIFT_MIN_YEAR), ymd.month(), ymd.day()};
    // 29 February exists only in leap years, 1980 among them; day 28 stands in if the minimum year
    // lacks the date.
    if (!raised.ok()) raised = year_month_day{year(CURATOR_SHIFT_MIN_YEAR), ymd.month(), std::chrono::day{28}};
    out = local_days{raised} + (out - d0);
  }
  return out;
}

std::string curator_shift_target_dir(const std::string& parent_dir, const std::string& dst_root, CuratorDateTime old_dt,
                                     CuratorDateTime new_dt) {
  const std::string norm = fs::path(clean_display_path(parent_dir)).lexically_normal().string();
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto pos = norm.find('/', start);
    // A leading slash yields an empty first part, so "/lib/2023" splits into "", "lib" and "2023",
    // and joining the parts restores the absolute path.
    parts.push_back(norm.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  // The first part (the root) is never examined; below a destination root, nothing above it.
  std::size_t first = 1;
  if (!dst_root.empty()) {
    const std::string root_key = folder_key(dst_root);
    const std::string key = folder_key(parent_dir);
    // The added slash keeps "/library" from counting as a folder below "/lib".
    if (key == root_key || key.rfind(root_key + "/", 0) == 0) {
      // The parts of the key and of `norm` line up when `parent_dir` is absolute.
      if (!norm.empty() && norm[0] == '/') {
        // Counts the parts the root takes up: "/lib" has one slash and so two parts, and the
        // search stops at index 2, the first folder below it.
        std::size_t root_parts = 1;
        for (char c : root_key) root_parts += c == '/' ? 1 : 0;
        // "/" contains a slash but fills only the empty first part.
        if (root_key == "/") root_parts = 1;
        first = std::max(first, root_parts);
      }
    }
  }
  const Ymd o = fields(old_dt);
  const Ymd n = fields(new_dt);
  const std::string old_year = std::to_string(o.year), old_month = fmt::format("{:02d}", o.month);
  const std::string new_year = std::to_string(n.year), new_month = fmt::format("{:02d}", n.month);
  // Searches from the deepest folder up and wants the whole name to match. Going from 2023-12-31
  // 23:00 to 2024-01-01 01:00, "/lib/2023/12/trip" becomes "/lib/2024/01/trip".
  for (std::size_t i = parts.size(); i-- > first;) {
    if (parts[i] != old_year) continue;
    parts[i] = new_year;
    if (i + 1 < parts.size() && parts[i + 1] == old_month) parts[i + 1] = new_month;
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (k > 0) out += '/';
      out += parts[k];
    }
    return out.empty() ? std::string("/") : out;
  }
  // Returned as given, not normalised, so callers must compare it through folder_key.
  return parent_dir;
}

CuratorShiftResult curator_time_shift_worker(const CuratorShiftSnapshot& snap, CuratorActionHost& host) {
  CuratorShiftResult result;
  result.delta_hours = snap.delta_hours;
  result.dry_run = snap.dry_run_snap;
  // This local lives until the function returns, so it also spans the pruning and the closing of
  // the catalog.
  const LibraryLock library = hold_action_library(host, snap.dst_root, snap.dry_run_snap, result.error);
  if (result.error) return result;
  std::unique_ptr<SQLiteCatalogEngine> cat;
  // The catalog is optional: if it is missing or fails to open, `cat` stays null and the files are
  // shifted without row updates.
  if (!snap.dry_run_snap && !snap.db_p_shift.empty() && exists_long(snap.db_p_shift)) {
    try {
      cat = std::make_unique<SQLiteCatalogEngine>(snap.db_p_shift);
    } catch (const std::exception& e) {
      std::cerr << "[TIME SHIFT DB WARNING] " << e.what() << "\n";
    }
  }
  std::vector<std::string> emptied_shift_dirs;
  try {
    for (const std::string& fpath : snap.files_to_shift) {
      // Tested between files only, so a file once begun is carried through; the clean-up after the
      // loop still runs.
      if (host.stop_requested()) break;  // the application is closing
      struct stat st {};
      // `st` is read before any move because it supplies the access time that set_times puts back
      // later.
      if (!exists_long(fpath, &st)) continue;
      if (snap.dry_run_snap) {
        // A dry run maps each existing file to its own cleaned path; it computes no new date or
        // name.
        result.updated_map.emplace_back(fpath, clean_display_path(fpath));
        ++result.shifted_count;
        continue;
      }
      const std::string fname(path_file_name(fpath));
      // Stays empty until the file has its final path, which is how the handlers below know
      // whether its old folder needs a look.
      std::string committed_fp;
      bool moved = false;
      try {
        // The file's own timestamp first: nearly every library name carries a date at midnight.
        // The name-based date is read only when the file has no timestamp of its own.
        const std::optional<CuratorDateTime> own = host.own_timestamp(fpath);
        const CuratorDateTime dt_orig = own ? *own : host.capture_date(fpath);
        const CuratorDateTime dt_new = curator_shifted_time(dt_orig, snap.delta_hours);
        const std::time_t new_mtime = local_epoch(dt_new);
        const std::string parent_d(path_parent(clean_display_path(fpath)));
        const std::string ext = unicode_lower(splitext(fname).ext);
        const std::string target_dir_d = curator_shift_target_dir(parent_d, snap.dst_root, dt_orig, dt_new);
        // Compared as keys, so a different spelling of the same folder does not cause a move.
        const bool needs_dir_move = folder_key(parent_d) != folder_key(target_dir_d);
        const bool is_chrono_name = CHRONO_MEDIA_NAME_RE().match(fname);
        const bool is_photo = IMAGE_EXTS.count(ext) != 0;
        const std::string dt_text = catalog_text(dt_new);
        std::vector<std::pair<std::string, std::string>> companions;
        if (is_chrono_name || needs_dir_move) {
          const std::string new_name =
              is_chrono_name ? host.next_chrono_name(target_dir_d, dt_new, ext,
                                                     is_photo ? snap.prefix_photo_snap : snap.prefix_video_snap)
                             : fname;
          // A refused transfer leaves the item out of both the map and the count.
          const auto [ok, dst] = host.transfer(fpath, join_path(target_dir_d, new_name), false);
          if (!ok || dst.empty()) continue;
          committed_fp = dst;
          moved = true;
          // Recorded at once, because the EXIF, time and catalog steps below can still throw when
          // the file is already at its new place.
          result.updated_map.emplace_back(fpath, committed_fp);
          const std::string orig_stem = splitext(fname).root;
          // Taken from the committed path, so companions still match the main file if the transfer
          // returned a name other than the requested one.
          const std::string new_stem = splitext(path_file_name(committed_fp)).root;
          for (const char* sib_ext : {".aae", ".xmp", ".mov"}) {
            if (ext == sib_ext) continue;
            const auto sib = find_companion_ignoring_case(parent_d, orig_stem + sib_ext);
            if (!sib) continue;
            if (std::string(sib_ext) == ".mov") {
              struct stat ms {};
              // A ".mov" follows only a photo and only up to the size limit; a larger clip of the
              // same name stays where it is.
              if (!is_photo || !exists_long(*sib, &ms) || ms.st_size > CURATOR_LIVE_MOV_MAX_BYTES) continue;
            }
            const auto [sok, sdst] = host.transfer(*sib, join_path(target_dir_d, new_stem + sib_ext), false);
            if (!sok || sdst.empty()) continue;
            result.updated_map.emplace_back(*sib, sdst);
            try {
              set_times(sdst, st, new_mtime);
            } catch (const std::system_error&) {
              // The companion keeps its move and its row.
            }
            companions.emplace_back(*sib, sdst);
          }
        } else {
          committed_fp = clean_display_path(fpath);
        }

        bool rewritten = false;
        if (snap.write_exif_snap && (ext == ".jpg" || ext == ".jpeg" || ext == ".webp")) {
          rewritten = write_exif_datetime_atomic(committed_fp, dt_new);
          // Source and destination are the same path because the content changed in place.
          if (rewritten) host.manifest_line(committed_fp, committed_fp, "exif_datetime_writeback");
        }
        // Must come after the EXIF rewrite, which would otherwise leave its own modification time
        // on the file.
        set_times(committed_fp, st, new_mtime);
        if (cat) {
          std::optional<std::int64_t> size;
          std::string digest;
          // A move alone keeps the content, so size and digest are read again only after a
          // rewrite.
          if (rewritten) {
            struct stat ns {};
            if (exists_long(committed_fp, &ns)) {
              size = static_cast<std::int64_t>(ns.st_size);
              digest = curator_committed_digest(committed_fp, *size);
            }
          }
          update_row(*cat, dt_text, committed_fp, fpath, size, digest);
          // Companions take the main file's new date; their content was not touched, hence no size
          // or digest.
          for (const auto& [old_c, new_c] : companions) update_row(*cat, dt_text, new_c, old_c, std::nullopt, "");
        }
        if (folder_key(parent_d) != folder_key(std::string(path_parent(committed_fp))))
          emptied_shift_dirs.push_back(parent_d);
        if (!moved) result.updated_map.emplace_back(fpath, committed_fp);  // moved ones were recorded at the move
        // Reached only when every step went through, so an item that failed after its move is in
        // the map but not in the count. Companions are not counted.
        ++result.shifted_count;
      } catch (const std::system_error& e) {
        // system_error derives from std::exception, so its handler has to stand first to be
        // reached.
        std::cerr << "[TIME SHIFT I/O ERROR] '" << fname << "': " << e.what() << "\n";
        // Also runs for a file that was never moved, which does no harm: its folder is not empty
        // and the prune leaves it.
        if (!committed_fp.empty()) emptied_shift_dirs.push_back(std::string(path_parent(clean_display_path(fpath))));
      } catch (const std::exception& e) {
        std::cerr << "[TIME SHIFT LOGIC ERROR] '" << fname << "': " << e.what() << "\n";
        if (!committed_fp.empty()) emptied_shift_dirs.push_back(std::string(path_parent(clean_display_path(fpath))));
      }
    }
  } catch (const std::exception& e) {
    result.error = e.what();
    result.error_ptr = std::current_exception();
    std::cerr << "[TIME SHIFT ERROR] " << e.what() << "\n";
  } catch (...) {
    // Not a standard error: still reported, and the clean-up and catalog close below still run.
    result.error = "unknown error";
    // The handlers inside the loop take only standard exceptions, so any other thrown value ends
    // the whole batch here.
    result.error_ptr = std::current_exception();
    std::cerr << "[TIME SHIFT ERROR] unknown error\n";
  }
  CuratorWorkerEnd end;
  // Capturing locals by reference works because finish_curator_worker calls both functions before
  // this one returns.
  end.prune = [&snap](const std::vector<std::string>& dirs) { prune_shift_dirs(dirs, snap.protected_roots); };
  if (cat) end.close_catalog = [&cat] { cat->close(); };
  end.prune_error_tag = "[TIME SHIFT ERROR]";
  end.close_error_tag = "[TIME SHIFT DB WARNING]";
  finish_curator_worker(snap.dry_run_snap, emptied_shift_dirs, end);
  return result;
}

}  // namespace kestrix
