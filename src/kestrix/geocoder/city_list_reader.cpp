#include "kestrix/geocoder/city_list_reader.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "kestrix/constants_i18n/text_case.hpp"
#include "kestrix/geocoder/geo_location_engine.hpp"
#include "kestrix/io_atomic/paths.hpp"
#include "kestrix/io_atomic/utf8.hpp"

namespace kestrix::geocoder {

namespace {

using json = nlohmann::json;

// The keys of each field, in order of precedence.
constexpr std::string_view kLatKeys[] = {"lat", "lt", "latitude"};
constexpr std::string_view kLonKeys[] = {"lon", "lg", "lng", "longitude"};
constexpr std::string_view kCityKeys[] = {"cidade", "city", "c", "name"};
constexpr std::string_view kCountryKeys[] = {"pais", "country", "p"};
constexpr std::string_view kStateKeys[] = {"uf", "state", "e"};

// The value of the first of `keys` that the record has, whatever that value is.
template <std::size_t N>
const json* first_present(const json& record, const std::string_view (&keys)[N]) {
  for (std::string_view k : keys) {
    auto it = record.find(k);
    if (it != record.end()) return &*it;
  }
  return nullptr;
}

// Null, false, zero, the empty text, an empty array and an empty object count as empty.
bool is_empty_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return true;
    case json::value_t::boolean: return !v.get<bool>();
    case json::value_t::number_integer: return v.get<std::int64_t>() == 0;
    case json::value_t::number_unsigned: return v.get<std::uint64_t>() == 0;
    case json::value_t::number_float: return v.get<double>() == 0.0;
    case json::value_t::string: return v.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object: return v.empty();
    default: return false;
  }
}

// The value of the first of `keys` whose value is not empty.
template <std::size_t N>
const json* first_non_empty(const json& record, const std::string_view (&keys)[N]) {
  for (std::string_view k : keys) {
    auto it = record.find(k);
    if (it != record.end() && !is_empty_value(*it)) return &*it;
  }
  return nullptr;
}

// A text as it is; a number as its decimal text; anything else in its JSON form.
std::string text_form(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

double coordinate_value(const json& v, const char* which) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    double value = 0.0;
    if (parse_decimal_text(v.get_ref<const std::string&>(), value)) return value;
    throw CityListParseError(std::string("the ") + which + " '" + v.get<std::string>() + "' is not a decimal number");
  }
  throw CityListParseError(std::string("the ") + which + " " + text_form(v) + " is neither a number nor a decimal text");
}

// Takes one record into the grid (a record without a latitude or longitude is skipped).
void take_record(const json& record, CityGrid& grid) {
  const json* raw_lat = first_present(record, kLatKeys);
  const json* raw_lon = first_present(record, kLonKeys);
  if (raw_lat == nullptr || raw_lon == nullptr || raw_lat->is_null() || raw_lon->is_null()) return;
  const double lat = coordinate_value(*raw_lat, "latitude");
  const double lon = coordinate_value(*raw_lon, "longitude");

  std::string city = UNKNOWN_LOCATION;
  if (const json* v = first_non_empty(record, kCityKeys)) city = std::string(unicode_strip(text_form(*v)));
  std::string country;
  if (const json* v = first_non_empty(record, kCountryKeys)) country = unicode_upper(unicode_strip(text_form(*v)));
  std::string state;
  if (const json* v = first_non_empty(record, kStateKeys)) state = std::string(unicode_strip(text_form(*v)));
  // A state that only repeats the country says nothing.
  if (!country.empty() && unicode_upper(state) == country) state.clear();

  std::string label = GeoLocationEngine::_format_location_label(country, city, state);
  if (!std::isfinite(lat) || !std::isfinite(lon)) {
    throw CityListParseError(fmt::format("a coordinate is not finite ({}, {})", lat, lon));
  }
  grid.add(lat, lon, std::move(label));
}

// Streams the document: finds the record list (the root array, or the first array-valued member
// of the root object), builds each record that is an object as a small value of its own, takes it
// into the grid and drops it. Everything else is only checked for syntax.
class RecordListReader {
 public:
  explicit RecordListReader(CityGrid& grid) : grid_(grid) {}

