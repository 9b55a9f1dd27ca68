#pragma once
// Generated collections for the restructuring tests: files with distinct contents, catalog rows,
// and the views the tests compare (tree listing, content multiset, catalog rows, sqlite3 dump).

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/platform/spawn.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

namespace fs = std::filesystem;

// A file of `size` bytes whose first bytes name it (so contents differ); sparse beyond them.
inline void make_sized_file(const fs::path& p, std::uintmax_t size, const std::string& tag) {
  fs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << tag.substr(0, static_cast<std::size_t>(std::min<std::uintmax_t>(tag.size(), size)));
  }
  fs::resize_file(p, size);
}

inline void make_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// Relative path -> "dir" for folders, "link" for links, the SHA-256 for files.
inline std::map<std::string, std::string> tree_listing(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "link";
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = calc_sha256(it->path().string());
    }
  }
  return out;
}

inline std::multiset<std::string> content_multiset(const fs::path& root) {
  std::multiset<std::string> out;
  for (const auto& [rel, what] : tree_listing(root)) {
    if (what != "dir" && what != "link") out.insert(what);
  }
  return out;
}

// Relative paths of the files below `root` only.
inline std::set<std::string> file_paths(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& [rel, what] : tree_listing(root)) {
    if (what != "dir" && what != "link") out.insert(rel);
  }
  return out;
}

struct CatalogRow {
  std::string file_path, final_dst, location, capture_date, status;
};

inline std::vector<CatalogRow> catalog_rows(const std::string& db) {
  SQLite::Database conn(db, SQLite::OPEN_READONLY);
  SQLite::Statement q(conn,
                      "SELECT file_path, final_dst, location, capture_date, status FROM catalog ORDER BY id ASC;");
  std::vector<CatalogRow> out;
  while (q.executeStep()) {
    out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                   q.getColumn(3).getString(), q.getColumn(4).getString()});
  }
  return out;
}

// The database's whole content as the sqlite3 shell dumps it.
inline std::string sqlite_dump(const std::string& db) {
  const platform::RunResult r = platform::run({"/usr/bin/sqlite3", "-readonly", db, ".dump"});
  return r.out;
}

// Adds one COMPLETED row for the file at `final_dst` (stored as given).
inline void add_row(SQLiteCatalogEngine& engine, const std::string& final_dst, const std::string& capture_date,
                    const std::string& location, const std::string& source = "") {
  const std::string src = source.empty() ? "/src/" + fs::path(final_dst).filename().string() + "#" + final_dst : source;
  engine.register_processed(src, 1, "", "", "photo", capture_date, location, final_dst, "COMPLETED");
}

}  // namespace kestrix::test
