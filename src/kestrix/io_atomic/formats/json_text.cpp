#include "kestrix/io_atomic/formats/json_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <limits>
#include <vector>

#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix {

namespace {

constexpr char HEX[] = "0123456789abcdef";

std::string too_deep_text() { return "Nesting deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels"; }

void append_u_escape(std::string& out, unsigned value) {
  out += "\\u";
  out += HEX[(value >> 12) & 0xF];
  out += HEX[(value >> 8) & 0xF];
  out += HEX[(value >> 4) & 0xF];
  out += HEX[value & 0xF];
}

// Decodes one code point at a time, because the escaping depends on the code point and not on its
// bytes. With ensure_ascii, everything above 0x7E is escaped, DEL included; without it, such
// characters are copied as they stand.
void append_quoted(std::string& out, std::string_view raw, bool ensure_ascii) {
  out += '"';
  std::size_t i = 0;
  while (i < raw.size()) {
    char32_t cp = 0;
    const std::size_t len = utf8_decode_at(raw, i, cp);
    if (len == 0) {
      // A byte outside UTF-8 (a Linux name in another encoding): kept as its own escape.
      append_u_escape(out, 0xDC00u | static_cast<unsigned char>(raw[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (cp < 0x20) {
          append_u_escape(out, static_cast<unsigned>(cp));
        } else if (!ensure_ascii || cp <= 0x7E) {
          out.append(raw.substr(i, len));
        } else if (cp <= 0xFFFF) {
          append_u_escape(out, static_cast<unsigned>(cp));
        } else {
          const unsigned v = static_cast<unsigned>(cp) - 0x10000;
          append_u_escape(out, 0xD800 | (v >> 10));
          append_u_escape(out, 0xDC00 | (v & 0x3FF));
        }
    }
    i += len;
  }
  out += '"';
}

// The code points of a key for sorting; a byte outside UTF-8 counts as its escape U+DCXX.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> cps;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t len = utf8_decode_at(text, i, cp);
    if (len == 0) {
      cps.push_back(0xDC00u | static_cast<unsigned char>(text[i]));
      ++i;
    } else {
      cps.push_back(cp);
      i += len;
    }
  }
  return cps;
}

// Collects the whole text in out, so one Writer serves one document. It keeps a reference to the
// options, which must outlive it. Without an explicit item separator it uses a bare comma when
// indenting, since a line break follows, and a comma with a space otherwise.
class Writer {
 public:
  explicit Writer(const JsonWriteOptions& o)
      : o_(o), item_sep_(o.item_separator ? *o.item_separator : (o.indent ? std::string(",") : std::string(", "))) {}

  void write(const JsonValue& v, int level) {
    switch (v.type()) {
      case JsonValue::value_t::null: out += "null"; return;
      case JsonValue::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
      case JsonValue::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
      case JsonValue::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
      case JsonValue::value_t::number_float: {
        const double d = v.get<double>();
        // JSON has no notation for these values, so they are an error unless the caller allowed
        // the words NaN, Infinity and -Infinity.
        if (!std::isfinite(d) && !o_.allow_nan) {
          throw InvalidArgumentError("Out of range float values are not JSON compliant: " + json_number_text(d));
        }
        out += json_number_text(d);
        return;
      }
      case JsonValue::value_t::string: append_quoted(out, v.get_ref<const std::string&>(), o_.ensure_ascii); return;
      case JsonValue::value_t::array: write_array(v, level); return;
      case JsonValue::value_t::object: write_object(v, level); return;
      case JsonValue::value_t::binary:
      case JsonValue::value_t::discarded: break;
    }
    throw InvalidArgumentError("value of this kind cannot be written as JSON text");
  }

  std::string out;

 private:
  // level is the depth of the item, not of its container. With an indent of 2, an item at level 1
  // starts on a new line after two spaces. An indent of 0 or less still breaks lines but adds no
  // spaces.
  void open_item(int level, bool first) {
    if (!first) out += item_sep_;
    if (o_.indent) {
      out += '\n';
      out.append(static_cast<std::size_t>(std::max(0, *o_.indent)) * static_cast<std::size_t>(level), ' ');
    }
  }
  void close_items(int level) {
    if (o_.indent) {
      out += '\n';
      out.append(static_cast<std::size_t>(std::max(0, *o_.indent)) * static_cast<std::size_t>(level), ' ');
    }
  }

  void write_array(const JsonValue& v, int level) {
    // Returning early keeps an empty array on one line even when indenting; write_object does the
    // same.
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      open_item(level + 1, first);
      first = false;
      write(item, level + 1);
    }
    close_items(level);
    out += ']';
  }

  void write_object(const JsonValue& v, int level) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    // Pointers into v are enough because v does not change while it is written, and sorting then
    // moves no keys or values.
    std::vector<std::pair<const std::string*, const JsonValue*>> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
    if (o_.sort_keys) {
      // Code points and raw bytes order valid UTF-8 alike but differ for a stray byte: 0xFF counts
      // as U+DCFF and so sorts before U+1F600, although its byte is larger than that character's
      // first byte, 0xF0.
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return code_points(*a.first) < code_points(*b.first); });
    }
    out += '{';
    bool first = true;
    for (const auto& [key, value] : members) {
      open_item(level + 1, first);
      first = false;
      append_quoted(out, *key, o_.ensure_ascii);
      out += o_.key_separator;
      write(*value, level + 1);
    }
    close_items(level);
    out += '}';
  }

  const JsonWriteOptions& o_;
  std::string item_sep_;
};

