/*
 * Decides whether two editions hold the same work by passing them through a chain of tests, from
 * volume number to title, author and duration, where the first failed test refuses the pair. The
 * titles and authors are folded to plain lower-case ASCII before they are compared, and the
 * patterns below are written for that folded text. Later tests reuse the results of earlier ones:
 * the title similarity and the author match decide how far the durations may differ.
 */
#include "kestrix/media_cinema_audio/audio/audiobook_same_work.hpp"

#include <algorithm>
#include <cmath>

#include "kestrix/text/regex.hpp"
#include "kestrix/text/sequence_ratio.hpp"
#include "kestrix/text/text_case.hpp"

namespace kestrix {
namespace {

// Words are listed without accents because the text is folded before this runs. The word
// boundaries keep "hd" or "ogg" inside a longer word untouched. Like its neighbours, the pattern
// is compiled once, on first use.
const Regex& noise_re() {
  static const Regex re(
      R"(\b(?:audiobook|audiolivro|audiolibro|audio\s*book|unabridged|abridged|completo|completa|complete|full\s*book|mp3|m4b|aac|flac|opus|ogg|hq|hd|vbr|cbr|\d{2,3}\s*kbps|pt[\s\-_]?br|portugues|english|espanol|narrado|narrated|cd\s*\d*)\b)",
      Regex::IGNORECASE);
  return re;
}
const Regex& volume_keyword_re() {
  // "vol. 03" captures "3". The closing boundary rejects longer numbers, so "book 2001" gives no
  // volume.
  static const Regex re(R"(\b(?:vol(?:ume)?|livro|book|parte|part|tomo|edicao|ed)\.?\s*#?\s*0*([1-9]\d?)\b)");
  return re;
}
const Regex& volume_hash_re() {
  static const Regex re(R"(#\s*0*([1-9]\d?)\b)");
  return re;
}
const Regex& volume_trailing_re() {
  // A bare number at the end counts only from 1 to 20, so "Catch 22" has no volume while "Part Two
  // - 10" has "10".
  static const Regex re(R"((?:^|[\s\-:])0*([1-9]|1\d|20)\s*$)");
  return re;
}
const Regex& bracketed_re() {
  // Runs from an opening bracket to the first closing one of whatever kind; nested brackets leave
  // their tail behind.
  static const Regex re(R"([\(\[\{][^\)\]\}]*[\)\]\}])");
  return re;
}
const Regex& year_re() {
  static const Regex re(R"(\b(19\d{2}|20\d{2})\b)");
  return re;
}
const Regex& non_alnum_run_re() {
  // Letters outside a-z count as separators too, so a title in Cyrillic folds to nothing.
  static const Regex re("[^a-z0-9]+");
  return re;
}
const Regex& space_run_re() {
  static const Regex re(R"(\s+)");
  return re;
}

const std::set<std::string, std::less<>> AUTHOR_STOP_WORDS = {
    "artista", "unknown", "audiobooks", "artist", "desconhecido", "autor",
    "author",  "narrator", "various",   "audiolivros", "varios"};

std::string accentless_lower(std::string_view text) { return unicode_lower(_ab_strip_accents(text)); }

// The set is already sorted, so "Stephen King" and "King, Stephen" both give "king stephen".
std::string joined_sorted(const std::set<std::string>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out.push_back(' ');
    out.append(t);
  }
  return out;
}

}  // namespace

std::string _ab_strip_accents(std::string_view text) {
  if (text.empty()) return {};
  return drop_combining_marks(unicode_nfkd(text));
}

std::optional<std::string> extract_audiobook_volume_number(std::string_view raw_title) {
  const std::string s = accentless_lower(raw_title);
  // Tried from the most explicit form to the least, and the first hit wins: "Book 2 - 10" gives
  // "2".
  for (const Regex* re : {&volume_keyword_re(), &volume_hash_re(), &volume_trailing_re()}) {
    if (auto m = re->search_match(s)) return m->group(1);
  }
  return std::nullopt;
}

std::string normalize_audiobook_title(std::string_view raw_title) {
  std::string s = accentless_lower(raw_title);
  // Brackets go first, while their signs still exist; the later non-alphanumeric step would erase
  // the signs and keep the words inside. "Dune (Unabridged) [2007] MP3" ends as "dune".
  s = bracketed_re().sub(" ", s);
  s = year_re().sub(" ", s);
  s = noise_re().sub(" ", s);
  s = non_alnum_run_re().sub(" ", s);
  s = space_run_re().sub(" ", s);
  return std::string(unicode_strip(s));
}

