#pragma once
// The picture operations the pixel tests are stated against, each with one exact meaning:
//   - to_rgb: 3 channels; alpha dropped without blending, grey copied into R, G and B;
//   - to_rgba: 4 channels; alpha 255 where the picture has none (palettes and transparency keys
//     were already turned into alpha by the decoder);
//   - to_grey: L = (299 R + 587 G + 114 B + 500) div 1000, alpha dropped;
//   - crop: bounds from a side times a fraction, computed in double and truncated, upper bounds
//     excluded;
//   - resize_bilinear: a triangle filter whose support widens with the reduction, so every
//     source pixel counts when shrinking; plain bilinear interpolation when enlarging;
//   - resize_box: the mean of the source pixels whose centres fall inside the target pixel;
//   - resize_nearest: the source pixel floor((x + 0.5) w / W), likewise for rows;
//   - box_blur: the mean of the 2r + 1 values centred on each, along rows and then columns,
//     each pass rounded, edge pixels repeated past the border;
//   - edge3x3: 8 x centre - the eight neighbours + offset, clamped to 0..255; the outermost rows
//     and columns keep their input values;
//   - mean_stddev: over all pixels, population form, from exact integer sums;
//   - median_cut: at most N colours, no dithering, deterministic, with pixel counts;
//   - resize_lanczos and fit_within.
// Operations work on every channel of the picture they are given unless they say otherwise.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

// 8-bit luma of one colour, rounded to the nearest integer.
constexpr std::uint8_t luma(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

RgbaImage to_rgb(const RgbaImage& image);
RgbaImage to_rgba(const RgbaImage& image);
RgbaImage to_grey(const RgbaImage& image);
// The same for a picture the caller hands over: one already in the wanted layout is moved, not
// copied.
RgbaImage to_rgb(RgbaImage&& image);
RgbaImage to_rgba(RgbaImage&& image);
RgbaImage to_grey(RgbaImage&& image);

// Columns left .. right - 1 and rows top .. bottom - 1.
struct CropBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const CropBox&) const = default;
};
// The box of the fractions fx0 .. fx1 of the width and fy0 .. fy1 of the height: each bound the
// product of a side and a fraction, computed in double and truncated towards zero.
CropBox crop_box(int width, int height, double fx0, double fy0, double fx1, double fy1);
// The part of `image` inside `box` (clipped to the picture).
RgbaImage crop(const RgbaImage& image, const CropBox& box);

// How the bilinear resampler works out its samples: with the processor's vector instructions
// (AVX2, where the processor has them) or in its plain loops. Both give the same integers, sample
// for sample; the plain loops are the reference form that the tests and the reference measures
// compare the vector passes with.
enum class ResampleUnits { vector, plain };

// Each resize gives exactly width x height (both at least 1). Throws InvalidArgumentError for an
// empty picture or size.
RgbaImage resize_bilinear(const RgbaImage& image, int width, int height);
RgbaImage resize_bilinear(const RgbaImage& image, int width, int height, ResampleUnits units);
// The part of `image` inside `box` (clipped to the picture) resized as resize_bilinear resizes
// crop(image, box), sample for sample, without copying the part first. Throws
// InvalidArgumentError when the part is empty.
RgbaImage resize_bilinear(const RgbaImage& image, const CropBox& box, int width, int height);
RgbaImage resize_bilinear(const RgbaImage& image, const CropBox& box, int width, int height, ResampleUnits units);
// One grey reduction of a picture: the part `box` (clipped to the picture) resized to width x
// height as resize_bilinear resizes it.
struct GreyReduction {
  CropBox box;
  int width = 0;
  int height = 0;
};
// resize_bilinear(to_grey(image), t.box, t.width, t.height) for every target t, sample for sample,
// in one pass over the picture's rows without a grey copy of the picture: each row is converted
// to grey once, for all the reductions that read it. Throws as resize_bilinear does.
std::vector<RgbaImage> resize_bilinear_grey(const RgbaImage& image, const std::vector<GreyReduction>& targets,
                                            ResampleUnits units = ResampleUnits::vector);
