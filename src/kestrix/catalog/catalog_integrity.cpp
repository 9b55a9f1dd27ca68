// The integrity (bit-rot) audit: every library file checked for presence, size and content
// hash. The rows are read under the lock; the disk is examined without it.

#include "kestrix/catalog/catalog_integrity.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/catalog/catalog_schema.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

namespace {

// Holds copies of the column values, so nothing here depends on the statement or the connection
// once the lock is released.
struct AuditedRow {
  std::int64_t id = 0;
  std::string final_dst;
  std::int64_t file_size = 0;  // 0 when NULL: no size check
  std::string sha256;          // empty when NULL or empty: no hash check
};

// Copies the whole result into memory, which lets the caller drop the lock before the slow disk
// work. Columns are read by position, so the order here must follow the select list. A database
// exception passes to the caller, which turns it into the summary's error text.
std::vector<AuditedRow> read_audited_rows(SQLite::Database& db) {
  std::vector<AuditedRow> rows;
  SQLite::Statement q(db, catalog::SQL_SELECT_AUDITED_ROWS);
  while (q.executeStep()) {
    AuditedRow row;
    row.id = q.getColumn(0).getInt64();
    row.final_dst = q.getColumn(1).getString();
    row.file_size = q.getColumn(2).isNull() ? 0 : q.getColumn(2).getInt64();
    row.sha256 = q.getColumn(3).isNull() ? std::string() : q.getColumn(3).getString();
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string lowered(std::string_view s) { return unicode_lower(s); }

enum class HashOutcome { match, read_failure, mismatch };

// Expects `expected` to be in lower case already, as only the computed hashes are lowered here. A
// file of 157286400 bytes goes straight to the whole hash, while one of 157286401 bytes tries the
// head-and-tail hash first. If that does not match, the whole hash still decides, because the row
// may hold either kind.
HashOutcome compare_hash(const std::string& w_path, std::int64_t size_on_disk, const std::string& expected) {
  if (size_on_disk > IntegrityAuditSummary::WHOLE_HASH_MAX_BYTES) {
    // A large file catalogued by its head-and-tail hash costs 32 MiB of reading.
    const std::string head_tail = lowered(calc_head_tail_hash_16mb(w_path));
    if (!head_tail.empty() && head_tail == expected) return HashOutcome::match;
  }
  const std::string whole = lowered(calc_sha256(w_path));
  // Tested before the comparison, so that a file which cannot be read is not reported as changed
  // content.
  if (whole.empty()) return HashOutcome::read_failure;
  return whole == expected ? HashOutcome::match : HashOutcome::mismatch;
}

}  // namespace

IntegrityAuditSummary SQLiteCatalogEngine::audit_collection_integrity(const IntegrityProgressCallback& progress_cb,
                                                                      const platform::Event* cancel_event) {
  IntegrityAuditSummary summary;
  std::vector<AuditedRow> rows;
  std::optional<std::string> error;
  {
    std::lock_guard guard(_lock);
    _flush_pending_locked();
    if (!conn) return summary;
    try {
      rows = read_audited_rows(*conn);
    } catch (const SQLite::Exception& e) {
      error = e.what();
    }
  }
  if (error) {
    write_stderr_line("[BITROT QUERY ERROR] Failed reading catalog rows: " + *error);
    // Nothing was examined: the caller must show a failure, not a clean audit of 0 files.
    summary.error = *error;
    return summary;
  }

  const auto total = static_cast<std::int64_t>(rows.size());
  for (std::int64_t i = 0; i < total; ++i) {
    // Tested once per row: a hash already running is finished first, and the results gathered so
    // far stay in the summary.
    if (cancel_event != nullptr && cancel_event->is_set()) {
      summary.cancelled = true;
      break;
    }
    const AuditedRow& row = rows[static_cast<std::size_t>(i)];
    const std::string display = clean_display_path(row.final_dst);
    if (display.empty()) continue;  // not counted, no progress call

    ++summary.total_checked;
    const std::string w_path = win_extended_path(display);
    if (!catalog::path_exists(w_path)) {
      summary.missing_files.push_back(display);
    } else {
      struct stat st {};
      if (::stat(w_path.c_str(), &st) != 0) {
        // Vanished or refused since the existence test.
        summary.corrupted_files.emplace_back(display, "I/O read error: " + std::generic_category().message(errno));
      } else {
        const auto size_on_disk = static_cast<std::int64_t>(st.st_size);
        // The stored text is trimmed and lowered so that stray spaces or upper-case digits do not
        // count as a mismatch.
        const std::string expected = lowered(unicode_strip(row.sha256));
        // The size goes first because it costs no reading of content. With 1000 recorded and 990
        // on disk the detail is "Size mismatch (990B != 1000B)" and no hash is computed. A
        // recorded size of 0 skips this test.
        if (row.file_size > 0 && row.file_size != size_on_disk) {
          summary.corrupted_files.emplace_back(display, "Size mismatch (" + std::to_string(size_on_disk) + "B != " +
                                                            std::to_string(row.file_size) + "B)");
        } else if (row.sha256.empty()) {
          // Without a recorded hash, presence and the size test above are all that is needed to
          // count as verified.
          ++summary.verified_ok;
          summary.verified_bytes += size_on_disk;
        } else {
          switch (compare_hash(w_path, size_on_disk, expected)) {
            case HashOutcome::match:
              ++summary.verified_ok;
              summary.verified_bytes += size_on_disk;
              break;
            case HashOutcome::read_failure:
              summary.corrupted_files.emplace_back(display, "I/O read error while computing SHA-256");
              break;
            case HashOutcome::mismatch:
              summary.corrupted_files.emplace_back(display, "SHA-256 hash mismatch (Bit-Rot detected)");
              break;
          }
        }
      }
    }
    // With 20 rows, positions 0, 15 and 19 report 1, 16 and 20 rows done. The last-row test gives
    // a closing call when the total does not fall on a multiple of 15.
    if (progress_cb && (i % IntegrityAuditSummary::PROGRESS_EVERY == 0 || i == total - 1)) {
      progress_cb(i + 1, total, std::string(path_file_name(path_without_trailing_slashes(display))));
    }
  }
  return summary;
}

}  // namespace kestrix
