/*
 * Keeps thumbnails as WebP blobs in one SQLite table, keyed by a string built from the file's path
 * and current status. Opening sets up the connection, and a database reported as corrupt is
 * renamed away and the opening tried once more. Lookups and inserts first test open_ without a
 * lock, build the key, and then test conn again under _lock, because a close may have come in
 * between. Decoding and encoding run outside that lock, so slow image work does not hold up other
 * threads. Failures in SQLite or the image code end as one warning line and a miss or a skipped
 * write.
 */
#include "kestrix/thumb_store/thumb_store.hpp"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/picture/vips_bridge.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/file_ops.hpp"
#include "kestrix/platform/home.hpp"

namespace kestrix {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS thumbs (cache_key TEXT PRIMARY KEY, webp_blob BLOB NOT NULL, last_used REAL NOT "
    "NULL);";

std::mutex g_inst_lock;
std::unique_ptr<PersistentThumbStore> g_instance;

// Error texts of libvips end with a line break; diagnostics are one line.
std::string one_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  // Breaks inside the message become spaces, so a multi-line error still takes one line.
  for (auto& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

// "<tag> '<file name>': <error>"
void file_warning(const char* tag, const std::string& filepath, const char* error) {
  write_stderr_line(std::string(tag) + " '" + std::string(path_file_name(filepath, "/\\")) + "': " + one_line(error));
}

bool is_corruption(const SQLite::Exception& e) {
  // Extended result codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and
  // 267 & 0xFF = 11, which is SQLITE_CORRUPT.
  const int primary = e.getErrorCode() & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// 8-bit RGB with three bands (the picture layer's conversion), owning its pixels.
vips::VImage to_rgb8(const RgbaImage& in) { return vips_from_raster(to_rgb(in)); }

}  // namespace

PersistentThumbStore& PersistentThumbStore::shared() {
  // Held through the construction, so that two first callers cannot both open the database.
  std::lock_guard guard(g_inst_lock);
  if (!g_instance) {
    const std::string dir = platform::home_folder() + "/.kestrix_logs";
    std::string error;
    platform::ensure_private_dir(dir, &error);  // a failure shows in the opening's INIT line
    g_instance = std::make_unique<PersistentThumbStore>(dir + "/" + FILE_NAME);
  }
  return *g_instance;
}

PersistentThumbStore* PersistentThumbStore::_instance_if_created() {
  std::lock_guard guard(g_inst_lock);
  return g_instance.get();
}

PersistentThumbStore::PersistentThumbStore(const std::string& path) : db_path(win_extended_path(path)) {
  // Runs before the connection opens, so the image library is ready before any get or put can
  // decode or encode.
  initialize_image_library();
  open_connection();
}

PersistentThumbStore::~PersistentThumbStore() { close(); }

bool PersistentThumbStore::open_connection() {
  bool retried = false;
  // Runs at most twice: the second pass happens only after a corrupt database was moved aside, and
  // retried stops a third.
  for (;;) {
    try {
      const std::filesystem::path folder = std::filesystem::path(db_path).parent_path();
      if (!folder.empty()) {
        std::string error;
        if (!platform::ensure_private_dir(folder.string(), &error)) {
          throw OSError(std::make_error_code(std::errc::io_error), error);
        }
      }
      conn = std::make_unique<SQLite::Database>(
          db_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX, BUSY_TIMEOUT_MS);
      {
        std::lock_guard guard(_lock);
        // SQLite reads the file lazily, so a file that is no database often passes the opening and
        // fails at the first statement here. That is why the setup shares the opening's try block.
        set_up_locked();
      }
      // Set last, so that get and put see an open store only once the table exists.
      open_ = true;
      return true;
    } catch (const SQLite::Exception& e) {
      // The connection must be closed before the files are renamed, and a null conn is what marks
      // the store as disabled.
      conn.reset();
      write_stderr_line(std::string("[THUMB CACHE INIT WARNING] ") + one_line(e.what()));
      if (retried || !is_corruption(e)) return false;
      if (!set_aside_corrupt_files()) return false;
      retried = true;
    } catch (const std::exception& e) {
      conn.reset();
      write_stderr_line(std::string("[THUMB CACHE INIT WARNING] ") + one_line(e.what()));
      return false;
    }
  }
}

void PersistentThumbStore::set_up_locked() {
  // WAL lets readers in other processes go on while one writes. With it, synchronous = NORMAL may
  // lose the latest commits in a power cut but does not corrupt the database, which suits a cache
  // that can be rebuilt.
  conn->exec("PRAGMA journal_mode = WAL;");
  conn->exec("PRAGMA synchronous = NORMAL;");
  conn->exec("PRAGMA busy_timeout = 15000;");
  conn->exec(kCreateTable);
}

// Moves the unreadable database and its WAL companions aside, never replacing an earlier copy.
bool PersistentThumbStore::set_aside_corrupt_files() {
  for (int n = 0; n < 100; ++n) {
    const std::string suffix = n == 0 ? ".corrupt" : ".corrupt." + std::to_string(n);
    std::error_code ec = platform::rename_no_replace(db_path, db_path + suffix);
    // The name is taken by an earlier copy, so the next number is tried; any other error gives up.
    // After 100 taken names the store stays disabled.
    if (ec == std::errc::file_exists) continue;
    if (ec) {
      write_diagnostic("[THUMB CACHE INIT WARNING]", "Could not set aside the unreadable cache",
                       std::string(path_file_name(db_path, "/\\")), ec.message());
      return false;
    }
    for (const char* companion : {"-wal", "-shm"}) {
      std::error_code cec;
      if (std::filesystem::exists(db_path + companion, cec)) {
        // SQLite finds a WAL by its database's name, so a leftover one must not stay beside the
        // fresh database. The new name, such as "thumbs_cache.db.corrupt-wal", keeps it paired
        // with the copy; if the rename fails, the companion is deleted.
        cec = platform::rename_no_replace(db_path + companion, db_path + suffix + companion);
        if (cec) std::filesystem::remove(db_path + companion, cec);
      }
    }
    write_diagnostic("[THUMB CACHE RESET WARNING]", "Unreadable cache set aside, starting a fresh one as",
                     std::string(path_file_name(db_path + suffix, "/\\")));
    return true;
  }
  return false;
}

// A changed file gets a new key through its time or size, so stale thumbnails are simply no longer
// found and their rows wait for pruning. A time of 5 s and 7 ns, 1234 bytes and a 160 by 120 box
// end the key with "|5000000007|1234|160x120".
std::optional<std::string> PersistentThumbStore::_make_key(const std::string& filepath, ThumbBox box_sz) {
  const std::string long_form = win_extended_path(filepath);
  struct stat st {};
  if (::stat(long_form.c_str(), &st) != 0) return std::nullopt;
  const long long mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return clean_display_path(filepath) + "|" + std::to_string(mtime_ns) + "|" +
         std::to_string(static_cast<long long>(st.st_size)) + "|" + std::to_string(box_sz.first) + "x" +
         std::to_string(box_sz.second);
}

std::optional<vips::VImage> PersistentThumbStore::get(const std::string& filepath, ThumbBox box_sz) {
  if (!open_) return std::nullopt;
  const auto key = _make_key(filepath, box_sz);
  if (!key) return std::nullopt;
  try {
    std::vector<unsigned char> blob;
    {
      std::lock_guard guard(_lock);
      if (!conn) return std::nullopt;
      SQLite::Statement q(*conn, "SELECT webp_blob FROM thumbs WHERE cache_key = ?;");
      q.bind(1, *key);
      if (!q.executeStep()) return std::nullopt;
      const auto col = q.getColumn(0);
      if (col.isNull() || col.getBytes() <= 0) return std::nullopt;
      const auto* p = static_cast<const unsigned char*>(col.getBlob());
      // The column's memory belongs to the statement, which is finalised at the end of this block,
      // so the bytes are copied out while the lock is held.
      blob.assign(p, p + col.getBytes());
    }
    return to_rgb8(
        ImageFile::from_bytes(std::string(blob.begin(), blob.end()), std::string(path_file_name(filepath, "/\\")))
            .decode());
  } catch (const SQLite::Exception& e) {
    file_warning("[THUMB CACHE GET WARNING]", filepath, e.what());
  } catch (const std::system_error& e) {
    file_warning("[THUMB CACHE GET WARNING]", filepath, e.what());
  } catch (const std::exception& e) {
    file_warning("[THUMB CACHE DECODE WARNING]", filepath, e.what());
  }
  return std::nullopt;
}

void PersistentThumbStore::put(const std::string& filepath, ThumbBox box_sz, const vips::VImage& image) {
  if (!open_) return;
  const auto key = _make_key(filepath, box_sz);
  if (!key) return;
  try {
    vips::VImage prepared = image;
    // One, three and four 8-bit bands go to the encoder as they are. A 16-bit picture, or grey
    // with alpha (two bands), is converted to RGB first.
    if (prepared.format() != VIPS_FORMAT_UCHAR || prepared.bands() > 4 || prepared.bands() == 2) {
      prepared = to_rgb8(raster_from_vips(prepared));
    }
    void* buf = nullptr;
    size_t len = 0;
    prepared.write_to_buffer(".webp", &buf, &len, vips::VImage::option()->set("Q", WEBP_QUALITY));
    std::vector<unsigned char> webp(static_cast<unsigned char*>(buf), static_cast<unsigned char*>(buf) + len);
    // libvips allocates the buffer with GLib, so it has to be released with g_free and not with
    // free or delete.
    g_free(buf);
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Declared before the transaction, so the lock is released last: on an exception the
    // transaction's destructor rolls back while the connection is still guarded.
    std::lock_guard guard(_lock);
    if (!conn) return;
    SQLite::Transaction tx(*conn);
    SQLite::Statement ins(*conn, "INSERT OR REPLACE INTO thumbs (cache_key, webp_blob, last_used) VALUES (?, ?, ?);");
    ins.bind(1, *key);
    ins.bind(2, webp.data(), static_cast<int>(webp.size()));
    // Only put writes last_used; a lookup does not refresh it, so pruning goes by the time of
    // storing.
    ins.bind(3, now);
    ins.exec();
    ++_writes_since_prune;
    if (_writes_since_prune >= PRUNE_EVERY) {
      _writes_since_prune = 0;
      // Runs inside the insert's transaction, so the new row and the trimming are committed
      // together. The limit is spelled out in the SQL, so a change of KEEP_ROWS has to be repeated
      // here.
      conn->exec(
          "DELETE FROM thumbs WHERE cache_key NOT IN (SELECT cache_key FROM thumbs ORDER BY last_used DESC LIMIT "
          "20000);");
    }
    tx.commit();
  } catch (const SQLite::Exception& e) {
    file_warning("[THUMB CACHE PUT WARNING]", filepath, e.what());
  } catch (const std::system_error& e) {
    file_warning("[THUMB CACHE PUT WARNING]", filepath, e.what());
  } catch (const std::exception& e) {
    file_warning("[THUMB CACHE ENCODE WARNING]", filepath, e.what());
  }
}

void PersistentThumbStore::close() {
  std::lock_guard guard(_lock);
  // Cleared even when there is no connection. Calling close again, as the destructor does after an
  // explicit close, then returns at the next line.
  open_ = false;
  if (!conn) return;
  std::unique_ptr<SQLite::Database> closing = std::move(conn);
  try {
    // What a transaction still holds is committed before the connection goes.
    if (sqlite3_get_autocommit(closing->getHandle()) == 0) closing->exec("COMMIT");
  } catch (const SQLite::Exception& e) {
    write_stderr_line(std::string("[THUMB CACHE CLOSE WARNING] ") + one_line(e.what()));
  }
  // The store is closed all the same; a transaction whose commit failed is rolled back.
  closing.reset();
}

void PersistentThumbStore::_with_connection(const std::function<void(SQLite::Database&)>& fn) {
  // The mutex is not recursive, so `fn` must not call get, put or close on the same store.
  std::lock_guard guard(_lock);
  if (conn) fn(*conn);
}

}  // namespace kestrix
