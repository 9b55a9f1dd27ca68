#include "kestrix/curation/similarity_detection/photo_grouping.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <numeric>
#include <tuple>
#include <unordered_set>

#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/signature_similarity.hpp"

namespace kestrix::similarity {

namespace {

constexpr std::size_t HASH_CHARS = 64;
constexpr int BANDS = 32;
// The band index's substrings: 14 of 18 or 19 bits (4 x 19 + 10 x 18 = 256). Two hashes within
// 26 bits differ in at most one bit on at least one of them, as 2 x 14 > 26.
constexpr int SUBSTRINGS = 14;
constexpr int substring_width(int m) { return m < 4 ? 19 : 18; }
constexpr int substring_start(int m) { return m < 4 ? 19 * m : 76 + 18 * (m - 4); }
constexpr int NORMAL_MAX_HAMMING = 26;
constexpr SimilarityLimits NORMAL_LIMITS{26, 0.1, 52};
constexpr SimilarityLimits BURST_LIMITS{34, 0.08, 64};

std::string_view folder_part(std::string_view path) { return path_parent(path); }

const Regex& edited_name_re() {
  static const Regex re("^IMG_(E?)(\\d{4,6})$");
  return re;
}

struct EditedName {
  bool edited = false;
  std::string digits;
};

std::optional<EditedName> edited_name(std::string_view path) {
  std::string_view name = path_file_name(path, "/\\");
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  const auto groups = edited_name_re().search_groups(unicode_upper(name));
  if (!groups) return std::nullopt;
  EditedName out;
  out.edited = (*groups)[1].has_value() && !(*groups)[1]->empty();
  out.digits = (*groups)[2].value_or("");
  return out;
}

bool edited_pair_from(const std::optional<EditedName>& a, std::optional<double> ts_a, std::string_view pa,
                      const std::optional<EditedName>& b, std::optional<double> ts_b, std::string_view pb) {
  if (!a || !b) return false;
  if (a->edited == b->edited) return false;
  if (a->digits != b->digits) return false;
  if (ts_a && ts_b && std::abs(*ts_a - *ts_b) > EDITED_PAIR_MAX_GAP_SEC) return false;
  return folder_part(pa) == folder_part(pb);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

using Bits = std::array<std::uint64_t, 4>;

// The 32 band bytes of a 64-character lower-case hexadecimal hash, band k in byte k (bits 8k to
// 8k + 7 of the four words); nullopt for any other text, which goes into no bucket.
std::optional<Bits> parse_hash(const std::string& hash) {
  if (hash.size() != HASH_CHARS) return std::nullopt;
  Bits bits{};
  for (int k = 0; k < BANDS; ++k) {
    const int hi = hex_value(hash[2 * k]);
    const int lo = hex_value(hash[2 * k + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const std::uint64_t byte = static_cast<std::uint64_t>((hi << 4) | lo);
    bits[k / 8] |= byte << (8 * (k % 8));
  }
  return bits;
}

inline unsigned band_of(const Bits& b, int k) { return static_cast<unsigned>((b[k / 8] >> (8 * (k % 8))) & 0xFF); }
// Bit count without a library call (the baseline x86-64 target has no population-count
// instruction, and the library routine costs more than the comparison around it).
inline int pop64(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}
inline int distance_of(const Bits& a, const Bits& b) {
  return pop64(a[0] ^ b[0]) + pop64(a[1] ^ b[1]) + pop64(a[2] ^ b[2]) + pop64(a[3] ^ b[3]);
}
inline bool share_band(const Bits& a, const Bits& b) {
  for (int w = 0; w < 4; ++w) {
    const std::uint64_t x = a[w] ^ b[w];
    // A zero byte in x: a band both hashes agree on.
    if (((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) != 0) return true;
  }
  return false;
}

// Union-find over input positions with the rank rule of the project's UnionFind (on equal ranks
// the root of the first argument stays root) and component sizes on the roots.
class IndexUnionFind {
 public:
  explicit IndexUnionFind(std::size_t n) : parent_(n), rank_(n, 0), size_(n, 1) {
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }
  std::size_t find(std::size_t i) {
    std::size_t root = i;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[i] != root) {
      const std::size_t next = parent_[i];
      parent_[i] = root;
      i = next;
    }
    return root;
  }
  // Joins the components of roots ra and rb (distinct).
  void join_roots(std::size_t ra, std::size_t rb) {
    const std::size_t total = size_[ra] + size_[rb];
    std::size_t root = ra;
    if (rank_[ra] < rank_[rb]) {
      parent_[ra] = rb;
      root = rb;
    } else if (rank_[ra] > rank_[rb]) {
      parent_[rb] = ra;
    } else {
      parent_[rb] = ra;
      ++rank_[ra];
    }
    size_[root] = total;
  }
  std::size_t size_of_root(std::size_t r) const { return size_[r]; }

 private:
  std::vector<std::size_t> parent_;
  std::vector<int> rank_;
  std::vector<std::size_t> size_;
};

class PhotoGrouper {
 public:
  PhotoGrouper(const PhotoSignatures& sigs, const std::function<bool()>& cancelled)
      : sigs_(sigs), cancelled_(cancelled), n_(sigs.size()), uf_(sigs.size()) {
    bits_.resize(n_);
    ratio_.resize(n_);
    edited_.resize(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      const ImageSignature& s = sigs_[i].second;
      bits_[i] = parse_hash(s.hash);
      ratio_[i] = static_cast<double>(s.w) / std::max(1, s.h);
      edited_[i] = edited_name(sigs_[i].first);
    }
  }

  std::optional<std::vector<std::vector<std::string>>> run(BandPass band_pass) {
    if (!window_pass()) return std::nullopt;
    bool ok = true;
    switch (band_pass) {
      case BandPass::indexed: ok = indexed_band_pass(); break;
      case BandPass::brute_force: ok = brute_force_band_pass(); break;
      case BandPass::bucket_walk: ok = bucket_walk_pass(); break;
    }
    if (!ok) return std::nullopt;
    return groups();
  }

 private:
  bool cancelled() const { return cancelled_ && cancelled_(); }

  bool similar(std::size_t a, std::size_t b, const SimilarityLimits& limits) const {
    const ImageSignature& sa = sigs_[a].second;
    const ImageSignature& sb = sigs_[b].second;
    if (!bits_[a] || !bits_[b]) return are_image_signatures_similar(sa, sb, limits).first;
    if (distance_of(*bits_[a], *bits_[b]) > limits.max_hamming) return false;
    return gates_after_distance(a, b, limits);
  }

  bool gates_after_distance(std::size_t a, std::size_t b, const SimilarityLimits& limits) const {
    if (std::abs(ratio_[a] - ratio_[b]) > limits.max_ratio_diff) return false;
    const auto& ta = sigs_[a].second.thumb_2x2;
    const auto& tb = sigs_[b].second.thumb_2x2;
    for (std::size_t k = 0; k < ta.size(); ++k) {
      if (std::abs(static_cast<int>(ta[k]) - static_cast<int>(tb[k])) > limits.max_rgb_diff) return false;
    }
    return true;
  }

  bool edited_pair(std::size_t a, std::size_t b) const {
    return edited_pair_from(edited_[a], sigs_[a].second.capture_ts, sigs_[a].first, edited_[b],
                            sigs_[b].second.capture_ts, sigs_[b].first);
  }

  static std::uint64_t pair_key(std::size_t a, std::size_t b) {
    if (a > b) std::swap(a, b);
    return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
  }

  // Whether the pair was tested. Window pairs lie at most 29 places apart in capture order: one bit
  // each in a mask per place; other pairs (the bucket walk's) in a set.
  bool was_tested(std::size_t a, std::size_t b) const {
    std::size_t ra = added_rank_[a], rb = added_rank_[b];
    if (ra > rb) std::swap(ra, rb);
    if (rb - ra <= PHOTO_WINDOW && ((window_tested_[ra] >> (rb - ra - 1)) & 1u) != 0) return true;
    return !tested_.empty() && tested_.count(pair_key(a, b)) != 0;
  }
  // Records the pair as tested; false when it was already.
  bool mark_tested(std::size_t a, std::size_t b) {
    if (was_tested(a, b)) return false;
    std::size_t ra = added_rank_[a], rb = added_rank_[b];
    if (ra > rb) std::swap(ra, rb);
    if (rb - ra <= PHOTO_WINDOW) {
      window_tested_[ra] |= 1u << (rb - ra - 1);
    } else {
      tested_.insert(pair_key(a, b));
    }
    return true;
  }

  // The pair test: already together or over the cap stops; a pair is tested once.
  void try_merge(std::size_t a, std::size_t b, bool burst) {
    const std::size_t ra = uf_.find(a);
    const std::size_t rb = uf_.find(b);
    if (ra == rb) return;
    if (uf_.size_of_root(ra) + uf_.size_of_root(rb) > MAX_PHOTO_GROUP) return;
    if (!mark_tested(a, b)) return;
    const bool match = edited_pair(a, b) || similar(a, b, burst ? BURST_LIMITS : NORMAL_LIMITS);
    if (match) uf_.join_roots(ra, rb);
  }

  // Joins a matching pair of the band pass unless already together or over the cap.
  void apply_match(std::size_t a, std::size_t b) {
    const std::size_t ra = uf_.find(a);
    const std::size_t rb = uf_.find(b);
    if (ra == rb) return;
    if (uf_.size_of_root(ra) + uf_.size_of_root(rb) > MAX_PHOTO_GROUP) return;
    uf_.join_roots(ra, rb);
  }

  bool window_pass() {
    order_.resize(n_);
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::vector<std::string> lower_names(n_);
    for (std::size_t i = 0; i < n_; ++i) lower_names[i] = unicode_lower(path_file_name(sigs_[i].first, "/\\"));
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t x, std::size_t y) {
      const double tx = sigs_[x].second.capture_ts.value_or(inf);
      const double ty = sigs_[y].second.capture_ts.value_or(inf);
      if (tx != ty) return tx < ty;
      return lower_names[x] < lower_names[y];
    });
    // Every photo enters the grouping in this order (each is part of a pair test here).
    added_rank_.assign(n_, 0);
    for (std::size_t r = 0; r < n_; ++r) added_rank_[order_[r]] = r;
    window_tested_.assign(n_, 0);
    for (std::size_t i = 0; i < n_; ++i) {
      if (cancelled()) return false;
      const std::size_t pa = order_[i];
      const ImageSignature& sa = sigs_[pa].second;
      const std::size_t last = std::min(n_ - 1, i + PHOTO_WINDOW);
      for (std::size_t j = i + 1; j <= last; ++j) {
        const std::size_t pb = order_[j];
        const ImageSignature& sb = sigs_[pb].second;
        bool burst = false;
        if (sa.capture_ts && sb.capture_ts) {
          const double gap = *sb.capture_ts - *sa.capture_ts;
          burst = gap >= 0.0 && gap <= BURST_MAX_GAP_SEC && !sa.camera_model.empty() &&
                  sa.camera_model == sb.camera_model;
        }
        try_merge(pa, pb, burst);
      }
    }
    return true;
  }

  // First-use ordinal of every bucket (band k, value v), walking the indexed photos in input order.
  std::vector<std::uint32_t> bucket_ordinals() const {
    std::vector<std::uint32_t> ordinal(static_cast<std::size_t>(BANDS) * 256, UNUSED);
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < n_; ++i) {
      if (!bits_[i]) continue;
      for (int k = 0; k < BANDS; ++k) {
        std::uint32_t& o = ordinal[static_cast<std::size_t>(k) * 256 + band_of(*bits_[i], k)];
        if (o == UNUSED) o = next++;
      }
    }
    return ordinal;
  }

  std::uint32_t first_shared_bucket(const std::vector<std::uint32_t>& ordinal, std::size_t a, std::size_t b) const {
    std::uint32_t best = UNUSED;
    for (int k = 0; k < BANDS; ++k) {
      const unsigned va = band_of(*bits_[a], k);
      if (va == band_of(*bits_[b], k)) best = std::min(best, ordinal[static_cast<std::size_t>(k) * 256 + va]);
    }
    return best;
  }

  bool full(std::size_t i) { return uf_.size_of_root(uf_.find(i)) >= MAX_PHOTO_GROUP; }

  // A pair the band pass applies: it shares a band, was not tested by the window pass, and is an
  // edited pair or passes the normal test (i < j, positions in the input).
  bool band_match(std::size_t i, std::size_t j) const {
    const bool match = (distance_of(*bits_[i], *bits_[j]) <= NORMAL_MAX_HAMMING &&
                        gates_after_distance(i, j, NORMAL_LIMITS)) ||
                       edited_pair(i, j);
    return match && !was_tested(i, j);
  }

  // Applies the band matches in the order the bucket walk meets them.
  void apply_in_bucket_order(std::vector<std::pair<std::size_t, std::size_t>>& matches) {
    const std::vector<std::uint32_t> ordinal = bucket_ordinals();
    std::vector<std::tuple<std::uint32_t, std::size_t, std::size_t>> keyed;
    keyed.reserve(matches.size());
    for (const auto& [i, j] : matches) keyed.emplace_back(first_shared_bucket(ordinal, i, j), i, j);
    std::sort(keyed.begin(), keyed.end());
    keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());
    for (const auto& [o, i, j] : keyed) apply_match(i, j);
  }

