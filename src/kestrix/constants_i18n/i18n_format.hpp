#pragma once
// Filling the named placeholders of an interface text.
//
// A text holds literal characters, "{{" and "}}" for single braces, and placeholders "{name}" or
// "{name:spec}". The specifications are fixed-point numbers: ".Nf" (N decimals, correctly
// rounded) and "f" (six decimals). Values are whole numbers, decimals, booleans or texts, and are
// written the way the texts were authored: a boolean as "True"/"False", a decimal without a
// specification in its shortest round-trip form ("1.5", "100.0", "1e+16").
//
// Anything else is refused with I18nFormatError: a name that has no value (the message is the
// name in single quotes), a positional placeholder ("{}", "{0}"), a malformed text, and a
// specification that does not suit its value (a number format for a text).

#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrix {

class I18nFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One named value for a placeholder.
class I18nArg {
 public:
  using Value = std::variant<std::int64_t, double, bool, std::string>;

  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  I18nArg(T v) : value_(static_cast<std::int64_t>(v)) {}  // NOLINT: implicit by design
  I18nArg(bool v) : value_(v) {}
  I18nArg(double v) : value_(v) {}
  I18nArg(float v) : value_(static_cast<double>(v)) {}
  I18nArg(std::string v) : value_(std::move(v)) {}
  I18nArg(std::string_view v) : value_(std::string(v)) {}
  I18nArg(const char* v) : value_(std::string(v)) {}

  const Value& value() const { return value_; }

 private:
  Value value_;
};

// Named values, e.g. {{"cur", 2}, {"tot", 5}, {"n", 3}}. A later value of the same name wins.
using I18nArgs = std::vector<std::pair<std::string, I18nArg>>;

// Fills `tmpl` with `args`; names the text does not use are ignored. Throws I18nFormatError.
std::string format_named(std::string_view tmpl, const I18nArgs& args);

// The names of the placeholders of `tmpl`, in order of first use, each once.
// Throws I18nFormatError for a malformed text or a positional placeholder.
std::vector<std::string> placeholder_names(std::string_view tmpl);

// The shortest text that reads back as `v` ("0.1", "100.0", "1e-05", "1.5e+16", "inf", "nan").
std::string shortest_float_text(double v);

}  // namespace kestrix
