#pragma once
// The year a photo was taken, from trusted sources only, in this order: the EXIF capture date
// (DateTimeOriginal, then DateTimeDigitized), a date in the file name, and the file's modification
// time when the name is one a camera gives its files. Years outside 1995 to 2035 never count.
// Never opens the file; reads its modification time only in the last step:
//
//   "[TRUSTED YEAR I/O WARNING] Cannot stat '<file name>': <error>"   (and no year)

#include <optional>
#include <string>

#include "kestrix/text/regex.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_record.hpp"

namespace kestrix {

inline constexpr int TRUSTED_YEAR_MIN = 1995;
inline constexpr int TRUSTED_YEAR_MAX = 2035;

// Camera file-name prefixes (IMG_1234, DSCN0042, P1010001, ...), matched at the start, any case.
const Regex& TRUSTED_CAMERA_PREFIX_RE();

std::optional<int> _get_trusted_photo_year(const std::string& image_path, const ExifRecord& exif);

// The value of a run of decimal digits of any script, read by digit value (other characters are
// skipped).
int decimal_digits_value(std::string_view digits);

}  // namespace kestrix
