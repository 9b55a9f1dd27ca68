// The images that past runs took out of folders, read back from their manifests.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/constants_i18n/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_metadata_poster_engine.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view MANIFEST_PREFIX = "manifest_";
constexpr std::string_view MANIFEST_SUFFIX = ".jsonl";
constexpr std::string_view EXACT_DUPLICATES = "Exact_Duplicates";
constexpr std::size_t READ_CHUNK = 64 * 1024;

// A failure to open or read a manifest (as opposed to a line that cannot be understood).
struct ManifestReadError {
  std::string text;
};

// A line longer than the cap: refused without being held whole.
[[noreturn]] void line_too_long(std::uint64_t max_line_bytes) {
  throw InvalidArgumentError("a manifest line is longer than " + std::to_string(max_line_bytes) + " bytes");
}

// Calls `on_line` with every line of the file (without its line feed), reading it in chunks so
// that only one line is held at a time, and none of more than `max_line_bytes` bytes. Throws
// ManifestReadError when the file cannot be opened or read, InvalidArgumentError at a longer
// line; what `on_line` throws passes through.
void for_each_line(const std::string& w_path, std::uint64_t max_line_bytes,
                   const std::function<void(std::string_view)>& on_line) {
  // Opened without waiting, and only a regular file is read: a FIFO named like a manifest would
  // hold the pass in open(), a device would never end.
  const int fd = ::open(w_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw ManifestReadError{std::generic_category().message(errno)};
  platform::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) throw ManifestReadError{std::generic_category().message(errno)};
  if (S_ISDIR(st.st_mode)) throw ManifestReadError{std::generic_category().message(EISDIR)};
  if (!S_ISREG(st.st_mode)) throw ManifestReadError{"Not a regular file"};
  if (const int flags = ::fcntl(file.get(), F_GETFL); flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  std::string pending;
  std::vector<char> buffer(READ_CHUNK);
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ManifestReadError{std::generic_category().message(errno)};
    }
    if (n == 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    for (;;) {
      const auto lf = chunk.find('\n');
      const std::size_t piece = lf == std::string_view::npos ? chunk.size() : lf;
      if (pending.size() + piece > max_line_bytes) line_too_long(max_line_bytes);
      if (lf == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      if (pending.empty()) {
        on_line(chunk.substr(0, lf));
      } else {
        pending.append(chunk.substr(0, lf));
        on_line(pending);
        pending.clear();
      }
      chunk.remove_prefix(lf + 1);
    }
  }
  if (!pending.empty()) on_line(pending);
}

// A manifest field as text: absent, null, false, zero, "" and empty containers give "";
// a string its text; another value its JSON text ("True" for true). Trimmed of white space.
std::string field_text(const JsonValue& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !json_truthy(*it)) return {};
  if (it->is_string()) return std::string(unicode_strip(it->get_ref<const std::string&>()));
  if (it->is_boolean()) return "True";
  return std::string(unicode_strip(json_dumps(*it)));
}



void warning(std::string_view tag, std::string_view name, std::string_view error) {
  std::string line(tag);
  line.append(" '").append(name).append("': ").append(error);
  write_stderr_line(line);
}

}  // namespace

ManifestImageIndex CinemaMetadataAndPosterEngine::build_past_image_manifest_index(const std::string& log_dir,
                                                                                std::uint64_t max_line_bytes) {
  ManifestImageIndex index;
  const std::string w_log_dir = win_extended_path(log_dir);
  std::error_code ec;
  if (w_log_dir.empty() || !fs::exists(fs::symlink_status(w_log_dir, ec))) return index;

  std::vector<std::string> names;
  {
    fs::directory_iterator it(w_log_dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(MANIFEST_PREFIX) && name.ends_with(MANIFEST_SUFFIX)) names.push_back(name);
    }
    if (ec) {
      write_stderr_line("[POSTER INDEX I/O WARNING] Cannot list '" + log_dir + "': " + ec.message());
      return index;
    }
  }
  // Time-stamped names sort by time: the newest run first.
  std::sort(names.begin(), names.end(), std::greater<>());
  if (names.size() > PAST_IMAGE_MANIFEST_LIMIT) names.resize(PAST_IMAGE_MANIFEST_LIMIT);

  std::set<std::string> seen_destinations;
  for (const std::string& name : names) {
    try {
      for_each_line(join_path(w_log_dir, name), max_line_bytes, [&](std::string_view raw) {
        const std::string_view text = unicode_strip(raw);
        if (text.empty()) return;
        const JsonValue entry = json_loads(text);
        if (!entry.is_object()) throw InvalidArgumentError("a manifest line is not a JSON object");
        const std::string src = field_text(entry, "original_src");
        const std::string dst = field_text(entry, "final_dst");
        if (src.empty() || dst.empty() || dst.find(EXACT_DUPLICATES) != std::string::npos) return;
        if (!IMAGE_EXTS.contains(file_extension(src))) return;
        const std::string dst_plain = clean_display_path(dst);
        // One destination is listed once, with the source of the newest manifest naming it.
        if (!seen_destinations.insert(manifest_image_folder_key(dst_plain)).second) return;
        const std::string src_plain = clean_display_path(src);
        index[manifest_image_folder_key(std::string(path_parent(src_plain)))].emplace_back(
            unicode_lower(file_stem(base_name(src_plain))), dst_plain);
      });
    } catch (const ManifestReadError& e) {
      warning("[POSTER INDEX READ WARNING]", name, e.text);
    } catch (const std::exception& e) {
      warning("[POSTER INDEX PARSE WARNING]", name, e.what());
    }
  }
  return index;
}

}  // namespace kestrix
