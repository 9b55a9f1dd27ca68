#pragma once
// The errors of opening and decoding pictures, and the one place that sorts them for the
// diagnostic lines: every caller chooses its "I/O" or its other line from image_error_class,
// never from the text of a message.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix {

// The bytes are not a picture of a format we read, are cut short, or are damaged inside.
class ImageFormatError : public KestrixError {
 public:
  enum class Kind { not_recognised, truncated, corrupt };
  ImageFormatError(Kind kind, const std::string& what) : KestrixError(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// An image's header announces more pixels than the program accepts (a decompression bomb).
class ImageTooLargeError : public KestrixError {
 public:
  using KestrixError::KestrixError;
};

// Throws ImageTooLargeError when width x height exceeds twice MAX_IMAGE_PIXELS (so exactly 500
// million pixels still open), and for a negative side. Called with the header's size before any
// pixel memory is taken.
void check_image_pixels(std::int64_t width, std::int64_t height);

enum class ImageErrorKind { os, not_recognised, truncated, corrupt, too_large, other };

struct ImageErrorClass {
  ImageErrorKind kind = ImageErrorKind::other;
  // Operating-system errors, files that are no picture we read, and pictures cut short: the
  // input/output line of the callers.
  bool is_io_class = false;
  // Only operating-system errors carry an error number.
  bool carries_errno = false;
  int error_number = 0;
};

// How a failure raised while opening, decoding or converting a picture is to be reported.
ImageErrorClass image_error_class(const std::exception& e);

// Whether a failed load reports data that ends too early rather than damaged data. Takes the
// image library's message and whether the reader was asked for bytes past the end of the data
// (meaningful only for loaders that stream their input).
bool is_truncation_report(std::string_view library_message, bool read_past_end);

}  // namespace kestrix
