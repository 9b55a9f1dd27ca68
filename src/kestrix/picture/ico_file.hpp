#pragma once
// Reads Windows icon files (.ico): the directory of frames and each frame's pixels, whether the
// frame is stored as PNG or as a device-independent bitmap with its transparency mask.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

struct IcoEntry {
  int width = 0;   // 1 ... 256 (a 0 in the file means 256)
  int height = 0;
  int bit_count = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

class IcoFile {
 public:
  // True when the bytes start like an icon file (reserved 0, type 1).
  static bool looks_like_ico(std::string_view bytes);
  // Parses the directory. Throws InvalidArgumentError for a file that is not a well-formed icon.
  explicit IcoFile(std::string bytes);

  const std::vector<IcoEntry>& entries() const { return entries_; }
  // (width, height) of every frame, in file order.
  std::vector<std::pair<int, int>> sizes() const;
  // The frame of that size with the most bits per pixel; nullopt when there is none.
  std::optional<std::size_t> find(int width, int height) const;
  // The largest frame: most pixels, then most bits per pixel, then the first in the file.
  std::size_t largest() const;
  // Decodes one frame to RGBA. Throws InvalidArgumentError for a damaged frame.
  RgbaImage decode(std::size_t index) const;

 private:
  std::string bytes_;
  std::vector<IcoEntry> entries_;
};

}  // namespace kestrix
