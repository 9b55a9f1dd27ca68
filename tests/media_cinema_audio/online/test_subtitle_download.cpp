/*
 * Runs the opt-in subtitle download end to end against the loopback server: search, download
 * request, file fetch, decoding, staging file, rename, manifest entry, log line. The fixture
 * answers each step from fields that a test changes before it calls download(), then the test
 * checks the returned path, the files on disk, the requests seen and where a failure was reported.
 * A distinctive API key runs through the requests, and several tests search the outputs for it.
 * Hooks in place of the final rename imitate a busy target and a competing file.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/file_ops.hpp"
#include "kestrix/runtime_logging/crash_report.hpp"
#include "kestrix/io_atomic/net/https_fetch.hpp"
#include "media_cinema_audio/online/online_fixture.hpp"
#include "support/app_log_capture.hpp"

using namespace kestrix;
using kestrix::test::CannedResponse;
using kestrix::test::CaptureStderr;
using kestrix::test::read_file;
using kestrix::test::RecordingDownloadHost;
using kestrix::test::SeenRequest;
namespace fs = std::filesystem;

namespace {

// A key no other text of the program could hold by chance.
constexpr const char* DISTINCTIVE_KEY = "Zq7-KEY-x9VwPlumb3r-0xC0FFEE";

// The body mixes CR LF with one lone CR after the second time line, so a plain replacement of LF
// by CR LF would give a wrong file.
const std::string SRT_BODY =
    "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello there, this is the first line.\r\n\r\n"
    "2\r\n00:00:03,000 --> 00:00:04,000\rSecond cue after a lone carriage return.\r\n";

// Each result ends in the eight-byte gzip trailer, which the failure cases below damage at a fixed
// distance from the end.
std::string gzip(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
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

// Builds expected file contents without using the engine's own conversion. The input must hold
// bare LF only, since a CR already present would be doubled.
std::string crlf(const std::string& lf_text) {
  std::string out;
  for (char c : lf_text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// An empty year, like the year "0", leaves the year parameter out of the search.
CinemaMeta movie(const std::string& title, const std::string& year = "") {
  CinemaMeta m;
  m.media_kind = "movie";
  m.title = title;
  m.year = year;
  return m;
}

CinemaMeta episode(const std::string& title, std::int64_t season, std::int64_t ep, const std::string& year = "") {
  CinemaMeta m = movie(title, year);
  m.media_kind = "series";
  m.season = season;
  m.episode = ep;
  return m;
}

// Holds a library folder with one video and a set of canned answers. With the defaults left alone,
// a download succeeds with file 42 and SRT_BODY; a test spoils one answer to reach one particular
// ending.
class SubtitleDownload : public test::OnlineServerTest {
 protected:
  void SetUp() override {
    OnlineServerTest::SetUp();
    library_ = dir_.path() / "library" / "Movies" / "The Movie (2010)";
    fs::create_directories(library_);
    video_ = (library_ / "The Movie (2010).mkv").string();
    test::write_file(video_, "video bytes");
    // The subtitle file sits on another host name of the same server: the key must not go there.
    file_link_ = base("localhost") + "/files/sub.srt";
    // The route reads the answer fields when a request arrives, so a test can change them between
    // two downloads without installing a new route. They have no lock, so they must not change
    // while a request is running.
    route([this](const SeenRequest& r) { return answer(r); });
  }

  CannedResponse answer(const SeenRequest& r) {
    // The search is matched by prefix because its query differs from test to test; the other two
    // paths must match exactly.
    if (r.target.rfind("/api/v1/subtitles?", 0) == 0)
      return CannedResponse{search_status, search_status == 200 ? "OK" : "Error", {}, search_body};
    // An empty download_body stands for the usual answer, which links to file_link_. It is built
    // here because the link contains the server's port, known only at run time.
    if (r.target == "/api/v1/download")
      return CannedResponse{download_status, download_status == 200 ? "OK" : "Error", {},
                            download_body.empty() ? R"({"link": ")" + file_link_ + R"(", "remaining": 9})"
                                                  : download_body};
    if (r.target == "/files/sub.srt") return CannedResponse{file_status, "OK", {}, file_body};
    return CannedResponse{404, "Not Found", {}, ""};
  }

  std::optional<std::string> download(const CinemaMeta& meta, const std::string& ui_lang = "English",
                                      const std::string& key = std::string("  ") + DISTINCTIVE_KEY + "\t") {
    // The default key arrives wrapped in blanks and a tab, so each ordinary download also
    // exercises the trimming.
    return OnlineCinemaAssistEngine::download_missing_subtitle_opt_in(host_, video_, meta, key, ui_lang, false);
  }

  // The subtitle takes the video's name without its extension, then the language tag, for example
  // "The Movie (2010).pt-BR.srt".
  std::string target(const std::string& tag = ".en") const {
    return (library_ / ("The Movie (2010)" + tag + ".srt")).string();
  }

  // No file under the test folder, no captured text and nothing the host recorded holds the key.
  void expect_key_nowhere(const std::string& captured) {
    EXPECT_EQ(captured.find(DISTINCTIVE_KEY), std::string::npos) << captured;
    for (const auto& l : host_.log) EXPECT_EQ(l.find(DISTINCTIVE_KEY), std::string::npos) << l;
    for (const auto& m : host_.manifest) {
      EXPECT_EQ(m.original_src.find(DISTINCTIVE_KEY), std::string::npos);
      EXPECT_EQ(m.final_dst.find(DISTINCTIVE_KEY), std::string::npos);
    }
    // The walk starts at the test's root folder, so it covers the library, the certificates and
    // any crash reports, not just the subtitle.
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      if (!e.is_regular_file()) continue;
      EXPECT_EQ(read_file(e.path()).find(DISTINCTIVE_KEY), std::string::npos) << e.path();
    }
  }

  int search_status = 200;
  std::string search_body = R"({"total_count": 1, "data": [{"id": "1", "attributes": {"files": [{"file_id": 42}]}}]})";
  int download_status = 200;
  std::string download_body;
  int file_status = 200;
  std::string file_body = SRT_BODY;

  RecordingDownloadHost host_;
  fs::path library_;
  std::string video_;
  std::string file_link_;
};

}  // namespace

TEST_F(SubtitleDownload, WritesTheSubtitleWithSingleCrLfThenJournalsThenLogs) {
  CaptureStderr err;
  const auto got = download(movie("The Movie", "2010"));
  // The text is taken before the checks, so that it can be compared here and searched for the key
  // at the end.
  const std::string captured = err.text();
  EXPECT_EQ(captured, "");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, target());
  // CR LF and the lone CR become one CR LF each: no CR CR LF.
  EXPECT_EQ(read_file(target()),
            "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello there, this is the first line.\r\n\r\n"
            "2\r\n00:00:03,000 --> 00:00:04,000\r\nSecond cue after a lone carriage return.\r\n");
  ASSERT_EQ(host_.manifest.size(), 1u);
  EXPECT_EQ(host_.manifest[0].original_src, video_);
  EXPECT_EQ(host_.manifest[0].final_dst, target());
  EXPECT_EQ(host_.manifest[0].action, "downloaded_subtitle_opt_in");
  EXPECT_EQ(host_.manifest[0].dry_run, std::optional<bool>(false));
  EXPECT_EQ(host_.log, (std::vector<std::string>{"💬 Downloaded matching subtitle (en): The Movie (2010).en.srt"}));
  // The manifest entry must come before the log line; the two separate vectors could not show this
  // order.
  EXPECT_EQ(host_.events, (std::vector<std::string>{"manifest", "log"}));
  // The staging file was renamed into place, so nothing with its marker may stay in the library.
  for (const auto& e : fs::directory_iterator(library_))
    EXPECT_EQ(e.path().filename().string().find(".staging_"), std::string::npos) << e.path();

  const auto seen = requests();
  // One complete download makes three requests in a fixed order: the search, the POST that asks
  // for a link, and the fetch of the file itself.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/v1/subtitles?query=The+Movie&languages=eng&year=2010&type=movie");
  // Only the first two requests go to the service and carry the key and the JSON headers.
  for (int i : {0, 1}) {
    EXPECT_EQ(seen[i].headers.at("api-key"), DISTINCTIVE_KEY);  // trimmed
    EXPECT_EQ(seen[i].headers.at("user-agent"), "Kestrix v6.0.2");
    EXPECT_EQ(seen[i].headers.at("accept"), "application/json");
    EXPECT_EQ(seen[i].headers.at("content-type"), "application/json");
  }
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, R"({"file_id": 42})");
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[2].target, "/files/sub.srt");
  EXPECT_EQ(seen[2].headers.at("host").rfind("localhost", 0), 0u);
  EXPECT_EQ(seen[2].headers.at("user-agent"), "Kestrix v6.0.2");
  // The link leads to another host name, so the key and the JSON content type must be absent here.
  EXPECT_EQ(seen[2].headers.count("api-key"), 0u);
  EXPECT_EQ(seen[2].headers.count("content-type"), 0u);
  expect_key_nowhere(captured);
}

TEST_F(SubtitleDownload, GzipBodyExpandingPastTwoMebibytesIsCutThere) {
  std::string text;
  // The loop goes on until the text passes 3 MiB, so that the expanded body is well beyond the 2
  // MiB cut.
  for (int i = 1; text.size() < 3 * 1024 * 1024; ++i)
    text += std::to_string(i) + "\n00:00:01,000 --> 00:00:02,000\nA line of the subtitle number " + std::to_string(i) + "\n\n";
  file_body = gzip(text);
  // The compressed body must itself be below 2097152 bytes, so that the cut can only come from the
  // expansion and not from the size of the transfer.
  ASSERT_LT(file_body.size(), 2097152u);
  const auto got = download(movie("The Movie"));
  ASSERT_TRUE(got);
  // The cut counts expanded bytes before the line ends are converted, so the file on disk is
  // larger than 2097152 bytes by one CR per line.
  EXPECT_EQ(read_file(target()), crlf(text.substr(0, 2097152)));
}

TEST_F(SubtitleDownload, Windows1252BodyDecodes) {
  // The lone E9 followed by a space is not UTF-8, so the whole body is read as Windows-1252: E9
  // becomes é, 80 the euro sign, and the undefined 81 the replacement character EF BF BD.
  file_body = "1\r\n00:00:01,000 --> 00:00:02,000\r\nCaf\xE9 au lait \x81 and \x80 five, long enough to pass.\r\n";
  ASSERT_TRUE(download(movie("The Movie")));
  EXPECT_EQ(read_file(target()),
            "1\r\n00:00:01,000 --> 00:00:02,000\r\nCafé au lait \xEF\xBF\xBD and € five, long enough to pass.\r\n");
}

TEST_F(SubtitleDownload, Utf8BodyLosesItsByteOrderMark) {
  // The literal is split because a hex escape takes as many hex digits as follow, and "\xBF1"
  // would be read as one escape.
  file_body = "\xEF\xBB\xBF" "1\n00:00:01,000 --> 00:00:02,000\nÜber: ça marche, des accents partout ici.\n";
  ASSERT_TRUE(download(movie("The Movie")));
  EXPECT_EQ(read_file(target()), "1\r\n00:00:01,000 --> 00:00:02,000\r\nÜber: ça marche, des accents partout ici.\r\n");
}

TEST_F(SubtitleDownload, HttpLinkGivesNoneAndNoRequest) {
  download_body = R"({"link": "  http://localhost/files/sub.srt "})";
  CaptureStderr err;
  // A link that is not https ends the download quietly: no path, no line on standard error and
  // none in the log pane.
  EXPECT_EQ(download(movie("The Movie")), std::nullopt);
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(host_.log.empty());
  EXPECT_EQ(requests().size(), 2u);  // search and download request; the link is never fetched
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(SubtitleDownload, UnauthorisedGivesTheLogPaneLineWith401) {
  search_status = 401;
  search_body = R"({"message": "You cannot consume this service"})";
  CaptureStderr err;
  EXPECT_EQ(download(movie("The: Movie!")), std::nullopt);
  const std::string captured = err.text();
  EXPECT_EQ(captured, "");
  // The message shows the cleaned title, without the exclamation mark, and an HTTP status error
  // goes to the log pane instead of standard error.
  EXPECT_EQ(host_.log, (std::vector<std::string>{"⚠️ [OPENSUBTITLES HTTP 401] Subtitle lookup failed for 'The: Movie'."}));
  EXPECT_TRUE(host_.manifest.empty());
  // The refused search ends the attempt, so no download request follows.
  EXPECT_EQ(requests().size(), 1u);
  expect_key_nowhere(captured);
}

TEST_F(SubtitleDownload, DryRunBlankKeyEmptyPathOrEmptyTitleSendNothing) {
  CaptureStderr err;
  // The final true is the dry run flag; everything else in this call would allow a download.
  EXPECT_EQ(OnlineCinemaAssistEngine::download_missing_subtitle_opt_in(host_, video_, movie("The Movie"),
                                                                      DISTINCTIVE_KEY, "English", true),
            std::nullopt);
  // This key is empty once trimmed, and so counts as no key.
  EXPECT_EQ(download(movie("The Movie"), "English", " \t "), std::nullopt);
  EXPECT_EQ(OnlineCinemaAssistEngine::download_missing_subtitle_opt_in(host_, "", movie("The Movie"),
                                                                      DISTINCTIVE_KEY),
            std::nullopt);
  // Each character of this title is removed by the cleaning, which leaves nothing to search for.
  EXPECT_EQ(download(movie("?!...")), std::nullopt);
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(host_.log.empty());
  EXPECT_EQ(requests().size(), 0u);
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(SubtitleDownload, ExistingTargetIsReturnedWithoutAnyRequest) {
  test::write_file(target(), "mine");
  // A returned path means that a subtitle is there, not that one was fetched: the user's own file
  // is left as it was, and neither manifest nor log mentions it.
  EXPECT_EQ(download(movie("The Movie")), target());
  EXPECT_EQ(read_file(target()), "mine");
  EXPECT_TRUE(host_.log.empty());
  EXPECT_TRUE(host_.manifest.empty());
  EXPECT_EQ(requests().size(), 0u);
}

TEST_F(SubtitleDownload, LanguageOfTheInterfaceChoosesCodesAndTag) {
  struct Case {
    const char* ui;
    const char* languages;
    const char* tag;
  };
  // Portuguese asks for two codes at once, whose comma is encoded as %2C, yet has one file tag. An
  // unknown interface language falls back to English.
  const Case cases[] = {
      {"Português (BR/PT)", "pt-br%2Cpt-pt", ".pt-BR"}, {"Español", "es", ".es"},   {"Français", "fre", ".fr"},
      {"Italiano", "ita", ".it"},                       {"Türkçe", "tur", ".tr"},   {"Bahasa Indonesia", "ind", ".id"},
      {"日本語", "jpn", ".ja"},                         {"中文 (简体)", "zho", ".zh"}, {"हिन्दी", "hin", ".hi"},
      {"Klingon", "eng", ".en"},                        {"English", "eng", ".en"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    const auto got = download(movie("The Movie"), c.ui);
    EXPECT_EQ(got, target(c.tag)) << c.ui;
    const auto seen = requests();
    // The server's list grows over the whole loop and each case adds three requests: after the
    // second case it holds six, and that case's search is at index 3.
    ASSERT_EQ(seen.size(), n + 3) << c.ui;
    EXPECT_EQ(seen[n].target, std::string("/api/v1/subtitles?query=The+Movie&languages=") + c.languages + "&type=movie")
        << c.ui;
    n = seen.size();
    // The last two cases share the tag .en, so a file left by the first would be returned for the
    // second without any request.
    fs::remove(target(c.tag));
  }
  EXPECT_EQ(OnlineCinemaAssistEngine::_lang_to_sub_codes("Português (BR/PT)"),
            (std::pair<std::string, std::string>{"pt-br,pt-pt", ".pt-BR"}));
}

TEST_F(SubtitleDownload, EpisodeParametersOnlyWithBothNumbers) {
  struct Case {
    CinemaMeta meta;
    const char* query;
  };
  CinemaMeta music = movie("Clip Song", "1999");
  music.media_kind = "music_video";
  // Zero counts as a missing number: with season 0 or episode 0 the search falls back to
  // type=movie and sends neither number. A music video is searched as a movie too. In the last
  // case the tilde becomes a space between two others, hence "+++", and the year "0" is dropped.
  const Case cases[] = {
      {episode("Show Name", 1, 2, "2014"), "query=Show+Name&languages=eng&year=2014&type=episode&season_number=1&episode_number=2"},
      {episode("Show Name", 0, 2, "2014"), "query=Show+Name&languages=eng&year=2014&type=movie"},
      {episode("Show Name", 3, 0), "query=Show+Name&languages=eng&type=movie"},
      {episode("Show Name", 12, 105), "query=Show+Name&languages=eng&type=episode&season_number=12&episode_number=105"},
      {music, "query=Clip+Song&languages=eng&year=1999&type=movie"},
      {movie("Café ~ Crème.2", "0"), "query=Caf%C3%A9+++Cr%C3%A8me+2&languages=eng&type=movie"},
  };
  // An empty result list stops each attempt after its search, so the newest request is the one to
  // compare and the total equals the number of cases.
  search_body = R"({"data": []})";
  for (const auto& c : cases) {
    EXPECT_EQ(download(c.meta), std::nullopt);
    const auto seen = requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().target, std::string("/api/v1/subtitles?") + c.query);
  }
  EXPECT_EQ(requests().size(), std::size(cases));
}

TEST_F(SubtitleDownload, FirstResultWhoseFirstFileHasAnIntegerId) {
  search_body = R"({"data": [
      {"attributes": {"files": [{"file_id": "7"}, {"file_id": 8}]}},
      {"attributes": {}},
      {"attributes": {"files": []}},
      {"attributes": {"files": [{"file_id": 1.5}]}},
      {"attributes": {"files": [{"file_id": true}]}},
      {"attributes": {"files": [{"file_id": 99}, {"file_id": 100}]}},
      {"attributes": {"files": [{"file_id": 5}]}}]})";
  ASSERT_TRUE(download(movie("The Movie")));
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  // A string, a fraction, a boolean and a missing or empty list are passed over. The 8 in the
  // first result is not tried, because only the first file of a result counts, and 5 comes too
  // late.
  EXPECT_EQ(seen[1].body, R"({"file_id": 99})");
}

TEST_F(SubtitleDownload, QuietEndsWithoutAFile) {
  struct Case {
    const char* what;
    std::string search;
    std::string file;
  };
  const std::string sixty_three = "1\n00:00:01,000 --> 00:00:02,000\n" + std::string(63 - 32, 'a');
  ASSERT_EQ(sixty_three.size(), 63u);
  // The 63-character case is padded with white space, which shows that the length is measured
  // after trimming. The last case is long enough but has no "-->".
  const Case cases[] = {
      {"no data", R"({"total_count": 0})", SRT_BODY},
      {"null data", R"({"data": null})", SRT_BODY},
      {"empty data", R"({"data": []})", SRT_BODY},
      {"no usable file", R"({"data": [{"attributes": {"files": [{"file_id": null}]}}]})", SRT_BODY},
      {"63 characters", R"({"data": [{"attributes": {"files": [{"file_id": 1}]}}]})", "\n  " + sixty_three + " \r\n"},
      {"no arrow", R"({"data": [{"attributes": {"files": [{"file_id": 1}]}}]})", std::string(200, 'x')},
  };
  for (const auto& c : cases) {
    search_body = c.search;
    file_body = c.file;
    CaptureStderr err;
    EXPECT_EQ(download(movie("The Movie")), std::nullopt) << c.what;
    EXPECT_EQ(err.text(), "") << c.what;
    EXPECT_TRUE(host_.log.empty()) << c.what;
    EXPECT_FALSE(fs::exists(target())) << c.what;
  }
  // 64 characters pass.
  file_body = sixty_three + "b";
  // The search answer left by the last case still names a usable file, so the changed body alone
  // decides this result.
  EXPECT_EQ(download(movie("The Movie")), target());
}

TEST_F(SubtitleDownload, FailuresGoToTheirLines) {
  struct Case {
    const char* what;
    int search_status;
    std::string search;
    std::string file;
    const char* stderr_start;  // empty: nothing on standard error
    const char* log_line;      // empty: nothing in the log pane
  };
  const std::string ok_search = R"({"data": [{"attributes": {"files": [{"file_id": 3}]}}]})";
  std::string bad_crc = gzip(SRT_BODY);
  bad_crc[bad_crc.size() - 6] ^= 0x55;  // the CRC-32 of the trailer
  std::string cut = gzip(SRT_BODY);
  cut.resize(cut.size() / 2);
  // A bad HTTP status goes to the log pane, the other faults to standard error. There the two gzip
  // cases part: a checksum mismatch gets the NETWORK line, a stream that ends early the plain one,
  // in step with input_output() of GzipError. The oversized answer is 524289 bytes, one more than
  // the cap.
  const Case cases[] = {
      {"server error", 500, "{}", SRT_BODY, "", "⚠️ [OPENSUBTITLES HTTP 500] Subtitle lookup failed for 'The Movie'."},
      {"invalid json", 200, "{oops", SRT_BODY, "[SUBTITLE OPT-IN WARNING] 'The Movie': ", ""},
      {"unexpected shape", 200, R"({"data": {"a": 1}})", SRT_BODY, "[SUBTITLE OPT-IN WARNING] 'The Movie': ", ""},
      {"oversized answer", 200, std::string(524289, ' '), SRT_BODY,
       "[SUBTITLE OPT-IN WARNING] 'The Movie': HTTPS response exceeded safety cap (524288 bytes).", ""},
      {"gzip checksum", 200, ok_search, bad_crc, "[SUBTITLE OPT-IN NETWORK WARNING] 'The Movie': ", ""},
      {"gzip cut short", 200, ok_search, cut, "[SUBTITLE OPT-IN WARNING] 'The Movie': ", ""},
  };
  for (const auto& c : cases) {
    search_status = c.search_status;
    search_body = c.search;
    file_body = c.file;
    // The host lives as long as the test, so a line from the previous case would spoil this one.
    // The manifest needs no clearing because no case may write to it.
    host_.log.clear();
    CaptureStderr err;
    EXPECT_EQ(download(movie("The Movie")), std::nullopt) << c.what;
    const std::string captured = err.text();
    // An empty expectation is compared exactly, since every text begins with the empty string and
    // a prefix test would prove nothing.
    if (std::string(c.stderr_start).empty())
      EXPECT_EQ(captured, "") << c.what;
    else
      EXPECT_EQ(captured.rfind(c.stderr_start, 0), 0u) << c.what << ": " << captured;
    if (std::string(c.log_line).empty())
      EXPECT_TRUE(host_.log.empty()) << c.what;
    else
      EXPECT_EQ(host_.log, (std::vector<std::string>{c.log_line})) << c.what;
    EXPECT_TRUE(host_.manifest.empty()) << c.what;
    EXPECT_FALSE(fs::exists(target())) << c.what;
    expect_key_nowhere(captured);
  }
}

namespace {

// The rename hooks are free functions and report through these globals, so a test resets the
// counter before it installs one.
int g_rename_calls = 0;
std::string g_last_from;
// Fails without moving anything, which leaves the staging file for the engine to remove.
std::error_code always_busy(const std::string& from, const std::string&) {
  ++g_rename_calls;
  g_last_from = from;
  return std::make_error_code(std::errc::device_or_resource_busy);
}
// Someone else's file arrives at the target just before the commit.
std::error_code file_appears_first(const std::string& from, const std::string& to) {
  ++g_rename_calls;
  kestrix::test::write_file(to, "theirs");
  // The real rename that does not replace then meets the file just written, so the engine gets a
  // genuine refusal and not an invented error code.
  return kestrix::platform::rename_no_replace(from, to);
}

}  // namespace

TEST_F(SubtitleDownload, ThreeFailedCommitsRemoveTheStagingFileAndJournalNothing) {
  g_rename_calls = 0;
  OnlineCinemaAssistEngine::_set_commit_rename_for_tests(always_busy, 0.01, 0.02);
  CaptureStderr err;
  EXPECT_EQ(download(movie("The Movie")), std::nullopt);
  const std::string captured = err.text();
  // A busy target is tried three times in all before the engine gives up.
  EXPECT_EQ(g_rename_calls, 3);
  // The staging file sits beside the target, named after the process and the thread.
  const std::string staging_start = target() + ".staging_" + std::to_string(::getpid()) + "_";
  // rfind with position 0 matches at the start only, so this is a prefix test.
  EXPECT_EQ(g_last_from.rfind(staging_start, 0), 0u) << g_last_from;
  EXPECT_EQ(g_last_from.substr(g_last_from.size() - 4), ".tmp");
  // The search starts behind the process number, so the digit found must belong to the rest of the
  // name.
  EXPECT_NE(g_last_from.find_first_of("0123456789", staging_start.size()), std::string::npos);
  // A failed commit is reported on the NETWORK line, the same one as a gzip checksum fault.
  EXPECT_EQ(captured.rfind("[SUBTITLE OPT-IN NETWORK WARNING] 'The Movie': ", 0), 0u) << captured;
  EXPECT_TRUE(host_.manifest.empty());
  EXPECT_TRUE(host_.log.empty());
  EXPECT_FALSE(fs::exists(target()));
  for (const auto& e : fs::directory_iterator(library_))
    EXPECT_EQ(e.path().filename().string().find(".staging_"), std::string::npos) << e.path();
  expect_key_nowhere(captured);
}

TEST_F(SubtitleDownload, FileThatAppearsAtTheTargetIsKeptAndReturned) {
  g_rename_calls = 0;
  OnlineCinemaAssistEngine::_set_commit_rename_for_tests(file_appears_first);
  CaptureStderr err;
  EXPECT_EQ(download(movie("The Movie")), target());
  EXPECT_EQ(err.text(), "");
  // A target that already exists is final: unlike the busy error, it is not tried again.
  EXPECT_EQ(g_rename_calls, 1);
  EXPECT_EQ(read_file(target()), "theirs");
  // The path is returned, but the file there is not the downloaded one, so it must not be
  // journalled or announced as such.
  EXPECT_TRUE(host_.manifest.empty());
  EXPECT_TRUE(host_.log.empty());
  for (const auto& e : fs::directory_iterator(library_))
    EXPECT_EQ(e.path().filename().string().find(".staging_"), std::string::npos) << e.path();
}

TEST_F(SubtitleDownload, DistinctiveKeyAppearsInNoOutputManifestOrCrashFile) {
  // Every way the download can end, the key riding along on each request that carries it.
  const auto run_all = [&] {
    download(movie("The Movie"));
    // With the subtitle still in place, the following calls would return it at once and send no
    // request, so none of the failures would be reached.
    fs::remove(target());
    search_status = 403;
    download(movie("The Movie"));
    search_status = 200;
    search_body = "{broken";
    download(movie("The Movie"));
    search_body = R"({"data": [{"attributes": {"files": [{"file_id": 3}]}}]})";
    // Here the search succeeds and the second request, which also carries the key, is refused.
    download_status = 429;
    download(movie("The Movie"));
    download_status = 200;
    // The link is https and passes the scheme check, but nothing accepts the connection, so the
    // failure comes from the file fetch.
    download_body = R"({"link": "https://127.0.0.1:1/nothing-listens"})";
    download(movie("The Movie"));
  };
  test::AppLogCapture program_log;
  CaptureStderr err;
  run_all();
  const std::string captured = err.text();
  // Without these two checks the search for the key could pass on empty output.
  EXPECT_FALSE(captured.empty());
  EXPECT_FALSE(host_.log.empty());
  expect_key_nowhere(captured);

  // The failures of the fetch that carries the key, as a crash report would keep them.
  const fs::path crash_dir = dir_.path() / "crash";
  fs::create_directories(crash_dir);
  HttpsFetchOptions opt;
  // The key is put straight into the request options, so the fetch has it at hand when it fails
  // and builds its error.
  opt.headers = {{"Api-Key", DISTINCTIVE_KEY}};
  // The test certificate is self-signed, so it must be named as the trusted one for the connection
  // to reach the HTTP answer.
  opt.ca_file = (dir_.path() / "certs" / "server_cert.pem").string();
  opt.timeout = 2.0;
  search_status = 401;
  // Three kinds of failure follow: a 401 from the search path, a refused connection, and a 404 for
  // an unknown path.
  for (const std::string& url : {base() + "/api/v1/subtitles?query=x", std::string("https://127.0.0.1:1/"),
                                base("localhost") + "/files/none"}) {
    try {
      https_fetch_bytes(url, opt);
      ADD_FAILURE() << url;
    } catch (...) {
      // Holds back whatever is printed while the report is written, so it does not clutter the
      // test output.
      CaptureStderr quiet;
      CrashReportOptions cro;
      cro.log_dir = crash_dir.string();
      // The exception must be picked up inside the handler, because current_exception() is null
      // once the handler has ended.
      const std::string report = write_crash_report(std::current_exception(), cro);
      EXPECT_EQ(report.find(DISTINCTIVE_KEY), std::string::npos) << report;
    }
  }
  std::size_t reports = 0;
  for (const auto& e : fs::directory_iterator(crash_dir)) {
    ++reports;
    EXPECT_EQ(read_file(e.path()).find(DISTINCTIVE_KEY), std::string::npos) << e.path();
  }
  // At least one report must exist, or the loop above has searched nothing.
  EXPECT_GE(reports, 1u);
  for (const auto& line : program_log.lines()) EXPECT_EQ(line.find(DISTINCTIVE_KEY), std::string::npos) << line;
}

TEST_F(SubtitleDownload, PlantedLinkAtTheStagingNameIsNeverFollowed) {
  // Someone who can write in the library folder plants a link where the staging file will go.
  const fs::path outside = dir_.path() / "outside.txt";
  test::write_file(outside.string(), "not yours");
  // The name depends on the process and the thread, so the planted link is in the right place only
  // because download() runs on this same thread.
  const std::string staging = staging_path_for(win_extended_path(target()));
  fs::create_symlink(outside, staging);
  ::chmod(video_.c_str(), 0640);
  CaptureStderr err;
  EXPECT_EQ(download(movie("The Movie")), target());
  EXPECT_EQ(err.text(), "");
  // Opening the staging name for writing through the link would have overwritten this file.
  EXPECT_EQ(read_file(outside), "not yours");
  // Renaming the planted link into place would also be wrong: the target must be a regular file of
  // its own with the subtitle in it.
  EXPECT_FALSE(fs::is_symlink(target()));
  EXPECT_NE(read_file(target()).find("Hello there"), std::string::npos);
  // symlink_status looks at the link itself, so one that was left behind is found even if it leads
  // nowhere.
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
  // The subtitle may be read and written by whoever may read and write its video.
  struct stat st{};
  ASSERT_EQ(::stat(target().c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits, which must equal the 0640 given to
  // the video above.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SubtitleDownload, RunCancelEndsAStalledRequestWithoutFileOrLine) {
  std::atomic<bool> cancel{false};
  // The server sets the flag when the search arrives, so the cancel falls during the wait for an
  // answer and not before the request is sent.
  cancel_while_waiting(cancel);
  CaptureStderr err;
  // The last argument is the cancel check, which the engine has to consult while it waits, since
  // this request is never answered.
  EXPECT_EQ(OnlineCinemaAssistEngine::download_missing_subtitle_opt_in(host_, video_, movie("The Movie"),
                                                                       DISTINCTIVE_KEY, "English", false,
                                                                       [&] { return cancel.load(); }),
            std::nullopt);
  // A cancelled run is not a failure, so it leaves no warning, unlike a connection that breaks.
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(host_.log.empty());
  EXPECT_TRUE(host_.manifest.empty());
  // Only the search was sent: the cancelled attempt is neither repeated nor carried on to the
  // download request.
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_FALSE(fs::exists(target()));
  for (const auto& e : fs::directory_iterator(library_))
    EXPECT_EQ(e.path().filename().string().find(".staging_"), std::string::npos) << e.path();
}
