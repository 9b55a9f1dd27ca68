// The audit trail: every row of the catalog as a spreadsheet-safe CSV file, written beside its
// target under a staging name and put in place by one replacing rename.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kestrix/catalog/catalog_schema.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/formats/csv_writer.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix {

namespace {

constexpr std::string_view AUDIT_TRAIL_FILE_NAME = "Kestrix_Audit_Trail.csv";
constexpr std::string_view AUDIT_HEADER[] = {"ID",        "Status",          "Media_Type",    "Origin_Path",
                                             "Final_Destination_Path", "File_Size_Bytes", "Capture_Date",
                                             "Location",  "SHA256",          "Created_At"};
// Records are handed to the file in pieces of about this size.
constexpr std::size_t WRITE_CHUNK_BYTES = 1 << 20;

// One row of the export, its cells already in their written form (before quoting).
using AuditRecord = std::vector<std::string>;

// A stored path or name need not be UTF-8 (it is the bytes of the user's file name): each
// ill-formed part is written as U+FFFD, as in every report, so that the trail is valid UTF-8.
std::string text_cell(const SQLite::Column& c) { return c.isNull() ? std::string() : utf8_replacing(c.getString()); }

// Reads every row as its ten cells: ID and size as decimal integers (a NULL size as 0), the
// other cells guarded against formulas, the two paths in plain form first.
std::vector<AuditRecord> read_audit_records(SQLite::Database& db) {
  std::vector<AuditRecord> records;
  SQLite::Statement q(db, catalog::SQL_SELECT_AUDIT_ROWS);
  while (q.executeStep()) {
    AuditRecord rec;
    rec.reserve(10);
    rec.push_back(std::to_string(q.getColumn(0).getInt64()));
    rec.push_back(csv_safe_cell(text_cell(q.getColumn(1))));
    rec.push_back(csv_safe_cell(text_cell(q.getColumn(2))));
    rec.push_back(csv_safe_cell(clean_display_path(text_cell(q.getColumn(3)))));
    rec.push_back(csv_safe_cell(clean_display_path(text_cell(q.getColumn(4)))));
    rec.push_back(std::to_string(q.getColumn(5).isNull() ? 0 : q.getColumn(5).getInt64()));
    for (int col = 6; col <= 9; ++col) rec.push_back(csv_safe_cell(text_cell(q.getColumn(col))));
    records.push_back(std::move(rec));
  }
  return records;
}

std::string error_text(int err) { return std::generic_category().message(err); }

// Writes the file into the staging path: created (or emptied), flushed to the device, closed.
void write_staging(const std::string& staging, const std::string& w_target, const std::vector<AuditRecord>& records) {
  // The replaced file keeps its permission bits (a new file: 0666 less the umask).
  struct stat target_st {};
  const bool keep_mode = ::stat(w_target.c_str(), &target_st) == 0 && S_ISREG(target_st.st_mode);
  const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, keep_mode ? 0600 : 0666);
  if (fd < 0) throw OSError(errno, "Cannot create staging file '" + staging + "'");
  platform::UniqueFd file(fd);
  const FileSystemOps& ops = file_system_ops();

  const CsvRecordWriter csv(CSV_DEFAULT_SEPARATOR, true);
  std::string buffer(csv.preamble());
  csv.append_record(buffer, std::span<const std::string_view>(AUDIT_HEADER));
  auto hand_over = [&] {
    if (int err = ops.write_all(file.get(), buffer)) throw OSError(err, "Cannot write staging file '" + staging + "'");
    buffer.clear();
  };
  for (const AuditRecord& rec : records) {
    csv.append_record(buffer, rec);
    if (buffer.size() >= WRITE_CHUNK_BYTES) hand_over();
  }
  hand_over();
  if (keep_mode && ::fchmod(file.get(), target_st.st_mode & 07777) != 0) {
    throw OSError(errno, "Cannot set the mode of staging file '" + staging + "'");
  }
  fsync_tolerant(file.get());
  if (int err = file.close()) throw OSError(err, "Cannot close staging file '" + staging + "'");
}

// Removes the staging file when it is still there; a refusal is reported, never raised.
void remove_staging(const std::string& staging) noexcept {
  try {
    struct stat st {};
    if (::lstat(staging.c_str(), &st) != 0) return;
    if (int err = file_system_ops().unlink(staging)) {
      write_stderr_line("[AUDIT CSV STAGING WARNING] Cannot remove '" + staging + "': " + error_text(err));
    }
  } catch (...) {
    // Nothing of the clean-up may replace the call's own result or failure.
  }
}

}  // namespace

std::string SQLiteCatalogEngine::export_audit_csv(const std::string& csv_path) {
  // The target, decided before anything is read or written.
  std::string target;
  if (!csv_path.empty()) {
    target = clean_display_path(csv_path);
  } else if (!is_memory()) {
    target = join_path(std::filesystem::path(clean_display_path(db_path_)).parent_path().string(),
                       AUDIT_TRAIL_FILE_NAME);
  } else {
    throw InvalidArgumentError("csv_path is required when exporting from an in-memory database.");
  }
  if (target.find('\0') != std::string::npos) throw InvalidArgumentError("embedded null byte in path");

  // The rows, read whole under the lock.
  std::vector<AuditRecord> records;
  std::optional<std::string> error;
  {
    std::lock_guard guard(_lock);
    _flush_pending_locked();
    if (conn) {
      try {
        records = read_audit_records(*conn);
      } catch (const SQLite::Exception& e) {
        error = e.what();
        records.clear();
      }
    }
  }
  if (error) write_stderr_line("[SQLITE CSV QUERY ERROR] Failed reading audit rows: " + *error);

  // The folder, with its missing parents.
  const std::string w_target = win_extended_path(target);
  const std::string folder = std::filesystem::path(w_target).parent_path().string();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw OSError(ec, "Cannot create folder '" + folder + "'");
  }

  // 4.-7. Staging file, replace, clean-up on every path.
  const std::string staging = staging_path_for(w_target);
  try {
    write_staging(staging, w_target, records);
    atomic_replace_with_retry(staging, w_target);
  } catch (...) {
    remove_staging(staging);
    throw;
  }
  remove_staging(staging);
  return target;
}

}  // namespace kestrix
