/*
 * Turns what the window holds into plain values a worker can use. Typed hour text becomes a number
 * that a separate range check accepts or refuses, and the sign-bearing text form is built from
 * such a number. A set of selected paths becomes one fixed order, and a destination root becomes a
 * key for its collection folder. Parsing returns 0 for unusable text, and the range check refuses
 * 0, so a caller needs just that one check.
 */
#include "kestrix/curator/curator_actions/curator_action_inputs.hpp"

#include <algorithm>
#include <tuple>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/curator/curator_views/curator_first_view.hpp"

namespace kestrix {

int curator_parse_shift_hours(const std::string& text) {
  const std::string s(trim_ascii(text));
  if (s.empty()) return 0;
  std::size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return 0;
  long long value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    value = value * 10 + (s[i] - '0');
    // Tested after each digit, so the running value stays far below the long long limit and the
    // cast to int below cannot overflow. "1000000000" still passes here and is then refused by the
    // 720 limit.
    if (value > 1'000'000'000LL) return 0;
  }
  return static_cast<int>(negative ? -value : value);
}

bool curator_shift_hours_valid(int hours) {
  return hours != 0 && hours >= -CURATOR_SHIFT_HOURS_LIMIT && hours <= CURATOR_SHIFT_HOURS_LIMIT;
}

std::string curator_signed_hours(int hours) { return (hours >= 0 ? "+" : "") + std::to_string(hours); }

std::vector<std::string> curator_selection_order(const std::set<std::string>& selected) {
  struct Keyed {
    int group;
    std::string lower;
    const std::string* path;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(selected.size());
  for (const std::string& p : selected) {
    const std::string ext = unicode_lower(splitext(p).ext);
    // The pointer leads into `selected`, which outlives this list, so sorting moves no path text
    // of its own.
    keyed.push_back({IMAGE_EXTS.count(ext) != 0 ? 0 : 1, unicode_lower(p), &p});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.group, a.lower, *a.path) < std::tie(b.group, b.lower, *b.path);
  });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (const Keyed& k : keyed) out.push_back(*k.path);
  return out;
}

std::string curator_collection_root_key(const std::string& dst_root, const std::string& suffix_clean,
                                        const std::string& cwd) {
  return curator_posix_norm_path(join_path(clean_display_path(dst_root), "Kestrix " + suffix_clean), cwd);
}

}  // namespace kestrix
