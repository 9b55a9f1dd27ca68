#pragma once
// The process-wide thumbnail cache of the review windows: one SQLite database (WAL) holding lossy
// WebP thumbnails keyed by the file's plain path, modification time, size and the requested box,
// so a thumbnail made once is found again in later windows and later runs. Ordinary trouble never
// raises: the operation is skipped with one diagnostic line on standard error.

#include <SQLiteCpp/Database.h>
#include <vips/vips8>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kestrix {

// Width and height of the box a thumbnail was made for.
using ThumbBox = std::pair<int, int>;

class PersistentThumbStore {
 public:
  // Name of the database file in the per-user folder.
  static constexpr const char* FILE_NAME = "thumbs_cache.db";
  static constexpr int BUSY_TIMEOUT_MS = 15000;
  static constexpr int PRUNE_EVERY = 250;
  static constexpr int KEEP_ROWS = 20000;
  static constexpr int WEBP_QUALITY = 80;

  // The process's store, created on the first call in `.kestrix_logs` of the home folder (a 0700
  // folder). A store whose opening failed is returned all the same; it does nothing.
  static PersistentThumbStore& shared();
  // The store `shared` made, or nullptr when none was made yet; never creates one (for closing).
  static PersistentThumbStore* _instance_if_created();

  // Opens (creating when missing) the database at `db_path`. A database that SQLite reports as
  // corrupt or not a database is set aside beside itself (".corrupt", ".corrupt.1", ...) and a
  // fresh one is started. Any other failure disables the store.
  explicit PersistentThumbStore(const std::string& db_path);
  ~PersistentThumbStore();
  PersistentThumbStore(const PersistentThumbStore&) = delete;
  PersistentThumbStore& operator=(const PersistentThumbStore&) = delete;

  // "plain path|mtime in ns|size|WxH", or nullopt when the file's status cannot be read.
  static std::optional<std::string> _make_key(const std::string& filepath, ThumbBox box_sz);

  // The stored thumbnail as an 8-bit RGB picture in memory, or nullopt.
  std::optional<vips::VImage> get(const std::string& filepath, ThumbBox box_sz);
  // Stores `image` (at the size it has) under the key of the file and box; every 250th insert of
  // the process trims the table to the 20000 most recently stored rows.
  void put(const std::string& filepath, ThumbBox box_sz, const vips::VImage& image);
  // Commits what a transaction of the connection still holds and closes it; afterwards the store
  // behaves like a disabled one. A failed commit is reported with "[THUMB CACHE CLOSE WARNING] "
  // and the store is closed all the same.
  void close();

  // Test seam: runs `fn` with the open connection under the store's lock (nothing when closed).
  void _with_connection(const std::function<void(SQLite::Database&)>& fn);

  bool is_open() const { return open_.load(); }
  const std::string db_path;

 private:
  bool open_connection();
  void set_up_locked();
  bool set_aside_corrupt_files();

  std::mutex _lock;
  std::unique_ptr<SQLite::Database> conn;
  std::atomic<bool> open_{false};  // conn is set; read without the lock for the early test
  int _writes_since_prune = 0;
};

}  // namespace kestrix
