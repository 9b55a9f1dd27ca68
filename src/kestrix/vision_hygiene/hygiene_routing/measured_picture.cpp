/*
 * Turns a decoded file into a picture with its size and alpha answer, and lists the reductions
 * that a photo's first measures will want. Both decode forms end in measured_from_picture, so size
 * and alpha describe the picture after any turn. The batch lists are built from width and height
 * alone and touch no pixels.
 */
#include "kestrix/vision_hygiene/hygiene_routing/measured_picture.hpp"

#include <utility>

#include "kestrix/picture/exif_transpose.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/image_signature.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/recompression_fingerprint.hpp"

namespace kestrix {

bool has_alpha_below_250(const RgbaImage& img) {
  // The loop relies on four samples per pixel with alpha last, so other layouts leave here. A
  // sample of 249 answers true, 250 does not.
  if (img.channels != 4 || !img.well_formed() || img.empty()) return false;
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) {
    if (img.rgba[i] < 250) return true;
  }
  return false;
}

std::vector<GreyReduction> measured_grey_batch(int width, int height, const MeasuresAsked& asked) {
  const CropBox whole{0, 0, width, height};
  std::vector<GreyReduction> batch;
  if (asked.screen_rules) batch.push_back({whole, 128, 128});
  if (asked.similarity_records) {
    // The extra column gives each row 16 pairs of neighbours to compare.
    batch.push_back({whole, SIGNATURE_HASH_SIZE + 1, SIGNATURE_HASH_SIZE});
    batch.push_back({whole, 256, 256});
  }
  return batch;
}

std::vector<Reduction> measured_rgb_batch(int width, int height, const MeasuresAsked& asked) {
  const CropBox whole{0, 0, width, height};
  // These two are listed whatever is asked. The band's height is cut towards zero: 1001 rows give
  // 350.
  std::vector<Reduction> batch{
      {ResizeFilter::bilinear, crop_box(width, height, 0.10, 0.08, 0.90, 0.78), 64, 64},
      {ResizeFilter::box, CropBox{0, 0, width, static_cast<int>(height * 0.35)}, 32, 32},
  };
  if (asked.screen_rules) batch.push_back({ResizeFilter::nearest, whole, COLOUR_THUMB_SIDE, COLOUR_THUMB_SIDE});
  if (asked.similarity_records) {
    batch.push_back({ResizeFilter::bilinear, whole, RECOMP_GRID_SIDE, RECOMP_GRID_SIDE});
    batch.push_back({ResizeFilter::box, whole, 2, 2});
  }
  const auto [face_w, face_h] = fit_within_size(width, height, 320, 320);
  // A picture whose fitted size is its own size needs no reduction here.
  if (face_w != width || face_h != height) batch.push_back({ResizeFilter::bilinear, whole, face_w, face_h});
  return batch;
}

MeasuredPicture measured_from_picture(RgbaImage picture) {
  MeasuredPicture out;
  // Alpha and size must be read before the move below hands the samples to out.pixels.
  out.alpha_transparency = has_alpha_below_250(picture);
  out.full_width = picture.width;
  out.full_height = picture.height;
  out.pixels = std::move(picture);
  return out;
}

MeasuredPicture decode_measured_picture(ImageFile& file, bool upright, MeasureForm form) {
  // A turned JPEG is turned while it decodes (one whole picture in memory instead of two); the
  // reference decodes and then turns, the plainest form of the same samples.
  if (upright && form == MeasureForm::fast) return measured_from_picture(decode_upright(file));
  // The fast form also comes this way when upright is false, and then nothing is turned.
  const int orientation = file.header().orientation;
  RgbaImage px = file.decode();
  if (upright) px = exif_transpose_safe(std::move(px), orientation);
  return measured_from_picture(std::move(px));
}

bool decode_measured_picture_turns_in_place(const ImageFile& file, MeasureForm form) {
  return form == MeasureForm::fast && turns_while_decoding(file);
}

}  // namespace kestrix
