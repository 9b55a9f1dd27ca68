/*
 * Supplies the curator's views: the selector entries, the file list behind each entry, and the
 * facets that narrow a list. Lists come from folder walks, a catalog query or a run manifest, and
 * paths are compared through one normalised key so that different spellings meet. Catalog readers
 * open their own engine, let any connection lock end, and then close the engine explicitly, also
 * after a failed query. Many read failures are logged and leave a shorter or empty list. The event
 * view goes further, joining catalog days, file dates and image signatures to keep low-resolution
 * photos that have no similar library photo.
 */
#include "kestrix/curator/curator_views/curator_view_sources.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "kestrix/curation/document_pass/collection_walk.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/journal/manifest_listing.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/signature_similarity.hpp"

namespace kestrix {

namespace {

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
// compare stops at the end of a shorter s, so a text shorter than the prefix is simply unequal.
bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// True for files and folders alike; a path that cannot be examined counts as absent.
bool exists_long(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  return ::stat(win_extended_path(path).c_str(), &st) == 0;
}

// The column text of a row value (empty for null).
std::string column_text(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }

// Requires a separator right after the folder, so "/q/ab" is not inside "/q/a", and a folder is
// not inside itself. The root is handled apart because its key already ends in the separator. Both
// arguments must be normalised keys.
bool is_inside(const std::string& key, const std::string& folder_key) {
  if (folder_key == "/") return key.size() > 1;
  return key.size() > folder_key.size() && starts_with(key, folder_key) && key[folder_key.size()] == '/';
}

// Whatever is neither image nor video is called audio, so callers should pass only names that have
// passed the media extension filter.
std::string item_kind(const std::string& name) {
  const std::string ext = unicode_lower(splitext(name).ext);
  if (IMAGE_EXTS.count(ext) != 0) return "image";
  if (VIDEO_EXTS.count(ext) != 0) return "video";
  return "audio";
}

}  // namespace

namespace {

// is_transparent, together with equal_to<>, lets the hash containers be searched by string_view
// without building a temporary string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// True when `p` is absolute and already lexically normal, so it is its own path key.
bool is_plain_normal(std::string_view p) {
  // Cautious on purpose: "/." catches "/./" and "/../" but also a hidden name such as "/a/.b".
  // That path merely takes the slower route in curator_path_key.
  return p.size() > 1 && p[0] == '/' && p.back() != '/' && p.find("//") == std::string_view::npos &&
         p.find("/.") == std::string_view::npos;
}

}  // namespace

// ------------------------------------------------------------------------------ view list

CuratorSessions curator_discover_sessions(const std::string& lang, const std::string& dst_root,
                                          const std::string& log_dir, const std::string& extra_manifest,
                                          const std::string& cwd) {
  // The fixed views come first, so their positions do not depend on which manifests exist.
  CuratorSessions sessions = curator_fixed_views(lang);
  std::vector<std::string> folders;
  // The history folder is read before log_dir, so when both hold a manifest of the same name, the
  // one in the history folder is listed.
  if (!dst_root.empty()) folders.push_back(join_path(dst_root, "Kestrix History"));
  folders.push_back(log_dir);

  std::vector<std::string> manifests;
  std::set<std::string> seen_names;
  for (const std::string& folder : folders) {
    if (folder.empty() || !exists_long(folder)) continue;
    DIR* dir = ::opendir(win_extended_path(folder).c_str());
    if (dir == nullptr) {
      // errno is copied at once because the stream output that follows may change it.
      const int err = errno;
      std::cerr << "[CURATOR SESSION SCAN I/O ERROR] Cannot list '" << folder << "': " << std::strerror(err) << "\n";
      continue;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (starts_with(name, "manifest_") && ends_with(name, ".jsonl")) names.push_back(name);
    }
    ::closedir(dir);
    // Descending order before the cut, so the names that sort last are the ones kept. The cap
    // counts per folder and comes before the duplicate check, so a repeated name still uses up a
    // place in its folder.
    std::sort(names.begin(), names.end(), std::greater<>());
    if (names.size() > CURATOR_SESSIONS_PER_FOLDER) names.resize(CURATOR_SESSIONS_PER_FOLDER);
    for (const std::string& name : names) {
      if (!seen_names.insert(name).second) continue;
      manifests.push_back(join_path(folder, name));
    }
  }

  // The extra manifest need not follow the "manifest_" naming. It is compared by normalised path
  // so that a second spelling does not list it twice, and it goes ahead of the found ones.
  if (!extra_manifest.empty() && exists_long(extra_manifest)) {
    const std::string key = curator_posix_norm_path(extra_manifest, cwd);
    const bool listed = std::any_of(manifests.begin(), manifests.end(),
                                    [&](const std::string& m) { return curator_posix_norm_path(m, cwd) == key; });
    if (!listed) manifests.insert(manifests.begin(), extra_manifest);
  }

  const std::string prefix = t_drawn(lang, "cur_session_prefix");
  for (const std::string& path : manifests) {
    const std::string name(path_file_name(path));
    struct stat st {};
    // A manifest may vanish between the listing and this call; it is then reported and left out.
    if (::stat(win_extended_path(path).c_str(), &st) != 0) {
      const int err = errno;
      std::cerr << "[CURATOR MANIFEST STAT WARNING] Cannot stat '" << name << "': " << std::strerror(err) << "\n";
      continue;
    }
    const std::string when = local_time_text(st.st_mtime, "%Y-%m-%d %H:%M:%S");
    const std::string label = prefix + ": " + when + " (" + name + ")";
    // Labels stay unique. Two manifests with the same name and the same modification second, such
    // as the extra one and a found one in another folder, share a label, and the later path takes
    // over the existing entry.
    auto it = std::find_if(sessions.begin(), sessions.end(), [&](const auto& e) { return e.first == label; });
    if (it != sessions.end()) {
      it->second = path;
    } else {
      sessions.emplace_back(label, path);
    }
  }
  return sessions;
}

// ------------------------------------------------------------------------------ catalog source

std::string curator_catalog_path(const std::string& dst_root, const std::string& coll_suffix,
                                 const std::string& client_name) {
  const std::string coll_name = "Kestrix " + sanitize_clean_name(trim_ascii(coll_suffix), "media");
  // Only this collection's catalog: another collection's would be shown and rewritten here.
  return CatalogLocator::resolve_existing_catalog_db(dst_root, coll_name, std::string(trim_ascii(client_name)),
                                                     std::nullopt,
                                                     /*allow_any_fallback=*/false);
}

CatalogFacets curator_load_catalog_facets(const std::string& catalog_path, bool dry_run) {
  if (dry_run || !exists_long(catalog_path)) return {};
  // Declared outside the try so that close runs after success and after a failed query alike. It
  // stays empty when opening itself throws, and then there is nothing to close.
  std::optional<SQLiteCatalogEngine> engine;
  CatalogFacets facets;
  try {
    engine.emplace(catalog_path);
    facets = engine->get_catalog_facets();
  } catch (const std::exception& e) {
    std::cerr << "[CURATOR FACETS WARNING] " << e.what() << "\n";
    facets = {};
  }
  if (engine) engine->close();
  return facets;
}

// ------------------------------------------------------------------------------ items

bool curator_is_listed_name(const std::string& name, const std::set<std::string>& exts) {
  // Only the name's extension is lowered, so exts must hold lower-case entries or nothing will
  // match them. A name without an extension is never listed.
  const std::string ext = splitext(name).ext;
  return !ext.empty() && exts.count(unicode_lower(ext)) != 0;
}

void curator_walk_collect_media(const std::string& root_dir, const std::set<std::string>& exts,
                                std::vector<std::string>& out,
                                const std::function<std::error_code(const std::string&)>& before_list) {
  if (!exists_long(root_dir)) return;
  curation::CollectionListOptions options;
  options.keep_file = [&](std::string_view name) { return curator_is_listed_name(std::string(name), exts); };
  options.before_list = before_list;
  options.on_walk_error = [&](std::error_code error) {
    std::cerr << "[CURATOR WALK I/O ERROR] Failed scanning '" << root_dir << "': " << error.message() << "\n";
  };
  std::vector<std::string> found = curation::list_collection_files(root_dir, options);
  // Appends without clearing, which lets callers gather several folders into one list, in the
  // order of their calls.
  out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

std::vector<std::string> curator_folder_view_items(const CuratorViewFolders& f, const std::string& key) {
  // Maps a view key to subfolders of the quarantine folder. Keys must equal those of
  // curator_fixed_views, and a folder may serve several views. "catalog_all" and "event_low_res"
  // are absent because other functions build those lists; passed here, they give an empty list.
  static const std::map<std::string, std::vector<std::string>> buckets = {
      {"hygiene_faces", {"Hygiene_With_Faces", "Low_Resolution_Or_No_EXIF"}},
      {"hygiene_junk", {"Phase1_Hygiene", "Audio_Messages", "Short_Audio"}},
      {"corrupted", {"Corrupted_Or_Empty"}},
      {"hygiene",
       {"Hygiene_With_Faces", "Phase1_Hygiene", "Low_Resolution_Or_No_EXIF", "Audio_Messages", "Short_Audio", "Trash",
        "Corrupted_Or_Empty"}},
      {"dups", {"Exact_Duplicates"}},
      {"similars", {"Similarity_Discards"}},
      {"audio_msg", {"Audio_Messages", "Short_Audio"}},
      {"album_dups", {"Music_Album_Duplicates"}},
      {"low_res", {"Low_Resolution_Or_No_EXIF"}},
  };
  std::vector<std::string> roots;
  if (key == "both") {
    roots = {f.messengers_dir, f.quarantine_dir, f.docs_dir};
  } else if (key == "messengers") {
    roots = {f.messengers_dir};
  } else if (key == "quarantine") {
    roots = {f.quarantine_dir};
  } else if (key == "docs") {
    roots = {f.docs_dir};
  } else if (auto it = buckets.find(key); it != buckets.end()) {
    for (const std::string& b : it->second) roots.push_back(join_path(f.quarantine_dir, b));
  }
  std::vector<std::string> out;
  // A folder that does not exist adds nothing, so a view with some of its folders missing still
  // shows the others.
  for (const std::string& r : roots) curator_walk_collect_media(r, f.exts, out);
  return out;
}

std::vector<std::string> curator_library_items(const CuratorViewFolders& f, const std::string& catalog_path,
                                               const CuratorFacetChoices& choices) {
  std::vector<std::string> out;
  if (exists_long(catalog_path)) {
    std::optional<SQLiteCatalogEngine> engine;
    try {
      engine.emplace(catalog_path);
      FacetedQueryFilters filters;
      filters.year = choices.year;
      filters.location = choices.location;
      filters.camera_model = choices.camera;
      filters.media_kind = choices.kind;
      filters.search_text = choices.search;
      out = engine->query_faceted_items(filters);
    } catch (const std::exception& e) {
      std::cerr << "[CURATOR CATALOG QUERY WARNING] Falling back to filesystem scan: " << e.what() << "\n";
      // Cleared so that the test for an empty list below leads to the folder scan.
      out.clear();
    }
    if (engine) engine->close();
  }
  // The scan cannot apply facets, so it runs only when none is chosen. With year 2019 chosen and
  // no matching row, the list stays empty instead of showing the whole library. Without choices, a
  // missing catalog, a failed query and a query without rows all lead here.
  if (out.empty() && !choices.any() && !f.dst_root.empty() && exists_long(f.dst_root)) {
    curation::CollectionListOptions options;
    // These folders lie under the same destination but belong to other views, so the scan leaves
    // them out of the library.
    options.skipped_folder_names = {"kestrix documents", "kestrix messengers", "kestrix history",
                                    "kestrix quarantine"};
    options.keep_file = [&](std::string_view name) { return curator_is_listed_name(std::string(name), f.exts); };
    out = curation::list_collection_files(f.dst_root, options);
  }
  return out;
}

std::string curator_path_key(const std::string& path, const std::string& cwd) {
  // The shortcut returns just what normalising an already normal absolute path would give, without
  // splitting it. Keys are for comparing; files are opened through the display path.
  if (is_plain_normal(path)) return path;
  return curator_posix_norm_path(clean_display_path(path), cwd);
}

std::vector<std::string> curator_session_items(const CuratorViewFolders& f, const std::string& manifest_path) {
  std::vector<std::string> out;
  // View keys such as "dups" fail the suffix test, so only manifest entries get any further.
  if (!ends_with(manifest_path, ".jsonl") || !exists_long(manifest_path)) return out;
  const std::string name(path_file_name(manifest_path));
  std::string content;
  try {
    content = read_file_bytes(manifest_path);
  } catch (const std::exception& e) {
    std::cerr << "[CURATOR MANIFEST I/O ERROR] Failed reading '" << name << "': " << e.what() << "\n";
    return out;
  }
  // The run's own folders of this destination; a recorded path counts only inside one of them
  // (whole components, after "." and ".." are folded), so a line naming another library or
  // climbing out with ".." is left out.
  std::vector<std::string> own_keys;
  for (const std::string* d : {&f.quarantine_dir, &f.docs_dir, &f.messengers_dir}) {
    // An empty folder setting must not become a key: curator_posix_norm_path turns an empty path
    // into cwd, which would admit everything below it.
    if (!d->empty()) own_keys.push_back(curator_path_key(*d, f.cwd));
  }
  std::unordered_set<std::string> seen;
  std::size_t pos = 0;
  while (pos < content.size()) {
    auto nl = content.find('\n', pos);
    // A last line without a newline is still read: its end is set to the content's size, and pos
    // then passes the end and stops the loop.
    if (nl == std::string::npos) nl = content.size();
    // A view into content, which must therefore stay unchanged during the loop.
    const std::string_view line(content.data() + pos, nl - pos);
    pos = nl + 1;
    if (trim_ascii(line).empty()) continue;
    std::string why;
    const std::optional<std::string> listed = listed_final_dst(line, &why);
    // Depends on the wording of the reason given by listed_final_dst. If that prefix changes, such
    // a line falls through to the error below and ends the reading.
    if (!listed && why.starts_with("final_dst is a ")) continue;  // a destination that is no text
    if (!listed) {
      std::cerr << "[CURATOR MANIFEST PARSE ERROR] Corrupt JSONL '" << name << "': " << why << "\n";
      // Reading stops at the first corrupt line, and the items found before it are kept.
      break;
    }
    const std::string& dst = *listed;
    if (dst.empty()) continue;
    const std::string item = clean_display_path(dst);
    const std::string key = curator_path_key(item, f.cwd);
    // Compared by key, so "/q/a/../b.jpg" and "/q/b.jpg" give one item, in the spelling that came
    // first.
    if (seen.count(key) != 0) continue;
    // A plain substring test on the whole path, so it holds at any depth. Discarded duplicates
    // have their own views and are not repeated in a session's list.
    if (item.find("Exact_Duplicates") != std::string::npos || item.find("Similarity_Discards") != std::string::npos ||
        item.find("Music_Album_Duplicates") != std::string::npos) {
      continue;
    }
    // The manifest records where a file went at that time; one since moved or deleted is skipped.
    if (!exists_long(item)) continue;
    if (!std::any_of(own_keys.begin(), own_keys.end(), [&](const std::string& k) { return is_inside(key, k); })) {
      continue;
    }
    if (!curator_is_listed_name(std::string(path_file_name(item)), f.exts)) continue;
    out.push_back(item);
    // Marked only after every test has passed, so the set holds the keys of listed items alone.
    seen.insert(key);
  }
  return out;
}

// ------------------------------------------------------------------------------ facets of a view


CuratorViewFacets curator_view_facets(const std::vector<std::string>& items, const std::string& catalog_path,
                                      const std::string& cwd) {
  struct Meta {
    std::string year, location, camera;
  };
  // Only rows that stand for one of the items are kept: the catalog may hold far more rows than
  // the view has items. Several rows of one key: the last one read wins.
  std::vector<std::string> item_keys;
  item_keys.reserve(items.size());
  std::unordered_set<std::string_view, TextHash, std::equal_to<>> wanted;
  // The whole vector must be filled before the views are taken below: wanted and meta_lookup point
  // into these strings, so a later change to item_keys would leave them dangling.
  for (const std::string& item : items) item_keys.push_back(curator_path_key(item, cwd));
  wanted.reserve(item_keys.size());
  for (const std::string& k : item_keys) wanted.insert(k);
  std::unordered_map<std::string_view, Meta, TextHash, std::equal_to<>> meta_lookup;
  if (!items.empty() && exists_long(catalog_path)) {
    const std::string db_name(path_file_name(catalog_path));
    std::optional<SQLiteCatalogEngine> engine;
    try {
      engine.emplace(catalog_path);
      static const std::set<std::string, std::less<>> no_place = {"Unknown", "Cinema", "Audio", "General", "Restored",
                                                                  "Unknown_Location"};
      // Declared before the statement, so on leaving the scope the statement is finalised first,
      // while the connection is still locked.
      CatalogConnectionLock lock = engine->locked_connection();
      if (SQLite::Database* conn = lock.conn()) {
        SQLite::Statement q(*conn,
                            "SELECT final_dst, capture_date, location, camera_model FROM catalog WHERE final_dst IS "
                            "NOT NULL;");
        // Lives outside the loop because key may point into it until the row is done.
        std::string slow_key;
        while (q.executeStep()) {
          const SQLite::Column dst_col = q.getColumn(0);
          // Points into SQLite's own row buffer, which holds only until the next step. Reading it
          // directly avoids a string copy for rows that no item wants.
          const char* dst_p = dst_col.getText(nullptr);
          const std::string_view dst =
              dst_p ? std::string_view(dst_p, static_cast<std::size_t>(dst_col.getBytes())) : std::string_view();
          if (dst.empty()) continue;
          std::string_view key = dst;
          // Catalog paths that are already normal are looked up as they stand; others are first
          // brought to the same key form as the items.
          if (!is_plain_normal(dst)) {
            slow_key = curator_path_key(std::string(dst), cwd);
            key = slow_key;
          }
          const auto hit = wanted.find(key);
          if (hit == wanted.end()) continue;
          std::string year(trim_ascii(column_text(q.getColumn(1))).substr(0, 4));
          // The first four characters must be digits, so "2019-07-04" gives "2019" and "n/a" gives
          // no year, leaving the name or file time to supply one.
          if (year.empty() || !std::all_of(year.begin(), year.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            year.clear();
          }
          std::string loc(trim_ascii(column_text(q.getColumn(2))));
          // These values name no place, so they must not appear as choices in the location list.
          if (no_place.count(loc) != 0) loc.clear();
          // Stored under *hit, which points into item_keys. key itself points into the row buffer
          // or slow_key, and both are overwritten by later rows.
          meta_lookup[*hit] = Meta{year, loc, std::string(trim_ascii(column_text(q.getColumn(3))))};
        }
      }
    } catch (const SQLite::Exception& e) {
      // Rows read before the failure stay in use; items without a row fall back to their name or
      // file time.
      std::cerr << "[CURATOR FACETS DB WARNING] Cannot query '" << db_name << "': " << e.what() << "\n";
    } catch (const std::exception& e) {
      std::cerr << "[CURATOR FACETS WARNING] '" << db_name << "': " << e.what() << "\n";
    }
    // The lock above has ended with its scope: close takes it itself.
    if (engine) engine->close();
  }

  // Takes the first year from 1980 to 2039 found anywhere in the name: "IMG_20190704.jpg" gives
  // 2019. Static, so the pattern is compiled once.
  static const Regex year_in_name("(19[89]\\d|20[0-3]\\d)");
  CuratorViewFacets out;
  std::set<std::string> kinds, years, locations, cameras;
  out.items.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    CuratorItemFacets fc;
    const std::string name(path_file_name(item));
    fc.kind = item_kind(name);
    if (auto it = meta_lookup.find(std::string_view(item_keys[i])); it != meta_lookup.end()) {
      fc.year = it->second.year;
      fc.location = it->second.location;
      fc.camera = it->second.camera;
    }
    // The year is taken from the catalog first, then the name, then the modification time, which
    // costs a file access and is used only above the bound below. If all fail, the year stays
    // empty.
    if (fc.year.empty()) {
      if (auto m = year_in_name.search_match(name)) {
        fc.year = m->group(1).value_or("");
      } else {
        struct stat st {};
        if (::stat(win_extended_path(item).c_str(), &st) == 0 && st.st_mtime > 631152000) {
          // tm_year counts from 1900, so 119 becomes "2019".
          if (const auto tm = local_tm(st.st_mtime)) fc.year = std::to_string(tm->tm_year + 1900);
        }
      }
    }
    kinds.insert(fc.kind);
    // Empty values are not collected, so the selectors offer no blank choice.
    if (!fc.year.empty()) years.insert(fc.year);
    if (!fc.location.empty()) locations.insert(fc.location);
    if (!fc.camera.empty()) cameras.insert(fc.camera);
    // Exactly one entry per item, in the same order; curator_filter_items pairs the two lists by
    // index.
    out.items.push_back(std::move(fc));
  }
  for (const char* k : {"image", "video", "audio"}) {
    if (kinds.count(k) != 0) out.kinds.emplace_back(k);
  }
  // The set sorts upwards, so reverse iteration puts the latest year first.
  out.years.assign(years.rbegin(), years.rend());
  out.locations.assign(locations.begin(), locations.end());
  out.cameras.assign(cameras.begin(), cameras.end());
  return out;
}

std::vector<std::string> curator_filter_items(const std::vector<std::string>& items, const CuratorViewFacets& facets,
                                              const CuratorFacetChoices& c) {
  // Without a choice the list is returned whole, even if the facets have not been computed.
  if (!c.any()) return items;
  std::vector<std::string> out;
  // Facets must come from this same item list, since they are matched by position. The double
  // bound prevents reading past the shorter list.
  for (std::size_t i = 0; i < items.size() && i < facets.items.size(); ++i) {
    const CuratorItemFacets& f = facets.items[i];
    if (!c.kind.empty() && c.kind != f.kind) continue;
    if (!c.year.empty() && c.year != f.year) continue;
    if (!c.location.empty() && c.location != f.location) continue;
    if (!c.camera.empty() && c.camera != f.camera) continue;
    // The name is lowered but the search text is not, so the caller must pass it in lower case.
    if (!c.search.empty() && unicode_lower(path_file_name(items[i])).find(c.search) == std::string::npos) continue;
    out.push_back(items[i]);
  }
  return out;
}

// ------------------------------------------------------------------------------ event-matched view

std::optional<std::chrono::year_month_day> curator_catalog_day(const std::string& capture_date) {
  // Reads the leading date and ignores what follows: "2021-07-10 18:30:00" gives 10 July 2021.
  // Text shorter than ten characters is refused by the length test.
  const std::string s(trim_ascii(capture_date).substr(0, 10));
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  // Checking the digits first means the conversions below cannot throw.
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  const std::chrono::year_month_day d{std::chrono::year(std::stoi(s.substr(0, 4))),
                                      std::chrono::month(static_cast<unsigned>(std::stoi(s.substr(5, 2)))),
                                      std::chrono::day(static_cast<unsigned>(std::stoi(s.substr(8, 2))))};
  // Rejects dates that have the right shape but do not exist, such as 2021-02-30.
  if (!d.ok()) return std::nullopt;
  return d;
}

// Lists low-resolution images dated within a day of a completed catalog entry that have no similar
// library photo from those days. Cheap steps come first: candidates are walked, then the catalog
// is read, then dates are compared, and signatures are computed only for what is left. Without
// candidates or event days the list is empty.
std::vector<std::string> curator_event_matched_lowres(const CuratorEventSources& src) {
  using std::chrono::days;
  using std::chrono::sys_days;
  std::vector<std::string> out;

  // Candidates.
  const std::set<std::string> image_exts(IMAGE_EXTS.begin(), IMAGE_EXTS.end());
  std::vector<std::string> cand;
  for (const std::string& folder : {join_path(src.quarantine_dir, "Low_Resolution_Or_No_EXIF"),
                                    join_path(src.quarantine_dir, "Hygiene_With_Faces"), src.messengers_dir}) {
    if (!exists_long(folder)) continue;
    curator_walk_collect_media(folder, image_exts, cand);
  }
  if (cand.empty()) return out;

  // Event days and library photos by day.
  auto early_new_year = [](const std::chrono::year_month_day& d) {
    // Applied to catalog rows and candidates alike, so 1 January of 2000 or an earlier year
    // neither creates an event nor joins one.
    return d.month() == std::chrono::January && d.day() == std::chrono::day(1) && int(d.year()) <= 2000;
  };
  std::set<sys_days> event_days;
  std::map<sys_days, std::vector<std::string>> clean_by_day;
  // The catalog is resolved only after candidates were found, so an empty view skips that work.
  const std::string catalog_path = src.resolve_catalog ? src.resolve_catalog() : std::string();
  if (exists_long(catalog_path)) {
    std::optional<SQLiteCatalogEngine> engine;
    try {
      engine.emplace(catalog_path);
      CatalogConnectionLock lock = engine->locked_connection();
      if (SQLite::Database* conn = lock.conn()) {
        SQLite::Statement q(*conn,
                            "SELECT final_dst, capture_date, media_type FROM catalog WHERE status = 'COMPLETED' AND "
                            "capture_date IS NOT NULL;");
        while (q.executeStep()) {
          const auto day = curator_catalog_day(column_text(q.getColumn(1)));
          if (!day || early_new_year(*day)) continue;
          const sys_days d{*day};
          // Each entry opens three days: a capture on 10 July accepts candidates from 9 to 11
          // July.
          event_days.insert(d - days(1));
          event_days.insert(d);
          event_days.insert(d + days(1));
          const std::string dst = column_text(q.getColumn(0));
          const std::string kind = unicode_lower(trim_ascii(column_text(q.getColumn(2))));
          // Any completed, dated row creates event days, but only rows whose media_type is an
          // image extension become photos to compare with. They are filed under their own day, not
          // under its neighbours.
          if (!dst.empty() && IMAGE_EXTS.count(kind) != 0) clean_by_day[d].push_back(clean_display_path(dst));
        }
      }
    } catch (const std::exception& e) {
      std::cerr << "[EVENT LOWRES DB WARNING] " << e.what() << "\n";
    }
    if (engine) engine->close();
  }
  if (event_days.empty()) return out;

  // The filter.
  auto signature = [&](const std::string& p) {
    return src.signature ? src.signature(p) : compute_image_signature(p);
  };
  // Signatures of library photos are kept for this call because several candidates may meet the
  // same photo. A failed one is kept as an empty value and not tried again.
  std::unordered_map<std::string, std::optional<ImageSignature>> sig_cache;
  for (const std::string& c : cand) {
    // Without a date reader no candidate can be placed on a day, so the result is empty.
    if (!src.extract_date) break;
    // floor rounds towards the earlier day, so an hour before the epoch falls on day -1 and not on
    // day 0.
    const sys_days d{std::chrono::floor<days>(src.extract_date(c)).time_since_epoch()};
    if (early_new_year(std::chrono::year_month_day{d}) || event_days.count(d) == 0) continue;
    const std::optional<ImageSignature> sig = signature(c);
    bool has_twin = false;
    // A candidate without a signature cannot be compared and is kept in the list.
    if (sig) {
      // The neighbouring days must be searched too: a candidate of 11 July may be accepted only
      // because of photos from 10 July, which are filed under that day.
      for (int off : {-1, 0, 1}) {
        auto it = clean_by_day.find(d + days(off));
        if (it == clean_by_day.end()) continue;
        for (const std::string& photo : it->second) {
          auto [pos, fresh] = sig_cache.try_emplace(photo);
          // Only a new entry is computed. A photo missing on disk keeps its empty value and is
          // passed over for this and later candidates.
          if (fresh && exists_long(photo)) pos->second = signature(photo);
          if (!pos->second) continue;
          if (are_image_signatures_similar(*sig, *pos->second, {.max_hamming = 28}).first) {
            has_twin = true;
            break;
          }
        }
        // The inner break leaves only the photo loop; this one ends the day loop as well, since
        // one similar photo is enough.
        if (has_twin) break;
      }
    }
    if (!has_twin) out.push_back(c);
  }
  return out;
}

}  // namespace kestrix
