/*
 * Checks the OPF sidecar written into an audiobook's folder, from the escaping of single
 * characters up to the bytes on disk. The text tests call opf_escape and audiobook_opf_document
 * directly, while the others go through write_audiobook_opf_atomic with a temporary folder and a
 * RecordingHost, whose manifest tells a real write from a call that left things as they were.
 * Failures are brought about by replacing the rename step and the sleep for the length of one
 * test, so the retry waits cost no time. Where leftovers matter, the folder is listed afterwards,
 * because a staging file would show up there.
 */
#include <expat.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/media_cinema_audio/audio/audio_artwork_engine.hpp"
#include "kestrix/media_cinema_audio/audio/sidecar_commit.hpp"
#include "recording_host.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8_ill_formed_cases.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using Engine = AudioArtworkAndBookEngine;

// True when expat parses the text as a whole well-formed XML document.
bool well_formed_xml(const std::string& text, std::string* error = nullptr) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  // The last argument marks this buffer as the end of the input, so a text cut off inside an
  // element is an error instead of a wait for more data.
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  // The error code is held by the parser, so it has to be read before XML_ParserFree.
  if (!ok && error != nullptr) *error = XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return ok;
}

// The values carry all five characters that the document must escape, plus U+0001 and U+001B,
// which XML 1.0 does not allow even as references. The accented letters show that valid UTF-8
// passes through unchanged.
AudioProbeInfo book_record() {
  AudioProbeInfo info;
  info.book = "Tom & Jerry's <Big> \"Day\"";
  info.author = "Inês Gonçalves \x01";
  info.narrator = "Zoë\x1B Brandão";
  info.date = "2019";
  return info;
}

// Every entry left in the folder (staging files included).
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator promises no order, so the names are sorted to make the lists comparable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AudiobookOpf, GoldenDocumentBytes) {
  // The document is fixed to the byte, CRLF line ends included. The creator keeps the space that
  // stood before the dropped U+0001. The letter a after \xA7 is written as \x61 because a plain a
  // is a hex digit and would be read into the escape before it.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" unique-identifier=\"BookId\" version=\"2.0\">\r\n"
      "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">\r\n"
      "    <dc:title>Tom &amp; Jerry&#x27;s &lt;Big&gt; &quot;Day&quot;</dc:title>\r\n"
      "    <dc:creator opf:role=\"aut\">In\xC3\xAAs Gon\xC3\xA7\x61lves </dc:creator>\r\n"
      "    <dc:contributor opf:role=\"nrt\">Zo\xC3\xAB Brand\xC3\xA3o</dc:contributor>\r\n"
      "    <dc:date>2019</dc:date>\r\n"
      "  </metadata>\r\n"
      "</package>\r\n";
  test::TempDir tmp;
  test::RecordingHost host;
  const std::string book = (tmp / "Author/Book").string();
  auto written = Engine::write_audiobook_opf_atomic(host, book, book_record());
  // The result is dereferenced from here on, so an empty optional has to end the test at this
  // point.
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, book + "/metadata.opf");
  const std::string bytes = test::read_file(*written);
  EXPECT_EQ(bytes, expected);
  // These three bytes are the UTF-8 byte order mark, which must not stand before the XML
  // declaration.
  EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
  std::string error;
  EXPECT_TRUE(well_formed_xml(bytes, &error)) << error;
  ASSERT_EQ(host.manifest.size(), 1u);
  EXPECT_EQ(host.manifest[0].original_src, book);
  EXPECT_EQ(host.manifest[0].final_dst, *written);
  EXPECT_EQ(host.manifest[0].action, "generated_nfo");
  // Compared as an optional, so an unset value does not pass for false.
  EXPECT_EQ(host.manifest[0].dry_run, std::optional<bool>(false));
  EXPECT_EQ(entries(book), std::vector<std::string>{"metadata.opf"});
}

