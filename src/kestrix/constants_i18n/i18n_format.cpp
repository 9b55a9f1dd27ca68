/*
 * Parses interface texts and fills their placeholders in one left-to-right pass. walk_template
 * cuts a text into literal pieces and brace bodies, and parse_field splits each body into name and
 * specification. The two public template functions differ only in the callbacks they pass:
 * format_named looks up and writes a value, placeholder_names collects names. Both therefore
 * refuse the same malformed texts, but a specification is checked against a value only while
 * filling. Nothing is kept between calls.
 */
#include "kestrix/constants_i18n/i18n_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace kestrix {

namespace {

// Longest number of decimals a specification may ask for.
constexpr int kMaxPrecision = 100;

// Both views point into the template text, so a Field must not outlive it.
struct Field {
  std::string_view name;
  std::string_view spec;
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits the inside of one placeholder into its name and specification.
Field parse_field(std::string_view body, std::size_t& auto_index) {
  // The first '!' or ':' ends the name, so "n:.1f" gives the name "n" and the specification ".1f".
  // With neither, end is npos and the name is the whole body.
  std::size_t end = body.find_first_of("!:");
  std::string_view name = body.substr(0, end);
  // Values are found by name only, so an empty or all-digit name is refused here: "{}" reports
  // index 0, "{3}" reports 3.
  if (name.empty() || all_digits(name)) {
    std::string index = name.empty() ? std::to_string(auto_index++) : std::string(name);
    throw I18nFormatError("Replacement index " + index + " out of range for positional args tuple");
  }
  if (name.find_first_of(".[]") != std::string_view::npos) {
    throw I18nFormatError("attribute or index access is not supported in '{" + std::string(body) + "}'");
  }
  Field field{name, {}};
  // "{n}" leaves the specification empty, as "{n:}" does further down; format_value then writes
  // the plain text.
  if (end == std::string_view::npos) return field;
  if (body[end] == '!') {
    throw I18nFormatError("conversion is not supported in '{" + std::string(body) + "}'");
  }
  field.spec = body.substr(end + 1);
  // walk_template counts brace depth, so "{a:{b}}" arrives as the single body "a:{b}" and is
  // refused here as nested.
  if (field.spec.find_first_of("{}") != std::string_view::npos) {
    throw I18nFormatError("nested replacement fields are not supported in '{" + std::string(body) + "}'");
  }
  return field;
}

// Walks the text: literal pieces go to `on_literal`, placeholders to `on_field`.
template <class OnLiteral, class OnField>
void walk_template(std::string_view t, OnLiteral&& on_literal, OnField&& on_field) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  std::size_t auto_index = 0;
  while (i < n) {
    const char c = t[i];
    if (c == '{') {
      // The doubled brace must be tested before a placeholder is assumed: "{{n}}" yields "{", "n"
      // and "}", with no lookup of n.
      if (i + 1 < n && t[i + 1] == '{') {
        on_literal(std::string_view("{"));
        i += 2;
        continue;
      }
      std::size_t j = i + 1;
      int depth = 1;
      for (; j < n; ++j) {
        if (t[j] == '{') {
          ++depth;
        } else if (t[j] == '}' && --depth == 0) {
          break;
        }
      }
      // No closing brace was found. A '{' as the very last character gets its own message, apart
      // from an unfinished "{name".
      if (j >= n) {
        throw I18nFormatError(i + 1 == n ? "Single '{' encountered in format string"
                                         : "expected '}' before end of string");
      }
      on_field(parse_field(t.substr(i + 1, j - i - 1), auto_index));
      i = j + 1;
    } else if (c == '}') {
      if (i + 1 < n && t[i + 1] == '}') {
        on_literal(std::string_view("}"));
        i += 2;
        continue;
      }
      throw I18nFormatError("Single '}' encountered in format string");
    } else {
      // t[i] is no brace here, so the piece has at least one character and the loop always
      // advances.
      std::size_t j = t.find_first_of("{}", i);
      if (j == std::string_view::npos) j = n;
      on_literal(t.substr(i, j - i));
      i = j;
    }
  }
}

std::string fixed_text(double v, int precision, bool upper) {
  if (std::isnan(v)) return upper ? "NAN" : "nan";
  if (std::isinf(v)) return std::string(v < 0 ? "-" : "") + (upper ? "INF" : "inf");
  // At most 309 integer digits, a sign, a point and kMaxPrecision decimals.
  char buf[512];
  int size = std::snprintf(buf, sizeof buf, "%.*f", precision, v);
  // snprintf returns the length it wanted to write, or a negative value on error; the clamp keeps
  // the count between 0 and 511.
  return std::string(buf, static_cast<std::size_t>(std::clamp(size, 0, static_cast<int>(sizeof buf) - 1)));
}

// The case numbers are positions in I18nArg::Value. plain_text and format_value use the same
// numbers, so all three must change together if the variant is reordered.
const char* type_name(const I18nArg::Value& v) {
  switch (v.index()) {
    case 0: return "int";
    case 1: return "float";
    case 2: return "bool";
    default: return "str";
  }
}

std::string plain_text(const I18nArg::Value& v) {
  switch (v.index()) {
    case 0: return std::to_string(std::get<std::int64_t>(v));
    case 1: return shortest_float_text(std::get<double>(v));
    case 2: return std::get<bool>(v) ? "True" : "False";
    default: return std::get<std::string>(v);
  }
}

std::string format_value(const I18nArg::Value& v, std::string_view spec) {
  if (spec.empty()) return plain_text(v);
  // Accepted: [.N](f|F)
  std::optional<int> precision;
  std::size_t pos = 0;
  if (spec[0] == '.') {
    std::size_t digits_end = 1;
    while (digits_end < spec.size() && spec[digits_end] >= '0' && spec[digits_end] <= '9') ++digits_end;
    if (digits_end == 1) throw I18nFormatError("Format specifier missing precision");
    int p = 0;
    for (std::size_t k = 1; k < digits_end; ++k) {
      p = p * 10 + (spec[k] - '0');
      // Checking after each digit keeps p from overflowing on a long digit run: it is at most 100
      // before the next digit, so never above 1009.
      if (p > kMaxPrecision) throw I18nFormatError("precision too big");
    }
    precision = p;
    pos = digits_end;
  }
  // Exactly one character must be left. The length test comes first, so for ".2" (pos 2, size 2)
  // spec[pos] is not read.
  if (pos + 1 != spec.size() || (spec[pos] != 'f' && spec[pos] != 'F')) {
    throw I18nFormatError("Unsupported format specification '" + std::string(spec) + "'");
  }
  const char code = spec[pos];
  double number = 0;
  switch (v.index()) {
    case 0: number = static_cast<double>(std::get<std::int64_t>(v)); break;
    case 1: number = std::get<double>(v); break;
    case 2: number = std::get<bool>(v) ? 1.0 : 0.0; break;
    default:
      throw I18nFormatError(std::string("Unknown format code '") + code + "' for object of type '" + type_name(v) + "'");
  }
  // The whole number 2 becomes "2.0" with ".1f" and "2.000000" with plain "f".
  return fixed_text(number, precision.value_or(6), code == 'F');
}

// The result points into args and is null when the name has no value.
const I18nArg::Value* find_arg(const I18nArgs& args, std::string_view name) {
  const I18nArg::Value* found = nullptr;
  for (const auto& [n, a] : args) {
    if (n == name) found = &a.value();  // the last one of a name wins
  }
  return found;
}

}  // namespace

