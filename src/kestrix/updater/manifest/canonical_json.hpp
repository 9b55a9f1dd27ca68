#pragma once
// The update manifest's JSON: a value tree that keeps every integer exactly as written (of any
// size) and the last of repeated keys, and the canonical form over which the maker signs the
// payload: keys sorted by code point at every depth, no white space, non-ASCII characters as
// they are, the fixed escapes, integers as written, other numbers in their shortest round-trip
// form. One wrong byte fails every signature, so the form is written here by hand.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix {

struct ManifestValue {
  enum class Kind { null, boolean, integer, real, text, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  std::string integer;  // decimal digits with a leading '-' when negative ("0" for minus zero)
  double real = 0.0;
  std::string text;     // UTF-8
  std::vector<ManifestValue> items;
  // Members in the order first seen; a repeated key keeps its place and takes the last value.
  std::vector<std::pair<std::string, ManifestValue>> members;

  static ManifestValue make_text(std::string s);
  static ManifestValue make_object();
  static ManifestValue make_array();

  bool is_object() const { return kind == Kind::object; }
  // The member `key`, or null when there is none (objects only).
  const ManifestValue* find(std::string_view key) const;
  // Sets `key` (a repeated key replaces the value in place).
  void set(std::string key, ManifestValue value);
  // False for null, false, 0, 0.0, "", [] and {} (the manifest's "absent"); true otherwise.
  bool truthy() const;
};

// Parses one JSON text (RFC 8259; a byte-order mark in front is refused). Throws
// InvalidArgumentError with the parser's reason.
ManifestValue parse_manifest_json(std::string_view utf8);

// The canonical bytes of `value`.
std::string canonical_json(const ManifestValue& value);

// A number as the canonical form writes it: the shortest text that reads back to `value`, with
// ".0" after an integral value, in exponent form below 1e-4 and from 1e16 (1e-05, 1.5e+16).
std::string shortest_real_text(double value);

}  // namespace kestrix