TEST(AudiobookOpf, EscapesAndTheCharactersXmlForbids) {
  EXPECT_EQ(opf_escape("&<>\"'"), "&amp;&lt;&gt;&quot;&#x27;");
  // Escaping does not look for entities that are already there, so the same text must go through
  // it only once.
  EXPECT_EQ(opf_escape("&amp;"), "&amp;amp;");
  // The explicit length keeps the embedded NUL from ending the string. Ten covers the nine written
  // bytes and the literal's own terminator, and that NUL is dropped as well. The literal is split
  // so that b and c are not read as hex digits.
  EXPECT_EQ(opf_escape(std::string("a\x00" "b\x08\x0B\x0C\x0E\x1F" "c", 10)), "abc");
  // Tab, line feed and carriage return are the only characters below U+0020 that XML 1.0 permits.
  EXPECT_EQ(opf_escape("a\tb\nc\rd"), "a\tb\nc\rd");
  EXPECT_EQ(opf_escape("x\xEF\xBF\xBEy\xEF\xBF\xBFz"), "xyz");         // U+FFFE, U+FFFF
  EXPECT_EQ(opf_escape("caf\xC3\xA9 \xF0\x9F\x93\x9A"), "caf\xC3\xA9 \xF0\x9F\x93\x9A");
  EXPECT_EQ(opf_escape("bad\xFF" "byte"), "bad\xEF\xBF\xBD" "byte");  // malformed UTF-8 -> U+FFFD
  for (const auto& c : test::utf8_ill_formed_cases()) EXPECT_EQ(opf_escape(c.bytes), c.replaced);
  AudioProbeInfo info;
  // Five bytes go in and only the letter and the escaped bracket may remain. The author starts
  // with C0 80, an overlong form of NUL that is ill-formed UTF-8, so both kinds of bad input meet
  // in one whole document.
  info.book = std::string("a\x00\x01\x02<", 5);
  info.author = "\xC0\x80 odd";
  std::string error;
  EXPECT_TRUE(well_formed_xml(audiobook_opf_document(info), &error)) << error;
}

TEST(AudiobookOpf, FieldFallbacksAndOptionalLines) {
  AudioProbeInfo empty;
  // These fields are emptied by hand because a fresh record already holds placeholder texts, as
  // the next case shows, and those would hide the document's own fallbacks.
  empty.album = "";
  empty.title = "";
  empty.artist = "";
  empty.date = "Unknown Year";
  std::string doc = audiobook_opf_document(empty);
  EXPECT_NE(doc.find("<dc:title>Unknown Audiobook</dc:title>"), std::string::npos);
  EXPECT_NE(doc.find(">Unknown Author</dc:creator>"), std::string::npos);
  EXPECT_EQ(doc.find("dc:contributor"), std::string::npos);
  EXPECT_EQ(doc.find("dc:date"), std::string::npos);

  AudioProbeInfo placeholders;  // the probe's defaults pass through, except the year
  doc = audiobook_opf_document(placeholders);
  EXPECT_NE(doc.find("<dc:title>Unknown Album</dc:title>"), std::string::npos);
  EXPECT_NE(doc.find(">Unknown Artist</dc:creator>"), std::string::npos);
  EXPECT_EQ(doc.find("dc:date"), std::string::npos);

  AudioProbeInfo titled;
  // With no book and no album the title is the next choice, ahead of "Unknown Audiobook".
  titled.album = "";
  titled.title = "Chapter One";
  titled.date = "";
  doc = audiobook_opf_document(titled);
  EXPECT_NE(doc.find("<dc:title>Chapter One</dc:title>"), std::string::npos);
  EXPECT_EQ(doc.find("dc:date"), std::string::npos);
}