// to_chars without a precision yields the fewest digits that read back as the same double. The
// code then only moves the decimal point, so no further rounding happens.
std::string shortest_float_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci = [-]d[.ddd]e(+|-)XX
  std::string sign;
  std::string_view s = sci;
  if (!s.empty() && s[0] == '-') {
    sign = "-";
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::stoi(std::string(s.substr(e + 1)));
  // 0.0001 has exponent -4 and is written out; 0.00001 stays "1e-05", and 1e16 stays "1e+16".
  if (exponent < -4 || exponent >= 16) return sci;  // exponent form, as written by to_chars
  const int point = exponent + 1;                    // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  std::string out = sign;
  // 0.05 is "5e-02": point is -1, so one zero goes between "0." and the digit 5.
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point < count) {
    // 12.5 is "1.25e+01": digits "125" with point 2 split into "12" and "5".
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  } else {
    // 100 is "1e+02": digit "1" with point 3 gets two zeros and ".0". Zero takes this branch too
    // and gives "0.0".
    out += digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
  }
  return out;
}

std::string format_named(std::string_view tmpl, const I18nArgs& args) {
  std::string out;
  out.reserve(tmpl.size() + 16);
  walk_template(
      tmpl, [&](std::string_view lit) { out += lit; },
      [&](const Field& f) {
        const I18nArg::Value* value = find_arg(args, f.name);
        if (value == nullptr) throw I18nFormatError("'" + std::string(f.name) + "'");
        out += format_value(*value, f.spec);
      });
  return out;
}

std::vector<std::string> placeholder_names(std::string_view tmpl) {
  std::vector<std::string> names;
  walk_template(
      tmpl, [](std::string_view) {},
      [&](const Field& f) {
        // Names are copied into strings, so the result may outlive the template.
        if (std::find(names.begin(), names.end(), f.name) == names.end()) names.emplace_back(f.name);
      });
  return names;
}

}  // namespace kestrix
