#pragma once
// The batch path map: where each flat package of a batch belongs. One format serves both
// directions: {"version": 1, "entries": {package name: relative path, ...}}, UTF-8 JSON without a
// byte-order mark. Only its encrypted form travels; the plain form exists for a moment in the
// session folder and is shredded as soon as it has been read or encrypted, whatever the outcome.
// Names that are not UTF-8 (Linux file names may hold any byte) are written and read with the JSON
// writer's "\udcXX" rule, so they survive unchanged.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/formats/key_index.hpp"

namespace kestrix::vault_bridge {

inline constexpr const char* BRIDGE_PATH_MAP_NAME = "00_KESTRIX_PATH_MAP.json";
inline constexpr const char* BRIDGE_PATH_MAP_ENC_NAME = "00_KESTRIX_PATH_MAP.json.enc";

// A loaded map in the order of the file's members; names are unique. Setting and finding a name
// cost the same for a map of 100,000 packages as for one of ten.
class PathMap {
 public:
  // Stores `value` under `name`; a name stored before keeps its place and takes the new value.
  void set(std::string name, std::string value);
  // The value of `name`, or null.
  const std::string* find(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  KeyIndex index_;  // the names of entries_
};

// The entries of a parsed document by the reading rules: the member "entries" when the document
// is an object whose "entries" is an object, else the document itself; members whose name and
// value are both text and non-blank, names with "\" made "/". Anything else gives an empty map.
PathMap path_map_from_document(const JsonValue& doc);

// The plain text of a map: {"version": 1, "entries": {...}} pretty-printed (two spaces, ": ",
// characters as they are), members in the given order.
std::string path_map_text(const std::vector<std::pair<std::string, std::string>>& entries);

// Decrypts `enc_path` into `plain_path` with `password`, reads and parses it and returns its
// entries; the plain file is shredded afterwards whatever happened. Throws the decryption's,
// the reader's or the shredder's error.
PathMap read_path_map(const std::string& enc_path, const std::string& plain_path, std::string_view password);

// Writes `entries` to `plain_path`, encrypts it into `enc_path` with `password` and shreds the
// plain file, also when writing or encrypting failed (that error then goes on).
void write_path_map(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& plain_path,
                    const std::string& enc_path, std::string_view password);

}  // namespace kestrix::vault_bridge
