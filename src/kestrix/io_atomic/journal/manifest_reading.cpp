/*
 * Reads a journal in chunks, cuts it into lines and turns each non-blank line into a JSON object
 * for a callback. The calls are stacked: the path overload opens and checks the file, the
 * descriptor overload collects entries and texts, the streaming call parses and counts, and the
 * line splitter does the reading. A line's view points into the splitter's buffers, so it lasts
 * only while the callback runs. Entries are handed over before the outcome is known, so whoever
 * collects them has to drop them when the final status is not ok.
 */
#include "kestrix/io_atomic/journal/manifest_reading.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix {

namespace {

// The size of one read, not a bound on lines: a line that spans chunks is gathered in `pending`.
constexpr std::size_t READ_CHUNK = 64 * 1024;

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

ManifestReadStatus for_each_journal_line(int fd, std::size_t max_line_bytes,
                                         const std::function<bool(std::string_view line, bool has_line_end)>& on_line,
                                         std::string* error) {
  auto too_long = [&](std::size_t line_number) {
    if (error) {
      *error = fmt::format("line {} is longer than {} bytes, more than any journal line holds", line_number,
                           max_line_bytes);
    }
    return ManifestReadStatus::parse_error;
  };
  // Holds the start of a line whose LF has not been read yet.
  std::string pending;
  std::string buffer(READ_CHUNK, '\0');
  std::size_t line_number = 1;
  for (;;) {
    const ssize_t n = file_system_ops().read(fd, buffer.data(), buffer.size());
    // A failed read comes back as a negative errno, so it is negated before strerror.
    if (n < 0) {
      if (error) *error = std::strerror(static_cast<int>(-n));
      return ManifestReadStatus::io_error;
    }
    if (n == 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t lf = chunk.find('\n');
      const std::size_t piece = lf == std::string_view::npos ? chunk.size() : lf;
      // The bound counts a line's bytes without its LF; its CR is allowed beyond it.
      if (pending.size() + piece > max_line_bytes + 1) return too_long(line_number);
      if (lf == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      std::string_view line;
      // A line that lies whole within one chunk is handed on as a view, without a copy.
      if (pending.empty()) {
        line = chunk.substr(0, lf);
      } else {
        pending.append(chunk.substr(0, lf));
        line = pending;
      }
      line = without_cr(line);
      // The check above leaves one byte of room for a CR. With a bound of 10, an 11-byte line
      // ending in CR shrinks to 10 and passes, while 11 bytes without a CR are caught here.
      if (line.size() > max_line_bytes) return too_long(line_number);
      if (!on_line(line, true)) return ManifestReadStatus::ok;
      // Cleared only after the callback returns, since `line` may be a view of it.
      pending.clear();
      chunk.remove_prefix(lf + 1);
      ++line_number;
    }
  }
  // A file that ends with LF leaves nothing here, so no extra empty line is reported. The
  // callback's answer is ignored because no line follows.
  if (!pending.empty()) {
    const std::string_view line = without_cr(pending);
    if (line.size() > max_line_bytes) return too_long(line_number);
    on_line(line, false);
  }
  return ManifestReadStatus::ok;
}

ManifestStream stream_manifest_entries(int fd,
                                       const std::function<void(JsonValue&& entry, std::string_view text)>& on_entry,
                                       const std::function<void(std::size_t line_number, std::string error)>& on_broken) {
  ManifestStream out;
  std::size_t line_number = 0;
  bool failed = false;
  const ManifestReadStatus status =
      for_each_journal_line(fd, JOURNAL_MAX_LINE_BYTES, [&](std::string_view line, bool has_line_end) {
        ++line_number;
        if (is_ascii_blank(line)) return true;
        JsonValue value;
        std::string problem;
        try {
          value = json_loads(line);
          if (!value.is_object()) problem = fmt::format("line {} is not a JSON object", line_number);
        } catch (const std::exception& e) {
          problem = e.what();
        }
        if (!problem.empty()) {
          if (on_broken) {
            // Copied, not moved, because `on_broken` still needs the text.
            if (!has_line_end) out.torn_last_line = problem;
            on_broken(line_number, std::move(problem));
            return true;
          }
          // Reading stops, but the status stays ok and the entries before the torn line still
          // count.
          if (!has_line_end) {
            out.torn_last_line = std::move(problem);
          } else {
            out.error = std::move(problem);
            // Returning false makes the splitter report ok, so this flag carries the parse error
            // out of the callback.
            failed = true;
          }
          return false;
        }
        ++out.entries;
        on_entry(std::move(value), line);
        return true;
      }, &out.error);
  if (status != ManifestReadStatus::ok) {
    out.status = status;
    out.torn_last_line.reset();
  } else if (failed) {
    out.status = ManifestReadStatus::parse_error;
  }
  if (out.status != ManifestReadStatus::ok) out.entries = 0;
  return out;
}

ManifestRead read_manifest_entries(int fd) {
  ManifestRead result;
  const ManifestStream stream = stream_manifest_entries(fd, [&](JsonValue&& entry, std::string_view text) {
    result.entries.push_back(std::move(entry));
    result.lines.emplace_back(text);
  });
  result.status = stream.status;
  result.error = stream.error;
  result.torn_last_line = stream.torn_last_line;
  if (result.status != ManifestReadStatus::ok) {
    result.entries.clear();
    result.lines.clear();
  }
  return result;
}

ManifestRead read_manifest_entries(const std::string& manifest_path) {
  ManifestRead result;
  // Opened without waiting (a FIFO in its place would hold the open), and only a regular file is
  // read.
  const int opened = file_system_ops().open(win_extended_path(manifest_path),
                                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  if (opened < 0) {
    result.status = ManifestReadStatus::io_error;
    result.error = std::strerror(-opened);
    return result;
  }
  platform::UniqueFd fd(opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    result.status = ManifestReadStatus::io_error;
    result.error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
    return result;
  }
  // O_NONBLOCK was needed only for the open; the reads that follow use the ordinary blocking mode.
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return read_manifest_entries(fd.get());
}

}  // namespace kestrix
