// Writes the seeds of the fuzz harnesses that are made rather than found, each with its answer
// (tests/fuzz/README.md), into the seed folders under the folder given:
//
//   kestrix_make_fuzz_seeds tests/fuzz/seeds
//
// Real-shape pictures of each format (small, with structure everywhere), the damaged files of the
// JPEG scan-end rules, and journal copies proven with the journal harness's key. The output is
// committed; the seed test (test_fuzz_seeds) asserts every answer in the normal suite.

#include <vips/vips8>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_targets.hpp"
#include "kestrix/picture/image_library.hpp"
#include "support/heif_fixtures.hpp"
#include "support/jpeg_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using kestrix::test::HeifFixture;

// Set once by main before the first seed is written; put builds each path from it.
fs::path g_root;

// Writes the seed and, beside it, a file of the same name with ".answer" added, so rgb.png gets
// rgb.png.answer. The seed test finds an answer by that suffix and skips files ending in it when
// it lists seeds, so no seed name may end in ".answer". Both files are opened in binary to keep
// the bytes as given, and a second call with the same reader and name replaces the first one's
// files.
void put(const std::string& reader, const std::string& name, const std::string& bytes, const std::string& answer) {
  const fs::path folder = g_root / reader;
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
  std::ofstream(folder / (name + ".answer"), std::ios::binary) << answer << "\n";
}

// Has to match the text of fuzz_answer to the letter, since the seed test compares whole strings.
std::string readable(int w, int h) { return "readable " + std::to_string(w) + "x" + std::to_string(h); }

