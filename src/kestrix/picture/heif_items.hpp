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
#include <string_view>
#include <vector>

namespace kestrix {

// The reader's cost is the file's: every count and extent of the boxes is held to what the bytes
// that carry it can describe before anything is kept or walked for it, and the pictures' coded
// data is walked once, NAL unit by NAL unit, for the sequence parameter sets the decoder will
// read wherever they stand. A file over those bounds is refused.

// Reads `n` bytes at `offset` of the file (fewer at its end).
using HeifByteReader = std::function<std::string(std::int64_t offset, std::size_t n)>;

struct HeifCodedSizes {
  // Why the file is refused (a picture that codes more than its header gives, a grid's tile
  // coded at another size than its header's, tiles that do not cover the grid); none for a file
  // whose pictures code what their headers say, or whose boxes this reader does not follow (the
  // HEIF library judges those). A count or extent that its bytes cannot describe, a sequence
  // parameter set over 64 KiB or one whose size cannot be read, and pictures' data that adds up to
  // more than the file are faults too.
  std::optional<std::string> fault;
  // The luma samples of the primary picture as coded (a grid: all its tiles), 0 when unknown.
  double coded_pixels = 0.0;
  // The sequence parameter sets (NAL units, their two-byte header first) of the pictures whose
  // coded size was found to be no more than their headers give: the decoder takes no other
  // (HevcAllowedParameterSets, hevc_decoder.hpp).
  std::vector<std::string> sequence_parameter_sets;
};

// The HEVC pictures of the HEIF file of `file_size` bytes that `read` reads, and its primary
// picture's coded size.
HeifCodedSizes read_heif_coded_sizes(const HeifByteReader& read, std::int64_t file_size);
// The same, of a whole file in memory.
HeifCodedSizes read_heif_coded_sizes(std::string_view file);

}  // namespace kestrix
