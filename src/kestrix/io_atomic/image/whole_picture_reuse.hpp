#pragma once
// One whole decode of a photo for several measures of it. Every measure of a photo reads its whole
// picture (a 12-bit HEIF camera photo costs seconds and some 200 MB to decode). While a
// WholePictureReuse lives on a thread, the first whole decode of a file that ImageFile makes on
// that thread is kept, and the next decodes on the thread of the same unchanged file (the open
// file's status the same, as same_file_state compares it) that give the whole picture too take the
// kept one instead of decoding again: the same samples, as the decoder gives them the same each
// time. A scope serves one later decode unless it is made for more; the last one it serves takes
// the kept picture out (no copy), and a decode after that decodes again. Decodes at a reduced
// scale and data in memory are never kept.
//
// The scope also holds a reservation of picture_decode_budget() for the whole work it spans (the
// caller's estimate), which covers the decodes made inside it and the kept copy.

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/image/decode_budget.hpp"
#include "kestrix/io_atomic/image/image_source.hpp"
#include "kestrix/io_atomic/image/rgba_image.hpp"

namespace kestrix {

// Whether the file at `path` is a HEIF photo (by its extension): one whose decode is slow and large.
bool is_whole_decode_photo(std::string_view path);

// The order in which to start work on `files`: as given, but with the HEIF photos spread evenly
// among the others. Their whole decodes fit the decode budget only a few at a time; started side
// by side (a phone's folder of them), they would keep every worker waiting on each other, spread
// out they overlap the other files' work. Callers keep their results in the files' order.
std::vector<std::size_t> spread_whole_decode_photos(const std::vector<std::string>& files);

class WholePictureReuse {
 public:
  // `later_decodes`: how many decodes after the first the kept picture serves (at least 1).
  explicit WholePictureReuse(std::size_t reserve_bytes, int later_decodes = 1);
  ~WholePictureReuse();
  WholePictureReuse(const WholePictureReuse&) = delete;
  WholePictureReuse& operator=(const WholePictureReuse&) = delete;

  // For the image core. Whether a scope lives on this thread and has kept nothing yet.
  static bool wants_picture();
  // Keeps a copy of the whole picture of the file in the state `file` in this thread's scope.
  static void keep(const struct stat& file, const RgbaImage& picture);
  // The kept picture of the file in the state `file`: a copy while the scope serves more decodes
  // after this one, else the picture itself, taken out of the scope.
  static std::optional<RgbaImage> take(const struct stat& file);

 private:
  DecodeMemoryBudget::Hold hold_;
  WholePictureReuse* outer_ = nullptr;
  int serves_left_ = 1;
  bool kept_ = false;
  std::optional<struct stat> file_;
  RgbaImage picture_;
};

}  // namespace kestrix
