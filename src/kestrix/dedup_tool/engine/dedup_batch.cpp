#include "kestrix/dedup_tool/engine/dedup_batch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "kestrix/text/text_case.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/io_atomic/journal/manifest_reading.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix::dedup {

namespace {

std::string manifest_name(const std::string& manifest_path) {
  return std::string(path_file_name(clean_display_path(manifest_path)));
}

// The lines of `text` that parse as JSON objects, each with its line end.
std::string object_lines(const std::string& text) {
  std::string out;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = unicode_strip(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    try {
      if (!json_loads(line).is_object()) continue;
    } catch (const std::exception&) {
      continue;
    }
    out.append(line).push_back('\n');
  }
  return out;
}

// A record of an older run names the manifest's comparison key; today's names the manifest.
void adopt_older_record(const std::string& log_dir, const std::string& manifest_path) {
  const std::string record_path = dedup_source_record_path(log_dir, manifest_path);
  if (read_source_record(record_path, manifest_name(manifest_path)).state != SourceRecord::State::unreadable) return;
  const SourceRecord older = read_source_record(record_path, dedup_manifest_key(manifest_path));
  if (older.state != SourceRecord::State::ok) return;
  try {
    write_source_record(record_path, manifest_name(manifest_path), older.folders);
  } catch (const std::exception&) {
    // The reader then refuses the batch, saying that its record cannot be read.
  }
}

}  // namespace

std::string dedup_private_manifest(const std::string& log_dir, const std::string& manifest_path) {
  return join_path(log_dir, manifest_name(manifest_path));
}

std::string dedup_finished_mark_name_for(std::string_view manifest_name, std::string_view manifest_key) {
  // FNV-1a of the manifest's comparison key: it only tells two destinations' manifests of one
  // name apart (the private log folder is the user's own), and costs nothing beside a listing.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const unsigned char c : manifest_key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return "finished_" + std::string(manifest_name) + "_" + hex;
}

std::string dedup_finished_mark_name(const std::string& manifest_path) {
  return dedup_finished_mark_name_for(manifest_name(manifest_path), dedup_manifest_key(manifest_path));
}

bool mark_batch_finished(const std::string& log_dir, const std::string& manifest_path) {
  if (log_dir.empty()) return false;
  // The mark is its name: its text (the manifest's key, for people) is not read, and a mark that
  // a crash loses only makes the next run read the batch again, so it is not forced to disk.
  try {
    const FileSystemOps& ops = file_system_ops();
    const int fd = ops.open(win_extended_path(join_path(log_dir, dedup_finished_mark_name(manifest_path))),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    platform::UniqueFd owned(fd);
    const int err = ops.write_all(fd, dedup_manifest_key(manifest_path) + "\n");
    return owned.close() == 0 && err == 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool unmark_batch_finished(const std::string& log_dir, const std::string& manifest_path) {
  if (log_dir.empty()) return true;
  try {
    const int err =
        file_system_ops().unlink(win_extended_path(join_path(log_dir, dedup_finished_mark_name(manifest_path))));
    return err == 0 || err == ENOENT;
  } catch (const std::exception&) {
    return false;
  }
}

std::unordered_set<std::string> private_folder_names(const std::string& log_dir) {
  std::unordered_set<std::string> out;
  platform::Listing listing;
  if (log_dir.empty() || platform::list_folder(win_extended_path(log_dir), listing)) return out;
  for (const platform::DirEntry& file : listing.files) out.insert(file.name);
  return out;
}

TrustedJournal read_dedup_batch(const std::string& log_dir, const std::string& manifest_path) {
  if (log_dir.empty()) return read_trusted_journal("", manifest_path);
  adopt_older_record(log_dir, manifest_path);
  const std::string private_manifest = dedup_private_manifest(log_dir, manifest_path);
  TrustedJournal journal = read_trusted_journal(private_manifest, clean_display_path(manifest_path));
  if (journal.state != JournalTrust::unreadable || journal.read_status != ManifestReadStatus::parse_error) {
    return journal;
  }
  // Lines that are no JSON object are the caller's to count; the reader reads the others from a
  // copy in the private log folder, where nobody else writes.
  std::string lines;
  try {
    std::string too_long;
    const std::optional<std::string> text = read_bounded_manifest_text(manifest_path, &too_long);
    if (!text) return journal;
    lines = object_lines(*text);
  } catch (const std::exception&) {
    return journal;
  }
  std::string temp = join_path(log_dir, ".dedup_lines_XXXXXX");
  platform::UniqueFd fd(::mkstemp(temp.data()));
  if (!fd.valid()) return journal;
  const int written = file_system_ops().write_all(fd.get(), lines);
  static_cast<void>(fd.close());
  if (written == 0) journal = read_trusted_journal(private_manifest, temp);
  ::unlink(temp.c_str());
  return journal;
}

std::optional<std::string> read_bounded_manifest_text(const std::string& manifest_path, std::string* too_long) {
  // Opened without waiting (a FIFO in its place would hold the open), and only a regular file is read.
  const int opened =
      file_system_ops().open(win_extended_path(manifest_path), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  if (opened < 0) throw OSError(std::strerror(-opened));
  platform::UniqueFd fd(opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw OSError(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw OSError(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a regular file");
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  std::string text;
  std::string error;
  const ManifestReadStatus status = for_each_journal_line(fd.get(), JOURNAL_MAX_LINE_BYTES, [&](std::string_view line, bool) {
    // A lone CR ends a line too, as normalise_line_ends has it.
    text.append(normalise_line_ends(line)).push_back('\n');
    return true;
  }, &error);
  if (status == ManifestReadStatus::io_error) throw OSError(error);
  if (status != ManifestReadStatus::ok) {
    if (too_long) *too_long = error;
    return std::nullopt;
  }
  return text;
}

}  // namespace kestrix::dedup