  bool brute_force_band_pass() {
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    for (std::size_t i = 0; i < n_; ++i) {
      if (cancelled()) return false;
      if (!bits_[i]) continue;
      for (std::size_t j = i + 1; j < n_; ++j) {
        if (!bits_[j] || !share_band(*bits_[i], *bits_[j])) continue;
        if (band_match(i, j)) matches.emplace_back(i, j);
      }
    }
    apply_in_bucket_order(matches);
    return true;
  }

  // The 256 hash bits dealt into the substrings by a fixed shuffle: neighbouring bits of
  // a difference hash are strongly alike (flat areas give runs of equal bits), so substrings of
  // adjacent bits would pile many photos onto a few values; shuffled ones spread them. Any
  // partition keeps the pigeonhole bound.
  static const std::array<std::uint8_t, 256>& substring_bits() {
    static const std::array<std::uint8_t, 256> bits = [] {
      std::array<std::uint8_t, 256> b{};
      for (int k = 0; k < 256; ++k) b[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(k);
      std::uint64_t state = 0x9E3779B97F4A7C15ULL;  // a fixed Fisher-Yates shuffle (splitmix64)
      for (int k = 255; k > 0; --k) {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        std::swap(b[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(z % static_cast<std::uint64_t>(k + 1))]);
      }
      return b;
    }();
    return bits;
  }

  static std::array<std::uint32_t, SUBSTRINGS> substrings_of(const Bits& b) {
    const auto& order = substring_bits();
    std::array<std::uint32_t, SUBSTRINGS> out{};
    for (int m = 0; m < SUBSTRINGS; ++m) {
      std::uint32_t v = 0;
      for (int k = 0; k < substring_width(m); ++k) {
        const unsigned bit = order[static_cast<std::size_t>(substring_start(m) + k)];
        v |= static_cast<std::uint32_t>((b[bit / 64] >> (bit % 64)) & 1u) << k;
      }
      out[static_cast<std::size_t>(m)] = v;
    }
    return out;
  }

  bool indexed_band_pass() {
    // The multi-index: for each substring, the indexed photos by substring value, each list in
    // input order (counting sort).
    std::vector<std::size_t> indexed;
    for (std::size_t i = 0; i < n_; ++i) {
      if (bits_[i] && !full(i)) indexed.push_back(i);
    }
    std::vector<std::array<std::uint32_t, SUBSTRINGS>> subs(n_);
    for (std::size_t i : indexed) subs[i] = substrings_of(*bits_[i]);
    // Each entry carries two words of its hash, so most candidates are turned away without reading
    // the photos' records: the distance within those words is at most the whole distance.
    struct Member {
      std::uint32_t index;
      std::uint64_t w0;
      std::uint64_t w1;
    };
    std::vector<std::uint32_t> off((std::size_t{1} << substring_width(0)) + 1);
    std::vector<Member> members(indexed.size());
    std::vector<std::pair<std::size_t, std::size_t>> matches;

    // A candidate pair found at substring m (values within one bit there).
    auto consider = [&](const Member& x, const Member& y, int m) {
      if (pop64(x.w0 ^ y.w0) + pop64(x.w1 ^ y.w1) > NORMAL_MAX_HAMMING) return;
      const std::size_t i = std::min<std::size_t>(x.index, y.index);
      const std::size_t j = std::max<std::size_t>(x.index, y.index);
      if (distance_of(*bits_[i], *bits_[j]) > NORMAL_MAX_HAMMING) return;
      // Taken once: at the first substring where the two are within one bit.
      const auto& si = subs[i];
      const auto& sj = subs[j];
      for (int e = 0; e < m; ++e) {
        if (pop64(si[static_cast<std::size_t>(e)] ^ sj[static_cast<std::size_t>(e)]) <= 1) return;
      }
      if (band_match(i, j)) matches.emplace_back(i, j);
    };

    for (int m = 0; m < SUBSTRINGS; ++m) {
      if (cancelled()) return false;
      // The photos by their value at substring m (counting sort, input order within a value).
      const int width = substring_width(m);
      const std::size_t VALUES = std::size_t{1} << width;
      std::fill(off.begin(), off.begin() + static_cast<std::ptrdiff_t>(VALUES + 1), 0);
      const auto sm = static_cast<std::size_t>(m);
      const auto wa = static_cast<std::size_t>(m % 4);
      const auto wb = static_cast<std::size_t>((m + 2) % 4);
      for (std::size_t i : indexed) ++off[subs[i][sm] + 1u];
      for (std::size_t v = 0; v < VALUES; ++v) off[v + 1] += off[v];
      {
        std::vector<std::uint32_t> fill(off.begin(), off.begin() + static_cast<std::ptrdiff_t>(VALUES));
        for (std::size_t i : indexed) {
          members[fill[subs[i][sm]]++] = Member{static_cast<std::uint32_t>(i), (*bits_[i])[wa], (*bits_[i])[wb]};
        }
      }
      // Values in ascending order, each joined with itself and with the values one bit above it:
      // the lists are read in order, not looked up photo by photo.
      for (std::size_t v = 0; v < VALUES; ++v) {
        const std::uint32_t begin = off[v], end = off[v + 1];
        if (begin == end) continue;
        for (std::uint32_t x = begin; x < end; ++x) {
          for (std::uint32_t y = x + 1; y < end; ++y) consider(members[x], members[y], m);
        }
        for (int bit = 0; bit < width; ++bit) {
          const std::size_t u = v | (std::size_t{1} << bit);
          if (u == v) continue;
          const std::uint32_t ub = off[u], ue = off[u + 1];
          for (std::uint32_t x = begin; x < end; ++x) {
            for (std::uint32_t y = ub; y < ue; ++y) consider(members[x], members[y], m);
          }
        }
      }
    }

    // Edited copies match without comparison: pairs of one folder and number that share a band.
    std::map<std::pair<std::string_view, std::string_view>, std::vector<std::size_t>> by_name;
    for (std::size_t i : indexed) {
      if (edited_[i]) by_name[{folder_part(sigs_[i].first), edited_[i]->digits}].push_back(i);
    }
    for (const auto& [key, list] : by_name) {
      for (std::size_t x = 0; x < list.size(); ++x) {
        for (std::size_t y = x + 1; y < list.size(); ++y) {
          const std::size_t i = std::min(list[x], list[y]);
          const std::size_t j = std::max(list[x], list[y]);
          if (share_band(*bits_[i], *bits_[j]) && !was_tested(i, j) && edited_pair(i, j)) {
            matches.emplace_back(i, j);
          }
        }
      }
    }
    if (cancelled()) return false;
    apply_in_bucket_order(matches);
    return true;
  }

  // The bucket walk: buckets in first-use order, pairs in input order, buckets over 400 skipped.
  bool bucket_walk_pass() {
    std::map<std::uint32_t, std::vector<std::size_t>> buckets;  // by first-use ordinal
    const std::vector<std::uint32_t> ordinal = bucket_ordinals();
    for (std::size_t i = 0; i < n_; ++i) {
      if (!bits_[i]) continue;
      for (int k = 0; k < BANDS; ++k) {
        buckets[ordinal[static_cast<std::size_t>(k) * 256 + band_of(*bits_[i], k)]].push_back(i);
      }
    }
    for (const auto& [o, fps] : buckets) {
      if (cancelled()) return false;
      if (fps.size() < 2 || fps.size() > BUCKET_WALK_MAX) continue;
      for (std::size_t x = 0; x < fps.size(); ++x) {
        for (std::size_t y = x + 1; y < fps.size(); ++y) try_merge(fps[x], fps[y], false);
      }
    }
    return true;
  }

  std::vector<std::vector<std::string>> groups() {
    if (n_ < 2) return {};
    std::map<std::size_t, std::vector<std::size_t>> by_root;
    for (std::size_t i = 0; i < n_; ++i) by_root[uf_.find(i)].push_back(i);
    struct Group {
      std::vector<std::string> members;
      std::string lower_first;
      std::size_t first_added = 0;
    };
    std::vector<Group> out;
    for (auto& [root, idx] : by_root) {
      if (idx.size() < 2) continue;
      Group g;
      g.first_added = std::numeric_limits<std::size_t>::max();
      for (std::size_t i : idx) {
        g.members.push_back(sigs_[i].first);
        g.first_added = std::min(g.first_added, added_rank_[i]);
      }
      std::sort(g.members.begin(), g.members.end());
      g.lower_first = unicode_lower(path_file_name(g.members.front(), "/\\"));
      out.push_back(std::move(g));
    }
    std::sort(out.begin(), out.end(), [](const Group& a, const Group& b) {
      if (a.members.size() != b.members.size()) return a.members.size() > b.members.size();
      if (a.lower_first != b.lower_first) return a.lower_first < b.lower_first;
      return a.first_added < b.first_added;
    });
    std::vector<std::vector<std::string>> result;
    result.reserve(out.size());
    for (Group& g : out) result.push_back(std::move(g.members));
    return result;
  }

  static constexpr std::uint32_t UNUSED = std::numeric_limits<std::uint32_t>::max();

  const PhotoSignatures& sigs_;
  const std::function<bool()>& cancelled_;
  const std::size_t n_;
  IndexUnionFind uf_;
  std::vector<std::optional<Bits>> bits_;
  std::vector<double> ratio_;
  std::vector<std::optional<EditedName>> edited_;
  std::vector<std::size_t> order_;
  std::vector<std::size_t> added_rank_;
  std::vector<std::uint32_t> window_tested_;
  std::unordered_set<std::uint64_t> tested_;
};

}  // namespace

bool _is_ios_edited_pair(std::string_view pa, std::optional<double> ts_a, std::string_view pb,
                         std::optional<double> ts_b) {
  return edited_pair_from(edited_name(pa), ts_a, pa, edited_name(pb), ts_b, pb);
}

std::optional<std::vector<std::vector<std::string>>> group_photo_signatures(const PhotoSignatures& sigs,
                                                                            const std::function<bool()>& cancelled,
                                                                            BandPass band_pass) {
  PhotoGrouper grouper(sigs, cancelled);
  return grouper.run(band_pass);
}

}  // namespace kestrix::similarity
