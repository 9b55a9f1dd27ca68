/*
 * Names a run's manifest, builds its JSON lines and appends them to two copies: the primary in the
 * log folder and a mirror in the library's history folder. A new run first reserves a name by
 * creating its source record, then derives both paths from it; a resumed run instead brings the
 * mirror level with the primary. From then on each append proves the lines once and offers the
 * same bytes to both copies. The primary leads throughout: trouble with the mirror costs only the
 * mirror, and an append throws only when neither copy took the lines.
 */
#include "kestrix/ingest/run_journal/run_manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "kestrix/ingest/run_journal/journal_files.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix::run_journal {

// The first name of a second has no suffix: n = 1 gives "manifest_<stamp>.jsonl", n = 2 gives
// "manifest_<stamp>_2.jsonl".
std::string manifest_file_name(std::chrono::system_clock::time_point started, int n) {
  const std::string stamp = local_time_text(started, "%Y%m%d_%H%M%S");
  return "manifest_" + stamp + (n >= 2 ? "_" + std::to_string(n) : std::string()) + ".jsonl";
}

namespace {

JsonValue entry_object(double timestamp, std::string_view original_src, std::string_view final_dst,
                       std::string_view action) {
  JsonValue entry = JsonValue::object();
  entry["timestamp"] = timestamp;
  entry["original_src"] = clean_display_path(original_src);
  entry["final_dst"] = clean_display_path(final_dst);
  entry["action"] = std::string(action);
  return entry;
}

// An entry must stay on one line, because scan_manifest_objects cuts the file at each newline and
// parses the pieces separately.
std::string line_of(const JsonValue& entry) {
  std::string line = json_dumps(entry, json_one_line_form());
  line += MANIFEST_LINE_END;
  return line;
}

// Checks both values before setting either, so a refused call leaves the entry without bytes. A
// size of 0 is accepted; a digest with upper-case letters is not.
void name_bytes(JsonValue& entry, std::int64_t size, const std::string& sha256) {
  if (size < 0 || sha256.size() != 64 || sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
    throw InvalidArgumentError("the bytes a journal line names must be a size and a lower-case SHA-256");
  }
  entry[LINE_SIZE_MEMBER] = size;
  entry[LINE_SHA256_MEMBER] = sha256;
}

}  // namespace

std::string manifest_entry_line(double timestamp, std::string_view original_src, std::string_view final_dst,
                                std::string_view action, std::optional<std::int64_t> size,
                                const std::optional<std::string>& sha256) {
  JsonValue entry = entry_object(timestamp, original_src, final_dst, action);
  // The two go together: a line given only a size or only a digest is written with neither.
  if (size && sha256) name_bytes(entry, *size, *sha256);
  return line_of(entry);
}

std::string manifest_entry_line(double timestamp, std::string_view original_src, std::string_view final_dst,
                                std::string_view action, std::int64_t size, const std::string& sha256,
                                std::string_view extra_key, const JsonValue& extra) {
  JsonValue entry = entry_object(timestamp, original_src, final_dst, action);
  name_bytes(entry, size, sha256);
  entry[std::string(extra_key)] = extra;
  return line_of(entry);
}

std::string manifest_entry_line(double timestamp, std::string_view original_src, std::string_view final_dst,
                                std::string_view action, std::string_view extra_key, const JsonValue& extra) {
  JsonValue entry = entry_object(timestamp, original_src, final_dst, action);
  entry[std::string(extra_key)] = extra;
  return line_of(entry);
}

double manifest_time_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

namespace {

// Looks at the name itself and not through a link, so a link whose target is gone still counts as
// taken.
bool something_at(const std::string& path) {
  struct stat st {};
  return file_system_ops().lstat(win_extended_path(path), &st) == 0;
}

}  // namespace

