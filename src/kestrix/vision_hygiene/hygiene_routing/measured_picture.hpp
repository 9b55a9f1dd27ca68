#pragma once
// The one picture the hygiene measures of a photo read: the whole picture, decoded at full size
// once (every coded byte read, so a file cut short fails here) and turned upright. Every measure
// (screen and banner, face and skin tone, sky, sharpness, the document detector, the similarity
// test's paper and ink, the colour samples, the signature and the clone fingerprint) resamples
// this very picture: no measure judges a picture reduced while decoding or reduced before its own
// resampling, so the answers are those of the whole picture whatever path asks for them. The
// photo inspector reads an upright RGB picture in rows instead (PictureRows): every pass decodes
// the whole picture again, all of its coded bytes, and the reductions are the same samples.

#include <vector>

#include "kestrix/picture/picture_reductions.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

class ImageFile;

struct MeasuredPicture {
  // The whole picture (1, 3 or 4 channels), upright unless asked for as stored.
  RgbaImage pixels;
  // Its size (the same as pixels' own).
  int full_width = 0;
  int full_height = 0;
  // Some alpha sample of the picture is below 250.
  bool alpha_transparency = false;
};

// The side of the nearest-sample colour thumbnails of the colour statistics and the palette.
inline constexpr int COLOUR_THUMB_SIDE = 64;

// Decodes `file` whole, once (throws what ImageFile::decode throws), and turns the result upright
// by the header's orientation unless `upright` is false. The reference form decodes the whole
// picture and then turns it; the fast form turns a turned JPEG while it decodes (the same samples).
MeasuredPicture decode_measured_picture(ImageFile& file, bool upright = true, MeasureForm form = MeasureForm::fast);
// Whether that decode (upright) turns the picture while decoding, so that it never holds the
// picture as stored beside the upright one.
bool decode_measured_picture_turns_in_place(const ImageFile& file, MeasureForm form = MeasureForm::fast);

// The picture as a measured picture (its size and alpha answer from it).
MeasuredPicture measured_from_picture(RgbaImage picture);

// What the measures of one photo will ask for besides the hygiene rules' face, skin and sky tests:
// the screen rules' measures, the similarity pass's paper-and-ink test, its signature and clone
// fingerprint. A batch holds only what is asked, so that no reduction is worked out for nothing.
// The document detector's and the paper test's working images are in no batch: those tests make
// them themselves, once past their sky and face exits, so that a photo they leave early costs none.
struct MeasuresAsked {
  bool screen_rules = true;
  bool paper_test = true;
  bool similarity_records = true;
};

// The grey reductions of a width x height upright picture that the first measures of one photo
// ask for (a batch of its PictureReductions, worked out in one pass): the screen rules' 128 x 128, and
// for the records the difference hashes' 17 x 16 and the focus measure's 256 x 256.
std::vector<GreyReduction> measured_grey_batch(int width, int height, const MeasuresAsked& asked);

// The reductions of a width x height upright RGB picture itself that the first measures of one
// photo ask for (a batch of its PictureReductions, worked out in one pass): the face search box
// and the skin patch, the sky band, for the screen rules the colour samples (COLOUR_THUMB_SIDE
// nearest samples a side), and for the records the clone grid and the signature's 2 x 2.
// A reduction listed here that a measure no longer asks for costs time only: the measures'
// answers never depend on this list.
std::vector<Reduction> measured_rgb_batch(int width, int height, const MeasuresAsked& asked);

// Whether some alpha sample of a 4-channel picture is below 250 (other layouts: false).
bool has_alpha_below_250(const RgbaImage& img);

}  // namespace kestrix
