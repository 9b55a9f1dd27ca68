// The OPF metadata sidecar of an audiobook folder.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "kestrix/platform/file_info.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/media_cinema_audio/audio/audio_artwork_engine.hpp"
#include "kestrix/media_cinema_audio/audio/sidecar_commit.hpp"

namespace kestrix {
namespace {

constexpr std::string_view OPF_NAMESPACE = "http://www.idpf.org/2007/opf";
constexpr std::string_view DC_NAMESPACE = "http://purl.org/dc/elements/1.1/";
// Ends each line of the document, the last one included.
constexpr std::string_view CRLF = "\r\n";

// The characters an XML 1.0 document may hold (tab, LF and CR among the controls).
bool xml_allowed(char32_t cp) {
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
  // XML 1.0 excludes these two code points although UTF-8 can encode them.
  return cp != 0xFFFE && cp != 0xFFFF;
}

// The first non-empty value among the candidates, or `fallback`.
std::string_view first_given(std::initializer_list<std::string_view> values, std::string_view fallback) {
  for (std::string_view v : values) {
    // Only emptiness is tested, so a value made of blanks is still chosen over the later
    // candidates.
    if (!v.empty()) return v;
  }
  return fallback;
}

// Appends all three parts verbatim; `text` must already have gone through opf_escape.
void element_line(std::string& doc, std::string_view open, std::string_view text, std::string_view close) {
  doc.append(open).append(text).append(close).append(CRLF);
}


}  // namespace

std::string opf_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    // utf8_next moves `i` forward, which is what lets the `continue` below drop a character
    // without looping forever.
    const char32_t cp = utf8_next(text, i);
    if (!xml_allowed(cp)) continue;
    // Each source character is handled once, so the ampersands that the replacements bring in are
    // not escaped a second time.
    switch (cp) {
      case U'&':
        out.append("&amp;");
        break;
      case U'<':
        out.append("&lt;");
        break;
      case U'>':
        out.append("&gt;");
        break;
      case U'"':
        out.append("&quot;");
        break;
      case U'\'':
        out.append("&#x27;");
        break;
      default:
        append_utf8(out, cp);
    }
  }
  return out;
}

std::string audiobook_opf_document(const AudioProbeInfo& ainfo) {
  // The book tag wins over the album, and the album over the track title, which often names just a
  // chapter.
  const std::string title = opf_escape(first_given({ainfo.book, ainfo.album, ainfo.title}, "Unknown Audiobook"));
  // The album artist is not consulted here, unlike in the edition builder.
  const std::string author = opf_escape(first_given({ainfo.author, ainfo.artist}, "Unknown Author"));
  const std::string narrator = opf_escape(ainfo.narrator);
  // The placeholder year becomes empty text, which leaves the date element out further down.
  const std::string year = ainfo.date == UNKNOWN_YEAR ? std::string() : opf_escape(ainfo.date);

  std::string doc;
  doc.append(R"(<?xml version="1.0" encoding="UTF-8"?>)").append(CRLF);
  doc.append(R"(<package xmlns=")").append(OPF_NAMESPACE).append(R"(" unique-identifier="BookId" version="2.0">)");
  doc.append(CRLF);
  doc.append(R"(  <metadata xmlns:dc=")").append(DC_NAMESPACE).append(R"(" xmlns:opf=")").append(OPF_NAMESPACE);
  doc.append(R"(">)").append(CRLF);
  element_line(doc, "    <dc:title>", title, "</dc:title>");
  element_line(doc, R"(    <dc:creator opf:role="aut">)", author, "</dc:creator>");
  // Narrator and date are optional elements, while title and creator are written in every document
  // because they have fallbacks.
  if (!narrator.empty()) element_line(doc, R"(    <dc:contributor opf:role="nrt">)", narrator, "</dc:contributor>");
  if (!year.empty()) element_line(doc, "    <dc:date>", year, "</dc:date>");
  doc.append("  </metadata>").append(CRLF);
  doc.append("</package>").append(CRLF);
  return doc;
}

std::optional<std::string> AudioArtworkAndBookEngine::write_audiobook_opf_atomic(AudioLibraryHost& app,
                                                                                 const std::string& target_book_dir,
                                                                                 const AudioProbeInfo& ainfo,
                                                                                 bool dry_run) {
  // The empty result covers a dry run and a missing folder as well as a failed write, so callers
  // cannot tell these apart by it.
  if (dry_run || target_book_dir.empty()) return std::nullopt;
  const std::string opf_path = join_path(clean_display_path(target_book_dir), "metadata.opf");
  // The extended form goes to the file system calls; the display form is what gets logged,
  // journalled and returned.
  const std::string w_opf = win_extended_path(opf_path);
  // An existing sidecar is kept whatever it holds. A returned path therefore means that an entry
  // stands there, not that this call wrote it.
  if (platform::entry_present(w_opf)) return opf_path;
  const std::string document = audiobook_opf_document(ainfo);

  try {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(w_opf).parent_path();
    std::filesystem::create_directories(folder, ec);
    // Thrown so that a folder that cannot be created ends in the same warning and empty result as
    // a failed write.
    if (ec) throw OSError(ec, "cannot create '" + folder.string() + "'");
    if (commit_new_file(w_opf, document) != SidecarCommit::committed) {
      // A sidecar that appeared meanwhile stays as it is and is not journalled as ours; a short
      // write leaves nothing behind.
      if (platform::entry_present(w_opf)) return opf_path;
      throw OSError(EIO, "the staging file came out short");
    }
  } catch (const OSError& e) {
    // I/O trouble costs only the sidecar: it is reported on stderr and does not reach the caller
    // as an exception.
    write_stderr_line("[OPF WRITE I/O WARNING] Cannot write '" + opf_path + "': " + e.what());
    return std::nullopt;
  } catch (const std::system_error& e) {
    write_stderr_line("[OPF WRITE I/O WARNING] Cannot write '" + opf_path + "': " + e.what());
    return std::nullopt;
  }
  // Reached only after a successful commit, so the journal names just the files this function
  // created. The call stands outside the try block, so an exception from it is passed on to the
  // caller.
  app._log_manifest_entry(target_book_dir, opf_path, "generated_nfo", dry_run);
  return opf_path;
}

}  // namespace kestrix
