#include "kestrix/ingest/run_journal/already_processed.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/errors.hpp"
#include "kestrix/io_atomic/json_text.hpp"
#include "kestrix/io_atomic/paths.hpp"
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

void manifest_pass(const std::string& manifest_file, bool verify_dst_exists, const CurrentDirs& cwd,
                   AlreadyProcessedMap& out) {
  if (manifest_file.empty() || !exists_on_disk(manifest_file)) return;
  std::string bytes;
  try {
    bytes = read_file_bytes(manifest_file);
  } catch (const OSError& e) {
    warn("[RESUME MANIFEST I/O WARNING] Cannot read '" +
         std::string(path_file_name(clean_display_path(manifest_file))) + "': " + e.what());
    return;
  }
  try {
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::size_t end = bytes.find('\n', at);
      if (end == std::string::npos) end = bytes.size();
      std::string_view line(bytes.data() + at, end - at);
      at = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (is_ascii_blank(line)) continue;
      JsonValue entry;
      try {
        entry = json_loads(line);
      } catch (const EncodingError&) {
        throw;  // text that is not UTF-8 ends the pass
      } catch (const JsonParseError& e) {
        warn(std::string("[RESUME MANIFEST LINE WARNING] ") + e.what());
        continue;
      }
      if (!entry.is_object())
        throw WrongTypeError(std::string("'") + entry.type_name() + "' object has no attribute 'get'");
      const auto src_it = entry.find("original_src");
      if (src_it == entry.end()) continue;
      const std::string source = text_of(*src_it);
      if (source.empty()) continue;
      const std::string key = source_key(source, cwd);
      const auto dst_it = entry.find("final_dst");
      std::string destination = dst_it == entry.end() ? std::string() : clean_display_path(text_of(*dst_it));
      // A line whose file is missing while its source is still there is a commit the run did
      // not finish (its line is written before the rename): the source is to be filed again.
      if (!destination.empty() && !exists_on_disk(destination) &&
          (verify_dst_exists || exists_on_disk(source))) {
        continue;
      }
      if (verify_dst_exists && destination.empty()) continue;
      // A line without a destination never replaces a known one.
      if (destination.empty() && out.count(key) != 0) continue;
      out[key] = std::move(destination);
    }
  } catch (const OSError& e) {
    warn("[RESUME MANIFEST I/O WARNING] Cannot read '" +
         std::string(path_file_name(clean_display_path(manifest_file))) + "': " + e.what());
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