// Halved noise (mean 64) plus a ramp of nearly 120 across the width in red and down the height in
// green, so neither flat areas nor repeated rows occur. Flipping and turning the noise keeps the
// three bands from being copies of each other. The fixed seed makes the picture repeatable.
vips::VImage busy(int w, int h, int seed) {
  vips::VImage noise = vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("sigma", 50)->set("mean", 128)->set("seed", seed));
  vips::VImage xy = vips::VImage::xyz(w, h);
  vips::VImage r = noise * 0.5 + xy[0] * (120.0 / w);
  vips::VImage g = noise.flip(VIPS_DIRECTION_HORIZONTAL) * 0.5 + xy[1] * (120.0 / h);
  vips::VImage b = noise.rot180() * 0.5 + 40;
  // The cast clips what falls outside 0 to 255; the copy then only changes the tag that tells the
  // savers these bands are sRGB.
  return vips::VImage::bandjoin({r, g, b}).cast(VIPS_FORMAT_UCHAR).copy(
      vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The suffix picks the saver and its options, as in ".jpg[Q=85]". The library allocates the buffer
// and hands it over, so the bytes are copied out before g_free.
std::string encoded(const vips::VImage& im, const std::string& suffix) {
  void* buf = nullptr;
  std::size_t len = 0;
  im.write_to_buffer(suffix.c_str(), &buf, &len);
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

void jpeg_seeds() {
  // At this quality the library halves the colour planes by itself; the next seed turns that off
  // with subsample-mode.
  const std::string baseline = encoded(busy(64, 48, 1), ".jpg[Q=85]");
  put("jpeg", "baseline_420.jpg", baseline, readable(64, 48));
  put("jpeg", "baseline_444_optimised.jpg", encoded(busy(40, 24, 2), ".jpg[Q=95,subsample-mode=off,optimize-coding]"),
      readable(40, 24));
  const std::string progressive = encoded(busy(48, 40, 3), ".jpg[Q=85,interlace]");
  put("jpeg", "progressive.jpg", progressive, readable(48, 40));
  const std::string restarts = encoded(busy(64, 32, 4), ".jpg[Q=85,restart-interval=1]");
  put("jpeg", "restarts.jpg", restarts, readable(64, 32));
  // 33 x 17 is no multiple of the 8 x 8 block, so the last column and row of blocks are only
  // partly used.
  put("jpeg", "grey.jpg", encoded(busy(33, 17, 5).colourspace(VIPS_INTERPRETATION_B_W), ".jpg"), readable(33, 17));
  put("jpeg", "cmyk.jpg", encoded(busy(24, 16, 6).colourspace(VIPS_INTERPRETATION_CMYK), ".jpg[strip]"), readable(24, 16));
  // All eight answers are 32x16, although orientations 5 to 8 swap the sides when shown: the JPEG
  // verdict carries the stored size. The HEIF seeds expect the upright size instead.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    vips::VImage im = busy(32, 16, 10 + orientation).copy();
    im.set(VIPS_META_ORIENTATION, orientation);
    put("jpeg", "orientation_" + std::to_string(orientation) + ".jpg", encoded(im, ".jpg[Q=80]"), readable(32, 16));
  }
  const std::string scans = kestrix::test::sequential_scans_jpeg(kestrix::test::busy_samples(48, 32), 48, 32);
  put("jpeg", "three_sequential_scans.jpg", scans, readable(48, 32));
  // Entry 1 is where the second scan starts and entry 2 the third, so a substr up to one of them
  // keeps just the whole scans before it. at() throws if the fixture has fewer scans.
  const std::vector<std::size_t> starts = kestrix::test::jpeg_scan_starts(scans);
  // The damage of the scan-end rules.
  put("jpeg", "three_sequential_scans_first_only_closed.jpg", scans.substr(0, starts.at(1)) + "\xFF\xD9", "unreadable");
  // Whole scans are missing here, so an end marker (FF D9) added after the cut must not turn the
  // file readable.
  put("jpeg", "three_sequential_scans_first_only.jpg", scans.substr(0, starts.at(1)), "unreadable");
  put("jpeg", "three_sequential_scans_two_closed.jpg", scans.substr(0, starts.at(2)) + "\xFF\xD9", "unreadable");
  // Only the two bytes of the end marker go; all three scans are whole, so the picture still
  // reads.
  put("jpeg", "three_sequential_scans_no_end_marker.jpg", scans.substr(0, scans.size() - 2), readable(48, 32));
  // Points at the strings above rather than copying them; they live to the end of the function.
  const struct {
    const char* name;
    const std::string* sound;
  } cuttable[] = {{"baseline", &baseline}, {"restarts", &restarts}, {"progressive", &progressive}, {"three_scans", &scans}};
  for (const auto& c : cuttable) {
    const std::string& s = *c.sound;
    const std::size_t start = kestrix::test::jpeg_coded_data_start(s);
    // Three fifths into the coded data, leaving the end marker out of the count. With data from
    // byte 600 in a file of 2602 bytes, that is 600 + 2000 * 3 / 5 = 1800. Multiplying first keeps
    // the whole-number division from giving 0 for 3 / 5.
    const std::size_t at = start + (s.size() - 2 - start) * 3 / 5;
    const std::string name(c.name);
    // One fill ends at the sound file's length, so the size alone gives nothing away, and the next
    // goes 4096 bytes past it.
    put("jpeg", name + "_cut_zero_filled.jpg", kestrix::test::cut_and_zero_filled(s, at, s.size()), "unreadable");
    put("jpeg", name + "_cut_zero_filled_long.jpg", kestrix::test::cut_and_zero_filled(s, at, s.size() + 4096), "unreadable");
    put("jpeg", name + "_cut_closed.jpg", s.substr(0, at) + "\xFF\xD9", "unreadable");
    put("jpeg", name + "_cut.jpg", s.substr(0, at), "unreadable");
  }
  // From here the coded data is whole and only what follows it varies, so every answer is
  // readable. These seeds mark the other side of the rule: missing end markers and stray zeros
  // alone must not refuse a picture.
  const std::string data = baseline.substr(0, baseline.size() - 2);
  put("jpeg", "baseline_no_end_marker.jpg", data, readable(64, 48));
  put("jpeg", "baseline_zeros_before_end_marker.jpg", data + std::string(64, '\0') + "\xFF\xD9", readable(64, 48));
  put("jpeg", "baseline_zeros_no_end_marker.jpg", data + std::string(300, '\0'), readable(64, 48));
  put("jpeg", "baseline_zeros_after_end_marker.jpg", baseline + std::string(512, '\0'), readable(64, 48));
  put("jpeg", "progressive_no_end_marker.jpg", progressive.substr(0, progressive.size() - 2), readable(48, 40));
}

void png_seeds() {
  const vips::VImage im = busy(40, 30, 20);
  put("png", "rgb.png", encoded(im, ".png"), readable(40, 30));
  put("png", "interlaced.png", encoded(im, ".png[interlace]"), readable(40, 30));
  put("png", "palette.png", encoded(im, ".png[palette,colours=16]"), readable(40, 30));
  // Times 256 moves each 8-bit value into the high byte: 255 becomes 65280, still within 16 bits.
  // The RGB16 tag tells the saver to expect that range.
  put("png", "sixteen_bit.png", encoded((im.cast(VIPS_FORMAT_USHORT) * 256).copy(vips::VImage::option()->set(
                                            "interpretation", VIPS_INTERPRETATION_RGB16)),
                                        ".png"),
      readable(40, 30));
  // Two bands tagged as black and white are read as grey with alpha, hence the new tag on the next
  // line.
  vips::VImage alpha = im[0].bandjoin(im[1]);
  alpha = alpha.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
  put("png", "grey_alpha.png", encoded(alpha, ".png"), readable(40, 30));
  const std::string rgb = encoded(im, ".png");
  put("png", "cut.png", rgb.substr(0, rgb.size() / 2), "unreadable");
}

// A little-endian TIFF of `rows_per_strip` rows a strip, RGB 8-bit, each strip deflated on its own
// (`deflate`) or stored as it is.
std::string tiff_of_strips(int w, int h, int rows_per_strip, bool deflate) {
  std::vector<std::string> strips;
  // Each pass makes one strip, and the min lets the last be shorter: 10 rows at 4 a strip give 4,
  // 4 and 2. rows_per_strip must be above zero or top never advances.
  for (int top = 0; top < h; top += rows_per_strip) {
    std::string raw;
    for (int y = top; y < std::min(h, top + rows_per_strip); ++y) {
      for (int x = 0; x < w; ++x) {
        raw.push_back(static_cast<char>(x * 7 + y));
        raw.push_back(static_cast<char>(y * 11 ^ x));
        raw.push_back(static_cast<char>((x * y) & 0xFF));
      }
    }
    if (deflate) {
      // n goes in as the room available, the worst case for this input, and comes back as the
      // packed size, to which the string is then cut.
      uLongf n = compressBound(static_cast<uLong>(raw.size()));
      std::string packed(n, '\0');
      compress2(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 6);
      packed.resize(n);
      raw = packed;
    }
    strips.push_back(raw);
  }
  // The explicit length keeps the zero byte, which a plain C string would drop.
  std::string t("II*\0", 4);
  const auto u16 = [&t](std::uint32_t v) {
    t.push_back(static_cast<char>(v & 0xFF));
    t.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  const auto u32 = [&u16](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const auto n = static_cast<std::uint32_t>(strips.size());
  constexpr std::uint32_t kEntries = 10;
  // Positions are fixed before anything is written: header 8, entry count 2, ten entries of 12
  // bytes, next-directory offset 4, so the bit depths sit at 134 and the strip offsets at 140.
  // With 3 strips the byte counts follow at 152 and the data at 164. The writes below must keep
  // exactly this order and these sizes.
  const std::uint32_t bits_at = 8 + 2 + 12 * kEntries + 4;
  const std::uint32_t offsets_at = bits_at + 6;
  const std::uint32_t counts_at = offsets_at + 4 * n;
  std::uint32_t data_at = counts_at + 4 * n;
  u32(8);
  u16(kEntries);
  // One 12-byte directory entry. A 16-bit value can go through u32 because in little-endian order
  // its two bytes come first in the field.
  const auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  };
  // Tags must rise in number, and the calls must stay equal to kEntries, or every position worked
  // out above shifts.
  entry(256, 4, 1, static_cast<std::uint32_t>(w));
  entry(257, 4, 1, static_cast<std::uint32_t>(h));
  entry(258, 3, 3, bits_at);
  entry(259, 3, 1, deflate ? 8 : 1);
  entry(262, 3, 1, 2);
  // A lone 32-bit value fits in the entry and is stored there itself; with more strips the entry
  // holds the position of the table. The tables are written either way, so data_at holds in both
  // cases.
  entry(273, 4, n, n == 1 ? data_at : offsets_at);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, static_cast<std::uint32_t>(rows_per_strip));
  entry(279, 4, n, n == 1 ? static_cast<std::uint32_t>(strips[0].size()) : counts_at);
  entry(284, 3, 1, 1);
  u32(0);
  u16(8);
  u16(8);
  u16(8);
  // data_at now becomes a running position, one offset per strip. This has to come after the
  // directory, whose single-strip case uses its starting value.
  for (const std::string& s : strips) {
    u32(data_at);
    data_at += static_cast<std::uint32_t>(s.size());
  }
  for (const std::string& s : strips) u32(static_cast<std::uint32_t>(s.size()));
  for (const std::string& s : strips) t += s;
  return t;
}

void tiff_seeds() {
  const vips::VImage im = busy(40, 24, 30);
  put("tiff", "none.tif", encoded(im, ".tif[compression=none]"), readable(40, 24));
  put("tiff", "deflate.tif", encoded(im, ".tif[compression=deflate]"), readable(40, 24));
  put("tiff", "lzw.tif", encoded(im, ".tif[compression=lzw]"), readable(40, 24));
  put("tiff", "packbits.tif", encoded(im, ".tif[compression=packbits]"), readable(40, 24));
  // 40 is no multiple of 16, so the tiles form a 3 x 3 grid whose last column and row are half
  // used.
  put("tiff", "tiled.tif", encoded(busy(40, 40, 31), ".tif[tile,tile-width=16,tile-height=16,compression=deflate]"),
      readable(40, 40));
  put("tiff", "one_row_strips.tif", tiff_of_strips(24, 12, 1, false), readable(24, 12));
  put("tiff", "one_row_deflate_strips.tif", tiff_of_strips(24, 12, 1, true), readable(24, 12));
  const std::string strips = tiff_of_strips(24, 12, 4, true);
  // The directory and tables stand in front of the data, so the cut leaves them whole and shortens
  // only the last deflated strip.
  put("tiff", "deflate_strips_cut.tif", strips.substr(0, strips.size() - 20), "unreadable");
}

void heif_seeds() {
  // Gives one file to both readers with the same expected answer, the size after rotation and
  // mirroring.
  const auto heic = [](const std::string& name, const HeifFixture& shape) {
    const std::string bytes = kestrix::test::make_heif_fixture(shape);
    const std::string answer = readable(kestrix::test::heif_fixture_upright_width(shape),
                                        kestrix::test::heif_fixture_upright_height(shape));
    put("heif_structure", name, bytes, answer);
    put("hevc", name, bytes, answer);
  };
  // The library's encoder codes whole blocks of 64 x 64: pictures of whole blocks code their size.
  HeifFixture single;
  single.height = 64;
  heic("single.heic", single);
  HeifFixture ten = single;
  ten.bit_depth = 10;
  heic("ten_bit.heic", ten);
  HeifFixture grid;
  grid.width = 128;
  grid.height = 128;
  grid.columns = 2;
  grid.rows = 2;
  heic("grid.heic", grid);
  // A quarter turn makes the 128 x 64 picture 64 x 128 upright; the mirror leaves the size alone.
  HeifFixture turned;
  turned.width = 128;
  turned.height = 64;
  turned.rotation = 90;
  turned.mirror = kestrix::test::HeifMirror::left_right;
  heic("rotation_mirror.heic", turned);
  // The header claims 32 x 24 while the coded height stays 64, a contradiction both readers must
  // refuse.
  HeifFixture lying = single;
  lying.header_width = 32;
  lying.header_height = 24;
  const std::string lies = kestrix::test::make_heif_fixture(lying);
  put("heif_structure", "coded_larger_than_header.heic", lies, "unreadable");
  put("hevc", "coded_larger_than_header.heic", lies, "unreadable");
  // Alpha: the image library's encoder writes it as an auxiliary picture.
  const vips::VImage rgba = busy(48, 32, 40).bandjoin(busy(48, 32, 41)[0]);
  const std::string alpha = encoded(rgba, ".heic[Q=60]");
  put("heif_structure", "alpha.heic", alpha, readable(48, 32));
  put("hevc", "alpha.heic", alpha, readable(48, 32));
  const std::string whole = kestrix::test::make_heif_fixture(single);
  put("heif_structure", "cut.heic", whole.substr(0, whole.size() / 2), "unreadable");
}

// A little-endian BMP: `bits` 24 (bottom-up or, `top_down`, top-down) or an 8-bit RLE of a 16-grey
// palette.
std::string bmp(int w, int h, bool top_down, bool rle8) {
  std::string pixels;
  if (!rle8) {
    // Rows are padded to a multiple of four bytes: 13 pixels take 39 bytes and a stride of (39 +
    // 3) / 4 * 4 = 40.
    const int stride = (w * 3 + 3) / 4 * 4;
    for (int y = 0; y < h; ++y) {
      std::string row;
      for (int x = 0; x < w; ++x) {
        row.push_back(static_cast<char>(x * 9));
        row.push_back(static_cast<char>(y * 13));
        row.push_back(static_cast<char>(x ^ y));
      }
      row.resize(static_cast<std::size_t>(stride), '\0');
      pixels += row;
    }
  } else {
    for (int y = 0; y < h; ++y) {
      // Runs of two pixels of one index, then an end of line.
      for (int x = 0; x < w; x += 2) {
        // A run is a count and a palette index. An odd width ends in a run of one, and the modulo
        // below keeps the index inside the 16 colours.
        pixels.push_back(static_cast<char>(std::min(2, w - x)));
        pixels.push_back(static_cast<char>((x / 2 + y) % 16));
      }
      pixels.push_back('\0');
      pixels.push_back('\0');
    }
    // Zero then one ends the whole bitmap, after the last row's own end of line.
    pixels.push_back('\0');
    pixels.push_back('\1');
  }
  // Four bytes a colour. The pixels therefore start at 54 in a 24-bit file and at 118 in an RLE
  // one.
  const std::uint32_t palette = rle8 ? 16 * 4 : 0;
  const std::uint32_t offset = 14 + 40 + palette;
  std::string b = "BM";
  const auto u16 = [&b](std::uint32_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  const auto u32 = [&u16](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  u32(offset + static_cast<std::uint32_t>(pixels.size()));
  u32(0);
  u32(offset);
  u32(40);
  u32(static_cast<std::uint32_t>(w));
  // The sign alone sets the row order: -7 is stored as 0xFFFFFFF9 and the pixel bytes stay the
  // same.
  u32(static_cast<std::uint32_t>(top_down ? -h : h));
  u16(1);
  u16(rle8 ? 8 : 24);
  u32(rle8 ? 1 : 0);
  u32(static_cast<std::uint32_t>(pixels.size()));
  u32(2835);
  u32(2835);
  u32(rle8 ? 16 : 0);
  u32(0);
  for (std::uint32_t i = 0; i < palette / 4; ++i) {
    b.push_back(static_cast<char>(i * 16));
    b.push_back(static_cast<char>(i * 16));
    b.push_back(static_cast<char>(i * 16));
    b.push_back('\0');
  }
  return b + pixels;
}

void bmp_seeds() {
  put("bmp", "bottom_up_24.bmp", bmp(13, 7, false, false), readable(13, 7));
  put("bmp", "top_down_24.bmp", bmp(13, 7, true, false), readable(13, 7));
  put("bmp", "rle8.bmp", bmp(16, 8, false, true), readable(16, 8));
  const std::string rle = bmp(16, 8, false, true);
  // Each row codes to 18 bytes and the whole to 146, so 116 remain: six full rows and half of the
  // seventh.
  put("bmp", "rle8_cut.bmp", rle.substr(0, rle.size() - 30), "unreadable");
  const std::string plain = bmp(13, 7, false, false);
  put("bmp", "bottom_up_24_cut.bmp", plain.substr(0, plain.size() / 2), "unreadable");
}

// Nothing is escaped, so the paths must hold no quote or backslash. The line comes without its
// end, which callers add.
std::string journal_line(const std::string& src, const std::string& dst) {
  return "{\"timestamp\": 1700000000.0, \"original_src\": \"" + src + "\", \"final_dst\": \"" + dst +
         "\", \"action\": \"moved_atomic\"}";
}

void journal_seeds() {
  // Each line is proven on its own, so the proven lines can be joined, cut and mixed freely below.
  // The key must already exist, which is why main starts the targets first.
  const std::string a = kestrix::fuzz::prove_fuzz_journal_lines(journal_line("/src/a.jpg", "/lib/a.jpg") + "\r\n");
  const std::string b = kestrix::fuzz::prove_fuzz_journal_lines(journal_line("/src/b.jpg", "/lib/b.jpg") + "\r\n");
  put("journal_line", "good.jsonl", a + b, "accepted");
  // An append cut short: the last line has no end and does not parse.
  put("journal_line", "torn.jsonl", a + b.substr(0, b.size() / 2), "partly accepted");
  // A line changed after it was proven, and one with a proof made up.
  std::string changed = b;
  // Both texts are 10 characters, so only the content changes and the line still parses. If the
  // path were not found, replace would throw rather than write a sound seed.
  changed.replace(changed.find("/lib/b.jpg"), 10, "/etc/passw");
  put("journal_line", "forged_changed.jsonl", changed, "refused");
  const std::string made_up = journal_line("/src/x", "/home/u/.ssh/authorized_keys");
  put("journal_line", "forged_proof.jsonl",
      made_up.substr(0, made_up.size() - 1) + ", \"line_proof\": \"" + std::string(64, 'a') + "\"}\r\n", "refused");
  put("journal_line", "unproven.jsonl", made_up + "\r\n", "refused");
  put("journal_line", "planted_beside_good.jsonl", a + made_up + "\r\n" + b, "partly accepted");
  // An unparsable line in the middle refuses the whole copy, even the two proven lines, unlike the
  // torn last line above.
  put("journal_line", "not_json.jsonl", a + "not a line\r\n" + b, "refused");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrix_make_fuzz_seeds SEEDS_FOLDER\n");
    return 2;
  }
  g_root = argv[1];
  // Must come before any seed: it starts the image library that the pictures are made with and the
  // key that proves the journal lines.
  kestrix::fuzz::start_fuzz_targets();
  jpeg_seeds();
  png_seeds();
  tiff_seeds();
  heif_seeds();
  bmp_seeds();
  journal_seeds();
  return 0;
}
