/*
 * The tests write small files with a chosen header and extension into a temporary folder and ask
 * the validator for a verdict on each. A header that does not fit its extension is a plain false
 * with nothing on stderr, while a path that cannot be read gives false and exactly one line there.
 * An extension without an entry in the signature table is held only to the general rules on size
 * and non-zero content.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kestrix/io_atomic/files/magic_bytes.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// The default fill is non-zero, so padding alone already satisfies the rule against zeroed
// headers, and a case fails only for its head or its size. The resize also cuts, so a head longer
// than the size would lose its end.
std::string pad(std::string head, std::size_t size, char fill = '\x11') {
  head.resize(size, fill);
  return head;
}

const std::string JPEG("\xFF\xD8\xFF\xE0", 4);
const std::string PNG("\x89PNG\r\n\x1A\n", 8);
const std::string ZEROS32(32, '\0');

}  // namespace

TEST(HeaderCheck, SignatureTable) {
  EXPECT_EQ(MagicByteValidator::SIGNATURES.size(), 9u);
  EXPECT_EQ(MagicByteValidator::SIGNATURES.at(".gif"), (std::vector<std::string>{"GIF87a", "GIF89a"}));
  // Having no entry is what lets the .heic row with a single non-zero byte pass below, whatever
  // that byte is.
  EXPECT_FALSE(MagicByteValidator::SIGNATURES.contains(".heic"));
}

TEST(HeaderCheck, Rules) {
  struct Case {
    const char* name;
    std::string content;
    bool valid;
  };
  // Two pairs of rows pin the read limits. A 0x01 at offset 31 counts as non-zero content, and the
  // same byte at offset 32 comes too late. WEBP at offset 12 ends with byte 16 and is found, while
  // at offset 13 its last letter falls outside.
  const Case cases[] = {
      // Size: under 16 bytes is never valid; exactly 16 goes on.
      {"short.jpg", pad(JPEG, 15), false},
      {"sixteen.jpg", pad(JPEG, 16), true},
      // Zero-filled headers, whatever the extension.
      {"zeros.jpg", ZEROS32 + "tail", false},
      {"zeros.heic", ZEROS32, false},
      {"zeros32then.heic", ZEROS32 + "\x01", false},  // only the first 32 bytes are read
      {"onebyte.heic", pad(std::string(31, '\0') + "\x01", 40, '\0'), true},
      // Extension case does not matter; a leading dot begins no extension.
      {"UPPER.JPG", pad(JPEG, 64), true},
      {"UPPER.JPG.txt", pad("plain text", 64), true},
      {"mislabelled.jpg", pad(PNG, 64), false},
      {".jpg", pad("not an image", 64), true},
      // PNG: the eight bytes suffice even when the rest is truncated.
      {"trunc.png", pad(PNG, 16), true},
      {"bad.png", pad("\x89PNX", 64), false},
      // GIF: both versions, nothing else.
      {"a.gif", pad("GIF89a", 64), true},
      {"b.gif", pad("GIF87a", 64), true},
      {"c.gif", pad("GIF88a", 64), false},
      {"d.gif", pad("GIF8", 64), false},
      {"e.bmp", pad("BM", 64), true},
      {"f.bmp", pad("MB", 64), false},
      {"g.flac", pad("fLaC", 64), true},
      {"h.ogg", pad("OggS", 64), true},
      {"i.ogg", pad("oggs", 64), false},
      {"j.pdf", pad("%PDF-1.7", 64), true},
      {"k.pdf", pad("PDF", 64), false},
      // WebP: RIFF first, WEBP anywhere in the first 16 bytes.
      {"l.webp", pad(std::string("RIFF\x24\x00\x00\x00WEBPVP8 ", 16), 64), true},
      {"m.webp", pad(std::string("RIFF\x24\x00\x00\x00\x00\x00\x00\x00WEBP", 16), 64), true},
      {"n.webp", pad(std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16), 64), false},
      {"o.webp", pad(std::string("RIFF\x24\x00\x00\x00\x00\x00\x00\x00\x00WEBP", 17), 64), false},
      {"p.webp", pad("WEBPRIFF", 64), false},
      // No entry: anything of 16 bytes or more with a non-zero header.
      {"noext", pad("x", 16), true},
      {"clip.mp4", pad("\x00\x00\x00\x18" "ftypmp42", 64), true},
      {"photo.tiff", pad("II*", 64), true},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    fs::path f = dir / c.name;
    test::write_file(f, c.content);
    // The capture starts after the file is written and is renewed for each row, so the text
    // compared belongs to one validator call.
    test::CaptureStderr err;
    EXPECT_EQ(MagicByteValidator::is_valid_media_header(f.string()), c.valid) << c.name;
    EXPECT_EQ(err.text(), "") << c.name;
  }
}

TEST(HeaderCheck, FailuresGiveFalseAndOneLineWithTheBaseName) {
  test::TempDir dir;
  // The folder carries an image extension, so its refusal has to come from the attempt to read it,
  // not from its name.
  fs::create_directory(dir / "album.jpg");
  struct Case {
    std::string path;
    std::string line;
  };
  // The path and line with a NUL inside need their explicit lengths, 12 and 79, because building a
  // string from a bare literal stops at the first NUL.
  const Case cases[] = {
      {(dir / "missing.png").string(), "[HEADER I/O ERROR] Cannot validate header for 'missing.png': No such file or directory\n"},
      {(dir / "album.jpg").string(), "[HEADER I/O ERROR] Cannot validate header for 'album.jpg': Is a directory\n"},
      {std::string("/tmp/a\0b.jpg", 12), std::string("[HEADER LOGIC ERROR] Unexpected error on 'a\0b.jpg': embedded null byte in path\n", 79)},
  };
  for (const Case& c : cases) {
    test::CaptureStderr err;
    EXPECT_FALSE(MagicByteValidator::is_valid_media_header(c.path));
    EXPECT_EQ(err.text(), c.line);
  }
}
