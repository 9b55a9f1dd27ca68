#pragma once
// The card caption of one review item: what a person compares between near-duplicates, by kind
// (photo, video, audio track, audiobook edition, other file), with the item's score at the end
// when one is given. Photos are read to their header and EXIF only; videos and audio tracks are
// probed. An edition caption comes from the record alone and reads no file.

#include <optional>
#include <string>

#include "kestrix/io_atomic/formats/json_text.hpp"

namespace kestrix {

// `edition`: the item's edition record, or null. A record value of the wrong kind throws
// InvalidArgumentError to the caller.
std::string get_meta_desc(const std::string& lang, const std::string& fpath, std::optional<double> score = std::nullopt,
                          const JsonValue* edition = nullptr);

// The score suffix: " | " and the translated score text; empty without a score.
std::string meta_score_suffix(const std::string& lang, std::optional<double> score);

}  // namespace kestrix
