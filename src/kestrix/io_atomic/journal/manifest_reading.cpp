#include "kestrix/io_atomic/journal/manifest_reading.hpp"

#include <fmt/format.h>

#include <string_view>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/ascii_text.hpp"

namespace kestrix {

ManifestRead read_manifest_entries(const std::string& manifest_path) {
  ManifestRead result;
  std::string bytes;
  try {
    bytes = read_file_bytes(win_extended_path(manifest_path));
  } catch (const OSError& e) {
    result.status = ManifestReadStatus::io_error;
    result.error = e.what();
    return result;
  } catch (const std::exception& e) {
    result.status = ManifestReadStatus::parse_error;
    result.error = e.what();
    return result;
  }

  std::size_t pos = 0;
  std::size_t line_number = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    const bool has_line_end = end != std::string::npos;
    if (!has_line_end) end = bytes.size();
    std::string_view line = std::string_view(bytes).substr(pos, end - pos);
    pos = has_line_end ? end + 1 : bytes.size();
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (is_ascii_blank(line)) continue;
    JsonValue value;
    try {
      value = json_loads(line);
    } catch (const std::exception& e) {
      if (!has_line_end) {
        result.torn_last_line = e.what();
        break;
      }
      result.status = ManifestReadStatus::parse_error;
      result.error = e.what();
      result.entries.clear();
      result.lines.clear();
      return result;
    }
    if (!value.is_object()) {
      if (!has_line_end) {
        result.torn_last_line = fmt::format("line {} is not a JSON object", line_number);
        break;
      }
      result.status = ManifestReadStatus::parse_error;
      result.error = fmt::format("line {} is not a JSON object", line_number);
      result.entries.clear();
      result.lines.clear();
      return result;
    }
    result.entries.push_back(std::move(value));
    result.lines.emplace_back(line);
  }
  return result;
}

}  // namespace kestrix
