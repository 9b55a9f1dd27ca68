// Wraps PCRE2: a pattern is compiled once into a Code block that copies of a Regex share, and each
// search creates its own match data, so matching only reads the shared block. One runner serves
// the yes/no tests and plain group lists; the other builds match objects with byte offsets, on
// which the iteration and, through it, the replacement rest. The code unit width must be defined
// before pcre2.h is included, since it selects the 8-bit functions behind the generic names.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "kestrix/text/regex.hpp"

#include <pcre2.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace kestrix {

struct Regex::Code {
  pcre2_code* code = nullptr;
  uint32_t capture_count = 0;
  bool bytes = false;
  // Shared with every match object, so a match can still look up group names after its Regex is
  // gone.
  std::shared_ptr<const std::map<std::string, std::size_t, std::less<>>> names;
  ~Code() { pcre2_code_free(code); }
};

namespace {

// Gives the group accessors something lasting to refer to when they return a reference for an
// absent group.
const std::optional<std::string>& absent_group() {
  static const std::optional<std::string> none;
  return none;
}

// Frees the match data on every way out, also when copying a group's text throws. Its size comes
// from the pattern, so there is room for all groups.
struct MatchData {
  pcre2_match_data* md;
  explicit MatchData(const pcre2_code* code) : md(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (md == nullptr) throw std::bad_alloc();
  }
  ~MatchData() { pcre2_match_data_free(md); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
};

// Length of the character that starts at `pos`: its UTF-8 sequence, or the maximal subpart of an
// ill-formed one (the rule of the program's other UTF-8 walks).
std::size_t utf8_step(std::string_view text, std::size_t pos) {
  // Needs pos below the text's size. Looking at no more than one character's maximum length keeps
  // the index within int32_t however long the text is.
  const auto window = static_cast<int32_t>(std::min<std::size_t>(text.size() - pos, U8_MAX_LENGTH));
  int32_t j = 0;
  UChar32 c = 0;
  U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(text.data() + pos), j, window, c);
  return static_cast<std::size_t>(j);
}

}  // namespace

bool RegexMatch::has(std::string_view name) const {
  if (!names_) return false;
  auto it = names_->find(name);
  // A name the pattern knows still answers false when its group took no part in the match.
  return it != names_->end() && has(it->second);
}

const std::optional<std::string>& RegexMatch::group(std::size_t i) const {
  return i < groups_.size() ? groups_[i] : absent_group();
}

const std::optional<std::string>& RegexMatch::group(std::string_view name) const {
  if (!names_) return absent_group();
  auto it = names_->find(name);
  return it == names_->end() ? absent_group() : group(it->second);
}

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern) {
  // Invalid UTF-8 in a subject (a file name in a legacy encoding) never matches a pattern item,
  // while the valid text around it is searched as usual.
  // A bytes pattern sees each byte as one character under PCRE2's built-in ASCII tables.
  uint32_t options = (flags & BYTES) ? 0u : (PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF);
  if (flags & IGNORECASE) options |= PCRE2_CASELESS;
  if (flags & MULTILINE) options |= PCRE2_MULTILINE;
  if (flags & DOTALL) options |= PCRE2_DOTALL;
  int err = 0;
  PCRE2_SIZE offset = 0;
  // The length is passed explicitly, so the pattern needs no terminating zero and may contain one.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                   &err, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    throw std::invalid_argument("bad regular expression at offset " + std::to_string(offset) + ": " +
                                reinterpret_cast<const char*>(buf));
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // optional speed-up; falls back to the interpreter
  auto c = std::make_shared<Code>();
  c->code = code;
  c->bytes = (flags & BYTES) != 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &c->capture_count);
  auto names = std::make_shared<std::map<std::string, std::size_t, std::less<>>>();
  uint32_t name_count = 0;
  uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &name_count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  for (uint32_t i = 0; i < name_count; ++i) {
    PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
    // Each table entry starts with the group number in two bytes, high byte first, followed by the
    // zero-terminated name: bytes 1 and 2 give 1 * 256 + 2 = 258.
    const std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
    names->emplace(reinterpret_cast<const char*>(entry + 2), number);
  }
  c->names = std::move(names);
  code_ = std::move(c);
}

