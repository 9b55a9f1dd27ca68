#pragma once
// Surgery on the atom tree of a small MP4 file held in memory, for tests that need a damaged or
// hostile file: find an atom by its path of types and insert a new atom into it, with the sizes
// of every atom on the way grown to match. Only 32-bit atom sizes are handled (what ffmpeg writes
// for small files); the media data must lie before the atom that grows (ffmpeg's default layout,
// the index after the media), so no chunk offset has to change.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrix::test {

inline std::uint32_t mp4_be32(const std::string& b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

inline std::string mp4_u32(std::uint32_t v) {
  return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// An atom of `type` (4 characters) around `payload`.
inline std::string mp4_atom(const std::string& type, const std::string& payload) {
  return mp4_u32(std::uint32_t(8 + payload.size())) + type + payload;
}

// A chunk offset table ("stco") whose count claims `claimed` entries while it holds the given ones.
inline std::string mp4_stco(std::uint32_t claimed, const std::vector<std::uint32_t>& held) {
  std::string payload = mp4_u32(0) + mp4_u32(claimed);
  for (std::uint32_t v : held) payload += mp4_u32(v);
  return mp4_atom("stco", payload);
}

// The offsets of the atoms along `path` (types from the top level down), or nullopt.
inline std::optional<std::vector<std::size_t>> mp4_find(const std::string& b, const std::vector<std::string>& path) {
  std::vector<std::size_t> found;
  std::size_t begin = 0, end = b.size();
  for (const std::string& type : path) {
    std::size_t pos = begin;
    bool hit = false;
    while (pos + 8 <= end) {
      const std::size_t size = mp4_be32(b, pos);
      if (size < 8 || pos + size > end) return std::nullopt;
      if (b.compare(pos + 4, 4, type) == 0) {
        found.push_back(pos);
        begin = pos + 8;
        end = pos + size;
        hit = true;
        break;
      }
      pos += size;
    }
    if (!hit) return std::nullopt;
  }
  return found;
}

// Inserts `atom` among the children of the atom at `path` (at the end of the file when `path` is
// empty), last or, with `first`, first, growing the atoms on the way.
inline std::string mp4_insert_child(std::string b, const std::vector<std::string>& path, const std::string& atom,
                                    bool first = false) {
  if (path.empty()) return b + atom;
  const auto chain = mp4_find(b, path);
  if (!chain) throw std::runtime_error("the atom path is not in the file");
  const std::size_t parent = chain->back();
  b.insert(first ? parent + 8 : parent + mp4_be32(b, parent), atom);
  for (std::size_t at : *chain) b.replace(at, 4, mp4_u32(std::uint32_t(mp4_be32(b, at) + atom.size())));
  return b;
}

// Removes the atom at `path` (the first of its type at each step), shrinking the atoms around it.
inline std::string mp4_remove(std::string b, const std::vector<std::string>& path) {
  const auto chain = mp4_find(b, path);
  if (!chain) throw std::runtime_error("the atom path is not in the file");
  const std::size_t at = chain->back();
  const std::uint32_t size = mp4_be32(b, at);
  b.erase(at, size);
  for (std::size_t i = 0; i + 1 < chain->size(); ++i) {
    const std::size_t parent = (*chain)[i];
    b.replace(parent, 4, mp4_u32(mp4_be32(b, parent) - size));
  }
  return b;
}

// The sample table of the first track of a file ffmpeg wrote.
inline const std::vector<std::string>& mp4_first_stbl() {
  static const std::vector<std::string> path = {"moov", "trak", "mdia", "minf", "stbl"};
  return path;
}

}  // namespace kestrix::test
