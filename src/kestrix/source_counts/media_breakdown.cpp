/*
 * Keeps a file count and a byte sum for each media class and converts them to and from named
 * entries. Adding, reading, listing and loading all go through one lookup that gives a class its
 * key stem and its two member pointers, so a key and its field are paired in a single place. The
 * order of the entries comes from MEDIA_CLASSES.
 */
#include "kestrix/source_counts/media_breakdown.hpp"

#include "kestrix/constants_i18n/media_classes.hpp"

namespace kestrix {

namespace {

// The two counters of a class and the key stem they are stored under.
struct ClassCounters {
  std::string_view name;
  // Pointers to members name a field without an object; they are applied with this->* or b.* to
  // the breakdown at hand.
  std::int64_t MediaBreakdown::*count;
  std::int64_t MediaBreakdown::*bytes;
};

ClassCounters counters_of(MediaClass media_class) {
  switch (media_class) {
    case MediaClass::photos:
      return {"photos", &MediaBreakdown::photos_count, &MediaBreakdown::photos_bytes};
    case MediaClass::videos:
      return {"videos", &MediaBreakdown::videos_count, &MediaBreakdown::videos_bytes};
    case MediaClass::audio:
      return {"audio", &MediaBreakdown::audio_count, &MediaBreakdown::audio_bytes};
    case MediaClass::other:
      break;
  }
  // Reached by other and by a value outside the enum, so the lookup always yields valid counters.
  return {"other", &MediaBreakdown::other_count, &MediaBreakdown::other_bytes};
}

}  // namespace

// The sets are asked in this order, so an extension found in two of them would count for the
// first. An empty or unlisted extension ends as other.
MediaClass media_class_of_extension(std::string_view ext) {
  if (IMAGE_EXTS.contains(ext)) return MediaClass::photos;
  if (VIDEO_EXTS.contains(ext)) return MediaClass::videos;
  if (AUDIO_EXTS.contains(ext)) return MediaClass::audio;
  return MediaClass::other;
}

void MediaBreakdown::add(MediaClass media_class, std::int64_t files, std::int64_t bytes) {
  const ClassCounters c = counters_of(media_class);
  this->*c.count += files;
  this->*c.bytes += bytes;
}

std::int64_t MediaBreakdown::count_of(MediaClass media_class) const { return this->*counters_of(media_class).count; }

std::int64_t MediaBreakdown::bytes_of(MediaClass media_class) const { return this->*counters_of(media_class).bytes; }

std::vector<std::pair<std::string, std::int64_t>> MediaBreakdown::entries() const {
  std::vector<std::pair<std::string, std::int64_t>> out;
  out.reserve(2 * MEDIA_CLASSES.size());
  for (MediaClass media_class : MEDIA_CLASSES) {
    const ClassCounters c = counters_of(media_class);
    out.emplace_back(std::string(c.name) + "_count", this->*c.count);
    out.emplace_back(std::string(c.name) + "_bytes", this->*c.bytes);
  }
  return out;
}

JsonValue MediaBreakdown::to_json() const {
  JsonValue out = JsonValue::object();
  for (const auto& [key, value] : entries()) out[key] = value;
  return out;
}

MediaBreakdown MediaBreakdown::from_json(const JsonValue& map) {
  MediaBreakdown b;
  if (!map.is_object()) return b;
  for (MediaClass media_class : MEDIA_CLASSES) {
    const ClassCounters c = counters_of(media_class);
    // Each class is read in two rounds: photos looks up "photos_count", then "photos_bytes".
    for (const auto& [suffix, member] : {std::pair{"_count", c.count}, std::pair{"_bytes", c.bytes}}) {
      auto it = map.find(std::string(c.name) + suffix);
      // An entry that is absent or fails the integer test leaves the counter at its initial 0.
      if (it != map.end() && it->is_number_integer()) b.*member = it->get<std::int64_t>();
    }
  }
  return b;
}

}  // namespace kestrix
