/*
 * Scores two texts by how much of them lines up in matching blocks. UTF-8 input is first decoded
 * to code points, then a Matcher indexes the positions of each element of b and looks for the
 * longest common run. The stretches left and right of that run are searched in the same way until
 * nothing matches, and the summed sizes become the ratio. The searches share scratch arrays of run
 * lengths, which each search must hand back zeroed.
 */
#include "kestrix/text/sequence_ratio.hpp"

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrix {
namespace {

// A run a[i, i + size) equal to b[j, j + size); size 0 means that the searched ranges have nothing
// in common.
struct Block {
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t size = 0;
};

class Matcher {
 public:
  Matcher(std::u32string_view a, std::u32string_view b, bool autojunk) : a_(a), b_(b) {
    // Going through j upwards leaves every position list in ascending order, which the early break
    // in find_longest_match relies on.
    for (std::size_t j = 0; j < b.size(); ++j) b2j_[b[j]].push_back(j);
    // Popular elements leave the index, so no match starts on one; no element is junk, so the
    // extension steps below treat them like any other element.
    const std::size_t n = b.size();
    if (autojunk && n >= 200) {
      // With n = 200 the limit is 200 / 100 + 1 = 3, so an element found four times is dropped and
      // one found three times stays.
      const std::size_t ntest = n / 100 + 1;
      for (auto it = b2j_.begin(); it != b2j_.end();) {
        if (it->second.size() > ntest) {
          it = b2j_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Run lengths of the previous and current row, indexed by j + 1 (slot 0 stands for j = -1).
    prev_len_.assign(n + 1, 0);
    cur_len_.assign(n + 1, 0);
  }

  Block find_longest_match(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    std::size_t besti = alo, bestj = blo, bestsize = 0;
    prev_touched_.clear();
    for (std::size_t i = alo; i < ahi; ++i) {
      cur_touched_.clear();
      auto found = b2j_.find(a_[i]);
      if (found != b2j_.end()) {
        for (std::size_t j : found->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          // Slot j belongs to column j - 1. For a = "xab" and b = "ab", row 1 stores 1 in slot 1;
          // row 2 at j = 1 reads it, gets k = 2, and the run starts at i = 2 + 1 - 2 = 1, j = 0.
          const std::size_t k = prev_len_[j] + 1;  // the run ending at (i - 1, j - 1), plus one
          cur_len_[j + 1] = k;
          cur_touched_.push_back(j + 1);
          // The strict comparison keeps the first of several equally long runs.
          if (k > bestsize) {
            besti = i + 1 - k;
            bestj = j + 1 - k;
            bestsize = k;
          }
        }
      }
      // Zeroing just the touched slots keeps a row's cost tied to its matches, not to b's length.
      // After the swap, cur_len_ is all zero again for the next row.
      for (std::size_t slot : prev_touched_) prev_len_[slot] = 0;
      prev_len_.swap(cur_len_);
      prev_touched_.swap(cur_touched_);
    }
    // The last row's lengths would otherwise leak into the next call as runs that do not exist.
    for (std::size_t slot : prev_touched_) prev_len_[slot] = 0;
    prev_touched_.clear();

    // Extend the match by equal neighbours on both sides (popular elements included).
    while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi && a_[besti + bestsize] == b_[bestj + bestsize]) {
      ++bestsize;
    }
    return {besti, bestj, bestsize};
  }

  std::size_t matched_total() {
    struct Range {
      std::size_t alo, ahi, blo, bhi;
    };
    std::vector<Range> queue{{0, a_.size(), 0, b_.size()}};
    std::size_t total = 0;
    while (!queue.empty()) {
      const Range r = queue.back();
      queue.pop_back();
      const Block m = find_longest_match(r.alo, r.ahi, r.blo, r.bhi);
      if (m.size == 0) continue;
      total += m.size;
      // A side is queued only when it is non-empty in both texts, as an empty range cannot match.
      if (r.alo < m.i && r.blo < m.j) queue.push_back({r.alo, m.i, r.blo, m.j});
      if (m.i + m.size < r.ahi && m.j + m.size < r.bhi) {
        queue.push_back({m.i + m.size, r.ahi, m.j + m.size, r.bhi});
      }
    }
    return total;
  }

 private:
  std::u32string_view a_;
  std::u32string_view b_;
  std::unordered_map<char32_t, std::vector<std::size_t>> b2j_;
  std::vector<std::size_t> prev_len_;
  std::vector<std::size_t> cur_len_;
  std::vector<std::size_t> prev_touched_;
  std::vector<std::size_t> cur_touched_;
};

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    // U8_NEXT reports an ill-formed sequence as a negative value and still moves i forward, so the
    // loop ends on any input.
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace

double difflib_ratio(std::u32string_view a, std::u32string_view b, bool autojunk) {
  const std::size_t length = a.size() + b.size();
  if (length == 0) return 1.0;
  Matcher matcher(a, b, autojunk);
  // For "abcd" and "bcde" the block "bcd" gives 2 * 3 / 8 = 0.75.
  return 2.0 * static_cast<double>(matcher.matched_total()) / static_cast<double>(length);
}

double difflib_ratio_utf8(std::string_view a, std::string_view b, bool autojunk) {
  const std::u32string wa = to_code_points(a);
  const std::u32string wb = to_code_points(b);
  return difflib_ratio(wa, wb, autojunk);
}

}  // namespace kestrix
