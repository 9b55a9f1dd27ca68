#pragma once
// What the curator's views list, collected without the toolkit: the view selector's entries
// (fixed views and past sessions), the collection catalog the curator works on and its facet
// lists, the items of each view (folders, a run manifest or the catalog), the facets of a
// view's own items and their narrowing, and the event-matched low-resolution photos.
//
// Plain functions over the paths and choices they are given; the window applies the results to
// its controls. Diagnostic lines go to standard error.

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "kestrix/catalog/catalog_queries.hpp"
#include "kestrix/curator/curator_views/curator_first_view.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/image_signature.hpp"

namespace kestrix {

// At most this many manifests are listed from each scanned folder.
inline constexpr std::size_t CURATOR_SESSIONS_PER_FOLDER = 25;

// The view selector's entries: the fifteen fixed views, then the newest run manifests of
// "<dst_root>/Kestrix History" and of `log_dir` (names "manifest_*.jsonl", case-sensitive, the 25
// greatest names of each folder, a name once), with `extra_manifest` first among them when it
// exists and is not listed yet (compared by absolute normal path, from `cwd`). A label met twice
// keeps its first place and takes the later path.
CuratorSessions curator_discover_sessions(const std::string& lang, const std::string& dst_root,
                                          const std::string& log_dir, const std::string& extra_manifest,
                                          const std::string& cwd);

// The catalog file of the collection "Kestrix <suffix>" under `dst_root`: the collection's own
// catalog only, never another collection's. May be empty or name a missing file.
std::string curator_catalog_path(const std::string& dst_root, const std::string& coll_suffix,
                                 const std::string& client_name);

// The catalog-wide facet lists; empty lists in a dry run, without a file at `catalog_path`
// (nothing is created) or after an error ("[CURATOR FACETS WARNING] " line).
CatalogFacets curator_load_catalog_facets(const std::string& catalog_path, bool dry_run);

// True when the extension of `name` (from its last dot; leading dots do not count), in lower
// case, is one of `exts`.
bool curator_is_listed_name(const std::string& name, const std::set<std::string>& exts);

// The folders a view reads and what it lists.
struct CuratorViewFolders {
  std::string dst_root;
  std::string docs_dir;
  std::string quarantine_dir;
  std::string messengers_dir;
  std::set<std::string> exts;  // lower case, with the dot
  std::string cwd;             // relative paths are taken from here
};

// The folders `root_dir` and below, top-down, each folder's names in byte order: the media files
// appended to `out` as display paths. A missing root adds nothing; a folder that cannot be listed
// is passed over. Any other error ends the walk of this root, keeps what was found and writes
// "[CURATOR WALK I/O ERROR] Failed scanning '<root_dir>': <error>" to standard error.
// `before_list` is the walker's test seam (a folder's path before it is opened; an error fails it).
void curator_walk_collect_media(const std::string& root_dir, const std::set<std::string>& exts,
                                std::vector<std::string>& out,
                                const std::function<std::error_code(const std::string&)>& before_list = {});

// The five facet choices of a load; an empty text is no choice.
struct CuratorFacetChoices {
  std::string kind;  // "", "image", "video", "audio"
  std::string year;
  std::string location;
  std::string camera;
  std::string search;  // trimmed, lower case
  bool any() const { return !kind.empty() || !year.empty() || !location.empty() || !camera.empty() || !search.empty(); }
};

// The items of a folder view key ("both", "messengers", the bucket keys, "docs"); empty for any
// other key.
std::vector<std::string> curator_folder_view_items(const CuratorViewFolders& folders, const std::string& key);

// The library view: the catalog's matching rows (at most 5000), else, with no choice at all, the
// destination root without the four output folders at any depth.
std::vector<std::string> curator_library_items(const CuratorViewFolders& folders, const std::string& catalog_path,
                                               const CuratorFacetChoices& choices);

// A session view: the existing media files a run manifest recorded that lie inside this
// destination's quarantine, documents or messenger folder (not among the exact duplicates,
// similarity discards or album duplicates), once each, in manifest order. Reading stops at the
// first bad line, keeping what came before.
std::vector<std::string> curator_session_items(const CuratorViewFolders& folders, const std::string& manifest_path);

// The path key of a curator item: absolute, lexically normal, letter case kept.
std::string curator_path_key(const std::string& path, const std::string& cwd);

// The facets of one item, and what a view's items offer.
struct CuratorItemFacets {
  std::string kind, year, location, camera;
};
struct CuratorViewFacets {
  std::vector<std::string> kinds;      // found, in the order image, video, audio
  std::vector<std::string> years;      // newest first
  std::vector<std::string> locations;  // ascending
  std::vector<std::string> cameras;    // ascending
  std::vector<CuratorItemFacets> items;  // one per item, in item order
};

// The facets of `items` (a view other than the library): catalog rows by path key, else the
// year in the file name, else the local year of the modification time (after 1990).
CuratorViewFacets curator_view_facets(const std::vector<std::string>& items, const std::string& catalog_path,
                                      const std::string& cwd);

// The items passing every chosen facet and the search (in the file name, lower case).
std::vector<std::string> curator_filter_items(const std::vector<std::string>& items, const CuratorViewFacets& facets,
                                              const CuratorFacetChoices& choices);

// The calendar date of a catalog capture date ("YYYY-MM-DD" in its first ten characters after
// trimming), or none.
std::optional<std::chrono::year_month_day> curator_catalog_day(const std::string& capture_date);

// What the event-matched view reads besides its folders.
struct CuratorEventSources {
  std::string quarantine_dir;
  std::string messengers_dir;
  // The catalog file; asked only when there is a candidate.
  std::function<std::string()> resolve_catalog;
  // A file's capture date and time (local).
  std::function<std::chrono::local_time<std::chrono::microseconds>(const std::string&)> extract_date;
  // A photo's signature; compute_image_signature when empty.
  std::function<std::optional<ImageSignature>(const std::string&)> signature;
};

// The set-aside photos taken on or next to a library event day with no similar library photo on
// those days.
std::vector<std::string> curator_event_matched_lowres(const CuratorEventSources& src);

}  // namespace kestrix
