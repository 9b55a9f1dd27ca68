#include "kestrix/vault_bridge/batch_pipeline/lab_values.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"

namespace kestrix::vault_bridge {

std::size_t char_count(std::string_view s) { return code_point_count(s); }

std::string first_chars(std::string_view s, std::size_t n) {
  return std::string(utf8_prefix(s, n, std::string_view::npos));
}

std::optional<long long> integer_of(const JsonValue& v, bool allow_bool) {
  if (v.is_boolean()) {
    if (!allow_bool) return std::nullopt;
    return v.get<bool>() ? 1 : 0;
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(u);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<long long>(std::trunc(d));
  }
  if (v.is_string()) {
    const std::string t(unicode_strip(v.get<std::string>()));
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i == t.size()) return std::nullopt;
    for (std::size_t k = i; k < t.size(); ++k) {
      if (t[k] < '0' || t[k] > '9') return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(t.c_str(), &end, 10);
    if (errno == ERANGE) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

std::string python_text_of(const JsonValue& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return python_bool_text(v.get<bool>());
  if (v.is_null()) return "None";
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  if (v.is_number_float()) return json_number_text(v.get<double>());
  return json_dumps(v, json_one_line_form());
}

const char* python_bool_text(bool b) { return b ? "True" : "False"; }

}  // namespace kestrix::vault_bridge