// ------------------------------------------------------------------------------------ reader

class Reader {
 public:
  // Only a view is kept, so the text must stay alive until parse_document returns. The text must
  // already be valid UTF-8, since parse_string copies plain bytes without checking them.
  explicit Reader(std::string_view text) : s_(text) {}

  JsonValue parse_document() {
    skip_ws();
    JsonValue v = parse_value(0);
    skip_ws();
    if (pos_ != s_.size()) fail("Extra data", pos_);
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& message, std::size_t at) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    throw JsonParseError(message, at, line, at - line_start + 1);
  }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  bool starts_with(std::string_view word) const { return s_.substr(pos_, word.size()) == word; }

  // Expects pos_ on the first character of the value, as the callers skip white space beforehand.
  // depth is the number of containers already open; only an object or array adds to it. A word
  // such as nullx is taken as null, and the x left over then fails in the caller.
  JsonValue parse_value(int depth) {
    if (pos_ >= s_.size()) fail("Expecting value", pos_);
    const char c = s_[pos_];
    if (c == '{') return parse_object(depth + 1);
    if (c == '[') return parse_array(depth + 1);
    if (c == '"') {
      JsonValue v = JsonValue::value_t::string;
      v.get_ref<std::string&>() = parse_string();
      return v;
    }
    if (starts_with("null")) {
      pos_ += 4;
      return nullptr;
    }
    if (starts_with("true")) {
      pos_ += 4;
      return true;
    }
    if (starts_with("false")) {
      pos_ += 5;
      return false;
    }
    if (starts_with("NaN")) {
      pos_ += 3;
      return std::numeric_limits<double>::quiet_NaN();
    }
    if (starts_with("Infinity")) {
      pos_ += 8;
      return std::numeric_limits<double>::infinity();
    }
    // Has to come before the number test, which would take the minus sign and then fail on the
    // letter.
    if (starts_with("-Infinity")) {
      pos_ += 9;
      return -std::numeric_limits<double>::infinity();
    }
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
    fail("Expecting value", pos_);
  }

  void check_depth(int depth, std::size_t at) const {
    if (depth > JSON_MAX_DEPTH) fail(too_deep_text(), at);
  }

  JsonValue parse_object(int depth) {
    // Checked before the bracket is passed, so the error points at the bracket that goes too deep.
    // The limit bounds the recursion between parse_value and the two container parsers.
    check_depth(depth, pos_);
    ++pos_;  // '{'
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return JsonValue::object();
    }
    JsonObjectBuilder obj;
    while (true) {
      if (pos_ >= s_.size() || s_[pos_] != '"') fail("Expecting property name enclosed in double quotes", pos_);
      std::string key = parse_string();
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') fail("Expecting ':' delimiter", pos_);
      ++pos_;
      skip_ws();
      JsonValue value = parse_value(depth);
      obj.set(std::move(key), std::move(value));  // a repeated key keeps its place and takes the later value
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return obj.take();
      }
      if (pos_ >= s_.size() || s_[pos_] != ',') fail("Expecting ',' delimiter", pos_);
      ++pos_;
      // The loop goes back to demanding a quote, so a trailing comma as in {"a":1,} is an error.
      // In parse_array the same case fails in parse_value.
      skip_ws();
    }
  }

  JsonValue parse_array(int depth) {
    check_depth(depth, pos_);
    ++pos_;  // '['
    JsonValue arr = JsonValue::array();
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return arr;
    }
    while (true) {
      arr.push_back(parse_value(depth));
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return arr;
      }
      if (pos_ >= s_.size() || s_[pos_] != ',') fail("Expecting ',' delimiter", pos_);
      ++pos_;
      skip_ws();
    }
  }

  // Four hex digits at s_[at]; -1 when they are not.
  long hex4(std::size_t at) const {
    if (at + 4 > s_.size()) return -1;
    long v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const char c = s_[k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return -1;
    }
    return v;
  }

  // Starts on the opening quote and leaves pos_ just behind the closing one. begin and esc
  // remember where the string and the current escape started, so errors point there and not at the
  // place where reading stopped.
  std::string parse_string() {
    const std::size_t begin = pos_;
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) fail("Unterminated string starting at", begin);
      const unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) fail("Invalid control character at", pos_);
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      const std::size_t esc = pos_;
      if (pos_ + 1 >= s_.size()) fail("Unterminated string starting at", begin);
      const char e = s_[pos_ + 1];
      pos_ += 2;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          const long u = hex4(pos_);
          if (u < 0) fail("Invalid \\uXXXX escape", esc);
          pos_ += 4;
          if (u >= 0xD800 && u <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
            const long low = hex4(pos_ + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              pos_ += 6;
              append_utf8(out, static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
              break;
            }
          }
          if (u >= 0xDC80 && u <= 0xDCFF) {
            out += static_cast<char>(u & 0xFF);  // a byte that was not UTF-8 when it was written
          } else if (u >= 0xD800 && u <= 0xDFFF) {
            fail("Lone surrogate \\u" + std::string(s_.substr(esc + 2, 4)) + " cannot be read", esc);
          } else {
            append_utf8(out, static_cast<char32_t>(u));
          }
          break;
        }
        default: fail("Invalid \\escape", esc);
      }
    }
  }

  // Finds the longest prefix that is a JSON number and leaves the rest to the caller. In 01 only
  // the 0 is taken, and in 1. only the 1, so what remains fails there as an unexpected character.
  JsonValue parse_number() {
    const std::size_t begin = pos_;
    std::size_t p = pos_;
    const bool negative = s_[p] == '-';
    if (negative) ++p;
    if (p >= s_.size() || s_[p] < '0' || s_[p] > '9') fail("Expecting value", begin);
    if (s_[p] == '0') {
      ++p;
    } else {
      while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') ++p;
    }
    bool is_float = false;
    if (p + 1 < s_.size() && s_[p] == '.' && s_[p + 1] >= '0' && s_[p + 1] <= '9') {
      is_float = true;
      p += 1;
      while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') ++p;
    }
    if (p < s_.size() && (s_[p] == 'e' || s_[p] == 'E')) {
      // q looks ahead and p follows only once a digit is found, so 1e+ ends after the 1 and does
      // not count as a float.
      std::size_t q = p + 1;
      if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
      if (q < s_.size() && s_[q] >= '0' && s_[q] <= '9') {
        is_float = true;
        while (q < s_.size() && s_[q] >= '0' && s_[q] <= '9') ++q;
        p = q;
      }
    }
    const std::string_view text = s_.substr(begin, p - begin);
    pos_ = p;
    // Integers try int64 first, then uint64 when there is no minus sign, and become a double last.
    // 18446744073709551615 still fits uint64; one more is read as a double and loses exactness.
    if (!is_float) {
      std::int64_t i = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), i);
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return i;
      if (!negative) {
        std::uint64_t u = 0;
        r = std::from_chars(text.data(), text.data() + text.size(), u);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return u;
      }
    }
    double d = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    // from_chars reports too large and too small with the same error and leaves d unchanged, so
    // the text itself has to decide between infinity and zero. The sign is put back afterwards,
    // which makes -1e400 negative infinity.
    if (r.ec == std::errc::result_out_of_range) {
      d = huge_or_tiny(text) ? std::numeric_limits<double>::infinity() : 0.0;
      if (negative) d = -d;
    } else if (r.ec != std::errc()) {
      fail("Expecting value", begin);
    }
    return d;
  }

  // For a number out of the double range: true when it is too large (else too small).
  static bool huge_or_tiny(std::string_view text) {
    long long magnitude = 0;  // decimal exponent of the first significant digit
    std::size_t i = text[0] == '-' ? 1 : 0;
    long long int_digits = 0;
    bool seen_nonzero = false;
    long long leading_frac_zeros = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (text[i] != '0') seen_nonzero = true;
      if (seen_nonzero) ++int_digits;
    }
    if (i < text.size() && text[i] == '.') {
      for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (!seen_nonzero && text[i] == '0') ++leading_frac_zeros;
        else seen_nonzero = true;
      }
    }
    long long exp = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      bool neg = false;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
      for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Once exp has reached 100000000, further digits are dropped, so a very long exponent
        // cannot overflow; the sign of the result is clear by then.
        if (exp < 100000000) exp = exp * 10 + (text[i] - '0');
      }
      if (neg) exp = -exp;
    }
    magnitude = (int_digits > 0 ? int_digits : -leading_frac_zeros) + exp;
    return magnitude > 0;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

