#pragma once
// The photo grouping of the similarity detection: which signed photos are near-duplicates.
//
// Candidate pairs come from two passes. The capture-time window pairs every photo with its next 29
// in (capture time, lower-case file name) order, shots of one camera at most 3 s apart with the
// looser burst limits. The band pass takes every pair whose 256-bit hashes agree in one of the 32
// bytes ("bands") and that passes the normal test, or that is an edited copy and its original;
// pairs the window pass tested are not tested again. Matches are joined in union-find, never into
// a group of more than 25 photos, in the order the band pass meets them: by the first-used band
// bucket they share, then by the photos' places in the input.
//
// Three ways to find the band pairs give the same groups:
//  - indexed: a multi-index of 16 substrings of 16 bits, each joined at distance 0 and 1 (two
//    hashes within 26 bits agree within one bit on at least one substring), and an index of edited
//    copies by folder and number;
//  - brute_force: every pair tested (the reference);
//  - bucket_walk: every bucket of at most 400 photos walked pair by pair, larger buckets skipped.
//    It equals the others only while no bucket holds more than 400 photos.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/vision_hygiene/similarity_lsh/image_signature.hpp"

namespace kestrix::similarity {

// One signed photo: its path (plain form) and its signature, in the order the signatures were
// recorded.
using PhotoSignatures = std::vector<std::pair<std::string, ImageSignature>>;

enum class BandPass { indexed, brute_force, bucket_walk };

inline constexpr std::size_t PHOTO_WINDOW = 29;
inline constexpr double BURST_MAX_GAP_SEC = 3.0;
inline constexpr std::size_t MAX_PHOTO_GROUP = 25;
inline constexpr std::size_t BUCKET_WALK_MAX = 400;
inline constexpr double EDITED_PAIR_MAX_GAP_SEC = 86400.0;

// Whether the two photos are an unedited shot and its edited copy (IMG_1234 and IMG_E1234, case
// ignored, same folder, capture times at most a day apart when both are known).
bool _is_ios_edited_pair(std::string_view pa, std::optional<double> ts_a, std::string_view pb,
                         std::optional<double> ts_b);

// The groups of at least two photos, each in ascending path order, larger groups first, then by
// the lower-case file name of the first member; nullopt when `cancelled` answered true (tested
// before each window position and each substring, item or bucket of the band pass).
std::optional<std::vector<std::vector<std::string>>> group_photo_signatures(
    const PhotoSignatures& sigs, const std::function<bool()>& cancelled, BandPass band_pass = BandPass::indexed);

}  // namespace kestrix::similarity
