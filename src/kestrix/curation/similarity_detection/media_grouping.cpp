/*
 * Joins matching paths in a union-find that lives for one call, so a group holds chains of matches
 * and two of its members need not match each other directly. Videos are linked first by shared
 * cinema key, then pair by pair through their frame fingerprints. Audio records are first reduced
 * to keys, which the pair test compares by duration and variant tags, then by acoustic vector or
 * by artist and title. A cancel drops the links made so far and returns no partial groups.
 */
#include "kestrix/curation/similarity_detection/media_grouping.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <utility>

#include "kestrix/text/regex.hpp"
#include "kestrix/text/sequence_ratio.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/union_find.hpp"

namespace kestrix::similarity {

namespace {

struct VariantTag {
  const char* name;
  Regex re;
};

// An entry's position is its bit number in variant_mask, and _has_special_variant_tag turns bits
// back into names through the same table.
const std::array<VariantTag, 6>& variant_tags() {
  static const std::array<VariantTag, 6> tags{{
      {"live", Regex("\\b(live|ao vivo|en vivo)\\b")},
      {"acoustic", Regex("\\b(acoustic|acustico|acústico)\\b")},
      {"remix", Regex("\\b(remix|mix|club mix|extended)\\b")},
      {"feat", Regex("\\b(feat|featuring|ft\\.|part\\.|participacao)\\b")},
      {"instrumental", Regex("\\b(instrumental|karaoke|playback)\\b")},
      {"demo", Regex("\\b(demo|rehearsal)\\b")},
  }};
  return tags;
}

// Several tags can be set at once: "Song (Live Remix)" sets bits 0 and 2, giving 5.
unsigned variant_mask(std::string_view text) {
  const std::string lower = unicode_lower(text);
  unsigned mask = 0;
  const auto& tags = variant_tags();
  for (std::size_t k = 0; k < tags.size(); ++k) {
    if (tags[k].re.search(lower)) mask |= 1u << k;
  }
  return mask;
}

// NaN and infinity count as 0, because a NaN difference would slip past the limits in keys_match,
// where a > comparison with NaN is false.
double record_duration(const AudioRecord& r) { return std::isfinite(r.info.duration) ? r.info.duration : 0.0; }

// What the pair test reads of one record, computed once.
struct AudioKeys {
  double duration = 0.0;
  unsigned tags = 0;
  std::string artist;  // stripped, lower case
  std::u32string artist32;
  bool artist_known = false;
  std::u32string title32;  // the cleaned title
};

AudioKeys audio_keys(const AudioRecord& r) {
  AudioKeys k;
  k.duration = record_duration(r);
  // A tag found in either the title or the file name counts.
  k.tags = variant_mask(r.info.title + " " + std::string(path_file_name(r.path)));
  k.artist = unicode_lower(unicode_strip(r.info.artist));
  k.artist32 = utf8_code_points(k.artist);
  k.artist_known = !k.artist.empty() && k.artist != "unknown artist";
  k.title32 = utf8_code_points(_clean_track_title(r.info.title));
  return k;
}

// Durations of 200.0 and 201.5 s can match by vectors, as 1.5 is within 1.8, but not by title, as
// it exceeds 1.2.
bool keys_match(const AudioRecord& ra, const AudioKeys& a, const AudioRecord& rb, const AudioKeys& b) {
  const double dur_diff = std::abs(a.duration - b.duration);
  if (dur_diff > AUDIO_DURATION_GATE_SEC) return false;
  if (a.tags != b.tags) return false;
  // A missing vector or a low cosine does not refuse the pair; it falls through to the artist and
  // title test.
  const bool acoustic = ra.vector && rb.vector && dur_diff <= AUDIO_ACOUSTIC_MAX_DIFF_SEC &&
                        cosine_similarity(*ra.vector, *rb.vector) >= AUDIO_MIN_COSINE;
  if (acoustic) return true;
  if (dur_diff > AUDIO_LEXICAL_MAX_DIFF_SEC) return false;
  // The artist can only veto, and only when both sides are known.
  const bool artist_ok =
      !(a.artist_known && b.artist_known && difflib_ratio(a.artist32, b.artist32) < AUDIO_MIN_ARTIST_RATIO);
  if (!artist_ok) return false;
  // Two empty titles would compare equal and join unrelated untitled tracks; "03 - " is also empty
  // once cleaned.
  if (a.title32.empty() || b.title32.empty()) return false;
  return a.title32 == b.title32 || difflib_ratio(a.title32, b.title32) >= AUDIO_MIN_TITLE_RATIO;
}

}  // namespace

// ---------------------------------------------------------------- videos

std::optional<std::vector<std::vector<std::string>>> group_video_records(
    const std::vector<VideoRecord>& records, const std::function<bool()>& check_pause_or_cancel) {
  UnionFind uf_vid;
  std::vector<CinemaGroupKey> key_order;
  std::map<CinemaGroupKey, std::vector<std::string>> cinema_groups;
  for (const VideoRecord& r : records) {
    // Records without a title are skipped, or they could be joined merely for lacking one.
    if (!r.cinema || r.cinema->media_kind.empty() || std::get<1>(r.cinema->group_key).empty()) continue;
    auto [it, fresh] = cinema_groups.try_emplace(r.cinema->group_key);
    if (fresh) key_order.push_back(r.cinema->group_key);
    it->second.push_back(r.path);
  }
  for (const CinemaGroupKey& key : key_order) {
    const auto& paths = cinema_groups[key];
    // Linking each path to the first is enough to connect the whole group.
    for (std::size_t k = 1; k < paths.size(); ++k) uf_vid.union_(paths[0], paths[k]);
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i % GROUPING_CHECK_ROWS == 0 && check_pause_or_cancel && check_pause_or_cancel()) return std::nullopt;
    const VideoRecord& a = records[i];
    if (!a.fingerprint) continue;
    for (std::size_t j = i + 1; j < records.size(); ++j) {
      const VideoRecord& b = records[j];
      if (!b.fingerprint) continue;
      // Pairs already connected, by cinema key or through other videos, skip the comparison, which
      // could add nothing.
      if (uf_vid.find(a.path) == uf_vid.find(b.path)) continue;
      int worst = 0;
      // The worst frame decides: differences of 2, 0 and 5 bits join, 1, 1 and 6 do not.
      for (std::size_t k = 0; k < 3; ++k) worst = std::max(worst, std::popcount((*a.fingerprint)[k] ^ (*b.fingerprint)[k]));
      if (worst <= VIDEO_FRAME_MAX_BITS) uf_vid.union_(a.path, b.path);
    }
  }
  return uf_vid.groups(2);
}