JsonWriteOptions json_indented_form(int indent) {
  JsonWriteOptions o;
  o.indent = indent;
  return o;
}

// Both separators are set outright, so the spacing does not hang on the choice Writer makes for
// itself: {"a": 1, "b": 2}.
JsonWriteOptions json_one_line_form() {
  JsonWriteOptions o;
  o.item_separator = ", ";
  o.key_separator = ": ";
  return o;
}

// Takes the shortest digits and the exponent from to_chars and lays them out anew. A plain decimal
// always has a point, so 1.0 does not read back as an integer.
std::string json_number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // The shortest digits that read back to the same double, as "d.ddde[+-]x".
  std::array<char, 64> buf{};
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  std::string sci(buf.data(), r.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exp10 = std::stoi(sci.substr(e + 1));
  // value = 0.DIGITS x 10^point
  const int point = exp10 + 1;
  std::string out = sign;
  // Plain notation covers exponents from -4 to 15. 123.45 has digits 12345 and point 3; 0.0001 has
  // point -3 and gets three zeros after "0."; 1e16 has point 17 and is written 1e+16.
  if (point > -4 && point <= 16) {
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(point) - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  const int shown = point - 1;
  out += shown < 0 ? "e-" : "e+";
  const std::string mag = std::to_string(shown < 0 ? -shown : shown);
  // The exponent has at least two digits, as in 1e-05.
  if (mag.size() < 2) out += '0';
  out += mag;
  return out;
}

std::string json_dumps(const JsonValue& value, const JsonWriteOptions& options) {
  Writer w(options);
  w.write(value, 0);
  // out is a member of w and not a local variable itself, so without std::move the whole text
  // would be copied.
  return std::move(w.out);
}

// nlohmann::json keeps its object keys sorted, so the text follows that order even without
// sort_keys.
std::string json_dumps(const nlohmann::json& value, const JsonWriteOptions& options) {
  return json_dumps(JsonValue(value), options);
}

JsonParseError::JsonParseError(const std::string& message, std::size_t position, std::size_t line, std::size_t column)
    : InvalidArgumentError(message + ": line " + std::to_string(line) + " column " + std::to_string(column) +
                           " (char " + std::to_string(position) + ")"),
      position_(position),
      line_(line),
      column_(column) {}

JsonValue json_loads(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    throw JsonParseError("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0, 1, 1);
  }
  // The whole text is checked before parsing, so a bad byte raises EncodingError even when a
  // syntax error comes earlier.
  const std::size_t bad = utf8_invalid_offset(text);
  if (bad != std::string_view::npos) {
    const unsigned b = static_cast<unsigned char>(text[bad]);
    std::string hex = "0x";
    hex += HEX[b >> 4];
    hex += HEX[b & 0xF];
    throw EncodingError("'utf-8' codec can't decode byte " + hex + " in position " + std::to_string(bad) +
                        ": invalid UTF-8");
  }
  return Reader(text).parse_document();
}

std::string read_file_bytes(const std::string& path, std::uint64_t max_bytes) {
  const std::string native = win_extended_path(path);
  // Opened without waiting: a FIFO with no writer would block the open itself (a state file made
  // a FIFO froze the start before the window was drawn). Then only a regular file is read; a
  // device never ends, a FIFO or socket waits.
  const platform::UniqueFd file(::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  const int fd = file.get();
  if (fd < 0) {
    // errno is saved at once, before building the message can change it.
    const int err = errno;
    throw OSError(std::generic_category().message(err));
  }
  return read_descriptor_bytes(fd, max_bytes);
}

// Reads from the descriptor's current position to the end and does not close it. O_NONBLOCK is
// cleared on the descriptor and is not set again afterwards.
std::string read_descriptor_bytes(int fd, std::uint64_t max_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    throw OSError(std::generic_category().message(err));
  }
  if (!S_ISREG(st.st_mode)) {
    throw OSError(S_ISDIR(st.st_mode) ? std::generic_category().message(EISDIR) : std::string("Not a regular file"));
  }
  const auto too_large = [&] {
    return OSError(EFBIG, "The file holds more than " + std::to_string(max_bytes) + " bytes");
  };
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) throw too_large();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // The size from fstat is only a first check, since a file can grow while it is read, so the
      // limit is tested again before each append. A file of exactly max_bytes passes.
      if (data.size() + static_cast<std::uint64_t>(n) > max_bytes) throw too_large();
      data.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      err = errno;
      break;
    }
  }
  if (err != 0) throw OSError(std::generic_category().message(err));
  return data;
}

