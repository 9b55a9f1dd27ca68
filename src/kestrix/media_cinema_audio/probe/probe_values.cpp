/*
 * Converts between JSON values, text and numbers. _safe_num hands strings to _safe_num_text, which
 * goes through read_float_text to read_decimal, and text that cannot be read becomes 0.0 on that
 * path. whole_number and round_half_even throw instead, so "inf" reads as a double but is refused
 * once a whole number is wanted. json_text and two_decimals go the other way, from value to text.
 */
#include "kestrix/media_cinema_audio/probe/probe_values.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "kestrix/text/text_case.hpp"

namespace kestrix {

namespace {

// `upper` must be given in upper case, since only `text` is folded; bytes outside a-z are compared
// as they are.
bool ascii_upper_equals(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// Decimal floating-point syntax over ASCII text: an optional sign, then digits with an optional
// fraction and exponent, or "inf", "infinity", "nan" in any case. Digit groups may be separated
// by single underscores, as the syntax of numeric literals allows.
bool read_decimal(std::string_view text, double& value) {
  std::string s;
  s.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      // "1_000" reads as 1000, while "_1", "1_", "1__0" and "1_.5" are refused.
      const bool between_digits = i > 0 && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i - 1])) &&
                                  std::isdigit(static_cast<unsigned char>(text[i + 1]));
      if (!between_digits) return false;
      continue;
    }
    s.push_back(c);
  }
  std::string_view body = s;
  bool negative = false;
  // from_chars takes a leading minus but no plus, so the sign is removed here and applied at the
  // end. A second sign is then refused, or "+-5" would read as -5.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body.front() == '+' || body.front() == '-') return false;
  // from_chars also reads "nan(chars)", which is no decimal number.
  if (body.find('(') != std::string_view::npos) return false;
  double parsed = 0.0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), parsed, std::chars_format::general);
  // Stopping early means trailing text: "12abc" ends at the "a" and is refused as a whole instead
  // of giving 12.
  if (end != body.data() + body.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Too large a magnitude reads as infinity, too small as zero.
    bool tiny = false;
    for (char c : body) {
      if (c == 'e' || c == 'E') {
        tiny = body.find("e-") != std::string_view::npos || body.find("E-") != std::string_view::npos;
        break;
      }
    }
    parsed = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return false;
  }
  value = negative ? -parsed : parsed;
  return true;
}

}  // namespace

std::optional<double> read_float_text(std::string_view text) {
  double value = 0.0;
  // Digits of other scripts are mapped to ASCII first, because from_chars and the underscore rule
  // know only ASCII digits.
  if (!read_decimal(ascii_decimal_digits(unicode_strip(text)), value)) return std::nullopt;
  return value;
}

double _safe_num_text(std::string_view text) {
  const std::string_view trimmed = unicode_strip(text);
  // The NAN test is needed because read_float_text accepts "nan" and would pass on a real NaN,
  // which whole_number refuses.
  if (trimmed.empty() || ascii_upper_equals(trimmed, "N/A") || ascii_upper_equals(trimmed, "NAN")) return 0.0;
  return read_float_text(trimmed).value_or(0.0);
}

double _safe_num(const nlohmann::ordered_json& val) {
  switch (val.type()) {
    case nlohmann::ordered_json::value_t::null:
      return 0.0;
    case nlohmann::ordered_json::value_t::boolean:
      return val.get<bool>() ? 1.0 : 0.0;
    // The JSON library keeps signed and unsigned integers as separate types, so both need a case.
    // Magnitudes above 2^53 may be rounded by the conversion to double.
    case nlohmann::ordered_json::value_t::number_integer:
      return static_cast<double>(val.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned:
      return static_cast<double>(val.get<std::uint64_t>());
    case nlohmann::ordered_json::value_t::number_float:
      return val.get<double>();
    case nlohmann::ordered_json::value_t::string:
      return _safe_num_text(val.get_ref<const std::string&>());
    default:
      return 0.0;
  }
}

// Casting a double that does not fit the integer type is undefined behaviour, so every unfit value
// throws before the cast. 3.9 gives 3 and -3.9 gives -3.
std::int64_t whole_number(double value) {
  if (std::isnan(value)) throw ProbeValueError("cannot convert float NaN to integer");
  if (std::isinf(value)) throw ProbeValueError("cannot convert float infinity to integer");
  const double cut = std::trunc(value);
  // The doubles in [-2^63, 2^63) convert exactly; 2^63 itself does not fit.
  if (cut < -9223372036854775808.0 || cut >= 9223372036854775808.0) {
    throw ProbeValueError("integer value out of the 64-bit range: " + std::to_string(value));
  }
  return static_cast<std::int64_t>(cut);
}

std::int64_t round_half_even(double value) {
  // whole_number is called here for its exception, which keeps the error messages the same in both
  // functions.
  if (!std::isfinite(value)) return whole_number(value);
  // For 2.5 the half is detected and 2 * round(1.25) gives 2; 3.5 gives 2 * round(1.75) = 4; 2.6
  // is no half and keeps r = 3.
  const double r = std::round(value);
  // std::round takes halves away from zero; an exact half goes to the even neighbour instead.
  const double rounded = (std::fabs(value - std::trunc(value)) == 0.5) ? 2.0 * std::round(value / 2.0) : r;
  return whole_number(rounded);
}

std::string json_text(const nlohmann::ordered_json& val) {
  // Strings and booleans must not reach dump(), which would put quotes around the text and write
  // true in lower case.
  switch (val.type()) {
    case nlohmann::ordered_json::value_t::null:
      return {};
    case nlohmann::ordered_json::value_t::string:
      return val.get<std::string>();
    case nlohmann::ordered_json::value_t::boolean:
      return val.get<bool>() ? "True" : "False";
    default:
      return val.dump();
  }
}

bool json_is_empty(const nlohmann::ordered_json& val) {
  switch (val.type()) {
    case nlohmann::ordered_json::value_t::null:
      return true;
    case nlohmann::ordered_json::value_t::boolean:
      return !val.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float:
      return val.get<double>() == 0.0;
    case nlohmann::ordered_json::value_t::string:
    case nlohmann::ordered_json::value_t::object:
    case nlohmann::ordered_json::value_t::array:
      // The library's empty() is false for any string, even "", so strings need their own test.
      return val.empty() || (val.is_string() && val.get_ref<const std::string&>().empty());
    default:
      return false;
  }
}

std::string two_decimals(double value) {
  // The largest double has 309 digits before the point; with sign, point and two decimals that
  // makes 313 characters, so the buffer holds any finite value. to_chars writes no terminator,
  // hence the string built from a range.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "0.00";
  return std::string(buffer, end);
}

}  // namespace kestrix