TEST(AudiobookOpf, DryRunEmptyFolderAndExistingSidecar) {
  test::TempDir tmp;
  test::RecordingHost host;
  const std::string book = tmp.str();
  EXPECT_EQ(Engine::write_audiobook_opf_atomic(host, book, book_record(), true), std::nullopt);
  EXPECT_EQ(Engine::write_audiobook_opf_atomic(host, "", book_record()), std::nullopt);
  // One listing covers both calls above: neither the dry run nor the empty folder name may have
  // put anything here.
  EXPECT_TRUE(entries(book).empty());

  test::write_file(tmp / "metadata.opf", "the user's own");
  EXPECT_EQ(Engine::write_audiobook_opf_atomic(host, book, book_record(), true), std::nullopt);
  // A returned path means that the sidecar is in place, not that this call wrote it. Only the
  // manifest tells the two apart, and a dry run gives nullopt even when the file exists.
  EXPECT_EQ(Engine::write_audiobook_opf_atomic(host, book, book_record()), book + "/metadata.opf");
  EXPECT_EQ(test::read_file(tmp / "metadata.opf"), "the user's own");
  EXPECT_TRUE(host.manifest.empty());
}

TEST(AudiobookOpf, ASecondCallReturnsTheSidecarWithoutASecondManifestLine) {
  test::TempDir tmp;
  test::RecordingHost host;
  const std::string book = (tmp / "a/b/c").string();  // created with its parents
  ASSERT_TRUE(Engine::write_audiobook_opf_atomic(host, book, book_record()));
  const std::string first = test::read_file(book + "/metadata.opf");
  AudioProbeInfo other;
  // The second record differs from the first, so a rewrite would change the bytes compared below.
  other.book = "Another";
  EXPECT_EQ(Engine::write_audiobook_opf_atomic(host, book, other), book + "/metadata.opf");
  EXPECT_EQ(test::read_file(book + "/metadata.opf"), first);
  EXPECT_EQ(host.manifest.size(), 1u);
}

TEST(AudiobookOpf, ARenameFailingThreeTimesLeavesNothing) {
  test::TempDir tmp;
  test::RecordingHost host;
  std::vector<double> waits;
  // Only the sleep is replaced in this copy, so the other file operations stay real and the
  // staging file does reach the disk.
  FileSystemOps ops = real_file_system_ops();
  ops.sleep = [&](std::chrono::duration<double> s) { waits.push_back(s.count()); };
  ScopedFileSystemOps scoped_ops(ops);
  int attempts = 0;
  ScopedSidecarRename rename([&](const std::string&, const std::string&) {
    ++attempts;
    return std::make_error_code(std::errc::permission_denied);
  });
  test::CaptureStderr err;
  EXPECT_EQ(Engine::write_audiobook_opf_atomic(host, tmp.str(), book_record()), std::nullopt);
  const std::string text = err.text();
  EXPECT_EQ(attempts, 3);
  // Three attempts have two waits between them, 0.25 s and then twice that, and no wait follows
  // the last failure.
  EXPECT_EQ(waits, (std::vector<double>{0.25, 0.5}));
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test. The system's own error text after the colon is left open.
  EXPECT_EQ(text.rfind("[OPF WRITE I/O WARNING] Cannot write '" + tmp.str() + "/metadata.opf': ", 0), 0u) << text;
  EXPECT_TRUE(host.manifest.empty());
  EXPECT_TRUE(entries(tmp.path()).empty());
}

TEST(AudiobookOpf, ASidecarThatAppearsDuringTheWriteIsNeverReplaced) {
  test::TempDir tmp;
  test::RecordingHost host;
  // Plays a second writer that wins the race: the target appears after the check for an existing
  // sidecar but before the rename, which then refuses to replace it.
  ScopedSidecarRename rename([&](const std::string&, const std::string& to) {
    test::write_file(to, "someone else's");
    return std::make_error_code(std::errc::file_exists);
  });
  // Losing that race counts as finding the sidecar already there: the path comes back, nothing is
  // reported to the host and the staging file is removed.
  EXPECT_EQ(Engine::write_audiobook_opf_atomic(host, tmp.str(), book_record()), tmp.str() + "/metadata.opf");
  EXPECT_EQ(test::read_file(tmp / "metadata.opf"), "someone else's");
  EXPECT_TRUE(host.manifest.empty());
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"metadata.opf"});
}

}  // namespace
}  // namespace kestrix
