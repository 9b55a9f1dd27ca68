#pragma once
// Regular expressions with Python's syntax and Unicode semantics (PCRE2 with UTF and UCP), or,
// with the BYTES flag, over raw bytes with ASCII rules (Python's bytes patterns): no byte at or
// above 0x80 is then a letter, a word character or white space, and IGNORECASE folds ASCII only.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

// One match of a Regex: every group of the pattern, present or absent as the match left it, with
// its UTF-8 byte offsets in the searched text. Group 0 is the whole match.
class RegexMatch {
 public:
  // Number of groups, group 0 included.
  std::size_t size() const { return groups_.size(); }
  // True when group `i` took part in the match (false for an index beyond the pattern's groups).
  bool has(std::size_t i) const { return i < groups_.size() && groups_[i].has_value(); }
  bool has(std::string_view name) const;
  // The text of group `i`, or nullopt when it took no part in the match.
  const std::optional<std::string>& group(std::size_t i = 0) const;
  const std::optional<std::string>& group(std::string_view name) const;
  // Byte offsets of group `i` in the searched text (std::string::npos for an absent group).
  std::size_t start(std::size_t i = 0) const { return has(i) ? spans_[i].first : std::string::npos; }
  std::size_t end(std::size_t i = 0) const { return has(i) ? spans_[i].second : std::string::npos; }

 private:
  friend class Regex;
  std::vector<std::optional<std::string>> groups_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::shared_ptr<const std::map<std::string, std::size_t, std::less<>>> names_;
};

class Regex {
 public:
  enum Flags : unsigned { NONE = 0, IGNORECASE = 1u << 0, MULTILINE = 1u << 1, DOTALL = 1u << 2, BYTES = 1u << 3 };

  // Throws std::invalid_argument with PCRE2's message when the pattern does not compile.
  explicit Regex(std::string_view pattern, unsigned flags = NONE);

  // Python's re.match: a match that begins at the start of `subject`.
  bool match(std::string_view subject) const;
  // Python's re.search: a match anywhere.
  bool search(std::string_view subject) const;
  // The groups of the first match found by search (group 0 is the whole match); nullopt when
  // nothing matches. Groups that took no part in the match are empty optionals.
  std::optional<std::vector<std::optional<std::string>>> search_groups(std::string_view subject) const;

  // The first match found by search at or after byte offset `pos` (the text before `pos` still
  // counts for look-behind, \b and ^); nullopt when nothing matches.
  std::optional<RegexMatch> search_match(std::string_view subject, std::size_t pos = 0) const;
  // Python's re.match with the match object: a match that begins at the start of `subject`.
  std::optional<RegexMatch> match_at_start(std::string_view subject) const;
  // Every non-overlapping match, from left to right (Python's re.finditer). After an empty match
  // the next one may not be empty at the same place.
  std::vector<RegexMatch> finditer(std::string_view subject) const;
  // `subject` with every non-overlapping match, left to right, replaced by the literal text
  // `replacement` (Python's re.sub with a replacement free of escapes and group references).
  std::string sub(std::string_view replacement, std::string_view subject) const;

  const std::string& pattern() const { return pattern_; }

 private:
  struct Code;
  std::string pattern_;
  std::shared_ptr<const Code> code_;
  bool run(std::string_view subject, bool anchored, std::vector<std::optional<std::string>>* groups) const;
  std::optional<RegexMatch> run_match(std::string_view subject, std::size_t pos, unsigned options) const;
};

}  // namespace kestrix
