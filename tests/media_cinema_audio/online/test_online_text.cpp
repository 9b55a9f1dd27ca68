/*
 * Exercises the pure text helpers behind the online lookups: title cleaning, the two URL encoders,
 * capped gzip expansion, and the decoding and line ends of subtitles. Nothing here touches the
 * network or the disk. The gzip cases build valid streams with zlib and then damage chosen bytes,
 * so each fault sits in a known field.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "kestrix/media_cinema_audio/online/online_text.hpp"

using namespace kestrix;

namespace {

std::string gzip(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // A single deflate call with Z_FINISH must fit the whole stream, so the buffer starts at the
  // upper bound plus some slack and is trimmed to total_out later.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

TEST(OnlineTitle, CleaningKeepsWordCharactersSpacesHyphensAndColons) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Each rejected character becomes one space and runs are not collapsed, then the ends are
  // trimmed: ") #" turns into three spaces, while "!?.," ends up empty. A byte that is not UTF-8
  // counts as one rejected character.
  const Case cases[] = {
      {"Show!", "Show"},
      {"  Mr. Robot  ", "Mr  Robot"},
      {"Star Wars: Episode IV - A New Hope", "Star Wars: Episode IV - A New Hope"},
      {"Amélie", "Amélie"},
      {"千と千尋の神隠し", "千と千尋の神隠し"},
      {"It's_a (test) #1", "It s_a  test   1"},
      {"!?.,", ""},
      {"", ""},
      {"Tab\tinside", "Tab\tinside"},
      {"Bad\xffname", "Bad name"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_online_title(c.in), c.out) << c.in;
}

TEST(OnlineEncoding, QueryValueKeepsOnlyLettersDigitsHyphenUnderscore) {
  EXPECT_EQ(percent_encode_query_value("Amélie: a.b~c_d-e 1"), "Am%C3%A9lie%3A%20a%2Eb%7Ec_d-e%201");
  EXPECT_EQ(percent_encode_query_value(""), "");
}

TEST(OnlineEncoding, FormEncodingWritesSpaceAsPlusAndKeepsUnreserved) {
  // Dot and tilde stay bare here, whereas the query encoder above writes them as %2E and %7E.
  EXPECT_EQ(form_encode({{"query", "A b.c~d_e-f"}, {"languages", "pt-br,pt-pt"}, {"x&y", "1=2+3/é"}}),
            "query=A+b.c~d_e-f&languages=pt-br%2Cpt-pt&x%26y=1%3D2%2B3%2F%C3%A9");
}

TEST(OnlineGzip, DecompressesMembersAndStopsAtTheCap) {
  const std::string text(100000, 'z');
  EXPECT_EQ(gunzip_capped(gzip(text), 1 << 20), text);
  // Reaching the cap is not an error: the first 1000 bytes come back.
  EXPECT_EQ(gunzip_capped(gzip(text), 1000), text.substr(0, 1000));
  // Two members are joined, and zero padding after the last is ignored; other trailing bytes are a
  // fault, as the "xy" case below shows.
  EXPECT_EQ(gunzip_capped(gzip("one ") + gzip("two") + std::string(4, '\0'), 100), "one two");
  EXPECT_EQ(gunzip_capped(gzip(""), 10), "");
}

TEST(OnlineGzip, FaultsAreSplitIntoInputOutputAndOthers) {
  struct Case {
    const char* what;
    std::string data;
    bool input_output;
  };
  std::string bad_crc = gzip("some subtitle text here");
  // The trailer is eight bytes, the CRC-32 and then the length, so this flips a bit in the first
  // checksum byte.
  bad_crc[bad_crc.size() - 8] ^= 1;
  std::string bad_len = gzip("some subtitle text here");
  bad_len[bad_len.size() - 1] ^= 1;
  std::string bad_method = gzip("x");
  // The third header byte names the compression method, and gzip defines 8 for deflate.
  bad_method[2] = 7;
  std::string cut = gzip(std::string(5000, 'q') + "tail");
  // Ten bytes take away the whole trailer and the last two bytes of deflate data.
  cut.resize(cut.size() - 10);
  std::string corrupt = gzip("abcdefghij");
  corrupt[10] = static_cast<char>(0xFF);  // the first deflate block header: reserved block type
  const Case cases[] = {
      {"checksum", bad_crc, true},        {"length", bad_len, true},  {"method", bad_method, true},
      {"trailing garbage", gzip("a") + "xy", true},
      {"ends early", cut, false},         {"corrupt deflate", corrupt, false},
      {"header only", std::string("\x1f\x8b", 2), false},
  };
  for (const auto& c : cases) {
    try {
      gunzip_capped(c.data, 1 << 20);
      ADD_FAILURE() << c.what;
    } catch (const GzipError& e) {
      EXPECT_EQ(e.input_output(), c.input_output) << c.what << ": " << e.what();
    }
  }
}

TEST(SubtitleText, Windows1252TableAndTheFiveUndefinedBytes) {
  std::string all;
  for (int b = 0x80; b <= 0xFF; ++b) all.push_back(static_cast<char>(b));
  const std::string decoded = decode_windows_1252(all);
  // The euro sign from byte 0x80 takes three bytes in UTF-8.
  EXPECT_EQ(decoded.substr(0, 3), "€");
  EXPECT_EQ(decode_windows_1252("\x81\x8D\x8F\x90\x9D"), "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(decode_windows_1252("\x80\x82\x8A\x96\x97\x99\x9F"), "€‚Š–—™Ÿ");
  EXPECT_EQ(decode_windows_1252("\xE9\xA0\xFF"), "é\u00A0ÿ");
  EXPECT_EQ(decode_windows_1252("plain"), "plain");
}

TEST(SubtitleText, Utf8WithoutBomElseWindows1252) {
  EXPECT_EQ(decode_subtitle_bytes("\xEF\xBB\xBFHé"), "Hé");
  EXPECT_EQ(decode_subtitle_bytes("H\xC3\xA9"), "Hé");
  EXPECT_EQ(decode_subtitle_bytes("H\xE9"), "Hé");
  // Since strict UTF-8 fails, each byte is read on its own: ED gives í, A0 a no-break space and 80
  // the euro sign.
  EXPECT_EQ(decode_subtitle_bytes("\xED\xA0\x80"), "í\u00A0€");  // a surrogate is not UTF-8
}

TEST(SubtitleText, LineEndsBecomeOneLfThenCrLf) {
  // A CR LF pair counts as one line end, so the blank line stays a single blank line.
  EXPECT_EQ(normalise_line_ends("a\r\nb\rc\n\r\nd\r"), "a\nb\nc\n\nd\n");
  EXPECT_EQ(crlf_line_ends("a\nb\n\n"), "a\r\nb\r\n\r\n");
}
