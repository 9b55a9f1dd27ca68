/*
 * Maps, trims, normalises and classifies UTF-8 text through ICU. Case mapping, NFKD, digit
 * replacement and mark removal first test for pure ASCII and then answer without ICU. Otherwise
 * whole-text operations go through a UTF-16 UnicodeString and back, while the filters and
 * character tests walk the bytes one code point at a time with a callback that can stop the walk.
 * ICU counts in int32_t, so a text's byte length has to fit that type.
 */
#include "kestrix/text/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <stdexcept>

namespace kestrix {

namespace {

// Empty text counts as ASCII, so the callers' shortcuts cover it too. The loop variable is
// unsigned because a signed char would make bytes from 0x80 up negative and let them pass.
bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

icu::UnicodeString to_unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Calls `fn(code_point, bytes)` for each code point of UTF-8 text, with the bytes of the text it
// was read from, until it returns false; malformed bytes arrive as U+FFFD (with the bytes they
// were). Returns false when `fn` stopped the walk.
template <typename Fn>
bool each_code_point_with_bytes(std::string_view text, Fn fn) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c = 0;
    // The macro moves i past the sequence it read, so start to i are exactly that code point's
    // bytes, even when they were malformed.
    U8_NEXT_OR_FFFD(s, i, n, c);
    if (!fn(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)))) return false;
  }
  return true;
}

// Calls `fn(code_point)` for each code point of UTF-8 text until it returns false, as above.
template <typename Fn>
bool each_code_point(std::string_view text, Fn fn) {
  return each_code_point_with_bytes(text, [&fn](UChar32 c, std::string_view) { return fn(c); });
}

const icu::Normalizer2& nfkd() {
  // Initialised once, also under concurrent first calls. If the lambda throws, the static stays
  // unset and the next call tries again. ICU owns the instance, so it is not deleted here.
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU NFKD data unavailable");
    return n;
  }();
  return *instance;
}

}  // namespace

namespace {

// Full case mapping in the root locale; ASCII text is mapped without ICU.
std::string map_case(std::string_view text, bool upper) {
  if (is_ascii(text)) {
    std::string out(text);
    const char from = upper ? 'a' : 'A';
    const char to = upper ? 'A' : 'a';
    for (char& c : out) {
      // For upper, 'q' (113) becomes 113 - 97 + 65 = 81, which is 'Q'.
      if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
    }
    return out;
  }
  icu::UnicodeString u = to_unicode(text);
  if (upper) {
    // Naming the root locale keeps the result independent of the process's default locale; under a
    // Turkish one, "i" would map to a dotted capital. The mapping can change the length.
    u.toUpper(icu::Locale::getRoot());
  } else {
    u.toLower(icu::Locale::getRoot());
  }
  return to_utf8(u);
}

}  // namespace

std::string unicode_lower(std::string_view text) { return map_case(text, false); }

std::string unicode_upper(std::string_view text) { return map_case(text, true); }

std::string_view unicode_strip(std::string_view text) {
  // ASCII ends are settled without ICU: the ASCII white space is TAB to CR, the information
  // separators and SPACE.
  auto ascii_space = [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F); };
  // U+001C to U+001F lack the White_Space property in Unicode, hence the extra range.
  auto space = [](UChar32 c) { return u_isUWhiteSpace(c) || (c >= 0x1C && c <= 0x1F); };
  if (!text.empty() && static_cast<unsigned char>(text.front()) < 0x80 &&
      static_cast<unsigned char>(text.back()) < 0x80) {
    while (!text.empty() && ascii_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && ascii_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    // Stripping ASCII can uncover a non-ASCII end: a space, U+00A0 and "a" leave the lead byte
    // 0xC2 in front, so the ICU loops below carry on from there. The empty test comes first
    // because front() needs a character.
    if (text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 &&
                         static_cast<unsigned char>(text.back()) < 0x80)) {
      return text;
    }
  }
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(s, next, n, c);
    if (!space(c)) break;
    begin = next;
  }
  int32_t end = n;
  // The backward walk is bounded by begin, so it cannot reread what was stripped in front. Text of
  // white space alone has begin == n, skips this loop and yields an empty view.
  while (end > begin) {
    int32_t prev = end;
    UChar32 c = 0;
    U8_PREV_OR_FFFD(s, begin, prev, c);
    if (!space(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string unicode_nfkd(std::string_view text) {
  // Every ASCII character is its own compatibility decomposition.
  if (is_ascii(text)) return std::string(text);
  // ICU functions do nothing when the status they are given already holds a failure, so it must
  // start as U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = nfkd().normalize(to_unicode(text), status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("NFKD normalisation failed: ") + u_errorName(status));
  return to_utf8(out);
}

int canonical_combining_class(char32_t code_point) {
  return static_cast<int>(u_getCombiningClass(static_cast<UChar32>(code_point)));
}

std::string ascii_decimal_digits(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  each_code_point_with_bytes(text, [&out](UChar32 c, std::string_view bytes) {
    if (c >= 0x80 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER) {
      // U+0663 (Arabic-Indic three) has the value 3 and becomes '3'. The output can only shrink,
      // so the reserved size suffices.
      out.push_back(static_cast<char>('0' + u_charDigitValue(c)));
    } else {
      // Malformed bytes arrive as U+FFFD, which is no digit, and are copied through unchanged;
      // drop_combining_marks writes a real U+FFFD in their place.
      out.append(bytes);
    }
    return true;
  });
  return out;
}

std::string drop_combining_marks(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  each_code_point_with_bytes(text, [&out](UChar32 c, std::string_view bytes) {
    // Only separate marks go: "e" followed by U+0301 becomes "e", but the precomposed U+00E9 has
    // class 0 and stays. Text must be decomposed first, as unicode_nfkd does, for its accents to
    // be dropped.
    if (u_getCombiningClass(c) != 0) return true;
    if (c == 0xFFFD) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes);
    }
    return true;
  });
  return out;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  each_code_point(text, [&](UChar32) {
    ++count;
    return true;
  });
  return count;
}

bool text_is_alpha(std::string_view text) {
  // The walk over empty text reports success, so emptiness needs its own test.
  return !text.empty() && each_code_point(text, [](UChar32 c) { return u_isalpha(c) != 0; });
}

bool text_is_upper(std::string_view text) {
  bool cased = false;
  const bool no_lower = each_code_point(text, [&](UChar32 c) {
    // Title-case letters such as U+01C5 have neither the Lowercase nor the Uppercase property, so
    // they are tested separately.
    if (u_hasBinaryProperty(c, UCHAR_LOWERCASE) || u_istitle(c)) return false;
    if (u_hasBinaryProperty(c, UCHAR_UPPERCASE)) cased = true;
    return true;
  });
  // "A1" passes because the digit is uncased; "123" has no lower-case letter either but fails for
  // want of a cased one.
  return no_lower && cased;
}

bool text_is_digit(std::string_view text) {
  return !text.empty() && each_code_point(text, [](UChar32 c) {
    // Numeric type digit also admits superscript two (U+00B2), which ascii_decimal_digits leaves
    // alone because its category is not Nd; a fraction such as U+00BD is rejected.
    const auto type = u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
  });
}

}  // namespace kestrix
