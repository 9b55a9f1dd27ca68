// The library view's facets and its faceted query. The statements are built from fixed
// fragments only; every filter value is a bound parameter.

#include "kestrix/catalog/catalog_queries.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/catalog/catalog_schema.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

namespace catalog {

// Trimming and lower-casing come before escaping, so the pattern is compared with paths that
// kestrix_unicode_lower folded the same way. Text of white space only gives "%%", which matches
// every path.
std::string faceted_search_pattern(std::string_view search_text) {
  const std::string lowered = unicode_lower(unicode_strip(search_text));
  std::string pattern = "%";
  pattern.reserve(lowered.size() + 2);
  for (char c : lowered) {
    // The backslash is escaped as well because the clause names it as its ESCAPE character:
    // "c:\a_b" becomes "%c:\\a\_b%". Testing single bytes is enough, since no byte of a multi-byte
    // UTF-8 character equals one of these three.
    if (c == '\\' || c == '%' || c == '_') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

// Clauses and values must grow in step: each placeholder takes the value at its own position, so a
// clause added or moved here needs its values at the same place. With only year "2021" and the
// default limit, there are four clauses and the values "2021", 5000.
FacetedQuery build_faceted_query(const FacetedQueryFilters& filters) {
  FacetedQuery q;
  for (const char* clause : SQL_FACETED_FIXED_CLAUSES) q.clauses.emplace_back(clause);
  auto trimmed = [](const std::string& s) { return std::string(unicode_strip(s)); };

  if (!filters.year.empty()) {
    q.clauses.emplace_back(SQL_FACETED_YEAR_CLAUSE);
    q.values.emplace_back(trimmed(filters.year));
  }
  if (!filters.location.empty()) {
    q.clauses.emplace_back(SQL_FACETED_LOCATION_CLAUSE);
    q.values.emplace_back(trimmed(filters.location));
  }
  if (!filters.camera_model.empty()) {
    q.clauses.emplace_back(SQL_FACETED_CAMERA_CLAUSE);
    q.values.emplace_back(trimmed(filters.camera_model));
  }
  const ExtSet* kind = nullptr;
  if (filters.media_kind == "image") kind = &IMAGE_EXTS;
  if (filters.media_kind == "video") kind = &VIDEO_EXTS;
  if (filters.media_kind == "audio") kind = &AUDIO_EXTS;
  // An empty set adds no condition, where an empty IN list would match no row. A set of three
  // members gives "IN (?,?,?)" and three values.
  if (kind != nullptr && !kind->empty()) {
    // One placeholder per member of the set, the members bound in ascending order.
    std::string clause = SQL_FACETED_KIND_CLAUSE_OPEN;
    bool first = true;
    for (const std::string& ext : *kind) {
      if (!first) clause.push_back(',');
      first = false;
      clause.push_back('?');
      q.values.emplace_back(ext);
    }
    clause += SQL_FACETED_KIND_CLAUSE_CLOSE;
    q.clauses.push_back(std::move(clause));
  }
  if (!filters.search_text.empty()) {
    const std::string pattern = faceted_search_pattern(filters.search_text);
    q.clauses.emplace_back(SQL_FACETED_SEARCH_CLAUSE);
    // Bound twice because the clause has two placeholders, one for final_dst and one for
    // file_path.
    q.values.emplace_back(pattern);
    q.values.emplace_back(pattern);
  }
  // SQLite reads a negative LIMIT as no limit, so 0 and -5 both become 1.
  q.values.emplace_back(std::max<std::int64_t>(1, filters.limit));

  q.sql = SQL_FACETED_SELECT;
  // The fixed clauses keep the WHERE from ever being empty, so the joiner is needed only from the
  // second clause on.
  for (std::size_t i = 0; i < q.clauses.size(); ++i) {
    if (i > 0) q.sql += SQL_FACETED_CLAUSE_JOIN;
    q.sql += q.clauses[i];
  }
  q.sql += SQL_FACETED_ORDER_LIMIT;
  return q;
}

}  // namespace catalog

namespace {

// Reads the first column in the statement's own order, leaving out NULL and empty values. An
// exception passes to the caller, and the partly filled list is lost with it.
std::vector<std::string> distinct_texts(SQLite::Database& db, const char* sql) {
  std::vector<std::string> out;
  SQLite::Statement q(db, sql);
  while (q.executeStep()) {
    if (q.getColumn(0).isNull()) continue;
    std::string value = q.getColumn(0).getString();
    if (!value.empty()) out.push_back(std::move(value));
  }
  return out;
}

}  // namespace

// If the locations query fails, the years are still returned while locations and cameras stay
// empty.
CatalogFacets SQLiteCatalogEngine::get_catalog_facets() {
  CatalogFacets facets;
  std::optional<std::string> error;
  {
    std::lock_guard guard(_lock);
    _flush_pending_locked();
    if (!conn) return facets;
    try {
      // Each list is kept as soon as its query has completed.
      facets.years = distinct_texts(*conn, catalog::SQL_FACET_YEARS);
      facets.locations = distinct_texts(*conn, catalog::SQL_FACET_LOCATIONS);
      facets.cameras = distinct_texts(*conn, catalog::SQL_FACET_CAMERAS);
    } catch (const SQLite::Exception& e) {
      error = e.what();
    }
  }
  // The error text is carried out of the locked block, so writing to stderr does not hold up other
  // users of the engine.
  if (error) write_stderr_line("[SQLITE FACETS ERROR] Failed querying facets: " + *error);
  return facets;
}

// The limit counts rows read, before the disk test, so fewer paths than the limit can come back
// even when more rows match. The order is the statement's: latest capture date first, then highest
// id.
std::vector<std::string> SQLiteCatalogEngine::query_faceted_items(const FacetedQueryFilters& filters) {
  std::vector<std::string> rows;
  std::optional<std::string> error;
  {
    std::lock_guard guard(_lock);
    _flush_pending_locked();
    if (!conn) return {};
    try {
      const catalog::FacetedQuery query = catalog::build_faceted_query(filters);
      SQLite::Statement q(*conn, query.sql);
      // SQLite numbers its parameters from 1.
      int index = 1;
      for (const catalog::SqlValue& value : query.values) {
        if (const auto* n = std::get_if<std::int64_t>(&value)) {
          q.bind(index++, *n);
        } else {
          q.bind(index++, std::get<std::string>(value));
        }
      }
      while (q.executeStep()) rows.push_back(q.getColumn(0).getString());
    } catch (const SQLite::Exception& e) {
      error = e.what();
    }
  }
  if (error) {
    write_stderr_line("[SQLITE FACETED SEARCH ERROR] " + *error);
    // Rows read before the failure are dropped, unlike the facets, which keep their completed
    // lists.
    return {};
  }
  // Outside the lock: only files still on disk are offered.
  std::vector<std::string> found;
  found.reserve(rows.size());
  for (std::string& dst : rows) {
    std::string plain = clean_display_path(dst);
    if (catalog::path_exists(plain)) found.push_back(std::move(plain));
  }
  return found;
}

}  // namespace kestrix
