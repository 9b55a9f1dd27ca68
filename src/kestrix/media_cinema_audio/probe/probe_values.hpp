#pragma once
// Reading the values of the media tools' reports: the number reader of both probes, whole numbers
// made of its results, tag values as text, the tools' output decoded as UTF-8, and seek and window
// positions written with two decimals. Everything here is locale-independent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix {

// A value of a tool's report that cannot become what the record needs (a whole number of a
// non-finite or out-of-range value): the probes' "other failure" row.
class ProbeValueError : public KestrixError {
 public:
  using KestrixError::KestrixError;
};

// The number reader of the probes: null gives 0.0; a JSON number is taken as it is (true and
// false as 1.0 and 0.0); a text trimmed and upper-cased that is empty, "N/A" or "NAN" gives 0.0;
// any other text is read with the decimal floating-point syntax (sign, digits of any script,
// fraction, exponent, "inf", "infinity", "nan"), blanks around it allowed, and gives 0.0 when it
// does not read whole. Objects and lists give 0.0.
double _safe_num(const nlohmann::ordered_json& val);
// The same reader over text.
double _safe_num_text(std::string_view text);
// Text read with the decimal floating-point syntax of the number reader (blanks around it
// allowed); nullopt when it does not read whole.
std::optional<double> read_float_text(std::string_view text);

// The value cut toward zero. Throws ProbeValueError for a value that is not finite or that lies
// outside the signed 64-bit range.
std::int64_t whole_number(double value);

// The value rounded to the nearest whole number, an exact half to the even one; throws like
// whole_number.
std::int64_t round_half_even(double value);

// A tag or member of a report as text: a string as it is, null as the empty text, a number in
// its JSON form, true and false as "True" and "False", objects and lists in their JSON form.
std::string json_text(const nlohmann::ordered_json& val);

// True for a value that reads as "nothing given": null, false, the number 0, an empty text, an
// empty object or list.
bool json_is_empty(const nlohmann::ordered_json& val);

// The value in fixed-point notation with exactly two decimals, rounded to the nearest hundredth
// of the exact binary value (an exact tie to the even hundredth): 0.125 gives "0.12", 9 gives
// "9.00".
std::string two_decimals(double value);

}  // namespace kestrix
