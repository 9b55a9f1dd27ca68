/*
 * These tests compare the NFO documents of the cinema engine with golden texts byte for byte and
 * then check what the writer does when it must not or cannot write. golden_cases supplies
 * metadata, probe data and expected text to the two document tests. The other tests call
 * Engine::write_nfo_sidecar_atomic in a fresh TempDir with a RecordingCinemaHost, whose manifest
 * shows whether a file was journalled. ScopedSidecarRename puts a function of the test in place of
 * the commit's rename while it is in scope, which is how a race and a refused commit are staged.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cinema_host.hpp"
#include "kestrix/media_cinema_audio/audio/sidecar_commit.hpp"
#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_metadata_poster_engine.hpp"
#include "kestrix/platform/file_ops.hpp"
#include "kestrix/platform/spawn.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using Engine = CinemaMetadataAndPosterEngine;

// Expects text with bare LF ends: an existing CR LF would come out as CR CR LF.
std::string crlf(std::string_view lf_text) {
  std::string out;
  for (char c : lf_text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// Directory iteration has no fixed order, hence the sort. The iterator throws when the folder is
// missing, so a test that finds the list empty also knows that the folder exists.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// xmllint's verdict on a file: "" when it is well-formed, else what the checker printed.
std::string xmllint_complaint(const fs::path& file) {
  // Without a PATH the search still covers the usual system folder.
  const char* path_env = std::getenv("PATH");
  const auto tool = platform::find_executable_on_path("xmllint", path_env ? path_env : "/usr/bin");
  // A missing checker is reported as a complaint, so the test fails instead of passing unchecked.
  if (!tool) return "xmllint is not installed";
  platform::RunOptions options;
  options.timeout = std::chrono::milliseconds(20000);
  const platform::RunResult run = platform::run({*tool, "--noout", file.string()}, options);
  // The status is tested before it is read, as a run may yield none. Output on stderr counts as a
  // complaint even when the exit status is success.
  if (run.status && run.status->success() && run.err.empty()) return {};
  return "xmllint: " + run.err;
}

CinemaMeta movie(std::string title, std::string year) {
  CinemaMeta m;
  m.media_kind = "movie";
  m.title = std::move(title);
  m.year = std::move(year);
  return m;
}

// The one channel count applies to each audio language: 6 channels with "eng" and "por" are
// expected as two audio elements of 6 channels.
VideoProbeInfo probe(std::string codec, std::int64_t w, std::int64_t h, double duration, std::int64_t channels,
                     std::vector<std::string> audio, std::vector<std::string> subs = {}, bool hdr = false) {
  VideoProbeInfo v;
  v.video_codec = std::move(codec);
  v.width = w;
  v.height = h;
  v.duration = duration;
  v.audio_channels = channels;
  v.audio_langs = std::move(audio);
  v.embedded_sub_langs = std::move(subs);
  v.is_hdr = hdr;
  return v;
}

// The name also serves as the case's folder, so it must be unique and usable as a path part.
struct GoldenCase {
  std::string name;
  CinemaMeta meta;
  VideoProbeInfo vinfo;
  std::string expected;  // with LF line ends; written with CR LF
};

// Each case isolates one rule of the document, and the expected text has to match down to the
// indentation.
std::vector<GoldenCase> golden_cases() {
  std::vector<GoldenCase> cases;
  cases.push_back({"movie_with_year", movie("The Matrix", "1999"),
                   probe("H.264", 1920, 1080, 8160.4, 6, {"eng", "por"}),
                   R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<movie>
  <title>The Matrix</title>
  <year>1999</year>
  <fileinfo>
    <streamdetails>
      <video><codec>H.264</codec><width>1920</width><height>1080</height><durationinseconds>8160</durationinseconds></video>
      <audio><channels>6</channels><language>eng</language></audio>
      <audio><channels>6</channels><language>por</language></audio>
    </streamdetails>
  </fileinfo>
</movie>
)"});
  // The year and the last episode are set but must not appear: the expected text has no year
  // element and gives episode 5 alone. The series title fills both the title and the show title.
  CinemaMeta episode;
  episode.media_kind = "series";
  episode.title = "Breaking Bad";
  episode.year = "2008";
  episode.season = 2;
  episode.episode = 5;
  episode.episode_end = 6;
  cases.push_back({"episode_with_show_title_and_no_year", episode, probe("HEVC", 1280, 720, 2820.0, 2, {"eng"}),
                   R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<episodedetails>
  <title>Breaking Bad</title>
  <showtitle>Breaking Bad</showtitle>
  <season>2</season>
  <episode>5</episode>
  <fileinfo>
    <streamdetails>
      <video><codec>HEVC</codec><width>1280</width><height>720</height><durationinseconds>2820</durationinseconds></video>
      <audio><channels>2</channels><language>eng</language></audio>
    </streamdetails>
  </fileinfo>
</episodedetails>
)"});
  // An empty year leaves its element out altogether, not empty. The duration of 823.2 seconds is
  // written as 823.
  CinemaMeta clip = movie("Thriller", "");
  clip.media_kind = "music_video";
  cases.push_back({"music_video_without_year", clip, probe("H.264", 640, 480, 823.2, 2, {"und"}),
                   R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<musicvideo>
  <title>Thriller</title>
  <fileinfo>
    <streamdetails>
      <video><codec>H.264</codec><width>640</width><height>480</height><durationinseconds>823</durationinseconds></video>
      <audio><channels>2</channels><language>und</language></audio>
    </streamdetails>
  </fileinfo>
</musicvideo>
)"});
  // The HDR flag adds one element at the end of the video line; in the other cases it is absent.
  cases.push_back({"hdr", movie("Dune", "2021"), probe("HEVC", 3840, 2160, 9360.0, 8, {"eng"}, {}, true),
                   R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<movie>
  <title>Dune</title>
  <year>2021</year>
  <fileinfo>
    <streamdetails>
      <video><codec>HEVC</codec><width>3840</width><height>2160</height><durationinseconds>9360</durationinseconds><hdrtype>hdr10</hdrtype></video>
      <audio><channels>8</channels><language>eng</language></audio>
    </streamdetails>
  </fileinfo>
</movie>
)"});
  // The title ends in text that already looks like an escaped ampersand. It must be escaped once
  // more, or a reader would get a different title back. The apostrophe is written as a hexadecimal
  // character reference, and language codes are escaped just like the title.
  cases.push_back({"five_special_characters", movie(R"(Tom & Jerry's <"Best"> &amp;)", "1992"),
                   probe("H.264", 720, 576, 100.0, 2, {"en<g>"}, {"p&r"}),
                   R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<movie>
  <title>Tom &amp; Jerry&#x27;s &lt;&quot;Best&quot;&gt; &amp;amp;</title>
  <year>1992</year>
  <fileinfo>
    <streamdetails>
      <video><codec>H.264</codec><width>720</width><height>576</height><durationinseconds>100</durationinseconds></video>
      <audio><channels>2</channels><language>en&lt;g&gt;</language></audio>
      <subtitle><language>p&amp;r</language></subtitle>
    </streamdetails>
  </fileinfo>
</movie>
)"});
  // Both halves become 5400, which is rounding half to even. Truncation would give 5399 for the
  // first, and rounding half up 5401 for the second.
  for (const double duration : {5399.5, 5400.5}) {
    cases.push_back({duration < 5400 ? "duration_5399_5" : "duration_5400_5", movie("Heat", "1995"),
                     probe("H.264", 1920, 800, duration, 6, {"eng"}),
                     R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<movie>
  <title>Heat</title>
  <year>1995</year>
  <fileinfo>
    <streamdetails>
      <video><codec>H.264</codec><width>1920</width><height>800</height><durationinseconds>5400</durationinseconds></video>
      <audio><channels>6</channels><language>eng</language></audio>
    </streamdetails>
  </fileinfo>
</movie>
)"});
  }
  // Shows the fallbacks: no kind gives a movie document, no title gives "Unknown", and an empty
  // list of audio languages still gives one audio element, with language "und".
  CinemaMeta untitled;  // no kind, no title, no year
  cases.push_back({"no_audio_language_and_empty_probe", untitled, VideoProbeInfo{},
                   R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<movie>
  <title>Unknown</title>
  <fileinfo>
    <streamdetails>
      <video><codec></codec><width>0</width><height>0</height><durationinseconds>0</durationinseconds></video>
      <audio><channels>0</channels><language>und</language></audio>
    </streamdetails>
  </fileinfo>
</movie>
)"});
  // The subtitle languages keep the probe's order and are not sorted, and "é" stays plain UTF-8
  // instead of turning into a character reference.
  cases.push_back({"three_subtitle_languages", movie("Amélie", "2001"),
                   probe("H.264", 1920, 1040, 7320.0, 6, {"fra"}, {"por", "eng", "spa"}),
                   R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<movie>
  <title>Amélie</title>
  <year>2001</year>
  <fileinfo>
    <streamdetails>
      <video><codec>H.264</codec><width>1920</width><height>1040</height><durationinseconds>7320</durationinseconds></video>
      <audio><channels>6</channels><language>fra</language></audio>
      <subtitle><language>por</language></subtitle>
      <subtitle><language>eng</language></subtitle>
      <subtitle><language>spa</language></subtitle>
    </streamdetails>
  </fileinfo>
</movie>
)"});
  return cases;
}

// Neither the video nor its folder exists beforehand, so this also shows that the writer makes the
// folder and works from the path, without needing the video.
TEST(NfoWriter, GoldenDocumentsByteForByteAndWellFormed) {
  test::TempDir tmp;
  for (const GoldenCase& c : golden_cases()) {
    SCOPED_TRACE(c.name);
    test::RecordingCinemaHost host;
    const fs::path video = tmp / (c.name + "/Film.2010.1080p.mkv");
    test::CaptureStderr err;
    const auto written = Engine::write_nfo_sidecar_atomic(host, video.string(), c.meta, c.vinfo);
    EXPECT_EQ(err.text(), "");
    const fs::path nfo = tmp / (c.name + "/Film.2010.1080p.nfo");
    // A writer that gave up returns no value, which is unequal to any path; the ASSERT then stops
    // before the file is read.
    ASSERT_EQ(written, nfo.string());
    const std::string bytes = test::read_file(nfo);
    EXPECT_EQ(bytes, crlf(c.expected));
    // The second comparison ties the file to the document function, so the writer may neither add
    // nor change a byte.
    EXPECT_EQ(bytes, cinema_nfo_document(c.meta, c.vinfo));
    EXPECT_EQ(xmllint_complaint(nfo), "");
    // Nothing but the document is left in the folder (no staging file).
    EXPECT_EQ(entries(tmp / c.name), std::vector<std::string>{"Film.2010.1080p.nfo"});
    ASSERT_EQ(host.manifest().size(), 1u);
    EXPECT_EQ(host.manifest()[0].original_src, video.string());
    EXPECT_EQ(host.manifest()[0].final_dst, nfo.string());
    EXPECT_EQ(host.manifest()[0].action, "generated_nfo");
    // The entry must state false outright; an unset value would not compare equal.
    EXPECT_EQ(host.manifest()[0].dry_run, std::optional<bool>(false));
  }
}

// Looks in both directions, for an LF without a CR before it and for a CR without an LF after it.
// Comparing with the golden text converted by crlf would not tell the two faults apart.
TEST(NfoWriter, EveryLineEndsWithCrLf) {
  for (const GoldenCase& c : golden_cases()) {
    const std::string doc = cinema_nfo_document(c.meta, c.vinfo);
    // With fewer than two bytes the subtraction in the next check would wrap around.
    ASSERT_GE(doc.size(), 2u);
    EXPECT_EQ(doc.substr(doc.size() - 2), "\r\n") << c.name;
    for (std::size_t i = 0; i < doc.size(); ++i) {
      if (doc[i] == '\n') {
        EXPECT_TRUE(i > 0 && doc[i - 1] == '\r') << c.name << " at " << i;
      }
      if (doc[i] == '\r') {
        EXPECT_TRUE(i + 1 < doc.size() && doc[i + 1] == '\n') << c.name << " at " << i;
      }
    }
  }
}

// The last dot of the file name counts, with two exceptions: a name whose one dot comes first, as
// in ".hidden", has no extension to replace, and a dot in a folder name, as in "/lib.d/plain", is
// not looked at.
TEST(NfoWriter, NfoPathReplacesTheLastExtension) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"/lib/Film.2010.1080p.mkv", "/lib/Film.2010.1080p.nfo"},
      {"/lib/Movie.MP4", "/lib/Movie.nfo"},
      {"/lib/noext", "/lib/noext.nfo"},
      {"/lib/.hidden", "/lib/.hidden.nfo"},
      {"/lib/..twodots.mkv", "/lib/..twodots.nfo"},
      {"/lib.d/plain", "/lib.d/plain.nfo"},
  };
  for (const auto& [video, nfo] : table) EXPECT_EQ(nfo_path_for(video), nfo) << video;
}

// The true argument asks for a dry run; the second call is a real run whose path is empty. Both
// report that nothing was written.
TEST(NfoWriter, DryRunAndEmptyPathWriteAndJournalNothing) {
  test::TempDir tmp;
  test::RecordingCinemaHost host;
  const fs::path video = tmp / "Movies/Heat (1995)/Heat (1995).mkv";
  EXPECT_EQ(Engine::write_nfo_sidecar_atomic(host, video.string(), movie("Heat", "1995"), VideoProbeInfo{}, true),
            std::nullopt);
  EXPECT_EQ(Engine::write_nfo_sidecar_atomic(host, "", movie("Heat", "1995"), VideoProbeInfo{}), std::nullopt);
  // The missing top folder shows that the dry run made no directories either.
  EXPECT_FALSE(fs::exists(tmp / "Movies"));
  EXPECT_TRUE(host.manifest().empty());
}

// The caller gets the path just as after a write, so the returned value alone doesn't tell whether
// the file is new; the manifest does.
TEST(NfoWriter, AnExistingNfoIsReturnedUntouchedAndNotJournalled) {
  test::TempDir tmp;
  test::RecordingCinemaHost host;
  const fs::path nfo = tmp / "Heat.nfo";
  test::write_file(nfo, "the user's own notes\n");
  EXPECT_EQ(Engine::write_nfo_sidecar_atomic(host, (tmp / "Heat.mkv").string(), movie("Heat", "1995"),
                                             VideoProbeInfo{}),
            nfo.string());
  EXPECT_EQ(test::read_file(nfo), "the user's own notes\n");
  EXPECT_TRUE(host.manifest().empty());
  // Any entry of that name counts, a dangling link too.
  fs::create_symlink(tmp / "nowhere", tmp / "Link.nfo");
  // A test for existence that follows links would report this name as free, because the link's
  // target is missing.
  EXPECT_EQ(Engine::write_nfo_sidecar_atomic(host, (tmp / "Link.mkv").string(), movie("Link", ""), VideoProbeInfo{}),
            (tmp / "Link.nfo").string());
  EXPECT_TRUE(fs::is_symlink(tmp / "Link.nfo"));
  EXPECT_TRUE(host.manifest().empty());
}

TEST(NfoWriter, AFileThatAppearsBeforeTheCommitIsKept) {
  test::TempDir tmp;
  test::RecordingCinemaHost host;
  const fs::path nfo = tmp / "Heat.nfo";
  // The rename hook runs after the writer has found the name free. It creates the rival file first
  // and then performs the real rename, which refuses to replace an existing target.
  ScopedSidecarRename race([&](const std::string& from, const std::string& to) {
    test::write_file(nfo, "written by another program");
    return std::error_code(platform::rename_no_replace(from, to));
  });
  test::CaptureStderr err;
  // Losing the race is handled like finding the file at the start: its path is returned, with no
  // warning and no manifest line.
  EXPECT_EQ(Engine::write_nfo_sidecar_atomic(host, (tmp / "Heat.mkv").string(), movie("Heat", "1995"),
                                             VideoProbeInfo{}),
            nfo.string());
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(test::read_file(nfo), "written by another program");
  // The staging file has to be gone as well, although its rename failed.
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"Heat.nfo"});
  EXPECT_TRUE(host.manifest().empty());
}

TEST(NfoWriter, ThreeFailedCommitsGiveOneWarningAndLeaveNothing) {
  test::TempDir tmp;
  test::RecordingCinemaHost host;
  int attempts = 0;
  // The hook refuses each commit and counts the calls; the counter is captured by reference and
  // declared first, so it outlives the hook.
  ScopedSidecarRename refuse([&](const std::string&, const std::string&) {
    ++attempts;
    return std::make_error_code(std::errc::permission_denied);
  });
  test::CaptureStderr err;
  EXPECT_EQ(Engine::write_nfo_sidecar_atomic(host, (tmp / "Movies/Heat.mkv").string(), movie("Heat", "1995"),
                                             VideoProbeInfo{}),
            std::nullopt);
  const std::string text = err.text();
  EXPECT_EQ(attempts, 3);
  // The text after the colon is left open; the fixed part names the file without its folder.
  EXPECT_EQ(text.rfind("[NFO WRITE I/O WARNING] Cannot write 'Heat.nfo': ", 0), 0u) << text;
  // Three failed attempts still make one line of output, as the warning is due when the writer
  // gives up and not at each try.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  // The folder made for the write stays behind, but without the staging file.
  EXPECT_TRUE(entries(tmp / "Movies").empty());
  EXPECT_TRUE(host.manifest().empty());
}

TEST(NfoWriter, AFolderThatCannotBeMadeGivesTheWarning) {
  test::TempDir tmp;
  test::RecordingCinemaHost host;
  // A plain file stands where a parent folder is needed, so making the folders fails for any user;
  // a folder closed by its permissions would not stop root.
  test::write_file(tmp / "Movies", "a file where the folder should be");
  test::CaptureStderr err;
  EXPECT_EQ(Engine::write_nfo_sidecar_atomic(host, (tmp / "Movies/Heat/Heat.mkv").string(), movie("Heat", "1995"),
                                             VideoProbeInfo{}),
            std::nullopt);
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[NFO WRITE I/O WARNING] Cannot write 'Heat.nfo': ", 0), 0u) << text;
  EXPECT_TRUE(host.manifest().empty());
}

}  // namespace
}  // namespace kestrix
