/*
 * Builds the folder-and-stem key that groups a photo or video with its companions, and decides by
 * extension, size and name whether a file follows a partner. Destinations of earlier runs are
 * indexed under the same key, so a lookup must build its key with photo_pair_key to match.
 */
#include "kestrix/ingest/photo_ingest/pair_key.hpp"

#include <algorithm>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/cinema/commercial_test.hpp"

namespace kestrix::photo_ingest {

std::pair<std::string, std::string> split_stem_ext(std::string_view name) {
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {std::string(name), ""};
  // A dot preceded only by dots starts no extension.
  if (name.find_first_not_of('.') >= dot) return {std::string(name), ""};
  // The extension keeps its dot, and only the last one splits: "IMG_1.edit.JPG" gives "IMG_1.edit"
  // and ".JPG", so it does not share a key with "IMG_1.JPG".
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

PairKey photo_pair_key(std::string_view path) {
  return {std::string(path_parent(path)), name_case_fold(split_stem_ext(path_file_name(path)).first)};
}

bool is_sidecar_ext(std::string_view ext_low) { return ext_low == ".xmp" || ext_low == ".aae"; }

bool sidecar_has_partner(std::string_view ext_low, const std::set<std::string>& pair_exts) {
  return is_sidecar_ext(ext_low) && std::any_of(pair_exts.begin(), pair_exts.end(), [](const std::string& e) {
           return IMAGE_EXTS.count(e) != 0 || VIDEO_EXTS.count(e) != 0;
         });
}

bool may_be_live_clip(std::string_view ext_low, const std::set<std::string>& pair_exts) {
  // Unlike a sidecar, a clip needs a photo: a ".mov" with only other videos under its key stays a
  // file of its own.
  return ext_low == ".mov" &&
         std::any_of(pair_exts.begin(), pair_exts.end(), [](const std::string& e) { return IMAGE_EXTS.count(e) != 0; });
}

bool travels_with_partner(const std::string& path, std::int64_t size, const std::set<std::string>& pair_exts) {
  const std::string ext_low = lower_ext(path);
  if (sidecar_has_partner(ext_low, pair_exts)) return true;
  // A negative size never pairs. The name test comes last, so it runs only for a ".mov" that
  // already fits the limit.
  return may_be_live_clip(ext_low, pair_exts) && size >= 0 && size <= LIVE_PHOTO_MAX_BYTES &&
         !is_commercial_cinema_or_series(path, nullptr);
}

std::map<PairKey, std::string> build_resumed_parent_by_stem(const run_journal::AlreadyProcessedMap& already_processed) {
  std::map<PairKey, std::string> out;
  for (const auto& [key, destination] : already_processed) {
    if (destination.empty()) continue;
    const std::string ext = lower_ext(key);
    if (ext == ".xmp" || ext == ".aae") continue;
    // Sources that share a key, such as a photo and its clip, leave one entry: the last one
    // visited overwrites the others.
    out[photo_pair_key(key)] = destination;
  }
  return out;
}

}  // namespace kestrix::photo_ingest
