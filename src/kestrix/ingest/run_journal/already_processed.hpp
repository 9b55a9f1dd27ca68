#pragma once
// What earlier runs already committed to the library: every source file recorded in the collection
// catalog and, on a resume, in the interrupted run's manifest, mapped to where it went. The ingest
// passes over these files instead of hashing and transferring them again.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kestrix/io_atomic/journal/journal_entry.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {
class SQLiteCatalogEngine;
}

namespace kestrix::run_journal {

// Normalised source key -> destination in display form ("" when none is recorded).
using AlreadyProcessedMap = std::map<std::string, std::string>;

// The one key under which the ingest compares source paths: the absolute, normalised plain form
// (relative to the process's current folder), compared as the platform compares paths
// (case-sensitive here). Every scanned file is looked up under this same key.
std::string source_key(std::string_view path);
// The same key against `cwd`, the current folder read once for many paths.
std::string source_key(std::string_view path, const CurrentDirs& cwd);

// Builds the map from the catalog (all rows, under the engine's lock, destination checks
// included) and then from the manifest at `manifest_file` ("" for none). With
// `verify_dst_exists` only entries whose destination exists enter the map; without it a manifest
// line whose destination is missing while its source is present (a commit killed between its
// line and its rename) stays out too, so that its source is filed again; so does one whose
// destination does not hold the bytes the line names (its "size" and "sha256", the file read
// through the descriptor it is opened by, never through a link). Later manifest lines
// win over earlier ones and over the catalog, but a line without a destination only fills a
// missing key. The manifest is read once, through the journal reader: a copy it refuses gives no
// line whatever its lines hold, and a line that is no JSON object is left out as a refused line
// (never a reason to read the copy another way). Each entry is only a hint: the ingest acts on it
// only while it names a library file holding the source's bytes (EarlierRuns::committed_copy_of).
// Problems go to standard error as one line each:
//   "[RESUME CATALOG QUERY WARNING] <error>"   a database error; the catalog pass ends
//   "[RESUME MANIFEST LINE WARNING] line <n>: <error>"   a line that is no JSON object; reading goes on
//   "[RESUME MANIFEST WARNING] The lines of '<file name>' are not used: <reason>"   refused whole
//   "[RESUME MANIFEST I/O WARNING] Cannot read '<file name>': <error>"   the manifest pass ends
//   "[RESUME MANIFEST PARSE WARNING] <error>"  a line over the bound, or a path that is no UTF-8
//                                              text; the manifest pass ends
// The caller must not hold the engine's lock.
AlreadyProcessedMap collect_already_processed_sources(SQLiteCatalogEngine& catalog_db, const std::string& manifest_file,
                                                      bool verify_dst_exists = false);

// The size and SHA-256 the catalog's row of the library file `final_dst` (display form, as the
// map holds it) names, when one row of a non-negative size and a SHA-256 of 64 lower-case hex
// digits names it (the last one read when several do); nullopt otherwise or on a database error.
// The caller must not hold the engine's lock.
std::optional<PlacedBytes> catalog_bytes_at(SQLiteCatalogEngine& catalog_db, const std::string& final_dst);

}  // namespace kestrix::run_journal
