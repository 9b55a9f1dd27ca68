#pragma once
// Unicode case mapping of names (invariant locale), for the name tests that ignore case.

#include <string>
#include <string_view>

namespace kestrix {

// Full Unicode lower-case mapping of UTF-8 text (invalid bytes become U+FFFD).
std::string unicode_lower(std::string_view text);

}  // namespace kestrix
