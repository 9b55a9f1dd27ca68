#pragma once
// Naming and finding the per-collection catalog files.
//
// A catalog file is named after its collection with the suffix "_catalog.db": directly in the
// destination root, or, with a client name, in the client folder as "<client> - <collection>
// _catalog.db". The locator finds the catalog of a collection when its expected file is missing
// (written without the client folder, under another client name, or in an extra folder), and
// discovers the catalogs near a set of folders so that reverted items can be removed from every
// catalog that may still list them.
//
// Listings never go more than one level below a folder and never enter a sub-folder whose name
// starts with "kestrix" (ignoring case: the program's own output roots and collection folders)
// or a link. File-system calls use each path's file-system form; returned paths are built from
// the folders as the caller gave them.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

class CatalogLocator {
 public:
  CatalogLocator() = delete;

  // The catalog path of collection `coll_name` under `dst_root`. The client name is trimmed and
  // cleaned (sanitize_clean_name with an empty default); without a client nothing is created,
  // with one and `ensure_dir` the client folder is created with its parents (a failure passes to
  // the caller). The collection name is used as given: one holding '/', '\' or a NUL byte would
  // name a file outside the folder and is refused with InvalidArgumentError before anything is
  // touched (callers pass the cleaned collection suffix).
  static std::string get_catalog_db_path(const std::string& dst_root, const std::string& coll_name,
                                         const std::string& client_name = "", bool ensure_dir = false);

  // The candidate with the newest modification time (the earliest among equal times); a
  // candidate whose time cannot be read is chosen only when no other has been yet. Empty text
  // for an empty list.
  static std::string pick_newest_db(const std::vector<std::string>& candidates);

  // The existing catalog of a collection: the expected file when it exists; else the newest file
  // ending in "<coll_name>_catalog.db" in `dst_root`, the extra folders and one level below
  // them; else, with `allow_any_fallback`, the newest of any "*_catalog.db" found there; else the
  // expected path (which does not exist), or empty text when `coll_name` is empty. Never creates
  // anything. Refuses a collection name as get_catalog_db_path does.
  static std::string resolve_existing_catalog_db(const std::string& dst_root, const std::string& coll_name = "",
                                                 const std::string& client_name = "",
                                                 const std::optional<std::vector<std::string>>& extra_dirs = std::nullopt,
                                                 bool allow_any_fallback = true);

  // Every "*_catalog.db" in each candidate folder, its nearest `max_depth` - 1 ancestors (the
  // walk ends at the root) and one level below each of them; each folder is listed once per
  // call. Distinct paths in ascending byte order.
  static std::vector<std::string> discover_all_catalog_dbs(const std::set<std::string>& candidate_dirs,
                                                           int max_depth = 8);
};

namespace catalog {

inline constexpr std::string_view CATALOG_SUFFIX = "_catalog.db";

// The text rules of the locator under either path style; the operations above use the
// running system's style.

// The catalog path for a destination root, collection and (uncleaned) client name.
std::string catalog_db_path_for(std::string_view dst_root, std::string_view coll_name, std::string_view client_name,
                                PathStyle style);
// The client folder for a client name, or empty text when the cleaned name is empty.
std::string client_folder_for(std::string_view dst_root, std::string_view client_name, PathStyle style);
// Identity of a search folder of the resolver: the absolute, normalised form of its plain form,
// as the style compares folders (Windows: case folded, '/' as '\').
std::string search_folder_key(std::string_view folder, PathStyle style, const CurrentDirs& cwd);
// Identity of a folder of the discovery walk: the absolute, normalised form of the folder as
// walked (no plain-form step), as the style compares folders.
std::string walk_folder_key(std::string_view folder, PathStyle style, const CurrentDirs& cwd);
// The folder part of a path: a root ("/", "D:\", "\\server\share\") is its own parent; a
// relative path with one component has the empty text as parent.
std::string parent_folder(std::string_view path, PathStyle style);
// True for a folder name that the one-level-down listings never enter.
bool is_own_output_folder_name(std::string_view name);
// Throws InvalidArgumentError for a collection name holding '/', '\' or NUL.
void require_plain_collection_name(std::string_view coll_name);

}  // namespace catalog

}  // namespace kestrix
