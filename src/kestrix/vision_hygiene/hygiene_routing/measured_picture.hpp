#pragma once
// The one picture the hygiene measures of a photo read: decoded once, at the smallest scale the
// measures need, and turned upright. Every measure (screen and banner, face and skin tone, sky,
// sharpness, the document detector, the colour thumbnails) resamples the picture to a box of at
// most HYGIENE_MEASURE_BOX pixels a side, so the picture is kept at least twice that in both
// directions: a JPEG shrinks on load (its decoder still reads every coded byte, so a file cut
// short fails as at full size); any other format decodes whole and is then reduced by a whole
// factor with the box filter. The sizes the rules compare (width, height, megapixels) are the
// whole picture's, from its header; the alpha test reads the whole decode where there is one.

#include "kestrix/io_atomic/image/rgba_image.hpp"

namespace kestrix {

class ImageFile;

// The largest box any hygiene measure resamples the picture to: the face cascade's 320 x 320.
inline constexpr int HYGIENE_MEASURE_BOX = 320;

struct MeasuredPicture {
  // The reduced picture (1, 3 or 4 channels), upright unless asked for as stored.
  RgbaImage pixels;
  // The whole picture's size in the same orientation as `pixels`.
  int full_width = 0;
  int full_height = 0;
  // Some alpha sample of the whole picture is below 250.
  bool alpha_transparency = false;
};

// Decodes `file` once (throws what ImageFile::decode throws) and turns the result upright by the
// header's orientation unless `upright` is false.
MeasuredPicture decode_measured_picture(ImageFile& file, bool upright = true);

// Whether some alpha sample of a 4-channel picture is below 250 (other layouts: false).
bool has_alpha_below_250(const RgbaImage& img);

}  // namespace kestrix