std::set<std::string> normalize_audiobook_author(std::string_view raw_author) {
  const std::string s = non_alnum_run_re().sub(" ", accentless_lower(raw_author));
  std::set<std::string> tokens;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    std::string token = s.substr(i, j - i);
    // Single letters are dropped, so "J. R. R. Tolkien" leaves only "tolkien". The length test
    // also discards the empty token after a trailing space.
    if (token.size() >= 2 && !AUTHOR_STOP_WORDS.contains(token)) tokens.insert(std::move(token));
    i = j;
  }
  return tokens;
}

std::pair<bool, std::string> are_audiobook_editions_same_work(const AudiobookEdition& ed_a, const AudiobookEdition& ed_b,
                                                              double max_duration_rel_diff) {
  const std::pair<bool, std::string> refused{false, std::string()};
  const std::string& raw_ta = ed_a.book;
  const std::string& raw_tb = ed_b.book;

  const auto vol_a = extract_audiobook_volume_number(raw_ta);
  const auto vol_b = extract_audiobook_volume_number(raw_tb);
  // Checked before the fuzzy comparison, since "Vol. 1" and "Vol. 2" of a series have nearly equal
  // titles. A number on just one side does not refuse the pair.
  if (vol_a && vol_b && *vol_a != *vol_b) return refused;

  const std::string norm_a = normalize_audiobook_title(raw_ta);
  const std::string norm_b = normalize_audiobook_title(raw_tb);
  // Very short or empty folded titles carry too little to compare, so they never match.
  if (norm_a.size() < 3 || norm_b.size() < 3) return refused;

  const double title_sim = difflib_ratio_utf8(norm_a, norm_b);

  const bool a_shorter = norm_a.size() <= norm_b.size();
  const std::string& shorter = a_shorter ? norm_a : norm_b;
  const std::string& longer = a_shorter ? norm_b : norm_a;
  // Accepts a title contained in the other on word boundaries: "mistborn" against "mistborn the
  // final empire" has a ratio of only 16/33, about 0.48, yet passes here.
  const bool is_prefix_subtitle =
      shorter.size() >= 6 && (longer.rfind(shorter + " ", 0) == 0 ||
                              (" " + longer + " ").find(" " + shorter + " ") != std::string::npos);
  if (title_sim < 0.8 && !is_prefix_subtitle) return refused;

  const auto auth_a = normalize_audiobook_author(ed_a.author);
  const auto auth_b = normalize_audiobook_author(ed_b.author);
  // No usable author name on either side counts as compatible, not as a mismatch.
  bool author_compatible = auth_a.empty() || auth_b.empty();
  if (!author_compatible) {
    bool shared = false;
    for (const auto& t : auth_a) shared = shared || auth_b.contains(t);
    const double auth_sim = difflib_ratio_utf8(joined_sorted(auth_a), joined_sorted(auth_b));
    // One common name token is enough; without one, the joined names must be close in spelling.
    author_compatible = shared || auth_sim >= 0.65;
  }

  const double dur_a = ed_a.total_duration;
  const double dur_b = ed_b.total_duration;
  // Both durations must be known; the negated form refuses NaN too.
  if (!(dur_a > 0) || !(dur_b > 0)) return refused;
  const double rel_dur_diff = std::fabs(dur_a - dur_b) / std::max(dur_a, dur_b);

  // Clashing authors are tolerated only when titles and durations are both nearly identical.
  if (!author_compatible && !(title_sim >= 0.94 && rel_dur_diff <= 0.03)) return refused;

  double allowed_dur_diff = max_duration_rel_diff;
  if (norm_a == norm_b && author_compatible) {
    // Equal titles widen the limit and a mere subtitle match narrows it. With the default 0.14, 10
    // h against 8.3 h differ by 0.17 and pass only when the folded titles are equal and the
    // authors compatible.
    allowed_dur_diff = std::max(max_duration_rel_diff, 0.18);
  } else if (is_prefix_subtitle && title_sim < 0.8) {
    allowed_dur_diff = std::min(max_duration_rel_diff, 0.08);
  }
  if (rel_dur_diff > allowed_dur_diff) return refused;

  const std::int64_t fc_a = ed_a.file_count;
  const std::int64_t fc_b = ed_b.file_count;
  const bool single_vs_multi = (fc_a == 1 && fc_b >= 2) || (fc_b == 1 && fc_a >= 2);
  return {true, std::string(single_vs_multi ? AB_REASON_SINGLE_VS_MULTI : AB_REASON_VARIANT)};
}

}  // namespace kestrix
