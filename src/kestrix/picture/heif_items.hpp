#pragma once
// What the HEVC pictures of a HEIF file code, read from its boxes before any decode: the HEIF
// library decodes whatever size a picture's sequence parameters give (not the size its header,
// `ispe`, promises), and pastes a grid's tiles where the first tile's header size puts them,
// each at its decoded size. A picture that codes more than its header says would escape the
// decode budget, tiles coded larger than their cells overlap (the tile decoded last wins, so
// two decodes of one file differ), and tiles that do not cover the grid leave rows no data
// reached. Such files are refused before their pictures are decoded.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrix {

// Reads `n` bytes at `offset` of the file (fewer at its end).
using HeifByteReader = std::function<std::string(std::int64_t offset, std::size_t n)>;

struct HeifCodedSizes {
  // Why the file is refused (a picture that codes more than its header gives, a grid's tile
  // coded at another size than its header's, tiles that do not cover the grid); none for a file
  // whose pictures code what their headers say, or whose boxes this reader does not follow (the
  // HEIF library judges those).
  std::optional<std::string> fault;
  // The luma samples of the primary picture as coded (a grid: all its tiles), 0 when unknown.
  double coded_pixels = 0.0;
};

// The HEVC pictures of the HEIF file that `read` reads, and its primary picture's coded size.
HeifCodedSizes read_heif_coded_sizes(const HeifByteReader& read);

}  // namespace kestrix
