#pragma once
// The text rules of the opt-in web lookups: the title sent to a service, the two encodings of a
// request address, and the decoding of a downloaded subtitle (gzip, UTF-8 or Windows-1252, line
// ends). Pure functions without state; they touch no file and no network.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"  // normalise_line_ends

namespace kestrix {

// The title as the services receive it: every character that is neither a Unicode word character
// (letter, digit, underscore) nor Unicode white space nor '-' nor ':' becomes one space, then white
// space is trimmed at both ends. Case and inner white space are kept. Bytes that are not UTF-8 are
// read as U+FFFD first (and so become spaces).
std::string clean_online_title(std::string_view title);

// Percent-encoding of the UTF-8 bytes of `text` for a query value: ASCII letters, digits, '-' and
// '_' stay as they are, every other byte (space and ':' included) becomes "%XX" (upper-case hex).
std::string percent_encode_query_value(std::string_view text);

// application/x-www-form-urlencoded: each key and value percent-encoded over its bytes with ASCII
// letters, digits and "-._~" kept and a space written "+", pairs "key=value" joined by '&', in order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// A gzip stream that does not decompress. `input_output` is true for a bad member header and for a
// trailer whose checksum or length does not match the data (the faults a gzip reader reports as
// input/output errors); false when the data ends early or the deflate data inside is corrupt.
class GzipError : public KestrixError {
 public:
  GzipError(bool input_output, const std::string& what) : KestrixError(what), input_output_(input_output) {}
  bool input_output() const { return input_output_; }

 private:
  bool input_output_;
};

// Decompresses a gzip body (one member or several in a row), producing at most `max_output` bytes:
// output beyond the cap is discarded and ends the decompression without error. Throws GzipError.
std::string gunzip_capped(std::string_view data, std::size_t max_output);

// Windows-1252 bytes as UTF-8; the five bytes the code page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) become U+FFFD.
std::string decode_windows_1252(std::string_view bytes);

// A downloaded subtitle's bytes as text: UTF-8 without a leading byte-order mark when the bytes are
// well-formed UTF-8, else Windows-1252.
std::string decode_subtitle_bytes(std::string_view bytes);


// The text with each LF written as CR LF (the text holds LF line ends only).
std::string crlf_line_ends(std::string_view text);

}  // namespace kestrix
