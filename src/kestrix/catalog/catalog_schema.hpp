#pragma once
// The catalog file format: table `catalog`, its indexes, the row statuses, and the text of every
// statement the catalog engine runs. Statements take every outside value as a bound parameter;
// the only literals in them are fixed words of the format (the status words below, the no-place
// words of the summaries) and fixed patterns.

#include <string_view>

namespace kestrix::catalog {

// Row statuses: what became of a processed file.
inline constexpr std::string_view STATUS_COMPLETED = "COMPLETED";
inline constexpr std::string_view STATUS_HYGIENE = "HYGIENE";
inline constexpr std::string_view STATUS_DOCUMENT = "DOCUMENT";
inline constexpr std::string_view STATUS_MESSENGER = "MESSENGER";
inline constexpr std::string_view STATUS_DUPLICATE = "DUPLICATE";
inline constexpr std::string_view STATUS_SIMILARITY_DISCARD = "SIMILARITY_DISCARD";
inline constexpr std::string_view STATUS_ISOLATED = "ISOLATED";

// Set-up, in this order. The table is created with eleven columns; `camera_model` is always
// added afterwards (old catalogs lack it), so it is the last column of every catalog.
inline constexpr const char* SQL_PRAGMA_WAL = "PRAGMA journal_mode = WAL;";
inline constexpr const char* SQL_PRAGMA_SYNCHRONOUS = "PRAGMA synchronous = NORMAL;";
inline constexpr const char* SQL_PRAGMA_BUSY_TIMEOUT = "PRAGMA busy_timeout = 30000;";
// Tuning of this connection only (the file format is untouched): an ingest commits every 50
// rows, and each commit appends the pages it changed to the write-ahead log. Folding the log
// back into the database every 10000 pages (about 40 MiB) instead of every 1000 lets a page that
// many commits changed be written back once, and syncs the database file a tenth as often.
inline constexpr const char* SQL_PRAGMA_WAL_AUTOCHECKPOINT = "PRAGMA wal_autocheckpoint = 10000;";
inline constexpr const char* SQL_CREATE_TABLE =
    "CREATE TABLE IF NOT EXISTS catalog ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "file_path TEXT UNIQUE, "
    "file_size INTEGER, "
    "sha256 TEXT, "
    "prehash TEXT, "
    "media_type TEXT, "
    "capture_date TEXT, "
    "location TEXT, "
    "final_dst TEXT, "
    "status TEXT, "
    "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);";
inline constexpr const char* SQL_TABLE_INFO = "PRAGMA table_info(catalog);";
inline constexpr const char* SQL_ADD_CAMERA_MODEL = "ALTER TABLE catalog ADD COLUMN camera_model TEXT DEFAULT '';";
inline constexpr const char* SQL_CREATE_INDEXES[] = {
    "CREATE INDEX IF NOT EXISTS idx_hash ON catalog (file_size, sha256);",
    "CREATE INDEX IF NOT EXISTS idx_prehash ON catalog (file_size, prehash);",
    "CREATE INDEX IF NOT EXISTS idx_final_dst ON catalog (final_dst);",
    "CREATE INDEX IF NOT EXISTS idx_capture_loc ON catalog (status, capture_date, location);",
};

// Registration: the quarantine rows at the three forms of the new row's source path, then the
// row itself (replacing the row of the same `file_path`).
inline constexpr const char* SQL_DELETE_QUARANTINE_AT_SOURCE =
    "DELETE FROM catalog WHERE final_dst IN (?, ?, ?) AND status IN "
    "('HYGIENE', 'DUPLICATE', 'SIMILARITY_DISCARD', 'DOCUMENT', 'MESSENGER', 'ISOLATED');";
inline constexpr const char* SQL_INSERT_OR_REPLACE =
    "INSERT OR REPLACE INTO catalog (file_path, file_size, sha256, prehash, media_type, capture_date, "
    "location, final_dst, status, camera_model) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

// Exact-duplicate lookup: library copies first, then messenger copies, then the other
// quarantined copies that count.
inline constexpr const char* SQL_LOOKUP_WITH_QUARANTINED =
    "SELECT id, final_dst FROM catalog WHERE file_size = ? AND sha256 = ? "
    "AND status IN ('COMPLETED', 'HYGIENE', 'DOCUMENT', 'MESSENGER') "
    "ORDER BY CASE status WHEN 'COMPLETED' THEN 0 WHEN 'MESSENGER' THEN 1 ELSE 2 END;";
inline constexpr const char* SQL_LOOKUP_COMPLETED =
    "SELECT id, final_dst FROM catalog WHERE file_size = ? AND sha256 = ? AND status = 'COMPLETED';";
inline constexpr const char* SQL_DELETE_BY_ID = "DELETE FROM catalog WHERE id = ?;";

// Row maintenance.
inline constexpr const char* SQL_DELETE_BY_FINAL_DST = "DELETE FROM catalog WHERE final_dst = ?;";
inline constexpr const char* SQL_SELECT_ORIGIN_AT_FINAL_DST =
    "SELECT file_path, prehash, camera_model FROM catalog WHERE final_dst IN (?, ?, ?) "
    "AND file_path IS NOT NULL AND file_path <> '' ORDER BY id DESC LIMIT 1;";
inline constexpr const char* SQL_SELECT_COMPLETED_METADATA =
    "SELECT final_dst, capture_date, location FROM catalog WHERE status = 'COMPLETED' AND final_dst IS NOT NULL;";
inline constexpr const char* SQL_MOVE_WITH_LOCATION =
    "UPDATE catalog SET final_dst = ?, location = ? WHERE final_dst IN (?, ?, ?);";
inline constexpr const char* SQL_MOVE_KEEP_LOCATION = "UPDATE catalog SET final_dst = ? WHERE final_dst IN (?, ?, ?);";
inline constexpr const char* SQL_SELECT_COMPLETED_DESTINATIONS =
    "SELECT id, final_dst FROM catalog WHERE status = 'COMPLETED';";
inline constexpr const char* SQL_MARK_ISOLATED = "UPDATE catalog SET status = 'ISOLATED' WHERE id = ?;";

// Summary metrics: eleven aggregate statements, run in this order. "The day" is the first ten
// characters of the trimmed capture date, "the year" its first four. A row has a place when its
// location is set, not blank and none of the no-place words; it has no place (material for an
// event) when its location is NULL, blank or one of the first four of those words, so rows placed
// "Cinema" or "Audio" are neither. Ties of the counts and of the days are broken by the place
// text, so the figures do not depend on the query plan.
inline constexpr const char* SQL_METRICS_COMPLETED =
    "SELECT COUNT(*), SUM(file_size) FROM catalog WHERE status = 'COMPLETED';";
inline constexpr const char* SQL_METRICS_DUPLICATE = "SELECT COUNT(*) FROM catalog WHERE status = 'DUPLICATE';";
inline constexpr const char* SQL_METRICS_HYGIENE = "SELECT COUNT(*) FROM catalog WHERE status = 'HYGIENE';";
inline constexpr const char* SQL_METRICS_DOCUMENT = "SELECT COUNT(*) FROM catalog WHERE status = 'DOCUMENT';";
inline constexpr const char* SQL_METRICS_MESSENGER = "SELECT COUNT(*) FROM catalog WHERE status = 'MESSENGER';";
inline constexpr const char* SQL_METRICS_SIMILARITY_DISCARD =
    "SELECT COUNT(*) FROM catalog WHERE status = 'SIMILARITY_DISCARD';";
inline constexpr const char* SQL_METRICS_YEARS =
    "SELECT substr(trim(capture_date), 1, 4) AS year, COUNT(*) FROM catalog "
    "WHERE status = 'COMPLETED' AND capture_date IS NOT NULL "
    "AND substr(trim(capture_date), 1, 4) GLOB '[0-9][0-9][0-9][0-9]' "
    "GROUP BY year ORDER BY year ASC;";
inline constexpr const char* SQL_METRICS_TOP_LOCATIONS =
    "SELECT location, COUNT(*) AS n FROM catalog "
    "WHERE status = 'COMPLETED' AND location IS NOT NULL AND trim(location) != '' "
    "AND location NOT IN ('General', 'Unknown', 'Unknown_Location', 'Restored', 'Cinema', 'Audio') "
    "GROUP BY location ORDER BY n DESC, location ASC LIMIT 15;";
inline constexpr const char* SQL_METRICS_MEDIA_TYPES =
    "SELECT lower(trim(media_type)) AS kind, COUNT(*), COALESCE(SUM(file_size), 0) FROM catalog "
    "WHERE status = 'COMPLETED' GROUP BY kind;";
inline constexpr const char* SQL_METRICS_DAY_PLACES =
    "SELECT substr(trim(capture_date), 1, 10) AS day, location, COUNT(*) FROM catalog "
    "WHERE status = 'COMPLETED' AND capture_date IS NOT NULL "
    "AND substr(trim(capture_date), 1, 10) GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' "
    "AND location IS NOT NULL AND trim(location) != '' "
    "AND location NOT IN ('General', 'Unknown', 'Unknown_Location', 'Restored', 'Cinema', 'Audio') "
    "GROUP BY day, location ORDER BY day ASC, location ASC;";
inline constexpr const char* SQL_METRICS_EVENTS =
    "SELECT substr(trim(capture_date), 1, 10) AS day, COUNT(*) FROM catalog "
    "WHERE status = 'COMPLETED' AND capture_date IS NOT NULL "
    "AND substr(trim(capture_date), 1, 10) GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' "
    "AND substr(trim(capture_date), 1, 10) != '2000-01-01' "
    "AND (location IS NULL OR trim(location) = '' OR location IN ('General', 'Unknown', 'Unknown_Location', 'Restored')) "
    "GROUP BY day HAVING COUNT(*) >= 25 ORDER BY day DESC LIMIT 12;";
inline constexpr const char* SQL_METRICS_STATEMENTS[] = {
    SQL_METRICS_COMPLETED, SQL_METRICS_DUPLICATE,          SQL_METRICS_HYGIENE,       SQL_METRICS_DOCUMENT,
    SQL_METRICS_MESSENGER, SQL_METRICS_SIMILARITY_DISCARD, SQL_METRICS_YEARS,         SQL_METRICS_TOP_LOCATIONS,
    SQL_METRICS_MEDIA_TYPES, SQL_METRICS_DAY_PLACES,       SQL_METRICS_EVENTS,
};

// Audit trail: every row, whatever its status, in the order written.
inline constexpr const char* SQL_SELECT_AUDIT_ROWS =
    "SELECT id, status, media_type, file_path, final_dst, file_size, capture_date, location, sha256, created_at "
    "FROM catalog ORDER BY id ASC;";

// Facets of the library view, each over the library (COMPLETED) rows, in byte order.
inline constexpr const char* SQL_FACET_YEARS =
    "SELECT DISTINCT substr(trim(capture_date), 1, 4) AS year FROM catalog "
    "WHERE status = 'COMPLETED' AND capture_date IS NOT NULL "
    "AND substr(trim(capture_date), 1, 4) GLOB '[0-9][0-9][0-9][0-9]' ORDER BY year DESC;";
inline constexpr const char* SQL_FACET_LOCATIONS =
    "SELECT DISTINCT location FROM catalog "
    "WHERE status = 'COMPLETED' AND location IS NOT NULL AND trim(location) != '' "
    "AND location NOT IN ('General', 'Unknown', 'Unknown_Location', 'Restored', 'Cinema', 'Audio') "
    "ORDER BY location ASC;";
inline constexpr const char* SQL_FACET_CAMERAS =
    "SELECT DISTINCT camera_model FROM catalog "
    "WHERE status = 'COMPLETED' AND camera_model IS NOT NULL AND trim(camera_model) != '' "
    "ORDER BY camera_model ASC;";

// Faceted query: "SELECT final_dst FROM catalog WHERE " + the clauses joined by " AND " + the
// order and limit. The three fixed clauses come first, then one per filter given, in the order
// below; every value is bound. The IN list of a media kind has one placeholder per extension.
// The search compares with the full Unicode lower-casing of SQL_FUNCTION_UNICODE_LOWER, the one
// the search text gets, so "évian" finds ".../Évian/..." (SQLite's lower() folds ASCII only).
inline constexpr const char* SQL_FUNCTION_UNICODE_LOWER = "kestrix_unicode_lower";
inline constexpr const char* SQL_FACETED_SELECT = "SELECT final_dst FROM catalog WHERE ";
inline constexpr const char* SQL_FACETED_FIXED_CLAUSES[] = {
    "status = 'COMPLETED'",
    "final_dst IS NOT NULL",
    "trim(final_dst) != ''",
};
inline constexpr const char* SQL_FACETED_YEAR_CLAUSE = "substr(trim(capture_date), 1, 4) = ?";
inline constexpr const char* SQL_FACETED_LOCATION_CLAUSE = "location = ?";
inline constexpr const char* SQL_FACETED_CAMERA_CLAUSE = "camera_model = ?";
inline constexpr const char* SQL_FACETED_KIND_CLAUSE_OPEN = "lower(trim(media_type)) IN (";
inline constexpr const char* SQL_FACETED_KIND_CLAUSE_CLOSE = ")";
inline constexpr const char* SQL_FACETED_SEARCH_CLAUSE =
    "(kestrix_unicode_lower(final_dst) LIKE ? ESCAPE '\\' OR kestrix_unicode_lower(file_path) LIKE ? ESCAPE '\\')";
inline constexpr const char* SQL_FACETED_CLAUSE_JOIN = " AND ";
inline constexpr const char* SQL_FACETED_ORDER_LIMIT = " ORDER BY capture_date DESC, id DESC LIMIT ?;";

// Integrity audit: the library rows that name a destination, in the order written.
inline constexpr const char* SQL_SELECT_AUDITED_ROWS =
    "SELECT id, final_dst, file_size, sha256 FROM catalog "
    "WHERE status = 'COMPLETED' AND final_dst IS NOT NULL ORDER BY id ASC;";

}  // namespace kestrix::catalog
