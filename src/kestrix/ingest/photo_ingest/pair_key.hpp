#pragma once
// How the photo ingest ties a photo or video to its sidecars and Live-Photo clip: by folder and
// stem. The folder is compared exactly as collected (two folders /a/Pics and /a/pics are
// distinct on this file system); the stem ignores letter case, so IMG_0001.AAE pairs with
// img_0001.heic in one folder.

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "kestrix/ingest/run_journal/already_processed.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"  // lower_ext, which the photo ingest's stages share

namespace kestrix::photo_ingest {

// (folder as given, file name without its last extension in lower case).
using PairKey = std::pair<std::string, std::string>;

// The split of a name into stem and extension (the extension from the last dot; leading dots
// belong to the stem, so ".xmp" alone has no extension).
std::pair<std::string, std::string> split_stem_ext(std::string_view name);

PairKey photo_pair_key(std::string_view path);

// Committed destination by pair key of the normalised source path, sidecar sources (".xmp",
// ".aae") and empty destinations left out: the map the leftover pass reads to send a late
// companion to the photo an earlier run committed.
std::map<PairKey, std::string> build_resumed_parent_by_stem(const run_journal::AlreadyProcessedMap& already_processed);

}  // namespace kestrix::photo_ingest
