#pragma once
// Small text rules shared by the cinema recognition and naming (path components come from
// io_atomic/paths): the extension rule of a file name, trims, numbers of captured digits,
// normalised titles and two-digit codes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::cinema {

// The name without its extension (the program's one extension rule, name_extension).
std::string_view name_stem(std::string_view name);
// The extension with its dot ("" when the name has none).
using kestrix::name_extension;

// `text` without any of the characters of `chars` (ASCII only) at both ends.
std::string_view strip_chars(std::string_view text, std::string_view chars);

// The number a captured run of decimal digits stands for, read by digit value, so digits of any
// script count as a regular expression's \d counts them (as many as the patterns capture).
std::int64_t digits_value(std::string_view digits);
// The same for a captured group; an absent group gives 0.
std::int64_t group_value(const std::optional<std::string>& digits);

// Lower case, then every character other than a to z and 0 to 9 removed.
std::string normalised_title(std::string_view title);

// A whole number with at least two digits (7 gives "07", 120 gives "120").
std::string two_digits(std::int64_t n);

}  // namespace kestrix::cinema
