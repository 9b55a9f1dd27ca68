/*
 * Loads the manifest into memory whole, cuts it at newlines and runs a plain substring search on
 * each line, so a line without any needle costs no JSON parse.
 */
#include "kestrix/ingest/run_journal/manifest_scan.hpp"

#include <algorithm>
#include <exception>

#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::run_journal {

void scan_manifest_objects(const std::string& manifest, const std::vector<std::string_view>& needles,
                           const std::function<void(const JsonValue& line)>& each) {
  std::string bytes;
  try {
    bytes = read_file_bytes(win_extended_path(manifest));
  } catch (const std::exception&) {
    return;
  }
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line(bytes.data() + at, end - at);
    // Moves on before the filter, so both `continue` paths make progress: for "a\nbc" `at` goes 0,
    // 2, 5, and 5 ends the loop.
    at = end + 1;
    // With no needles this is true for every line, so nothing is parsed.
    if (std::none_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return line.find(n) != std::string_view::npos; })) {
      continue;
    }
    try {
      const JsonValue v = json_loads(line);
      if (v.is_object()) each(v);
    } catch (const std::exception&) {
      continue;
    }
  }
}

}  // namespace kestrix::run_journal