// Fills groups only on a match and leaves it untouched otherwise; a null pointer asks for the
// yes/no answer alone.
bool Regex::run(std::string_view subject, bool anchored, std::vector<std::optional<std::string>>* groups) const {
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  if (md == nullptr) throw std::bad_alloc();
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                       anchored ? PCRE2_ANCHORED : 0, md, nullptr);
  bool ok = rc >= 0;
  if (ok && groups != nullptr) {
    uint32_t count = pcre2_get_ovector_count(md);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    uint32_t capture_count = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
    groups->clear();
    for (uint32_t i = 0; i <= capture_count && i < count; ++i) {
      // With (a)|(b) on "b", group 1 is unset and becomes nullopt, while groups 0 and 2 hold "b".
      // An empty match is different: it gives an empty string.
      if (ov[2 * i] == PCRE2_UNSET) {
        groups->emplace_back(std::nullopt);
      } else {
        groups->emplace_back(std::string(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i])));
      }
    }
  }
  // The offsets point into the match data, so it is freed only after the groups have been copied.
  pcre2_match_data_free(md);
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
    // Invalid UTF-8 and similar: the subject cannot match.
    return false;
  }
  return ok;
}

// Anchored at the start only: the pattern ab matches "abc".
bool Regex::match(std::string_view subject) const { return run(subject, true, nullptr); }
bool Regex::search(std::string_view subject) const { return run(subject, false, nullptr); }

std::optional<std::vector<std::optional<std::string>>> Regex::search_groups(std::string_view subject) const {
  std::vector<std::optional<std::string>> groups;
  if (!run(subject, false, &groups)) return std::nullopt;
  return groups;
}

std::optional<RegexMatch> Regex::run_match(std::string_view subject, std::size_t pos, unsigned options) const {
  // A pos equal to the size is allowed, since an empty match can lie at the very end.
  if (pos > subject.size()) return std::nullopt;
  MatchData data(code_->code);
  // The whole subject is passed with a start offset rather than a cut piece, so the offsets found
  // count from its beginning.
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), pos, options,
                       data.md, nullptr);
  if (rc < 0) return std::nullopt;  // no match, or a subject that is not valid UTF-8
  const uint32_t count = pcre2_get_ovector_count(data.md);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.md);
  RegexMatch m;
  m.names_ = code_->names;
  for (uint32_t i = 0; i <= code_->capture_count; ++i) {
    // Both vectors grow together for every group of the pattern, so one index serves text and span
    // alike.
    if (i >= count || ov[2 * i] == PCRE2_UNSET) {
      m.groups_.emplace_back(std::nullopt);
      m.spans_.emplace_back(std::string::npos, std::string::npos);
    } else {
      m.groups_.emplace_back(std::string(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i])));
      m.spans_.emplace_back(ov[2 * i], ov[2 * i + 1]);
    }
  }
  return m;
}

std::optional<RegexMatch> Regex::search_match(std::string_view subject, std::size_t pos) const {
  return run_match(subject, pos, 0);
}

std::optional<RegexMatch> Regex::match_at_start(std::string_view subject) const {
  return run_match(subject, 0, PCRE2_ANCHORED);
}

// With a* on "baac", the empty match at 0 is followed by a failed try for a non-empty one there,
// so the search moves to 1 and finds "aa" from 1 to 3. Empty matches at 3 and 4 follow, and the
// loop ends at the end of the text.
std::vector<RegexMatch> Regex::finditer(std::string_view subject) const {
  std::vector<RegexMatch> out;
  std::size_t pos = 0;
  bool after_empty = false;
  while (pos <= subject.size()) {
    std::optional<RegexMatch> m =
        run_match(subject, pos, after_empty ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0);
    if (!m && after_empty) {
      // No non-empty match at the place of the empty one: move on by one character.
      after_empty = false;
      if (pos >= subject.size()) break;
      // Steps over a whole character, so that the next search does not start in the middle of a
      // UTF-8 sequence; a bytes pattern moves by one byte.
      pos += code_->bytes ? 1 : utf8_step(subject, pos);
      continue;
    }
    if (!m) break;
    // The flag and the position are read before the match is moved into the result.
    after_empty = m->end() == m->start();
    pos = m->end();
    out.push_back(std::move(*m));
  }
  return out;
}

// Relies on the matches coming in order and without overlap, so copied never passes the next
// start. Replacing \d+ by "-" in "a1b22" copies "a", skips 1 to 2, copies "b", skips 3 to 5 and
// gives "a-b-". An empty match inserts the replacement and removes nothing.
std::string Regex::sub(std::string_view replacement, std::string_view subject) const {
  std::string out;
  std::size_t copied = 0;
  for (const RegexMatch& m : finditer(subject)) {
    out.append(subject.substr(copied, m.start() - copied));
    out.append(replacement);
    copied = m.end();
  }
  // Adds the rest after the last match; without a match this is the whole subject.
  out.append(subject.substr(copied));
  return out;
}

}  // namespace kestrix
