#pragma once
// The one picture the hygiene measures of a photo read: decoded once, at the smallest scale the
// measures need, and turned upright. Every measure (screen and banner, face and skin tone, sky,
// sharpness, the document detector, the colour thumbnails) resamples the picture to at most
// HYGIENE_MEASURE_SIDE pixels in each direction, but for the face search, whose box takes the
// longer side to HYGIENE_MEASURE_BOX; the picture is kept at least twice those sizes (both sides
// at least twice the first, the longer one at least twice the second). A JPEG shrinks on load (its
// decoder still reads every coded byte, so a file cut short fails as at full size). The ingest's
// rules also read nearest samples of single pixels (colour statistics, palette): a JPEG gives them
// from its reduced decode; any other picture decodes whole, in bands of rows that give those
// samples and the alpha answer as they pass and are reduced as they arrive, by a whole factor with
// the box filter (as resize_box would reduce the whole picture): it is never whole in memory. The
// sizes the rules compare (width, height, megapixels) are the whole picture's, from its header;
// the alpha test reads the whole decode where there is one.

#include "kestrix/io_atomic/image/rgba_image.hpp"

namespace kestrix {

class ImageFile;

// The largest box any hygiene measure resamples the picture to: the face cascade's 320 x 320,
// into which the longer side is fitted.
inline constexpr int HYGIENE_MEASURE_BOX = 320;
// The largest size a measure resamples both directions to: the 256 x 256 grey pictures of the
// document detector and the focus measure.
inline constexpr int HYGIENE_MEASURE_SIDE = 256;

// The whole factor by which a w x h picture may be reduced for the measures: the largest
// whole number that keeps both sides at least 2 x HYGIENE_MEASURE_SIDE and the longer one at
// least 2 x HYGIENE_MEASURE_BOX (1 when none does).
int measure_reduction_room(int w, int h);

struct MeasuredPicture {
  // The reduced picture (1, 3 or 4 channels), upright unless asked for as stored.
  RgbaImage pixels;
  // The whole picture's size in the same orientation as `pixels`.
  int full_width = 0;
  int full_height = 0;
  // Some alpha sample of the whole picture is below 250.
  bool alpha_transparency = false;
  // With MeasureDecode::with_colour_samples: the COLOUR_THUMB_SIDE x COLOUR_THUMB_SIDE RGB nearest
  // samples (resize_nearest) of the decode in the orientation of `pixels` (the whole picture's, or
  // a JPEG's reduced decode before any box reduction); else empty.
  RgbaImage colour_thumb;
};

// The side of the nearest-sample colour thumbnails of the colour statistics and the palette.
inline constexpr int COLOUR_THUMB_SIDE = 64;

enum class MeasureDecode {
  // For measures that all resample (the document and similarity tests).
  reduced_on_load,
  // The same picture, with the nearest colour samples of the colour statistics and the palette.
  // Outside JPEG they are single pixels of the whole picture, which is decoded in bands for them
  // (and reduced as it passes); a JPEG gives them from its reduced decode, so that the rules judge
  // the very picture the document and similarity tests judge.
  with_colour_samples,
};

// Decodes `file` once (throws what ImageFile::decode throws) and turns the result upright by the
// header's orientation unless `upright` is false.
MeasuredPicture decode_measured_picture(ImageFile& file, bool upright = true,
                                        MeasureDecode how = MeasureDecode::reduced_on_load);

// Whether some alpha sample of a 4-channel picture is below 250 (other layouts: false).
bool has_alpha_below_250(const RgbaImage& img);

}  // namespace kestrix