std::string reserve_manifest_name(const std::string& log_dir, std::string_view dst_root,
                                  std::chrono::system_clock::time_point started, std::string* why) {
  const std::string history = dst_root.empty() ? std::string() : get_history_dir(dst_root);
  constexpr int MAX_NAMES = 10000;
  for (int n = 1; n <= MAX_NAMES; ++n) {
    const std::string name = manifest_file_name(started, n);
    const std::string primary = join_path(log_dir, name);
    // The history folder counts too: a mirror shares the primary's name, so a file already there
    // under that name would otherwise receive this run's lines.
    if (something_at(primary) || (!history.empty() && something_at(join_path(history, name)))) continue;
    const std::string record = source_record_path(primary);
    // Creating the record exclusively is what reserves the name: of two runs trying the same one,
    // a single open succeeds. The record stays empty here, and RunJournal::start fills it or
    // removes it.
    const int fd = file_system_ops().open(win_extended_path(record), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                          0600);
    if (fd >= 0) {
      ::close(fd);
      return primary;
    }
    // Another run holds this name, so the next is tried: with the first manifest present and the
    // "_2" record existing, the result is the "_3" name. Other errors end the search at once with
    // `why` set.
    if (-fd == EEXIST) continue;
    if (why) *why = "Cannot make the record '" + record + "': " + std::strerror(-fd);
    return {};
  }
  if (why) *why = "every manifest name of this second is taken in '" + log_dir + "'";
  return {};
}

ManifestFiles manifest_files_for(const std::string& primary, std::string_view dst_root) {
  ManifestFiles files;
  const std::string name(path_file_name(clean_display_path(primary)));
  files.primary = primary;
  const std::string history = dst_root.empty() ? std::string() : get_history_dir(dst_root);
  // A path with a NUL byte would be cut short at the system call and name another folder, so such
  // a library gets no mirror.
  if (history.empty() || history.find('\0') != std::string::npos) return files;
  std::error_code ec;
  std::filesystem::create_directories(win_extended_path(history), ec);
  // A history folder that cannot be made is not an error here: `mirror` stays unset and the run
  // journals into the primary alone.
  if (!ec && std::filesystem::is_directory(win_extended_path(history), ec)) files.mirror = join_path(history, name);
  return files;
}

ManifestFiles start_manifest_files(std::string_view log_dir, std::string_view dst_root,
                                   std::chrono::system_clock::time_point started) {
  return manifest_files_for(join_path(log_dir, manifest_file_name(started)), dst_root);
}

namespace {

constexpr std::size_t COMPARE_CHUNK = std::size_t(1) << 20;

// A journal copy opened for comparing (never through a link, never waiting); a missing one is
// empty. Its size is the one it had when opened.
struct OpenedForCompare {
  platform::UniqueFd fd;
  std::int64_t size = 0;
};

OpenedForCompare open_for_compare(const std::string& path) {
  OpenedForCompare out;
  const int fd = ::open(win_extended_path(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A missing mirror thus has size 0 and is later given the whole primary, while a missing
    // primary leaves nothing to copy.
    if (errno == ENOENT) return out;
    throw OSError(errno, "Cannot open '" + path + "'");
  }
  out.fd = platform::UniqueFd(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw OSError(errno, "Cannot read the size of '" + path + "'");
  if (!S_ISREG(st.st_mode)) throw OSError(EINVAL, "'" + path + "' is not a regular file");
  out.size = static_cast<std::int64_t>(st.st_size);
  return out;
}

// Loops because one read may return fewer bytes than asked. Reaching the end early throws, so no
// caller compares or copies buffer bytes that were never read.
void read_exactly(int fd, char* into, std::size_t count, std::int64_t at, const std::string& path) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, into + done, count - done, static_cast<off_t>(at) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw OSError(errno, "Cannot read '" + path + "'");
    if (n == 0) throw OSError(EIO, "'" + path + "' became shorter while it was read");
    done += static_cast<std::size_t>(n);
  }
}

// Whether the first `held.size` bytes of `lines` are the bytes of `held`.
bool same_prefix(const OpenedForCompare& lines, const OpenedForCompare& held, const std::string& lines_path,
                 const std::string& held_path) {
  std::string a(COMPARE_CHUNK, '\0');
  std::string b(COMPARE_CHUNK, '\0');
  // With `held` empty the loop does not run and the answer is true, so the unset descriptor of a
  // missing file is never read. `lines` must be at least as long as `held`, or read_exactly
  // throws.
  for (std::int64_t at = 0; at < held.size;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(COMPARE_CHUNK), held.size - at));
    read_exactly(lines.fd.get(), a.data(), want, at, lines_path);
    read_exactly(held.fd.get(), b.data(), want, at, held_path);
    if (std::memcmp(a.data(), b.data(), want) != 0) return false;
    at += static_cast<std::int64_t>(want);
  }
  return true;
}

}  // namespace

