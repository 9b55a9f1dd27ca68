#pragma once
// EXIF of photos: writing a corrected capture date into a JPEG or WebP file without ever leaving it
// half written, and turning decoded pictures upright as their EXIF orientation says.

#include <vips/vips8>

#include <chrono>
#include <functional>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/picture/exif_transpose.hpp"

namespace kestrix {

// Extensions the date write-back handles (compared with the lower-cased extension).
extern const ExtSet EXIF_WRITE_EXTS;

// The date-time value of the three EXIF date tags: "YYYY:MM:DD HH:MM:SS" (19 ASCII characters) of
// the value's own calendar and clock fields; a fraction of a second is cut off, no time zone is
// applied. Throws InvalidArgumentError for a year outside 1 to 9999.
std::string format_exif_datetime(std::chrono::local_time<std::chrono::microseconds> dt);

// Writes `dt_new` into DateTime (0th IFD), DateTimeOriginal and DateTimeDigitized (Exif IFD) of
// the JPEG or WebP photo at `filepath`, through a staging copy beside it that replaces the file in
// one atomic rename (three attempts, 0.25 s and 0.5 s apart); the file keeps its access and
// modification times and its permission bits. Every other EXIF tag, the compressed picture and
// every other segment or chunk stay as they were.
//
// Returns true only when the edited copy has replaced the file. Otherwise false, the file
// unchanged and the staging copy gone, with at most one line on standard error naming the file's
// base name:
//   - an unhandled extension or nothing at the path: no line
//   - EXIF already in the file that does not parse, or content that is neither JPEG nor WebP:
//     "[EXIF WRITE-BACK ABORTED] Cannot parse existing EXIF in '<name>' (preserving original
//     metadata): <error>"
//   - an operating-system error, or a copy the image library cannot recognise as a picture:
//     "[EXIF WRITE-BACK I/O WARNING] '<name>': <error>"
//   - any other failure (date, encoding, verification, picture too large):
//     "[EXIF WRITE-BACK WARNING] '<name>': <error>"
bool write_exif_datetime_atomic(std::string_view filepath, std::chrono::local_time<std::chrono::microseconds> dt_new);

}  // namespace kestrix
