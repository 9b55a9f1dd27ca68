/*
 * Gives the recognition and naming code one set of string helpers; those that return views point
 * into the caller's text, which must outlive them.
 */
#include "kestrix/media_cinema_audio/cinema/cinema_text.hpp"

#include <fmt/format.h>

#include "kestrix/text/text_case.hpp"
#include "kestrix/media_cinema_audio/probe/probe_report.hpp"
#include "kestrix/media_cinema_audio/probe/probe_values.hpp"

namespace kestrix::cinema {

std::string_view name_stem(std::string_view name) {
  return name.substr(0, name.size() - name_extension(name).size());
}

std::string_view strip_chars(std::string_view text, std::string_view chars) {
  const auto first = text.find_first_not_of(chars);
  // Without this return, text made up only of these characters would call substr at npos, which
  // throws.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

std::int64_t digits_value(std::string_view digits) { return ascii_whole_number(ascii_decimal_digits(digits)); }

std::int64_t group_value(const std::optional<std::string>& digits) {
  return digits ? digits_value(std::string_view(*digits)) : 0;
}

std::string normalised_title(std::string_view title) {
  std::string out;
  for (char c : unicode_lower(title)) {
    // The test is per byte, so accented letters drop out whole: "Séries 2" becomes "sries2".
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

std::string two_digits(std::int64_t n) { return fmt::format("{:02d}", n); }

}  // namespace kestrix::cinema
