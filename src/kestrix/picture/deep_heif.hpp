#pragma once
// The whole picture of a HEIF photo of more than 8 bits a sample (a 10- or 12-bit phone photo),
// decoded with less memory than the image library's loader needs for it. That loader asks the
// HEIF library for the picture interleaved at 16 bits a sample, which the HEIF library makes as a
// second copy beside its decoded planes: a 4000 x 3000 photo with alpha then holds some 200 MB at
// once. Asked for its RGB planes instead, the HEIF library hands over the planes it decoded (a
// photo coded in RGB) or converts into them as it would on the way to the interleaved picture,
// and the samples are packed here straight into 8 bits, as the image library's 16-bit picture
// comes down to 8 bits: the same samples, with the planes and the 8-bit picture the only copies.

#include <optional>
#include <string>
#include <string_view>

#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

// What a failed decode reports: the HEIF library's own words, in the form the image library
// reports them ("heif: ...").
struct DeepHeifFailure {
  std::string message;
};

// The primary picture of the HEIF file `bytes`, with its stored transformations applied (turned
// and mirrored upright, as the image library's loader gives it), RGB or RGBA at 8 bits, when it is
// a colour picture of more than 8 bits a sample of `width` x `height` (its size once turned).
// nullopt when it is not (the caller decodes it the usual way). Throws DeepHeifFailure when the
// file cannot be decoded, and where the loader fails: a mirrored picture of more than 8 bits a
// sample, which the HEIF library does not mirror.
std::optional<RgbaImage> decode_deep_heif(std::string_view bytes, int width, int height);

}  // namespace kestrix
