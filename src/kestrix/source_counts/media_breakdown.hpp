#pragma once
// Files split by media class (photos, videos, audio, other): how many of each and the sum of their
// sizes in bytes. The before-run counts of the sources and the catalog's end-of-run figures keep
// one each, under the same eight keys, so that the report sets them side by side.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"

namespace kestrix {

enum class MediaClass { photos, videos, audio, other };

// The classes in their fixed order: the order of the counters and of their keys.
inline constexpr std::array<MediaClass, 4> MEDIA_CLASSES = {MediaClass::photos, MediaClass::videos, MediaClass::audio,
                                                            MediaClass::other};

// The class of a file by its extension (lower case, with its dot): photos, videos or audio by the
// extension sets of the media classes, anything else other.
MediaClass media_class_of_extension(std::string_view ext);

struct MediaBreakdown {
  std::int64_t photos_count = 0;
  std::int64_t photos_bytes = 0;
  std::int64_t videos_count = 0;
  std::int64_t videos_bytes = 0;
  std::int64_t audio_count = 0;
  std::int64_t audio_bytes = 0;
  std::int64_t other_count = 0;
  std::int64_t other_bytes = 0;
  bool operator==(const MediaBreakdown&) const = default;

  // Adds `files` files of `bytes` bytes in all to the counters of `media_class`.
  void add(MediaClass media_class, std::int64_t files, std::int64_t bytes);
  // The counters of one class.
  std::int64_t count_of(MediaClass media_class) const;
  std::int64_t bytes_of(MediaClass media_class) const;

  // The eight entries by name ("photos_count", "photos_bytes", ... "other_bytes"), in their fixed
  // order.
  std::vector<std::pair<std::string, std::int64_t>> entries() const;
  // The map form: an object with the eight keys in order.
  JsonValue to_json() const;
  // The eight counters of a stored map (other entries are passed over); a missing or non-integer
  // entry reads as 0.
  static MediaBreakdown from_json(const JsonValue& map);
};

}  // namespace kestrix
