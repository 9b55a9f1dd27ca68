/*
 * Turns bytes into Base64 text and back by packing three bytes into a 24-bit number and cutting it
 * into four 6-bit digits, or the reverse. b64_value is the shared test of which characters are
 * digits; both decoders build on it. The strict decoder reads the text in place and refuses a
 * stray character, while the lenient one first drops stray characters and groups what is left.
 */
#include "kestrix/io_atomic/formats/base64.hpp"

#include <cstdint>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix {

namespace {

// The index is the 6-bit digit value, so the order must stay in step with the ranges in b64_value.
constexpr char B64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns 0 to 63, or -1 for any other character. '=' also gives -1, so the decoders have to deal
// with padding themselves.
int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended over its
    // neighbours. "Man" packs to 0x4D616E and comes out as "TWFu".
    std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(B64_ALPHABET[(v >> 18) & 63]);
    out.push_back(B64_ALPHABET[(v >> 12) & 63]);
    out.push_back(B64_ALPHABET[(v >> 6) & 63]);
    out.push_back(B64_ALPHABET[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, and the missing low bits stay zero. "M" gives "TQ==" and "Ma"
    // gives "TWE=".
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(B64_ALPHABET[(v >> 18) & 63]);
    out.push_back(B64_ALPHABET[(v >> 12) & 63]);
    out.push_back(rest == 2 ? B64_ALPHABET[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) throw InvalidArgumentError("Invalid base64-encoded string: incorrect length or padding");
  std::size_t pads = 0;
  if (!text.empty() && text.back() == '=') pads = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      // '=' passes only in the last pads places of the last group and counts as six zero bits.
      // Anywhere else, as in "TQ==TQ==", it reaches b64_value, gets -1 and is refused.
      if (c == '=' && last && k >= 4 - pads) {
        v <<= 6;
        continue;
      }
      const int d = b64_value(c);
      if (d < 0) throw InvalidArgumentError("Invalid base64-encoded string: only base64 data is allowed");
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    if (!(last && pads == 2)) out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (!(last && pads >= 1)) out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

std::string decode_base64_lenient(std::string_view text) {
  std::string alphabet;  // the characters that count, padding included
  // Filtering comes before grouping, so a line break inside a group does no harm: "TW", a newline
  // and "Fu" still decode to "Man".
  for (char c : text)
    if (b64_value(static_cast<unsigned char>(c)) >= 0 || c == '=') alphabet.push_back(c);
  if (alphabet.size() % 4 != 0) throw InvalidArgumentError("Invalid base64-encoded string: incomplete group of four");
  std::string out;
  out.reserve(alphabet.size() / 4 * 3);
  for (std::size_t g = 0; g < alphabet.size(); g += 4) {
    const bool last = g + 4 == alphabet.size();
    int vals[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = alphabet[g + static_cast<std::size_t>(k)];
      if (c == '=') {
        ++pad;
        vals[k] = 0;
      } else {
        if (pad > 0) throw InvalidArgumentError("Invalid base64-encoded string: padding inside the text");
        vals[k] = b64_value(static_cast<unsigned char>(c));
      }
    }
    // Three '=' would leave a single digit, six bits, which is too few for one byte.
    if (pad > 2 || (pad > 0 && !last)) throw InvalidArgumentError("Invalid base64-encoded string: misplaced padding");
    const unsigned n = (static_cast<unsigned>(vals[0]) << 18) | (static_cast<unsigned>(vals[1]) << 12) |
                       (static_cast<unsigned>(vals[2]) << 6) | static_cast<unsigned>(vals[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

}  // namespace kestrix
