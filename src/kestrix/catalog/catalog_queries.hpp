#pragma once
// What the curator's library view asks of a catalog: the values of its Year, Location and Camera
// choices, and the library files that match the chosen filters (get_catalog_facets and
// query_faceted_items of SQLiteCatalogEngine). Only library (COMPLETED) rows are offered.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrix {

struct CatalogFacets {
  std::vector<std::string> years;      // distinct four-digit capture years, newest first
  std::vector<std::string> locations;  // distinct place labels as stored, ascending
  std::vector<std::string> cameras;    // distinct camera models as stored, ascending
  bool operator==(const CatalogFacets&) const = default;
};

// The filters of one faceted query. An empty text means no filter; a value is used trimmed of
// surrounding white space. `media_kind` is exactly "image", "video" or "audio" (any other text
// adds no condition). `search_text` is found anywhere in a row's destination or source path,
// compared in full Unicode lower case; "%", "_" and "\" in it match only themselves.
struct FacetedQueryFilters {
  static constexpr std::int64_t DEFAULT_LIMIT = 5000;
  std::string year;
  std::string location;
  std::string camera_model;
  std::string media_kind;
  std::string search_text;
  std::int64_t limit = DEFAULT_LIMIT;  // at most this many rows are read (at least 1)
};

namespace catalog {

// One bound value of a statement.
using SqlValue = std::variant<std::int64_t, std::string>;

// A faceted query as it runs: the statement text (fixed fragments only) and its bound values in
// the order of their placeholders.
struct FacetedQuery {
  std::vector<std::string> clauses;
  std::vector<SqlValue> values;
  std::string sql;
};

// Builds the query for `filters`: the three fixed clauses, then the year, place, camera, media
// kind and search clauses of the filters given, in that order; the row limit is bound last.
FacetedQuery build_faceted_query(const FacetedQueryFilters& filters);

// The LIKE pattern of a search text: trimmed, lower-cased (every letter), with "\", "%" and "_"
// escaped by a backslash, enclosed in "%". "50%_OFF" gives "%50\%\_off%".
std::string faceted_search_pattern(std::string_view search_text);

}  // namespace catalog

}  // namespace kestrix
