#pragma once
// The photos whose whole decode is slow and large (HEIF), and the order in which to start work on
// a list of files so that those decodes do not all wait on the decode budget at once.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

// Whether the file at `path` is a HEIF photo (by its extension): one whose decode is slow and large.
bool is_whole_decode_photo(std::string_view path);

// The order in which to start work on `files`: as given, but with the HEIF photos spread evenly
// among the others. Their whole decodes fit the decode budget only a few at a time; started side
// by side (a phone's folder of them), they would keep every worker waiting on each other, spread
// out they overlap the other files' work. Callers keep their results in the files' order.
std::vector<std::size_t> spread_whole_decode_photos(const std::vector<std::string>& files);

}  // namespace kestrix
