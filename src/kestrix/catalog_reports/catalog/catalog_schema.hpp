#pragma once
// The catalog file format: table `catalog`, its indexes, the row statuses, and the text of every
// statement the catalog engine runs. Statements take every outside value as a bound parameter;
// the only literals in them are the fixed status words below.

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
inline constexpr const char* SQL_SELECT_COMPLETED_METADATA =
    "SELECT final_dst, capture_date, location FROM catalog WHERE status = 'COMPLETED' AND final_dst IS NOT NULL;";
inline constexpr const char* SQL_MOVE_WITH_LOCATION =
    "UPDATE catalog SET final_dst = ?, location = ? WHERE final_dst IN (?, ?, ?);";
inline constexpr const char* SQL_MOVE_KEEP_LOCATION = "UPDATE catalog SET final_dst = ? WHERE final_dst IN (?, ?, ?);";
inline constexpr const char* SQL_SELECT_COMPLETED_DESTINATIONS =
    "SELECT id, final_dst FROM catalog WHERE status = 'COMPLETED';";
inline constexpr const char* SQL_MARK_ISOLATED = "UPDATE catalog SET status = 'ISOLATED' WHERE id = ?;";

}  // namespace kestrix::catalog
