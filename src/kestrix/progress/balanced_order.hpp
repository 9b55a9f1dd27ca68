#pragma once
// Reorders the media of a run so that the slow-to-index videos are spread evenly among the photos,
// which keeps the indexing speed and the live estimate steady from the start.

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

// Every element of `paths`, as often as it occurs there, in the balanced order: the shorter of
// the two lists (videos, or the photos and everything else) is inserted into the middle of equal
// shares of the longer one. `video_exts` holds lower-case extensions with their dot (".mp4").
// Fewer than 4 paths, or only one kind, come back in their own order.
std::vector<std::string> interleave_media_for_balanced_indexing(
    const std::vector<std::string>& paths, const std::set<std::string, std::less<>>& video_exts);

// The extension used above: from the last dot of the last component ('/' or '\' separated) to the
// end, lower-cased, when some character other than a dot precedes that dot in the component;
// otherwise "" (".mp4" alone has none).
std::string media_path_extension(std::string_view path);

}  // namespace kestrix
