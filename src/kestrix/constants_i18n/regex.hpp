#pragma once
// Regular expressions with Python's syntax and Unicode semantics (PCRE2 with UTF and UCP).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

class Regex {
 public:
  enum Flags : unsigned { NONE = 0, IGNORECASE = 1u << 0, MULTILINE = 1u << 1, DOTALL = 1u << 2 };

  // Throws std::invalid_argument with PCRE2's message when the pattern does not compile.
  explicit Regex(std::string_view pattern, unsigned flags = NONE);

  // Python's re.match: a match that begins at the start of `subject`.
  bool match(std::string_view subject) const;
  // Python's re.search: a match anywhere.
  bool search(std::string_view subject) const;
  // The groups of the first match found by search (group 0 is the whole match); nullopt when
  // nothing matches. Groups that took no part in the match are empty optionals.
  std::optional<std::vector<std::optional<std::string>>> search_groups(std::string_view subject) const;

  const std::string& pattern() const { return pattern_; }

 private:
  struct Code;
  std::string pattern_;
  std::shared_ptr<const Code> code_;
  bool run(std::string_view subject, bool anchored, std::vector<std::optional<std::string>>* groups) const;
};

}  // namespace kestrix
