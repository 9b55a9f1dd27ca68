#pragma once
// The grey reductions of one picture for the several measures that read them. Many measures of
// one photo resize the grey form of the same whole picture (the document detector's 256 x 256 and
// its centre's 128 x 128, the focus measure's 256 x 256, the screen rules' 128 x 128, the two
// difference hashes' 17 x 16). While a SharedGrey scope made for a picture lives on a thread,
// resized_grey_of of that very picture (the same object, unchanged while the scope lives) gives
// the reduction made at its first call instead of a new one: the same samples, once. The scope's
// `batch` is worked out together in one pass over the picture's rows at the first ask (each row
// converted to grey once for all of them), and none of this makes a grey copy of the whole
// picture. Any other picture, or no scope, gets a reduction of its own. Not shared between
// threads.

#include <vector>

#include "kestrix/io_atomic/image/raster_ops.hpp"
#include "kestrix/io_atomic/image/rgba_image.hpp"

namespace kestrix {

class SharedGrey {
 public:
  // `picture` must outlive the scope and stay unchanged while it lives. `batch`: the reductions
  // the measures to come will ask for (boxes in the picture's own coordinates).
  explicit SharedGrey(const RgbaImage& picture, std::vector<GreyReduction> batch = {});
  ~SharedGrey();
  SharedGrey(const SharedGrey&) = delete;
  SharedGrey& operator=(const SharedGrey&) = delete;

 private:
  friend RgbaImage resized_grey_of(const RgbaImage& picture, const CropBox& box, int width, int height);
  const RgbaImage& picture_;
  SharedGrey* outer_ = nullptr;
  std::vector<GreyReduction> batch_;
  bool batch_done_ = false;
  std::vector<std::pair<GreyReduction, RgbaImage>> made_;
};

// resize_bilinear(to_grey(picture), box, width, height), kept by the scope where one serves
// `picture`.
RgbaImage resized_grey_of(const RgbaImage& picture, const CropBox& box, int width, int height);
// The same for the whole picture.
RgbaImage resized_grey_of(const RgbaImage& picture, int width, int height);

}  // namespace kestrix
