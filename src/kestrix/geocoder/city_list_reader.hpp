#pragma once
// Reading an offline city list file into a new grid. The file is UTF-8 JSON without a byte-order
// mark: an array of city records, or an object whose first array-valued member (in document order)
// holds them. Each record names its latitude, longitude, city, country and state under one of
// several keys; the labels are made by GeoLocationEngine::_format_location_label. The file is
// parsed as a stream (one record in memory at a time), so a list of 150,000 cities costs little
// more than its grid.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kestrix/geocoder/city_grid.hpp"

namespace kestrix::geocoder {

// The file could not be opened or read (an operating-system error).
class CityListIoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes are not a usable city list: not UTF-8, a leading byte-order mark, invalid JSON, a
// root that is a number, true, false or null, a coordinate that is neither a number nor a decimal
// text, a coordinate that is not finite, or a kept value (a coordinate, the city, country or
// state) that is an array or object nested deeper than JSON_MAX_DEPTH levels.
class CityListParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The grid of the cities in `bytes`; empty when the list holds no usable record (an empty array,
// an object without an array member, a string root, records that are all skipped). Throws
// CityListParseError.
std::unique_ptr<CityGrid> parse_city_list(std::string_view bytes);

// The largest city list read: the list shipped with the program holds about 14 MB; one of every
// town on earth would still fit.
inline constexpr std::uint64_t CITY_LIST_MAX_BYTES = std::uint64_t{256} << 20;

// Reads the file at `path` (reached through its long-path form; a regular file of at most
// CITY_LIST_MAX_BYTES bytes, refused before it is read otherwise) and parses it. Throws
// CityListIoError or CityListParseError.
std::unique_ptr<CityGrid> read_city_list_file(const std::string& path);

// A coordinate given as decimal text: optional white space around an optional sign and a decimal
// number with optional fraction and exponent (or inf, infinity, nan), read in the C locale.
// Returns false for anything else.
bool parse_decimal_text(std::string_view text, double& value);

}  // namespace kestrix::geocoder
