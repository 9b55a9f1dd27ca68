#include "kestrix/ingest/run_journal/already_processed.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/ascii_text.hpp"

namespace kestrix::run_journal {

namespace {

void warn(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

bool exists_on_disk(const std::string& display_path) {
  if (display_path.empty()) return false;
  struct stat st {};
  return ::stat(win_extended_path(display_path).c_str(), &st) == 0;
}

// The text of a JSON value as the manifest stores a path ("" for absent or null).
std::string text_of(const JsonValue& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return json_dumps(v);
}

void catalog_pass(SQLiteCatalogEngine& catalog_db, bool verify_dst_exists, const CurrentDirs& cwd,
                  AlreadyProcessedMap& out) {
  // The lock is held for the whole pass, existence checks included; it is released on every way out.
  CatalogConnectionLock locked = catalog_db.locked_connection();
  if (!locked) return;
  try {
    SQLite::Statement query(*locked.conn(), "SELECT file_path, final_dst FROM catalog WHERE file_path IS NOT NULL;");
    std::vector<std::pair<std::string, std::string>> rows;
    while (query.executeStep()) {
      const SQLite::Column dst = query.getColumn(1);
      rows.emplace_back(query.getColumn(0).getString(), dst.isNull() ? std::string() : dst.getString());
    }
    for (const auto& [file_path, final_dst] : rows) {
      if (file_path.empty()) continue;
      std::string destination = clean_display_path(final_dst);
      if (verify_dst_exists && !exists_on_disk(destination)) continue;
      out[source_key(file_path, cwd)] = std::move(destination);
    }
  } catch (const SQLite::Exception& e) {
    warn(std::string("[RESUME CATALOG QUERY WARNING] ") + e.what());
  }
}

// The size of the regular file at `display_path` (never through a link), or -1.
std::int64_t regular_size(const std::string& display_path) {
  struct stat st {};
  if (::lstat(win_extended_path(display_path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

// Whether the regular file at `display_path` holds the bytes a line names: their size, and their
// SHA-256 read through the one descriptor the file is opened by (never through a link; a file
// written while it is read does not hold them). A line that names none is not checked.
bool holds_named_bytes(const std::string& display_path, const std::optional<PlacedBytes>& named) {
  if (!named) return true;
  if (regular_size(display_path) != named->size()) return false;
  const std::optional<OpenedFileDigest> read = sha256_of_regular_file(win_extended_path(display_path));
  return read && read->one_version && read->state.st_size == named->size() && read->sha256 == named->sha256();
}

// One line of the manifest into the map. `named` is what the line says it put in place.
void take_entry(const JsonValue& entry, const std::optional<PlacedBytes>& named, bool verify_dst_exists, const CurrentDirs& cwd,
                AlreadyProcessedMap& out) {
  if (!entry.is_object())
    throw WrongTypeError(std::string("'") + entry.type_name() + "' object has no attribute 'get'");
  const auto src_it = entry.find("original_src");
  if (src_it == entry.end()) return;
  const std::string source = text_of(*src_it);
  if (source.empty()) return;
  const std::string key = source_key(source, cwd);
  const auto dst_it = entry.find("final_dst");
  std::string destination = dst_it == entry.end() ? std::string() : clean_display_path(text_of(*dst_it));
  // A line whose file is missing while its source is still there is a commit the run did not
  // finish (its line is written before the rename): the source is to be filed again. So is a
  // line whose name holds other bytes than the ones it put there (another writer took the name
  // first, or the file was replaced since, even by one of the same size): the file the line
  // journalled is not there.
  bool missing = !destination.empty() && !exists_on_disk(destination);
  if (!missing && !destination.empty() && !holds_named_bytes(destination, named)) missing = true;
  if (missing && (verify_dst_exists || exists_on_disk(source))) return;
  if (verify_dst_exists && destination.empty()) return;
  // A line without a destination never replaces a known one.
  if (destination.empty() && out.count(key) != 0) return;
  out[key] = std::move(destination);
}

// The resumed run's manifest, through the journal reader: `manifest_file` is the run's own copy in
// the per-user log folder, so its lines count while this computer's record of the batch lies
// beside it; a manifest without it (made up, or already reverted) gives no line.
void manifest_pass(const std::string& manifest_file, bool verify_dst_exists, const CurrentDirs& cwd,
                   AlreadyProcessedMap& out) {
  if (manifest_file.empty() || !exists_on_disk(manifest_file)) return;
  const std::string plain = clean_display_path(manifest_file);
  const std::string name(path_file_name(plain));
  // A line that does not parse is left out like any line the reader refuses: the others still
  // count, and the copy is never read another way.
  const TrustedJournal trusted = read_trusted_journal(plain, plain, BrokenLines::leave_out);
  if (trusted.state == JournalTrust::unreadable && trusted.read_status == ManifestReadStatus::io_error) {
    warn("[RESUME MANIFEST I/O WARNING] Cannot read '" + name + "': " + trusted.reason);
    return;
  }
  if (trusted.state == JournalTrust::unreadable) {
    warn("[RESUME MANIFEST PARSE WARNING] " + trusted.reason);
    return;
  }
  if (trusted.state == JournalTrust::refused) {
    warn("[RESUME MANIFEST WARNING] The lines of '" + name + "' are not used: " + trusted.reason);
    return;
  }
  for (const TrustedJournal::BrokenLine& broken : trusted.broken_lines) {
    warn("[RESUME MANIFEST LINE WARNING] line " + std::to_string(broken.line_number) + ": " + broken.error);
  }
  try {
    for (const JournalLine& l : trusted.lines) take_entry(l.entry, l.bytes, verify_dst_exists, cwd, out);
  } catch (const OSError& e) {
    warn("[RESUME MANIFEST I/O WARNING] Cannot read '" + name + "': " + e.what());
  } catch (const std::exception& e) {
    warn(std::string("[RESUME MANIFEST PARSE WARNING] ") + e.what());
  }
}

}  // namespace

std::string source_key(std::string_view path) { return source_key(path, process_current_dirs()); }

std::string source_key(std::string_view path, const CurrentDirs& cwd) {
  const std::string plain = clean_display_path(path);
  return path_comparison_key(full_path(plain, NATIVE_PATH_STYLE, cwd), NATIVE_PATH_STYLE);
}

std::optional<PlacedBytes> catalog_bytes_at(SQLiteCatalogEngine& catalog_db, const std::string& final_dst) {
  CatalogConnectionLock locked = catalog_db.locked_connection();
  if (!locked || final_dst.empty()) return std::nullopt;
  std::optional<PlacedBytes> out;
  try {
    SQLite::Statement query(*locked.conn(), "SELECT file_size, sha256 FROM catalog WHERE final_dst = ?;");
    query.bind(1, final_dst);
    while (query.executeStep()) {
      const SQLite::Column size = query.getColumn(0);
      const SQLite::Column sha = query.getColumn(1);
      if (size.isNull() || sha.isNull() || size.getInt64() < 0) continue;
      JsonValue named = JsonValue::object();
      named[LINE_SIZE_MEMBER] = size.getInt64();
      named[LINE_SHA256_MEMBER] = sha.getString();
      if (std::optional<PlacedBytes> bytes = named_line_bytes(named)) out = std::move(bytes);
    }
  } catch (const SQLite::Exception& e) {
    warn(std::string("[RESUME CATALOG QUERY WARNING] ") + e.what());
    return std::nullopt;
  }
  return out;
}

AlreadyProcessedMap collect_already_processed_sources(SQLiteCatalogEngine& catalog_db, const std::string& manifest_file,
                                                      bool verify_dst_exists) {
  AlreadyProcessedMap out;
  // The current folder is read once for all the keys.
  const CurrentDirs cwd = process_current_dirs();
  catalog_pass(catalog_db, verify_dst_exists, cwd, out);
  manifest_pass(manifest_file, verify_dst_exists, cwd, out);
  return out;
}

}  // namespace kestrix::run_journal
