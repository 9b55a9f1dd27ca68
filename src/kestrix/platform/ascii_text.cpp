/*
 * Trims by narrowing a view and lower-cases a copy, byte by byte and without the locale.
 */
#include "kestrix/platform/ascii_text.hpp"

namespace kestrix {

std::string_view trim_ascii(std::string_view text, std::string_view blanks) {
  const std::size_t first = text.find_first_not_of(blanks);
  // Nothing but blanks: an empty view at the end of `text`.
  if (first == std::string_view::npos) return text.substr(text.size());
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace kestrix
