/*
 * Builds the path where a collection's catalog is expected and searches the disk when the catalog
 * may lie elsewhere. The text rules in the inner namespace take a path style and touch no files,
 * while the class methods apply them with the native style and do the file-system work. Resolving
 * first tries the expected path, then gathers candidates from the search folders and lets the
 * modification time decide. Discovery instead climbs from each candidate folder towards the root
 * and collects each catalog it meets. Both share the same listing helper and the same rule for
 * entering sub-folders, and keep their state in local variables.
 */
#include "kestrix/catalog/catalog_locator.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/io_atomic/files/names.hpp"

namespace kestrix {

namespace catalog {

namespace {

// Under POSIX rules a backslash is an ordinary character of a file name, so it separates only in
// the Windows style.
bool is_separator(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Shared by the folder rule and the file rule, so that the client folder and the client prefix of
// the file name agree.
std::string cleaned_client(std::string_view client_name) {
  return sanitize_clean_name(unicode_strip(client_name), "");
}

// The names in a folder (file-system form), sorted by their UTF-8 bytes (code-point order).
// On failure `error` holds the system's text and the result is empty.
std::vector<std::string> list_names(const std::string& folder, std::string& error) {
  std::vector<std::string> names;
  const std::string fs_folder = win_extended_path(folder);
  // The system call takes a C string that ends at the first NUL, so without this test a shortened
  // path, and thus another folder, would be listed.
  if (fs_folder.find('\0') != std::string::npos) {
    error = "embedded null byte in path";
    return names;
  }
  DIR* dir = ::opendir(fs_folder.c_str());
  if (dir == nullptr) {
    error = std::error_code(errno, std::generic_category()).message();
    return names;
  }
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It
    // must be cleared before each call, or a value left by earlier work would look like a failed
    // listing.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        error = std::error_code(errno, std::generic_category()).message();
        // A partial listing is dropped, so callers get either the complete names or an error with
        // none.
        names.clear();
      }
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir gives no useful order. Sorting makes the candidate order repeatable, which matters
  // because pick_newest_db settles equal times by position.
  std::sort(names.begin(), names.end());
  return names;
}

// Whether `path` is a folder (following links), tested on its file-system form.
bool is_folder(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(win_extended_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A sub-folder that a one-level-down listing enters.
bool enterable_sub_folder(const std::string& path, std::string_view name) {
  // The folder test follows links, so a link to a folder passes it and needs the separate link
  // test. Without that a listing could leave the tree being searched.
  return is_folder(path) && !is_own_output_folder_name(name) && !is_folder_link(path);
}

// Modification time in seconds since the epoch, with the nanoseconds as fraction.
std::optional<double> modification_time(const std::string& path) {
  // No value means the time could not be read, which pick_newest_db treats differently from an old
  // time.
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  struct stat st {};
  if (::stat(win_extended_path(path).c_str(), &st) != 0) return std::nullopt;
  // For present-day times a double resolves about 0.24 microseconds, so files written closer
  // together than that can compare as equal.
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
}

}  // namespace

void require_plain_collection_name(std::string_view coll_name) {
  // The length 3 is given explicitly because a view built from the bare literal would end at the
  // NUL and leave it out of the search.
  if (coll_name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    throw InvalidArgumentError("A collection name must not contain a path separator: '" + std::string(coll_name) +
                               "'");
  }
}

bool is_own_output_folder_name(std::string_view name) { return unicode_lower(name).starts_with("kestrix"); }

// The empty result means "no client folder", and get_catalog_db_path relies on it to decide
// whether there is anything to create.
std::string client_folder_for(std::string_view dst_root, std::string_view client_name, PathStyle style) {
  const std::string client = cleaned_client(client_name);
  if (client.empty()) return {};
  return join_path(dst_root, client, style);
}

// With root "/lib", collection "Trip" and client "Studio" the result is "/lib/Studio/Studio -
// Trip_catalog.db". A client name that is empty after cleaning gives "/lib/Trip_catalog.db".
std::string catalog_db_path_for(std::string_view dst_root, std::string_view coll_name, std::string_view client_name,
                                PathStyle style) {
  const std::string client = cleaned_client(client_name);
  if (client.empty()) return join_path(dst_root, std::string(coll_name) + std::string(CATALOG_SUFFIX), style);
  return join_path(join_path(dst_root, client, style),
                   client + " - " + std::string(coll_name) + std::string(CATALOG_SUFFIX), style);
}

// Reducing to the plain form first gives a folder one key whether it was passed in plain or in
// extended form.
std::string search_folder_key(std::string_view folder, PathStyle style, const CurrentDirs& cwd) {
  return path_comparison_key(full_path(clean_display_path(folder, style), style, cwd), style);
}

std::string walk_folder_key(std::string_view folder, PathStyle style, const CurrentDirs& cwd) {
  return path_comparison_key(full_path(folder, style, cwd), style);
}

// Works on the text alone. "/a/b" gives "/a", "/a" gives "/" and "/" gives itself, which is how
// the discovery walk knows it has arrived at the root. A trailing separator counts as an empty
// last component, so "/a/b/" gives "/a/b".
std::string parent_folder(std::string_view path, PathStyle style) {
  // The drive (Windows: "D:" or "\\server\share") never changes.
  std::size_t drive_len = 0;
  if (style == PathStyle::windows) {
    // Exactly two leading separators start a network path; with three or more the path has no
    // drive part. For "\\srv\share\x" the server ends at index 5 and the share at index 11, so the
    // drive is "\\srv\share" and the parent is "\\srv\share\".
    if (path.size() >= 2 && is_separator(path[0], style) && is_separator(path[1], style) &&
        !(path.size() >= 3 && is_separator(path[2], style))) {
      auto next_sep = [&](std::size_t from) {
        for (std::size_t i = from; i < path.size(); ++i) {
          if (is_separator(path[i], style)) return i;
        }
        return std::string_view::npos;
      };
      const std::size_t server_end = next_sep(2);
      if (server_end != std::string_view::npos) {
        const std::size_t share_end = next_sep(server_end + 1);
        // When nothing follows the share name, the whole path is the drive and the path is its own
        // parent.
        drive_len = share_end == std::string_view::npos ? path.size() : share_end;
      }
    } else if (path.size() >= 2 && path[1] == ':') {
      drive_len = 2;
    }
  }
  const std::string_view drive = path.substr(0, drive_len);
  const std::string_view rest = path.substr(drive_len);
  std::size_t i = rest.size();
  while (i > 0 && !is_separator(rest[i - 1], style)) --i;
  std::string_view head = rest.substr(0, i);
  std::size_t keep = head.size();
  while (keep > 0 && is_separator(head[keep - 1], style)) --keep;
  if (keep > 0) head = head.substr(0, keep);  // a head of separators only is the root: kept whole
  return std::string(drive) + std::string(head);
}

}  // namespace catalog

std::string CatalogLocator::get_catalog_db_path(const std::string& dst_root, const std::string& coll_name,
                                                const std::string& client_name, bool ensure_dir) {
  catalog::require_plain_collection_name(coll_name);
  const std::string client_dir = catalog::client_folder_for(dst_root, client_name, NATIVE_PATH_STYLE);
  if (!client_dir.empty() && ensure_dir) {
    const std::string fs_dir = win_extended_path(client_dir);
    std::error_code ec;
    std::filesystem::create_directories(fs_dir, ec);
    // The error code is tested and not the return value, because create_directories also returns
    // false when the folder already exists.
    if (ec) throw OSError(ec, "Cannot create the client folder '" + client_dir + "'");
  }
  return catalog::catalog_db_path_for(dst_root, coll_name, client_name, NATIVE_PATH_STYLE);
}

// The strict comparison keeps the earlier of two equal times, so the order of the list matters to
// callers. A candidate with an unreadable time is only a placeholder: it leaves best_time at -1,
// and a later one with a readable time from the epoch onwards replaces it.
std::string CatalogLocator::pick_newest_db(const std::vector<std::string>& candidates) {
  std::string best_path;
  double best_time = -1.0;
  for (const std::string& candidate : candidates) {
    const std::optional<double> t = catalog::modification_time(candidate);
    if (!t) {
      if (best_path.empty()) best_path = candidate;
      continue;
    }
    if (*t > best_time) {
      best_path = candidate;
      best_time = *t;
    }
  }
  return best_path;
}

// Goes from the most exact answer to the loosest and returns at the first that succeeds. A
// returned path need not exist, so the caller has to test it before opening.
std::string CatalogLocator::resolve_existing_catalog_db(const std::string& dst_root, const std::string& coll_name,
                                                        const std::string& client_name,
                                                        const std::optional<std::vector<std::string>>& extra_dirs,
                                                        bool allow_any_fallback) {
  std::string db_p;
  if (!coll_name.empty()) {
    // Called without folder creation, so a lookup leaves the disk unchanged.
    db_p = get_catalog_db_path(dst_root, coll_name, client_name, false);
    if (catalog::path_exists(db_p)) return db_p;
  }

  const CurrentDirs cwd = process_current_dirs();
  std::vector<std::string> search_dirs;
  std::set<std::string> seen_keys;
  // Keeps the first spelling of each existing folder. The destination root is taken before the
  // extra folders, so its catalogs come first in the candidate lists and win when times are equal.
  auto take = [&](const std::string& folder) {
    if (folder.empty()) return;
    const std::string key = catalog::search_folder_key(folder, NATIVE_PATH_STYLE, cwd);
    if (seen_keys.count(key) != 0 || !catalog::path_exists(folder)) return;
    seen_keys.insert(key);
    search_dirs.push_back(folder);
  };
  take(dst_root);
  if (extra_dirs) {
    for (const std::string& folder : *extra_dirs) take(folder);
  }
  if (search_dirs.empty()) return db_p;

  const std::string target_suffix = coll_name.empty() ? std::string(catalog::CATALOG_SUFFIX)
                                                      : coll_name + std::string(catalog::CATALOG_SUFFIX);
  std::vector<std::string> matched_dbs;
  std::vector<std::string> fallback_dbs;
  // Puts a catalog in one group only and returns true for it, which saves the caller from testing
  // it as a folder. With an empty collection name nothing counts as matched, so each catalog found
  // is a fallback and allow_any_fallback governs its use.
  auto classify = [&](const std::string& path, std::string_view name) {
    if (!coll_name.empty() && catalog::ends_with(name, target_suffix)) {
      matched_dbs.push_back(path);
      return true;
    }
    if (catalog::ends_with(name, catalog::CATALOG_SUFFIX)) {
      fallback_dbs.push_back(path);
      return true;
    }
    return false;
  };
  for (const std::string& folder : search_dirs) {
    std::string error;
    const std::vector<std::string> names = catalog::list_names(folder, error);
    if (!error.empty()) {
      write_stderr_line("[CATALOG RESOLVE WARNING] Cannot scan '" + folder + "': " + error);
      continue;
    }
    for (const std::string& name : names) {
      const std::string path = join_path(folder, name);
      if (classify(path, name)) continue;
      if (!catalog::enterable_sub_folder(path, name)) continue;
      std::string sub_error;  // a sub-folder that cannot be listed is skipped silently
      for (const std::string& sub_name : catalog::list_names(path, sub_error)) {
        classify(join_path(path, sub_name), sub_name);
      }
    }
  }
  // A name match wins even if some fallback catalog is newer; times are compared only within one
  // group.
  if (!matched_dbs.empty()) return pick_newest_db(matched_dbs);
  if (allow_any_fallback && !fallback_dbs.empty()) return pick_newest_db(fallback_dbs);
  return db_p;
}

std::vector<std::string> CatalogLocator::discover_all_catalog_dbs(const std::set<std::string>& candidate_dirs,
                                                                  int max_depth) {
  const CurrentDirs cwd = process_current_dirs();
  // Shared by all candidates, so ancestors they have in common are listed once. A folder already
  // seen is not listed again, but the climb goes on from it.
  std::set<std::string> scanned_dirs;
  // A set, because the same file is met twice: "/a/b" is listed itself and is entered again as a
  // sub-folder when the walk lists "/a".
  std::set<std::string> found_dbs;
  for (const std::string& candidate : candidate_dirs) {
    std::string current = candidate;
    // With a depth of 3, "/a/b/c" leads to listings of "/a/b/c", "/a/b" and "/a".
    for (int depth = 0; depth < max_depth; ++depth) {
      if (current.empty()) break;
      const std::string key = catalog::walk_folder_key(current, NATIVE_PATH_STYLE, cwd);
      // The key is recorded before the other tests, so a missing or linked folder is not examined
      // again either. Such a folder is not listed, yet its ancestors still are.
      if (scanned_dirs.insert(key).second && catalog::path_exists(current) && !is_folder_link(current)) {
        std::string error;
        const std::vector<std::string> names = catalog::list_names(current, error);
        if (!error.empty()) write_stderr_line("[CATALOG DISCOVER WARNING] Cannot list '" + current + "': " + error);
        for (const std::string& name : names) {
          const std::string path = join_path(current, name);
          if (catalog::ends_with(name, catalog::CATALOG_SUFFIX)) {
            found_dbs.insert(path);
            continue;
          }
          if (!catalog::enterable_sub_folder(path, name)) continue;
          std::string sub_error;
          for (const std::string& sub_name : catalog::list_names(path, sub_error)) {
            if (catalog::ends_with(sub_name, catalog::CATALOG_SUFFIX)) found_dbs.insert(join_path(path, sub_name));
          }
        }
      }
      const std::string parent = catalog::parent_folder(current, NATIVE_PATH_STYLE);
      // A root is its own parent, so this stops the climb there. A relative path ends at the empty
      // text instead, which the test at the top of the loop catches.
      if (parent == current) break;
      current = parent;
    }
  }
  return {found_dbs.begin(), found_dbs.end()};
}

}  // namespace kestrix