  bool null() { return scalar(json(nullptr), "null"); }
  bool boolean(bool v) { return scalar(json(v), v ? "true" : "false"); }
  bool number_integer(json::number_integer_t v) { return scalar(json(v), "a number"); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar(json(v), "a number"); }
  bool number_float(json::number_float_t v, const std::string&) { return scalar(json(v), "a number"); }
  bool string(std::string& v) {
    if (building_) {
      add(json(std::move(v)));
    }
    // A text root holds no records; any other text outside a record is ignored.
    return true;
  }
  bool binary(json::binary_t&) { return true; }

  bool start_object(std::size_t) {
    if (building_) {
      push(json::object());
      ++depth_;
      return true;
    }
    ++depth_;
    if (depth_ == 1) {
      root_is_object_ = true;
    } else if (list_depth_ != 0 && depth_ == list_depth_ + 1) {
      building_ = true;
      record_ = json::object();
      stack_.assign(1, &record_);
      record_depth_ = depth_;
    }
    return true;
  }

  bool key(std::string& k) {
    if (building_) pending_key_ = std::move(k);
    return true;
  }

  bool end_object() {
    if (building_) {
      if (depth_ == record_depth_) {
        building_ = false;
        stack_.clear();
        --depth_;
        take_record(record_, grid_);
        record_ = json();
        return true;
      }
      stack_.pop_back();
    }
    --depth_;
    return true;
  }

  bool start_array(std::size_t) {
    if (building_) {
      push(json::array());
      ++depth_;
      return true;
    }
    ++depth_;
    if (depth_ == 1) {
      list_chosen_ = true;
      list_depth_ = 1;
    } else if (depth_ == 2 && root_is_object_ && !list_chosen_) {
      // The first array-valued member of the root object, in document order.
      list_chosen_ = true;
      list_depth_ = 2;
    }
    return true;
  }

  bool end_array() {
    if (building_) {
      stack_.pop_back();
    } else if (list_depth_ != 0 && depth_ == list_depth_) {
      list_depth_ = 0;
    }
    --depth_;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    throw CityListParseError(ex.what());
  }

 private:
  bool scalar(json&& v, const char* what) {
    if (building_) {
      add(std::move(v));
    } else if (depth_ == 0) {
      throw CityListParseError(std::string("the top-level value is ") + what + ", not a list of cities");
    }
    return true;
  }

  // Puts a value into the container being built: under the pending key of an object, or at the
  // end of an array.
  json& add(json&& v) {
    json& top = *stack_.back();
    if (top.is_object()) return top[std::move(pending_key_)] = std::move(v);
    top.push_back(std::move(v));
    return top.back();
  }

  void push(json&& container) { stack_.push_back(&add(std::move(container))); }

  CityGrid& grid_;
  int depth_ = 0;
  bool root_is_object_ = false;
  bool list_chosen_ = false;
  int list_depth_ = 0;  // depth of the record list's own elements' container; 0 outside it
  bool building_ = false;
  int record_depth_ = 0;
  json record_;
  std::vector<json*> stack_;
  std::string pending_key_;
};

locale_t c_numeric_locale() {
  static const locale_t loc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool parse_decimal_text(std::string_view text, double& value) {
  std::string_view s = unicode_strip(text);
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (iequals_ascii(body, "inf") || iequals_ascii(body, "infinity")) {
    value = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (iequals_ascii(body, "nan")) {
    value = std::nan("");
    return true;
  }
  // digits [. digits] | . digits, then an optional exponent; nothing else.
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (i != body.size()) return false;
  // The checked text, with its sign, read in the C locale (a huge value becomes infinite, a tiny
  // one zero).
  const std::string copy(s);
  value = strtod_l(copy.c_str(), nullptr, c_numeric_locale());
  return true;
}

std::unique_ptr<CityGrid> parse_city_list(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    throw CityListParseError("the file begins with a byte-order mark (UTF-8 without one is expected)");
  }
  if (const std::size_t bad = utf8_invalid_offset(bytes); bad != std::string_view::npos) {
    throw CityListParseError("invalid UTF-8 at byte " + std::to_string(bad));
  }
  auto grid = std::make_unique<CityGrid>();
  RecordListReader reader(*grid);
  json::sax_parse(bytes.begin(), bytes.end(), &reader, json::input_format_t::json, true, false);
  return grid;
}

std::unique_ptr<CityGrid> read_city_list_file(const std::string& path) {
  const std::string native = win_extended_path(path);
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw CityListIoError(std::strerror(errno));
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      throw CityListIoError(std::strerror(err));
    }
  }
  ::close(fd);
  return parse_city_list(bytes);
}

}  // namespace kestrix::geocoder