// Returns the path the resumed run may append to, or nullopt when the mirror cannot be prepared.
// Both sizes are taken once at opening, so lines added to the primary during the copy are not
// picked up here.
std::optional<std::string> resume_manifest_mirror(const std::string& primary, std::string_view dst_root,
                                                  std::string* why) {
  const std::string history = get_history_dir(dst_root);
  if (history.empty() || history.find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(win_extended_path(history), ec);
  if (ec || !std::filesystem::is_directory(win_extended_path(history), ec)) {
    if (why) *why = "The library's history folder '" + history + "' cannot be made; the resumed run's lines go to the "
                    "log folder's manifest only";
    return std::nullopt;
  }
  const std::string mirror = join_path(history, path_file_name(clean_display_path(primary)));
  try {
    const OpenedForCompare lines = open_for_compare(primary);
    const OpenedForCompare held = open_for_compare(mirror);
    // Only the lines after those the copy holds already, and only when it holds their beginning:
    // both are compared and the rest is copied a chunk at a time, so neither is held whole.
    if (held.size < lines.size && same_prefix(lines, held, primary, mirror)) {
      std::string chunk(COMPARE_CHUNK, '\0');
      for (std::int64_t at = held.size; at < lines.size;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), lines.size - at));
        read_exactly(lines.fd.get(), chunk.data(), want, at, primary);
        // Advanced before the append so that the sync test sees the last chunk: a gap of 2.5 MiB
        // takes three appends, and only the third asks for a sync.
        at += static_cast<std::int64_t>(want);
        append_whole(mirror, std::string_view(chunk.data(), want), /*sync=*/at >= lines.size);
      }
    }
  } catch (const std::exception& e) {
    // Chunks appended before the failure stay in the mirror. They are still a beginning of the
    // primary, so a later resume can go on from there.
    if (why) *why = "The library's copy '" + mirror + "' of the resumed run's manifest cannot be written (" +
                    std::string(e.what()) + "); the run's lines go to the log folder's manifest only";
    return std::nullopt;
  }
  return mirror;
}

ManifestAppend append_manifest_line(const std::string& primary, const std::optional<std::string>& mirror,
                                    std::string_view line, bool make_key) {
  ManifestAppend out;
  // Both copies take the same proven lines: the primary's folder is the private log folder, whose
  // key proves them.
  const std::string plain_primary = clean_display_path(primary);
  // The proof is made with the primary's file name and folder, for the mirror's lines as well. A
  // problem with it lands in `proof_error`, which RunJournal::refusal_warning turns into a
  // warning.
  const std::string proven = proven_journal_lines(line, path_file_name(plain_primary),
                                                  std::string(path_parent(plain_primary)), &out.proof_error, make_key);
  // `line` is only a view, so `proven` has to live until both appends are done.
  line = proven;
  std::exception_ptr primary_failure;
  try {
    append_whole(primary, line, /*sync=*/true);
    out.primary = true;
  } catch (const std::exception& e) {
    // Kept instead of thrown, because the mirror may still take the line. The caller then sees
    // `primary` false with the reason in `primary_error`.
    primary_failure = std::current_exception();
    out.primary_error = e.what();
  }
  if (mirror && !mirror->empty()) {
    try {
      // The mirror is synced only when the primary failed, so one copy is written with a sync
      // without paying for two on each append.
      append_whole(*mirror, line, /*sync=*/!out.primary);
      out.mirror = true;
    } catch (const std::exception&) {
      // With the primary holding the line, a mirror on a removed or read-only drive is not worth
      // a word; without it, the primary's failure is the one reported.
    }
  }
  // `primary_failure` is set whenever `out.primary` is false, so there is an exception to rethrow
  // here.
  if (!out.primary && !out.mirror) std::rethrow_exception(primary_failure);
  return out;
}

}  // namespace kestrix::run_journal