RgbaImage resize_bilinear_grey(const RgbaImage& image, const CropBox& box, int width, int height,
                               ResampleUnits units = ResampleUnits::vector);
// luma of each of `pixels` pixels of `channels` (3 or 4) channels, as those reductions convert a
// row (with the vector instructions where they serve).
void luma_row(const std::uint8_t* rgb, std::uint8_t* grey, int pixels, int channels,
              ResampleUnits units = ResampleUnits::vector);
RgbaImage resize_box(const RgbaImage& image, int width, int height);
// The part of `image` inside `box` (clipped to the picture) resized as resize_box resizes
// crop(image, box), without copying the part first. Throws InvalidArgumentError when the part is
// empty.
RgbaImage resize_box(const RgbaImage& image, const CropBox& box, int width, int height);
RgbaImage resize_nearest(const RgbaImage& image, int width, int height);
// Lanczos (3 lobes) resampling by the image library; with alpha, on premultiplied colours so
// transparent pixels lend no colour to their neighbours.
RgbaImage resize_lanczos(const RgbaImage& image, int width, int height);

// resize_box fed one source row at a time, top to bottom: the same means, sample for sample, for
// a picture that arrives in rows (a decode in bands) and is never whole in memory. Throws
// InvalidArgumentError for an empty size or channel count outside 1..4.
class BoxReduction {
 public:
  BoxReduction(int in_width, int in_height, int channels, int out_width, int out_height);
  // The next source row: in_width x channels samples.
  void add_row(const std::uint8_t* row);
  // Every source row was added.
  bool complete() const { return next_row_ == in_height_; }
  // The reduced picture; only once complete().
  RgbaImage take();

 private:
  void write_row(int ty, const std::vector<std::uint32_t>& sums);

  int in_width_, in_height_, channels_;
  std::vector<std::pair<int, int>> xs_, ys_;
  std::vector<double> inverse_;  // 1 / the samples of each target column's box, for rows_of_inverse_ rows
  int rows_of_inverse_ = -1;
  bool exact_division_ = false;  // boxes too large for the reciprocal: divide
  RgbaImage out_;
  int next_row_ = 0;
  int first_open_ = 0;  // the first target row not yet written
  // The column sums of one target row so far: those of its first whole runs of kPartRows source
  // rows in `sums` (none while !summed), those of the part_rows rows since in `part`, in 16 bits
  // (255 x 257 is 65535), so that adding a row moves half the bytes.
  struct OpenRow {
    std::vector<std::uint32_t> sums;
    std::vector<std::uint16_t> part;
    int part_rows = 0;
    bool summed = false;
  };
  static constexpr int kPartRows = 257;
  void fold(OpenRow& r) const;
  // The target rows first_open_, first_open_ + 1, ... that have rows so far.
  std::vector<OpenRow> open_;
  OpenRow spare_;  // a written row's buffers, kept for the next row's
};

RgbaImage box_blur(const RgbaImage& image, int radius);
RgbaImage edge3x3(const RgbaImage& image, int offset = 0);

struct ChannelStats {
  std::uint64_t count = 0;
  std::uint64_t sum = 0;
  std::uint64_t sum_of_squares = 0;
  double mean() const;
  // Mean of the squares minus the squared mean, from the exact integer sums.
  double variance() const;
  double stddev() const;
};
// Statistics of one channel over all pixels.
ChannelStats mean_stddev(const RgbaImage& image, int channel = 0);

struct QuantisedPalette {
  std::vector<std::array<std::uint8_t, 3>> colours;
  // Pixels of the picture mapped to each colour (the nearest entry, the first one on a tie).
  std::vector<std::size_t> counts;
};
// Median cut of the RGB picture (other layouts are converted with to_rgb): the box with the most
// pixels among those holding more than one colour is split next, along its widest channel (red,
// then green, then blue on a tie), at the median pixel; each entry is the mean colour of its
// box, rounded.
QuantisedPalette median_cut(const RgbaImage& image, int max_colours = 16);

