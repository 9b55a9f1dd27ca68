#pragma once
// One grey copy of a picture for the several measures that read it. Many measures of one photo
// convert the same whole picture to grey (to_grey) and several resize that grey copy to the same
// size (the document detector's and the focus measure's 256 x 256, the two difference hashes'
// 17 x 16). While a SharedGrey scope made for a picture lives on a thread, grey_of and
// resized_grey_of of that very picture (the same object, unchanged while the scope lives) give
// the copies made at their first call instead of new ones: the same samples, once. Any other
// picture, or no scope, gets a copy of its own. Not shared between threads.

#include <optional>
#include <utility>
#include <vector>

#include "kestrix/io_atomic/image/rgba_image.hpp"

namespace kestrix {

class SharedGrey {
 public:
  // `picture` must outlive the scope and stay unchanged while it lives.
  explicit SharedGrey(const RgbaImage& picture);
  ~SharedGrey();
  SharedGrey(const SharedGrey&) = delete;
  SharedGrey& operator=(const SharedGrey&) = delete;

 private:
  friend const RgbaImage& grey_of(const RgbaImage& picture, std::optional<RgbaImage>& own);
  friend RgbaImage resized_grey_of(const RgbaImage& picture, int width, int height);
  const RgbaImage& picture_;
  SharedGrey* outer_ = nullptr;
  std::optional<RgbaImage> grey_;
  std::vector<std::pair<std::pair<int, int>, RgbaImage>> resized_;
};

// to_grey(picture): the scope's copy where one serves `picture`, else made into `own`.
const RgbaImage& grey_of(const RgbaImage& picture, std::optional<RgbaImage>& own);
// resize_bilinear(to_grey(picture), width, height), kept by the scope where one serves `picture`.
RgbaImage resized_grey_of(const RgbaImage& picture, int width, int height);

}  // namespace kestrix
