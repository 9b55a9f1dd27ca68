#include "kestrix/vision_hygiene/vision_exif_core/exif_record.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"

namespace kestrix {

namespace {

// UTF-8 text with every byte that begins no well-formed sequence dropped, as a decoder that
// ignores errors reads it.
std::string utf8_dropping_invalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t bad = utf8_invalid_offset(bytes);
    if (bad == std::string_view::npos) {
      out.append(bytes);
      break;
    }
    out.append(bytes.substr(0, bad));
    bytes.remove_prefix(bad + 1);
  }
  return out;
}

// A floating-point number the way the record's readers print one: the shortest text that reads
// back as the same number, always with a fraction or an exponent ("2.8", "1.0", "1e-05").
std::string float_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

bool is_zero_or_empty(const ExifValue& v) {
  if (const auto* t = v.text()) return t->empty();
  if (const auto* i = v.integer()) return *i == 0;
  if (const auto* r = v.rational()) return r->numerator == 0 && r->denominator != 0;
  if (const auto* b = v.bytes()) return b->bytes.empty();
  if (const auto* d = v.number()) return *d == 0.0;
  if (const auto* s = v.sequence()) return s->empty();
  return true;
}

std::string raw_text(const ExifValue& v);

// One element of a sequence as it is printed inside the sequence's text.
std::string element_text(const ExifValue& v) {
  if (const auto* t = v.text()) return "'" + *t + "'";
  if (const auto* b = v.bytes()) return "b'" + utf8_dropping_invalid(b->bytes) + "'";
  if (const auto* s = v.sequence(); s != nullptr && s->empty()) return "()";
  if (const auto* i = v.integer()) return std::to_string(*i);
  return raw_text(v);
}

// The value's text form before NULs and blanks are removed.
std::string raw_text(const ExifValue& v) {
  if (is_zero_or_empty(v)) return {};
  if (const auto* t = v.text()) return *t;
  if (const auto* i = v.integer()) return std::to_string(*i);
  if (const auto* r = v.rational()) return float_text(r->value());
  if (const auto* b = v.bytes()) return utf8_dropping_invalid(b->bytes);
  if (const auto* d = v.number()) return float_text(*d);
  const ExifSequence& s = *v.sequence();
  std::string out = "(";
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (k > 0) out += ", ";
    out += element_text(s[k]);
  }
  if (s.size() == 1) out += ",";
  return out + ")";
}

}  // namespace

double ExifRational::value() const {
  if (denominator == 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

bool ExifValue::operator==(const ExifValue& other) const { return value == other.value; }

bool ExifRecord::contains(int tag) const {
  if (tag == exif_tag::GPS_INFO) return !gps.empty();
  return tags.count(tag) != 0;
}

const ExifValue* ExifRecord::find(int tag) const {
  if (tag == exif_tag::GPS_INFO) return nullptr;
  const auto it = tags.find(tag);
  return it == tags.end() ? nullptr : &it->second;
}

std::string exif_value_text(const ExifValue* value) {
  if (value == nullptr) return {};
  std::string text = raw_text(*value);
  std::erase(text, '\0');
  return std::string(unicode_strip(text));
}

std::string exif_value_text(const ExifValue& value) { return exif_value_text(&value); }

}  // namespace kestrix