enum class ResizeFilter { nearest, box, bilinear, lanczos };
RgbaImage resize(const RgbaImage& image, int width, int height, ResizeFilter filter);

// One reduction of a picture: the part `box` (clipped to the picture) resized to width x height
// with `filter` (bilinear or box).
struct Reduction {
  ResizeFilter filter = ResizeFilter::bilinear;
  CropBox box;
  int width = 0;
  int height = 0;
};
// resize_bilinear(image, t.box, t.width, t.height) or resize_box(image, t.box, t.width, t.height)
// for every target t, sample for sample, in one pass over the picture's rows: each row is read
// from memory once for all the reductions that read it. Throws as those do.
std::vector<RgbaImage> reduce_in_one_pass(const RgbaImage& image, const std::vector<Reduction>& targets,
                                          ResampleUnits units = ResampleUnits::vector);

// The reductions of reduce_in_one_pass (and nearest samples of the whole picture, as
// resize_nearest takes them) and those of resize_bilinear_grey, fed the picture's rows one at a
// time, top to bottom: the same samples, each row read once for all of them and converted to grey
// once for all the grey ones, for a picture that arrives in bands and is never whole in memory.
// A reduction down the columns holds the sums of the few output rows a row reaches, never the
// rows of its part. Throws InvalidArgumentError as those do (grey reductions: a picture of 3 or 4
// channels).
class RowReductions {
 public:
  RowReductions(int width, int height, int channels, const std::vector<Reduction>& own,
                const std::vector<GreyReduction>& grey, ResampleUnits units = ResampleUnits::vector);
  RowReductions(RowReductions&&) noexcept;
  RowReductions& operator=(RowReductions&&) noexcept;
  ~RowReductions();

  // The rows the reductions read: first_row() to end_row() - 1 (the others may be left out).
  int first_row() const;
  int end_row() const;
  // Row y of the picture (width x channels samples); rows come in increasing order.
  void add_row(int y, const std::uint8_t* row);
  // The reductions, in the order given; once the rows they read were added.
  std::vector<RgbaImage> take_own();
  std::vector<RgbaImage> take_grey();

 private:
  struct Passes;
  std::unique_ptr<Passes> p_;
};

// About the most memory the passes of RowReductions over those reductions of a width x height
// picture of `channels` channels hold on the way (their rows resampled across, their sums and
// outputs), from the lists alone.
std::size_t row_reductions_memory(int width, int height, int channels, const std::vector<Reduction>& own,
                                  const std::vector<GreyReduction>& grey);

// The size of a width x height picture shrunk to fit within box_width x box_height with its
// aspect kept as closely as whole pixels allow (of the two neighbouring whole sizes, the one
// nearer the aspect, the smaller on a tie; at least 1); never larger than the picture: a picture
// that already fits keeps its size.
std::pair<int, int> fit_within_size(int width, int height, int box_width, int box_height);
// The picture shrunk to fit_within_size with `filter`; one that already fits comes back as is.
RgbaImage fit_within(const RgbaImage& image, int box_width, int box_height, ResizeFilter filter);

// The picture turned and mirrored as EXIF orientation `orientation` says (2 to 8); any other
// value leaves it as it is.
RgbaImage apply_orientation(const RgbaImage& image, int orientation);
RgbaImage apply_orientation(RgbaImage&& image, int orientation);
// The pixel of a w x h stored picture that lands at (x, y) of the picture turned as
// `orientation` says (as apply_orientation turns it).
std::pair<int, int> oriented_source(int x, int y, int w, int h, int orientation);
// Where pixel (x, y) of a w x h stored picture lands in the picture turned as `orientation` says:
// the inverse of oriented_source.
std::pair<int, int> oriented_target(int x, int y, int w, int h, int orientation);

}  // namespace kestrix