JsonValue json_load_file(const std::string& path, std::uint64_t max_bytes) {
  return json_loads(read_file_bytes(path, max_bytes));
}

// Keys stay unique and in the order of their first appearance; a repeated key only replaces the
// value.
void JsonObjectBuilder::set(std::string key, JsonValue value) {
  // Few members are searched; from this many on, the index is kept.
  constexpr std::size_t kSearched = 8;
  if (members_.size() < kSearched) {
    for (auto& [k, v] : members_) {
      if (k == key) {
        v = std::move(value);
        return;
      }
    }
    members_.emplace_back(std::move(key), std::move(value));
    // Built once, when the eighth member arrives. From then on, every new key must go through
    // find_or_add, or the index would miss it.
    if (members_.size() == kSearched) index_.index_all(members_);
    return;
  }
  if (const std::size_t at = index_.find_or_add(members_, key); at != KeyIndex::npos) {
    members_[at].second = std::move(value);
    return;
  }
  members_.emplace_back(std::move(key), std::move(value));
}

JsonValue JsonObjectBuilder::take() {
  JsonValue obj = JsonValue::object();
  auto& members = obj.get_ref<JsonValue::object_t&>();
  members.reserve(members_.size());
  // Members are appended straight to the object with no search for duplicates, which relies on set
  // having kept the keys unique. Afterwards the builder is empty and can be filled again.
  for (auto& [k, v] : members_) members.emplace_back(std::move(k), std::move(v));
  index_.clear();
  members_.clear();
  return obj;
}

// Zero, null, false and anything empty count as false. The content of a string does not matter, so
// "0" and "false" are true; NaN is true as well, because it differs from 0.0.
bool json_truthy(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::null: return false;
    case JsonValue::value_t::boolean: return value.get<bool>();
    case JsonValue::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case JsonValue::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case JsonValue::value_t::number_float: return value.get<double>() != 0.0;
    case JsonValue::value_t::string: return !value.get_ref<const std::string&>().empty();
    case JsonValue::value_t::array:
    case JsonValue::value_t::object: return !value.empty();
    default: return true;
  }
}

}  // namespace kestrix
