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
//
// Scopes nest: a scope made inside another for the same picture is a later batch, worked out in
// a second pass at the first ask of one of its reductions, for measures that only some photos get
// to; a reduction any scope of the picture already made serves all of them.

#include <optional>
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

// The same for the reductions of the picture itself (its own channels). While a SharedReductions
// scope made for a picture lives on a thread, resize_bilinear and resize_box of that very picture
// (the same object, unchanged while the scope lives) to one of the scope's `batch` give the
// reduction worked out, with all the others of the batch, in one pass over the picture's rows at
// the first such call (reduce_in_one_pass): a whole picture of tens of megabytes is read from
// memory once instead of once for each. Other reductions, pictures or threads are not touched.
// Nested scopes of the same picture are batches of their own, each worked out at the first ask
// of one of its reductions.
class SharedReductions {
 public:
  SharedReductions(const RgbaImage& picture, std::vector<Reduction> batch);
  ~SharedReductions();
  SharedReductions(const SharedReductions&) = delete;
  SharedReductions& operator=(const SharedReductions&) = delete;

 private:
  friend std::optional<RgbaImage> shared_reduction(const RgbaImage& picture, const Reduction& asked);
  const RgbaImage& picture_;
  SharedReductions* outer_ = nullptr;
  std::vector<Reduction> batch_;
  bool done_ = false;
  std::vector<RgbaImage> made_;
};

// Whether the scopes above serve (on by default). Off, every grey reduction is made plainly as
// resize_bilinear(to_grey(picture), ...) and every reduction on its own, each reading the whole
// picture: the plainest form of the same samples, for the reference measures that check the
// one-pass forms. On the calling thread only.
void set_one_pass_reductions(bool on);
bool one_pass_reductions();

// For the resampling operations: the scope's reduction `asked` (its box already clipped to the
// picture) of `picture`, where a scope for it holds one; none otherwise.
std::optional<RgbaImage> shared_reduction(const RgbaImage& picture, const Reduction& asked);

}  // namespace kestrix
