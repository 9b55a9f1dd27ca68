// Wraps PCRE2: the constructor compiles a pattern once, and match, search and search_groups all go
// through run, differing in anchoring and in whether groups are copied out. Copies of a Regex
// share the compiled code, while match data is created for each call. The width must be defined
// before pcre2.h is included, because it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "kestrix/constants_i18n/regex.hpp"

#include <pcre2.h>

#include <stdexcept>

namespace kestrix {

// Frees the compiled pattern when the last Regex sharing it goes away.
struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern) {
  // UCP makes \d, \w and \s follow Unicode properties instead of ASCII only.
  uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (flags & IGNORECASE) options |= PCRE2_CASELESS;
  if (flags & MULTILINE) options |= PCRE2_MULTILINE;
  if (flags & DOTALL) options |= PCRE2_DOTALL;
  int err = 0;
  PCRE2_SIZE offset = 0;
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
  code_ = std::move(c);
}

bool Regex::run(std::string_view subject, bool anchored, std::vector<std::optional<std::string>>* groups) const {
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  if (md == nullptr) throw std::bad_alloc();
  // Anchoring fixes the start but not the end: the pattern "ab" matches "abc".
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                       anchored ? PCRE2_ANCHORED : 0, md, nullptr);
  bool ok = rc >= 0;
  if (ok && groups != nullptr) {
    uint32_t count = pcre2_get_ovector_count(md);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    uint32_t capture_count = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
    groups->clear();
    // The loop runs to the pattern's group count, not to rc, which stops at the last group that
    // was set. "(a)|(b)" on "a" thus gives three entries: "a", "a" and an empty one.
    for (uint32_t i = 0; i <= capture_count && i < count; ++i) {
      if (ov[2 * i] == PCRE2_UNSET) {
        groups->emplace_back(std::nullopt);
      } else {
        // Offsets count bytes, also in UTF mode, so they fit substr directly.
        groups->emplace_back(std::string(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i])));
      }
    }
  }
  pcre2_match_data_free(md);
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
    // Invalid UTF-8 and similar: the subject cannot match.
    return false;
  }
  return ok;
}

bool Regex::match(std::string_view subject) const { return run(subject, true, nullptr); }
bool Regex::search(std::string_view subject) const { return run(subject, false, nullptr); }

std::optional<std::vector<std::optional<std::string>>> Regex::search_groups(std::string_view subject) const {
  std::vector<std::optional<std::string>> groups;
  if (!run(subject, false, &groups)) return std::nullopt;
  return groups;
}

}  // namespace kestrix
