/*
 * Prepares text for web requests and turns the bytes of an answer back into text. Titles are
 * cleaned and then escaped under one of two rules, one for a query value and one for form pairs.
 * In the other direction, gzip data is inflated up to a size cap, bytes become UTF-8, and line
 * ends become CRLF. The functions share only constant tables, so the caller chooses the order;
 * decoding expects bytes that are already inflated.
 */
#include "kestrix/media_cinema_audio/online/online_text.hpp"

#include <zlib.h>

#include <array>
#include <cstring>

#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/media_cinema_audio/probe/probe_values.hpp"

namespace kestrix {

namespace {

constexpr char HEX[] = "0123456789ABCDEF";

bool ascii_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

void append_percent(std::string& out, unsigned char c) {
  // The high four bits come first: byte 0xE9 gives "%E9".
  out.push_back('%');
  out.push_back(HEX[c >> 4]);
  out.push_back(HEX[c & 0x0F]);
}

std::string form_encode_part(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // A space becomes '+', so a real '+' must be escaped as "%2B" to stay distinct.
    if (ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out.push_back(ch);
    else if (c == ' ')
      out.push_back('+');
    else
      append_percent(out, c);
  }
  return out;
}

// The zlib messages of faults in a gzip member's header or trailer; every other data error lies in
// the deflate stream itself.
bool is_header_or_trailer_fault(const char* msg) {
  // The match is on zlib's exact wording; a null or unlisted message counts as a stream fault.
  if (msg == nullptr) return false;
  static const char* const faults[] = {"incorrect header check", "unknown compression method",
                                       "unknown header flags set", "header crc mismatch",
                                       "incorrect data check", "incorrect length check"};
  for (const char* f : faults)
    if (std::strcmp(msg, f) == 0) return true;
  return false;
}

// `open` is set only once the start succeeded, so the destructor frees zlib's state on every exit,
// throws included.
struct InflateStream {
  z_stream z{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&z);
  }
};

// Unicode code points of the bytes 0x80 to 0x9F in Windows-1252 (0xFFFD where it defines none).
constexpr std::array<char32_t, 32> CP1252_HIGH = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

}  // namespace

std::string clean_online_title(std::string_view title) {
  static const Regex not_kept(R"([^\w\s\-:])");
  // Invalid UTF-8 is replaced first, so the pattern works on well-formed text. Inner runs of
  // spaces stay: "Mr. Robot" becomes "Mr  Robot".
  const std::string text = utf8_replacing(title);
  const std::string cleaned = not_kept.sub(" ", text);
  return std::string(unicode_strip(cleaned));
}

std::string percent_encode_query_value(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Stricter than the form rule: '.' and '~' are escaped too, and "a b.c" gives "a%20b%2Ec".
    if (ascii_alnum(c) || c == '-' || c == '_')
      out.push_back(ch);
    else
      append_percent(out, c);
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += form_encode_part(key);
    out.push_back('=');
    out += form_encode_part(value);
  }
  return out;
}

std::string gunzip_capped(std::string_view data, std::size_t max_output) {
  std::string out;
  InflateStream s;
  // Adding 16 to the window bits makes zlib accept only the gzip wrapper.
  if (inflateInit2(&s.z, 16 + MAX_WBITS) != Z_OK) throw GzipError(false, "cannot start the gzip decompressor");
  s.open = true;
  s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.z.avail_in = static_cast<uInt>(data.size());
  std::array<char, 65536> buf{};
  // Reaching the cap ends the loop without an error, so a result of exactly `max_output` bytes may
  // be a cut one whose checksum was not read.
  while (out.size() < max_output) {
    s.z.next_out = reinterpret_cast<Bytef*>(buf.data());
    s.z.avail_out = static_cast<uInt>(buf.size());
    const int rc = inflate(&s.z, Z_NO_FLUSH);
    const std::size_t produced = buf.size() - s.z.avail_out;
    // Clips the last block: with a cap of 100000 and full blocks, the second adds 34464 bytes.
    out.append(buf.data(), std::min(produced, max_output - out.size()));
    if (rc == Z_STREAM_END) {
      // Another member may follow; padding of NUL bytes after the last member is allowed.
      while (s.z.avail_in > 0 && *s.z.next_in == 0) {
        ++s.z.next_in;
        --s.z.avail_in;
      }
      if (s.z.avail_in == 0) break;
      // The reset keeps the gzip mode and the input position, so whatever follows must begin with
      // a valid gzip header.
      if (inflateReset(&s.z) != Z_OK) throw GzipError(false, "cannot restart the gzip decompressor");
      continue;
    }
    if (rc == Z_DATA_ERROR) {
      const char* msg = s.z.msg;
      const std::string why = msg != nullptr ? msg : "invalid compressed data";
      if (is_header_or_trailer_fault(msg)) throw GzipError(true, "Bad gzip data: " + why);
      throw GzipError(false, "Error -3 while decompressing data: " + why);
    }
    if (rc == Z_MEM_ERROR) throw GzipError(false, "out of memory while decompressing data");
    // Input used up with room left in the buffer means a truncated stream, as does empty input. A
    // full buffer may only hide pending output, so the loop runs again.
    if (rc == Z_BUF_ERROR || (rc == Z_OK && s.z.avail_in == 0 && produced < buf.size())) {
      if (s.z.avail_in == 0)
        throw GzipError(false, "Compressed file ended before the end-of-stream marker was reached");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw GzipError(false, "Error while decompressing data");
  }
  return out;
}

std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80)
      out.push_back(ch);
    else if (c < 0xA0)
      append_utf8(out, CP1252_HIGH[c - 0x80]);
    else
      append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

std::string decode_subtitle_bytes(std::string_view bytes) {
  // UTF-8 is tested first because the Windows-1252 decoder accepts any bytes and could never
  // report a mismatch.
  if (utf8_invalid_offset(bytes) == std::string_view::npos) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return std::string(bytes);
  }
  return decode_windows_1252(bytes);
}

std::string crlf_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // Expects lone LF line ends, since the preceding character is not examined: "a\nb" becomes
    // "a\r\nb".
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace kestrix
