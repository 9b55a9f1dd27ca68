#pragma once
// The similarity ratio of two texts, computed exactly as Python's difflib.SequenceMatcher(None, a,
// b, autojunk).ratio() does: 2 * M / (len(a) + len(b)), M the total size of the matching blocks
// that the longest-match recursion finds, 1.0 for two empty texts. The elements are Unicode code
// points. With autojunk, a code point that makes up more than len(b) / 100 + 1 of b's elements is
// "popular" once b has 200 elements or more: it never starts a match, though it may extend one.
// Ties between longest matches go to the earliest start in a, then the earliest start in b.
#include <string_view>

namespace kestrix {

double difflib_ratio(std::u32string_view a, std::u32string_view b, bool autojunk = true);

// The same on UTF-8 text; each ill-formed byte sequence counts as one U+FFFD.
double difflib_ratio_utf8(std::string_view a, std::string_view b, bool autojunk = true);

}  // namespace kestrix
