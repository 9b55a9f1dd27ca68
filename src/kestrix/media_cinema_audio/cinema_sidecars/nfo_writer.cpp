// The media-centre .nfo document beside a filed video.

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "kestrix/platform/file_info.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/audio/audio_artwork_engine.hpp"
#include "kestrix/media_cinema_audio/audio/sidecar_commit.hpp"
#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_metadata_poster_engine.hpp"

namespace kestrix {
namespace {

constexpr std::string_view CRLF = "\r\n";


// Seconds rounded to the nearest whole second, halves to the even one (5399.5 and 5400.5 both
// give 5400); a value that is no finite number counts as 0.
std::int64_t whole_seconds(double seconds) {
  // Converting a NaN or an infinity to an integer is undefined behaviour, so such values must not
  // reach the cast.
  if (!std::isfinite(seconds)) return 0;
  return static_cast<std::int64_t>(std::nearbyint(seconds));
}

// The text goes in unescaped, since callers pass markup here.
void line(std::string& doc, int indent, std::string_view text) {
  doc.append(static_cast<std::size_t>(indent), ' ').append(text).append(CRLF);
}

// The content is inserted as it stands, so text from the metadata must be escaped by the caller
// first.
void element(std::string& doc, int indent, std::string_view name, std::string_view content) {
  doc.append(static_cast<std::size_t>(indent), ' ');
  doc.append("<").append(name).append(">").append(content).append("</").append(name).append(">").append(CRLF);
}

// Only the file name is shown, without its folder.
void write_warning(const std::string& nfo_path, const std::string& error) {
  write_stderr_line("[NFO WRITE I/O WARNING] Cannot write '" +
                    std::string(path_file_name(path_without_trailing_slashes(nfo_path))) + "': " + error);
}

}  // namespace

std::string nfo_path_for(std::string_view video_path) {
  const std::string ext = file_extension(video_path);
  // Only the last extension is cut: "Movie.2020.mkv" gives "Movie.2020.nfo", and "Movie" without
  // one gives "Movie.nfo".
  std::string nfo(video_path.substr(0, video_path.size() - ext.size()));
  return nfo.append(".nfo");
}

// Builds the text in memory and touches no file. The media kind selects the root element, and a
// kind other than the two tested here falls back to a movie.
std::string cinema_nfo_document(const CinemaMeta& meta, const VideoProbeInfo& vinfo) {
  const std::string root = meta.media_kind == "series" ? "episodedetails"
                           : meta.media_kind == "music_video" ? "musicvideo"
                                                              : "movie";
  const bool episode = root == "episodedetails";
  // Escaped once here, so the elements below can use title and year directly; escaping again there
  // would garble an ampersand.
  const std::string title = meta.title.empty() ? std::string("Unknown") : opf_escape(meta.title);
  const std::string year = opf_escape(meta.year);

  std::string doc;
  line(doc, 0, R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)");
  line(doc, 0, "<" + root + ">");
  element(doc, 2, "title", title);
  // An episode carries the same title in both title elements and gets no year, even when one is
  // known. Other kinds get a year only when it is not empty.
  if (episode) {
    element(doc, 2, "showtitle", title);
    element(doc, 2, "season", std::to_string(meta.season));
    element(doc, 2, "episode", std::to_string(meta.episode));
  } else if (!year.empty()) {
    element(doc, 2, "year", year);
  }
  line(doc, 2, "<fileinfo>");
  line(doc, 4, "<streamdetails>");
  std::string video = "<video><codec>" + opf_escape(vinfo.video_codec) + "</codec><width>" +
                      std::to_string(vinfo.width) + "</width><height>" + std::to_string(vinfo.height) +
                      "</height><durationinseconds>" + std::to_string(whole_seconds(vinfo.duration)) +
                      "</durationinseconds>";
  if (vinfo.is_hdr) video.append("<hdrtype>hdr10</hdrtype>");
  video.append("</video>");
  line(doc, 6, video);
  const std::string channels = std::to_string(vinfo.audio_channels);
  const std::vector<std::string> und = {"und"};
  // Without any known language one audio entry is still written, marked "und". The probe record
  // holds a single channel count, so each entry repeats it.
  for (const std::string& lang : vinfo.audio_langs.empty() ? und : vinfo.audio_langs) {
    line(doc, 6, "<audio><channels>" + channels + "</channels><language>" + opf_escape(lang) + "</language></audio>");
  }
  // Unlike audio there is no fallback: an empty list writes no subtitle entry.
  for (const std::string& lang : vinfo.embedded_sub_langs) {
    line(doc, 6, "<subtitle><language>" + opf_escape(lang) + "</language></subtitle>");
  }
  line(doc, 4, "</streamdetails>");
  line(doc, 2, "</fileinfo>");
  line(doc, 0, "</" + root + ">");
  return doc;
}

// The order is presence test, document, commit, journal. The journal entry comes last, so it names
// only a file that this call really put in place.
std::optional<std::string> CinemaMetadataAndPosterEngine::write_nfo_sidecar_atomic(CinemaSidecarHost& app,
                                                                                   const std::string& video_dst_path,
                                                                                   const CinemaMeta& meta,
                                                                                   const VideoProbeInfo& vinfo,
                                                                                   bool dry_run) {
  if (dry_run || video_dst_path.empty()) return std::nullopt;
  const std::string video_plain = clean_display_path(video_dst_path);
  const std::string nfo_path = nfo_path_for(video_plain);
  // The extended form is for file-system calls only; the journal and the caller receive the plain
  // path.
  const std::string w_nfo = win_extended_path(nfo_path);
  // An existing .nfo, whatever it holds, is never read or rewritten.
  if (platform::entry_present(w_nfo)) return nfo_path;
  const std::string document = cinema_nfo_document(meta, vinfo);

  try {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(w_nfo).parent_path();
    if (!folder.empty()) {
      // A folder that exists already is no error here. A real failure is turned into an exception
      // so that it ends in the same warning as a failed commit.
      std::filesystem::create_directories(folder, ec);
      if (ec) throw OSError(ec, "cannot create '" + folder.string() + "'");
    }
    switch (commit_new_file(w_nfo, document)) {
      case SidecarCommit::committed:
        break;
      case SidecarCommit::target_exists:
        // A file that took the name between the test above and the commit is someone else's:
        // it stays as it is and is not journalled as ours.
        return nfo_path;
      case SidecarCommit::size_mismatch:
        // Thrown rather than returned, so a short staging file also gives the warning and an empty
        // result.
        throw OSError(EIO, "the staging file came out short");
    }
  } catch (const OSError& e) {
    write_warning(nfo_path, e.what());
    return std::nullopt;
  } catch (const std::system_error& e) {
    write_warning(nfo_path, e.what());
    return std::nullopt;
  }
  // Reached only after a successful commit, as the other outcomes have returned by now. It stands
  // outside the try block, so an exception from the journal goes to the caller and is not reported
  // as a write failure.
  app._log_manifest_entry(video_plain, nfo_path, "generated_nfo", false);
  return nfo_path;
}

}  // namespace kestrix