// ---------------------------------------------------------------- audio

std::string _clean_track_title(std::string_view t_str) {
  static const Regex leading_number("^\\d+[\\s\\.\\-_]+");
  const std::string lower = unicode_lower(t_str);
  return std::string(unicode_strip(leading_number.sub("", lower)));
}

std::set<std::string> _has_special_variant_tag(std::string_view text) {
  const unsigned mask = variant_mask(text);
  std::set<std::string> out;
  const auto& tags = variant_tags();
  for (std::size_t k = 0; k < tags.size(); ++k) {
    if ((mask & (1u << k)) != 0) out.insert(tags[k].name);
  }
  return out;
}

bool audio_records_match(const AudioRecord& a, const AudioRecord& b) {
  return keys_match(a, audio_keys(a), b, audio_keys(b));
}

std::optional<std::vector<std::vector<std::string>>> group_audio_records(
    const std::vector<AudioRecord>& records, const std::function<bool()>& check_pause_or_cancel) {
  std::vector<AudioKeys> keys;
  keys.reserve(records.size());
  // Keys share the index of their record, and all are built before the first cancel check.
  for (const AudioRecord& r : records) keys.push_back(audio_keys(r));
  UnionFind uf_aud;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i % GROUPING_CHECK_ROWS == 0 && check_pause_or_cancel && check_pause_or_cancel()) return std::nullopt;
    for (std::size_t j = i + 1; j < records.size(); ++j) {
      if (uf_aud.find(records[i].path) == uf_aud.find(records[j].path)) continue;
      if (keys_match(records[i], keys[i], records[j], keys[j])) uf_aud.union_(records[i].path, records[j].path);
    }
  }
  return uf_aud.groups(2);
}

}  // namespace kestrix::similarity
