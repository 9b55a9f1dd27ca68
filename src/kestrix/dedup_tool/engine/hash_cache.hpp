#pragma once
// The duplicate finder's memory of the digests it computed: one SQLite file. A stored row counts
// only for the exact path key, size, modification time (ns), device and inode recorded with it,
// so a file replaced under the same name and time is read again. Writes are batched: one commit
// per 200 writes and one at close. Every call holds one mutex; any thread may use the object.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
class Statement;
}

namespace kestrix::dedup {

inline constexpr int HASH_CACHE_COMMIT_EVERY = 200;

// What identifies a file's content for the cache.
struct CacheFileKey {
  std::string path_norm;
  std::int64_t file_size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t dev = 0;
  std::uint64_t inode = 0;
};

class PersistentHashCache {
 public:
  // Opens (creating its folder and file when needed) the database at `db_path`; "" or
  // ":memory:" is a private in-memory database. Throws on failure, leaving nothing open.
  explicit PersistentHashCache(const std::string& db_path);
  ~PersistentHashCache();
  PersistentHashCache(const PersistentHashCache&) = delete;
  PersistentHashCache& operator=(const PersistentHashCache&) = delete;

  const std::string& db_path() const { return db_path_; }

  // The stored (prehash, sha256) of the file, "" for each one missing; two "" when no row
  // matches the key or the cache is closed. Database errors are thrown.
  std::pair<std::string, std::string> get(const CacheFileKey& key);
  // `get` of every key, answers in the keys' order, read in one transaction: the file is locked
  // once for the whole list instead of once per look-up (the transaction of pending writes,
  // when one is open, serves as it is). No read stays open after the call.
  std::vector<std::pair<std::string, std::string>> get_many(const std::vector<CacheFileKey>& keys);
  // Writes or merges the file's row: a non-empty digest replaces the stored one; an empty one
  // keeps it only when size, time, device and inode are unchanged. Nothing on a closed cache.
  void put(const CacheFileKey& key, const std::string& prehash = "", const std::string& sha256 = "");
  // Commits what is pending and closes; errors are ignored; a second call does nothing.
  void close();

  bool is_open() const;
  // Writes since the last commit.
  int pending() const;

 private:
  void close_locked();
  std::pair<std::string, std::string> get_locked(const CacheFileKey& key);

  std::string db_path_;
  mutable std::mutex lock_;
  std::unique_ptr<SQLite::Database> conn_;
  // Compiled once on first use and kept with the connection (a statement per call costs more
  // than the lookup itself); finalised before the connection closes.
  std::unique_ptr<SQLite::Statement> get_stmt_;
  std::unique_ptr<SQLite::Statement> put_stmt_;
  int pending_ = 0;
};

}  // namespace kestrix::dedup
