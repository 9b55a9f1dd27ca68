/*
 * Holds independent text helpers for names, byte counts and CSV cells. Name cleaning runs in a
 * fixed order: drop illegal bytes, trim, cut to length, trim again if the cut took something, then
 * test for an empty or reserved result, so that those tests see the final name.
 */
#include "kestrix/io_atomic/files/names.hpp"

#include <fmt/format.h>

#include <array>

#include "kestrix/io_atomic/formats/utf8.hpp"

namespace kestrix {

namespace {

// Judging single bytes is enough for UTF-8: multi-byte characters use only bytes from 0x80 up, so
// removing these never splits one.
bool is_illegal_name_char(unsigned char c) {
  if (c <= 0x1F) return true;
  switch (c) {
    case '\\': case '/': case '*': case '?': case ':': case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

std::string_view trim_spaces_and_dots(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '.')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.remove_suffix(1);
  return s;
}

bool is_reserved_device_name(std::string_view stem) {
  static constexpr std::array<std::string_view, 6> fixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  std::string upper;
  for (char c : stem) upper.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
  for (std::string_view f : fixed) {
    if (upper == f) return true;
  }
  // COM1 matches, while COM0 fails the digit range and COM10 the length.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

std::string sanitize_clean_name(std::string_view name, std::string_view default_name) {
  if (name.empty()) return std::string(default_name);
  std::string kept;
  kept.reserve(name.size());
  for (char c : name) {
    if (!is_illegal_name_char(static_cast<unsigned char>(c))) kept.push_back(c);
  }
  std::string_view result = trim_spaces_and_dots(kept);
  std::string_view cut = utf8_prefix(result, CLEAN_NAME_MAX_CODE_POINTS, CLEAN_NAME_MAX_BYTES);
  // The cut can expose a new trailing space or full stop: 199 letters, a space and more letters
  // are cut to 200 bytes, then trimmed to 199.
  if (cut.size() != result.size()) result = trim_spaces_and_dots(cut);
  if (result.empty()) return std::string(default_name);
  // Only the part before the first full stop counts, so "con.txt" gives the default name too.
  if (is_reserved_device_name(result.substr(0, result.find('.')))) return std::string(default_name);
  return std::string(result);
}

std::string sanitize_clean_name(std::int64_t number, std::string_view default_name) {
  if (number == 0) return std::string(default_name);
  return sanitize_clean_name(std::to_string(number), default_name);
}

std::string format_bytes_human(std::int64_t num_bytes) {
  // Negative counts also end here, whatever their size.
  if (num_bytes < 1024) return fmt::format("{} B", num_bytes);
  static constexpr std::array<const char*, 4> units = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(num_bytes);
  for (const char* unit : units) {
    value /= 1024.0;
    // The unit is chosen before rounding: 1536 gives "1.50 KB", but 1048575 is just under 1024 KB
    // and prints as "1024.00 KB".
    if (value < 1024.0) return fmt::format("{:.2f} {}", value, unit);
  }
  return fmt::format("{:.2f} PB", value / 1024.0);
}

std::string csv_safe_cell(std::string_view text) {
  // Only spaces are skipped, so a leading TAB is itself tested below; "  =1+1" becomes "'  =1+1".
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string(text);
  switch (text[first]) {
    case '=': case '+': case '-': case '@': case '\t': case '\r':
      return "'" + std::string(text);
    default:
      return std::string(text);
  }
}

CsvCell csv_safe_cell(const CsvCell& val) {
  if (const auto* s = std::get_if<std::string>(&val)) return csv_safe_cell(std::string_view(*s));
  return val;
}

}  // namespace kestrix
