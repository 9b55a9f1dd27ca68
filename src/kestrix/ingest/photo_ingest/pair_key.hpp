#pragma once
// How the photo ingest ties a photo or video to its sidecars and Live-Photo clip: by folder and
// stem. The folder is compared exactly as collected (two folders /a/Pics and /a/pics are
// distinct on this file system); the stem ignores letter case, so IMG_0001.AAE pairs with
// img_0001.heic in one folder.

#include <cstdint>
#include <map>
#include <set>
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

// The largest ".mov" that pairs with a photo as its Live-Photo clip.
inline constexpr std::int64_t LIVE_PHOTO_MAX_BYTES = 47185920;

// The pairing rule by extension (lower case, with its dot). `pair_exts` are the extensions of the
// files collected under one pair key, the file's own among them.
// A sidecar (".xmp", ".aae") travels with a photo or video of its pair key.
bool is_sidecar_ext(std::string_view ext_low);
bool sidecar_has_partner(std::string_view ext_low, const std::set<std::string>& pair_exts);
// A ".mov" beside a photo of its pair key is that photo's Live-Photo clip when it is small enough
// (LIVE_PHOTO_MAX_BYTES) and no commercial cinema or series.
bool may_be_live_clip(std::string_view ext_low, const std::set<std::string>& pair_exts);
// Whether the file at `path`, of `size` bytes, is the companion of a photo or video of its pair
// key by that rule (the commercial test by its name alone): it goes where its partner goes and
// never counts under its partner's set-aside tile.
bool travels_with_partner(const std::string& path, std::int64_t size, const std::set<std::string>& pair_exts);

// Committed destination by pair key of the normalised source path, sidecar sources (".xmp",
// ".aae") and empty destinations left out: the map the leftover pass reads to send a late
// companion to the photo an earlier run committed.
std::map<PairKey, std::string> build_resumed_parent_by_stem(const run_journal::AlreadyProcessedMap& already_processed);

}  // namespace kestrix::photo_ingest
