/*
 * Parses manifest JSON into a ManifestValue tree and writes such a tree back as canonical bytes.
 * The parser sends events to TreeBuilder, which keeps a stack of the open containers and hands
 * each finished value to its parent, or to the root when the stack is empty. The writer then walks
 * the tree recursively, sorting keys as it goes and leaving the tree unchanged. Parsing and
 * writing must agree on how numbers are held, since the signature check runs over the rewritten
 * bytes and not over the text received.
 */
#include "kestrix/updater/manifest/canonical_json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/formats/key_index.hpp"

namespace kestrix {

ManifestValue ManifestValue::make_text(std::string s) {
  ManifestValue v;
  v.kind = Kind::text;
  v.text = std::move(s);
  return v;
}

ManifestValue ManifestValue::make_object() {
  ManifestValue v;
  v.kind = Kind::object;
  return v;
}

ManifestValue ManifestValue::make_array() {
  ManifestValue v;
  v.kind = Kind::array;
  return v;
}

const ManifestValue* ManifestValue::find(std::string_view key) const {
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

void ManifestValue::set(std::string key, ManifestValue value) {
  // A linear search, which also keeps keys unique when a tree is built by hand; the parser uses
  // its own index instead.
  for (auto& [k, v] : members) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  members.emplace_back(std::move(key), std::move(value));
}

bool ManifestValue::truthy() const {
  switch (kind) {
    case Kind::null: return false;
    case Kind::boolean: return boolean;
    // Comparing with one spelling is enough for parsed values: JSON allows no leading zeros, and
    // integer_value turns "-0" into "0".
    case Kind::integer: return integer != "0";
    case Kind::real: return real != 0.0;
    case Kind::text: return !text.empty();
    case Kind::array: return !items.empty();
    case Kind::object: return !members.empty();
  }
  return false;
}

namespace {

// Builds the value tree from the parser's events. Integers beyond 64 bits reach number_float
// with the text as written; that text, having neither fraction nor exponent, stays an integer.
// Nesting is refused past JSON_MAX_DEPTH levels, as json_loads refuses it: the writer of the
// canonical form and the tree's own destructor recurse once per level, and a manifest comes
// from a host the program has not verified yet.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  ManifestValue root;

  bool null() override { return add(ManifestValue{}); }
  bool boolean(bool val) override {
    ManifestValue v;
    v.kind = ManifestValue::Kind::boolean;
    v.boolean = val;
    return add(std::move(v));
  }
  bool number_integer(number_integer_t val) override { return add(integer_value(std::to_string(val))); }
  bool number_unsigned(number_unsigned_t val) override { return add(integer_value(std::to_string(val))); }
  bool number_float(number_float_t val, const string_t& s) override {
    // The text decides, not the value: 18446744073709551616 (2 to the 64th) has no '.', 'e' or 'E'
    // and stays an integer with all its digits, while 1e2 becomes a real and is later written as
    // 100.0.
    if (s.find_first_of(".eE") == std::string::npos) return add(integer_value(s));
    ManifestValue v;
    v.kind = ManifestValue::Kind::real;
    v.real = val;
    return add(std::move(v));
  }
  bool string(string_t& val) override { return add(ManifestValue::make_text(std::move(val))); }
  bool binary(binary_t& /*val*/) override { return false; }
  bool start_object(std::size_t /*elements*/) override {
    if (too_deep()) return false;
    stack_.push_back(Frame{ManifestValue::make_object(), {}, {}});
    return true;
  }
  bool key(string_t& val) override {
    // The key arrives before its value, so it waits in the object's frame until add() is called
    // for that value, which may be after a whole nested container has closed.
    stack_.back().pending_key = std::move(val);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*elements*/) override {
    if (too_deep()) return false;
    stack_.push_back(Frame{ManifestValue::make_array(), {}, {}});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) override {
    // Returning false ends the parse; the stored text becomes the message that parse_manifest_json
    // throws.
    error = ex.what();
    return false;
  }

  std::string error;

 private:
  struct Frame {
    ManifestValue value;
    std::string pending_key;
    KeyIndex keys;  // the members' keys, so that an object of many members is not searched per member
  };
  std::vector<Frame> stack_;

  bool too_deep() {
    // Called before a container is pushed, so the stack never holds more than JSON_MAX_DEPTH
    // frames. Plain values open no frame and do not count.
    if (stack_.size() < static_cast<std::size_t>(JSON_MAX_DEPTH)) return false;
    error = "Nesting deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels";
    return true;
  }

  static ManifestValue integer_value(std::string digits) {
    ManifestValue v;
    v.kind = ManifestValue::Kind::integer;
    v.integer = digits == "-0" ? "0" : std::move(digits);
    return v;
  }

  bool add(ManifestValue v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (top.value.kind == ManifestValue::Kind::object) {
      // A repeated key keeps its place and takes the last value.
      auto& members = top.value.members;
      // The lookup has to come before the move in the else branch, which takes the key's text
      // away.
      if (const std::size_t at = top.keys.find_or_add(members, top.pending_key); at != KeyIndex::npos) {
        members[at].second = std::move(v);
      } else {
        members.emplace_back(std::move(top.pending_key), std::move(v));
      }
      top.pending_key.clear();
    } else {
      top.value.items.push_back(std::move(v));
    }
    return true;
  }

  bool close() {
    // The value is moved out before the pop destroys its frame, and add() runs after the pop so
    // that it sees the parent. For {"a":[1]} the closing array goes into the object under "a"; the
    // closing object then finds the stack empty and becomes the root.
    ManifestValue done = std::move(stack_.back().value);
    stack_.pop_back();
    return add(std::move(done));
  }
};

void write_text(std::string& out, const std::string& s) {
  out.push_back('"');
  for (char ch : s) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, pass the test
    // for less than 0x20 and be escaped instead of copied as they are.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void write_value(std::string& out, const ManifestValue& v) {
  switch (v.kind) {
    case ManifestValue::Kind::null: out += "null"; return;
    case ManifestValue::Kind::boolean: out += v.boolean ? "true" : "false"; return;
    case ManifestValue::Kind::integer: out += v.integer; return;
    case ManifestValue::Kind::real: out += shortest_real_text(v.real); return;
    case ManifestValue::Kind::text: write_text(out, v.text); return;
    case ManifestValue::Kind::array: {
      out.push_back('[');
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out.push_back(',');
        write_value(out, v.items[i]);
      }
      out.push_back(']');
      return;
    }
    case ManifestValue::Kind::object: {
      // Byte order of UTF-8 keys is code-point order; std::string compares bytes as unsigned.
      std::vector<const std::pair<std::string, ManifestValue>*> sorted;
      // Pointers are sorted rather than members, which spares copying whole subtrees and keeps the
      // order first seen in the tree.
      for (const auto& m : v.members) sorted.push_back(&m);
      std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
      out.push_back('{');
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) out.push_back(',');
        write_text(out, sorted[i]->first);
        out.push_back(':');
        write_value(out, sorted[i]->second);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

ManifestValue parse_manifest_json(std::string_view utf8) {
  // The check is made here because the JSON library skips a leading byte-order mark by itself and
  // would accept the text.
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") throw InvalidArgumentError("Unexpected UTF-8 BOM at the start of the manifest");
  TreeBuilder builder;
  // Strict mode also refuses anything but white space after the first complete value.
  const bool ok = nlohmann::json::sax_parse(utf8.begin(), utf8.end(), &builder, nlohmann::json::input_format_t::json,
                                            /*strict=*/true);
  if (!ok) throw InvalidArgumentError(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  // A member of a local object is not moved implicitly on return; without std::move the whole tree
  // would be copied.
  return std::move(builder.root);
}

std::string canonical_json(const ManifestValue& value) {
  std::string out;
  write_value(out, value);
  return out;
}

std::string shortest_real_text(double value) {
  // NaN and the infinities leave first, since their text has no exponent for the steps below to
  // split off.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // The shortest round-trip digits and the decimal exponent, from the scientific form.
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same value. The
  // longest such text has 24 characters, so the buffer cannot run out.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const std::size_t epos = sci.find('e');
  std::string mantissa = sci.substr(0, epos);
  const int exponent = std::stoi(sci.substr(epos + 1));
  bool negative = false;
  if (!mantissa.empty() && mantissa[0] == '-') {
    negative = true;
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 16) {
    out.push_back(digits[0]);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ebuf[16];
    // The exponent has at least two digits, and three where it needs them: 1e-05, 1e+100.
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += ebuf;
    return out;
  }
  if (exponent < 0) {
    // 0.00015 arrives as 1.5e-04: digits "15" and exponent -4 give three zeros after the point,
    // then the digits.
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    return out;
  }
  // The exponent plus one is the number of digits before the point. 1234.5 has digits "12345" and
  // exponent 3, so four go in front; 1200 has only "12", is filled up with two zeros and gets
  // ".0". Zero takes the same way and gives "0.0".
  const auto int_len = static_cast<std::size_t>(exponent + 1);
  if (digits.size() <= int_len) {
    out += digits + std::string(int_len - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, int_len) + "." + digits.substr(int_len);
  }
  return out;
}

}  // namespace kestrix
