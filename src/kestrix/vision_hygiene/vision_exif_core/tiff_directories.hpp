#pragma once
// The metadata of a TIFF file without reading its pixels: a buffer as long as the file in which
// only the header, IFD0, the Exif and GPS directories and the values of their entries hold the
// file's bytes, at their own offsets; the rest reads as zeros and costs no memory (pages of an
// anonymous mapping that are never written). The EXIF decoder then sees every offset and every
// bound exactly as in the file.

#include <cstddef>
#include <string_view>

#include "kestrix/picture/image_file.hpp"

namespace kestrix {

class TiffDirectoryView {
 public:
  // Reads through `img`'s own open. Throws OSError when reading fails, KestrixError when the
  // buffer cannot be mapped. A file that is no classic TIFF gives an empty view.
  explicit TiffDirectoryView(const ImageFile& img);
  ~TiffDirectoryView();
  TiffDirectoryView(const TiffDirectoryView&) = delete;
  TiffDirectoryView& operator=(const TiffDirectoryView&) = delete;

  std::string_view bytes() const;

 private:
  void* map_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kestrix
