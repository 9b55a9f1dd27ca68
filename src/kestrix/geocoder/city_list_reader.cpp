#include "kestrix/geocoder/city_list_reader.hpp"

#include <locale.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "kestrix/text/text_case.hpp"
#include "kestrix/geocoder/geo_location_engine.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"

namespace kestrix::geocoder {

namespace {

using json = nlohmann::json;

// The record keys that carry a field, each with its slot; the fields' keys in order of precedence.
enum Slot : int {
  kLat, kLt, kLatitude,
  kLon, kLg, kLng, kLongitude,
  kCidade, kCity, kC, kName,
  kPais, kCountry, kP,
  kUf, kState, kE,
  kSlotCount
};
constexpr std::string_view kSlotKeys[kSlotCount] = {
    "lat", "lt", "latitude", "lon", "lg", "lng", "longitude", "cidade", "city", "c", "name",
    "pais", "country", "p", "uf", "state", "e",
};
constexpr Slot kLatSlots[] = {kLat, kLt, kLatitude};
constexpr Slot kLonSlots[] = {kLon, kLg, kLng, kLongitude};
constexpr Slot kCitySlots[] = {kCidade, kCity, kC, kName};
constexpr Slot kCountrySlots[] = {kPais, kCountry, kP};
constexpr Slot kStateSlots[] = {kUf, kState, kE};

int slot_of(std::string_view key) {
  for (int i = 0; i < kSlotCount; ++i) {
    if (kSlotKeys[i] == key) return i;
  }
  return -1;
}

// One member value of a record. Texts and numbers are kept as they are; an array or object is
// kept as a JSON value of its own.
struct Value {
  enum class Kind { Null, Bool, Int, Uint, Float, Text, Container };
  Kind kind = Kind::Null;
  bool flag = false;
  std::int64_t int_value = 0;
  std::uint64_t uint_value = 0;
  double float_value = 0.0;
  std::string text;
  json container;
};

struct Record {
  Value values[kSlotCount];
  bool present[kSlotCount] = {};
};

// Null, false, zero, the empty text, an empty array and an empty object count as empty.
bool is_empty_value(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return !v.flag;
    case Value::Kind::Int: return v.int_value == 0;
    case Value::Kind::Uint: return v.uint_value == 0;
    case Value::Kind::Float: return v.float_value == 0.0;
    case Value::Kind::Text: return v.text.empty();
    case Value::Kind::Container: return v.container.empty();
  }
  return false;
}

// A text as it is; a number as its decimal text; anything else in its JSON form.
std::string text_form(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return "None";
    case Value::Kind::Bool: return v.flag ? "True" : "False";
    case Value::Kind::Int: return std::to_string(v.int_value);
    case Value::Kind::Uint: return std::to_string(v.uint_value);
    case Value::Kind::Float: return json(v.float_value).dump();
    case Value::Kind::Text: return v.text;
    case Value::Kind::Container: return v.container.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return {};
}

// The value of the first of `slots` that the record has, whatever that value is.
template <std::size_t N>
const Value* first_present(const Record& r, const Slot (&slots)[N]) {
  for (Slot s : slots) {
    if (r.present[s]) return &r.values[s];
  }
  return nullptr;
}

// The value of the first of `slots` whose value is not empty.
template <std::size_t N>
const Value* first_non_empty(const Record& r, const Slot (&slots)[N]) {
  for (Slot s : slots) {
    if (r.present[s] && !is_empty_value(r.values[s])) return &r.values[s];
  }
  return nullptr;
}

double coordinate_value(const Value& v, const char* which) {
  switch (v.kind) {
    case Value::Kind::Int: return static_cast<double>(v.int_value);
    case Value::Kind::Uint: return static_cast<double>(v.uint_value);
    case Value::Kind::Float: return v.float_value;
    case Value::Kind::Text: {
      double value = 0.0;
      if (parse_decimal_text(v.text, value)) return value;
      throw CityListParseError(std::string("the ") + which + " '" + v.text + "' is not a decimal number");
    }
    default:
      throw CityListParseError(std::string("the ") + which + " " + text_form(v) +
                               " is neither a number nor a decimal text");
  }
}

// Takes one record into the grid (a record without a latitude or longitude is skipped).
void take_record(const Record& record, CityGrid& grid) {
  const Value* raw_lat = first_present(record, kLatSlots);
  const Value* raw_lon = first_present(record, kLonSlots);
  if (raw_lat == nullptr || raw_lon == nullptr || raw_lat->kind == Value::Kind::Null ||
      raw_lon->kind == Value::Kind::Null) {
    return;
  }
  const double lat = coordinate_value(*raw_lat, "latitude");
  const double lon = coordinate_value(*raw_lon, "longitude");

  std::string city = UNKNOWN_LOCATION;
  if (const Value* v = first_non_empty(record, kCitySlots)) city = std::string(unicode_strip(text_form(*v)));
  std::string country;
  if (const Value* v = first_non_empty(record, kCountrySlots)) country = unicode_upper(unicode_strip(text_form(*v)));
  std::string state;
  if (const Value* v = first_non_empty(record, kStateSlots)) state = std::string(unicode_strip(text_form(*v)));
  // A state that only repeats the country says nothing.
  if (!country.empty() && unicode_upper(state) == country) state.clear();

  std::string label = GeoLocationEngine::_format_location_label(country, city, state);
  if (!std::isfinite(lat) || !std::isfinite(lon)) {
    throw CityListParseError(fmt::format("a coordinate is not finite ({}, {})", lat, lon));
  }
  grid.add(lat, lon, std::move(label));
}

// Streams the document: finds the record list (the root array, or the first array-valued member
// of the root object) and takes each element that is an object into the grid as soon as it ends,
// keeping only the members that name a field. Everything else is only checked for syntax.
// A kept value nested deeper than JSON_MAX_DEPTH levels fails the file as soon as the reader
// reaches that depth: nothing is built past it (its text form would recurse once per level).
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
    } else if (Value* slot = member_slot()) {
      slot->kind = Value::Kind::Text;
      slot->text = std::move(v);
    }
    // A text root holds no records; any other text outside a record is ignored.
    return true;
  }
  bool binary(json::binary_t&) { return true; }

  bool start_object(std::size_t) { return open(json::object(), true); }
  bool start_array(std::size_t) { return open(json::array(), false); }

  bool key(std::string& k) {
    if (building_) {
      pending_key_ = std::move(k);
    } else if (in_record_ && depth_ == record_depth_) {
      current_slot_ = slot_of(k);
    }
    return true;
  }

  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    throw CityListParseError(ex.what());
  }

 private:
  // The slot of the record member whose value comes now, or null when it is not kept.
  Value* member_slot() {
    if (!in_record_ || depth_ != record_depth_ || current_slot_ < 0) return nullptr;
    record_.present[current_slot_] = true;
    return &record_.values[current_slot_];
  }

  bool scalar(json&& v, const char* what) {
    if (building_) {
      add(std::move(v));
    } else if (Value* slot = member_slot()) {
      switch (v.type()) {
        case json::value_t::boolean: slot->kind = Value::Kind::Bool; slot->flag = v.get<bool>(); break;
        case json::value_t::number_integer: slot->kind = Value::Kind::Int; slot->int_value = v.get<std::int64_t>(); break;
        case json::value_t::number_unsigned: slot->kind = Value::Kind::Uint; slot->uint_value = v.get<std::uint64_t>(); break;
        case json::value_t::number_float: slot->kind = Value::Kind::Float; slot->float_value = v.get<double>(); break;
        default: slot->kind = Value::Kind::Null; break;
      }
    } else if (depth_ == 0) {
      throw CityListParseError(std::string("the top-level value is ") + what + ", not a list of cities");
    }
    return true;
  }

  bool open(json&& container, bool is_object) {
    if (building_) {
      ++depth_;
      if (depth_ - container_depth_ + 1 > JSON_MAX_DEPTH) {
        throw CityListParseError("a value nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels");
      }
      stack_.push_back(&add(std::move(container)));
      return true;
    }
    if (Value* slot = member_slot()) {
      // A kept member whose value is an array or object: built as a value of its own.
      slot->kind = Value::Kind::Container;
      slot->container = std::move(container);
      stack_.assign(1, &slot->container);
      building_ = true;
      ++depth_;
      container_depth_ = depth_;
      return true;
    }
    ++depth_;
    if (in_record_) return true;  // inside a member that is not kept
    if (depth_ == 1) {
      root_is_object_ = is_object;
      if (!is_object) list_depth_ = 1;
      list_chosen_ = !is_object;
    } else if (!is_object && depth_ == 2 && root_is_object_ && !list_chosen_) {
      // The first array-valued member of the root object, in document order.
      list_chosen_ = true;
      list_depth_ = 2;
    } else if (is_object && list_depth_ != 0 && depth_ == list_depth_ + 1) {
      in_record_ = true;
      record_depth_ = depth_;
      current_slot_ = -1;
      std::fill(std::begin(record_.present), std::end(record_.present), false);
    }
    return true;
  }

  bool close() {
    if (building_) {
      if (depth_ == container_depth_) {
        building_ = false;
        stack_.clear();
      } else {
        stack_.pop_back();
      }
      --depth_;
      return true;
    }
    if (in_record_ && depth_ == record_depth_) {
      in_record_ = false;
      --depth_;
      take_record(record_, grid_);
      return true;
    }
    if (!in_record_ && list_depth_ != 0 && depth_ == list_depth_) list_depth_ = 0;
    --depth_;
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

  CityGrid& grid_;
  int depth_ = 0;
  bool root_is_object_ = false;
  bool list_chosen_ = false;
  int list_depth_ = 0;  // depth inside the record list; 0 outside it
  bool in_record_ = false;
  int record_depth_ = 0;
  int current_slot_ = -1;
  Record record_;
  bool building_ = false;  // inside an array or object value of a kept member
  int container_depth_ = 0;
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
  std::string bytes;
  try {
    // A regular file only (a FIFO or a device in its place never blocks), within the list's cap.
    bytes = read_file_bytes(path, CITY_LIST_MAX_BYTES);
  } catch (const OSError& e) {
    throw CityListIoError(e.what());
  }
  return parse_city_list(bytes);
}

}  // namespace kestrix::geocoder
