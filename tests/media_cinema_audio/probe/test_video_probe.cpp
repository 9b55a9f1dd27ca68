/*
 * Checks how an ffprobe JSON report becomes a VideoProbeInfo record, and how a probe run behaves
 * when the tool or the file fails. The report tests pass JSON straight to fill_video_probe_info,
 * which throws on bad input but leaves filled fields in place. The run tests go through
 * get_video_info_ffprobe with a scripted tool; there, failures turn into flags and at most one
 * stderr line. The fixture tests build real files with ffmpeg and probe them with the installed
 * ffprobe.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/media_cinema_audio/probe/media_tools.hpp"
#include "kestrix/geocoder/geo_location_engine.hpp"
#include "kestrix/media_cinema_audio/probe/probe_values.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"
#include "media_fixtures.hpp"
#include "support/capture_stderr.hpp"

using namespace kestrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Serialises the report first, so the code under test parses text as it would from the tool. An
// exception passes through to the calling test.
VideoProbeInfo read_report(const Json& report) {
  VideoProbeInfo info;
  fill_video_probe_info(report.dump(), info);
  return info;
}

Json video_stream(Json extra = Json::object()) {
  Json s = {{"codec_type", "video"}, {"codec_name", "h264"}, {"width", 1920}, {"height", 1080}};
  // Assignment by key replaces a default or adds a new key, so a test can turn just the width into
  // "inf" and keep the rest.
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

Json audio(const std::string& lang, const std::string& title = "", int channels = 2) {
  Json tags = Json::object();
  // An empty argument leaves the tag out altogether. A missing language and a blank one are read
  // differently, so a test for a blank one has to pass spaces.
  if (!lang.empty()) tags["language"] = lang;
  if (!title.empty()) tags["title"] = title;
  return {{"codec_type", "audio"}, {"channels", channels}, {"tags", tags}};
}

Json report_with_streams(Json streams, Json format = Json::object()) { return {{"streams", streams}, {"format", format}}; }

// Compares field by field. A field added to VideoProbeInfo must be added here as well, or the
// failure tests will not notice when it is filled by mistake. A NaN duration would make a record
// unequal even to itself.
bool same_record(const VideoProbeInfo& a, const VideoProbeInfo& b) {
  return a.duration == b.duration && a.width == b.width && a.height == b.height && a.bitrate == b.bitrate &&
         a.audio_streams == b.audio_streams && a.has_video == b.has_video && a.probe_error == b.probe_error &&
         a.corrupt_probe == b.corrupt_probe && a.creation_time == b.creation_time && a.title == b.title &&
         a.gps_location == b.gps_location && a.video_codec == b.video_codec && a.is_hdr == b.is_hdr &&
         a.audio_channels == b.audio_channels && a.audio_langs == b.audio_langs &&
         a.is_true_dual_audio == b.is_true_dual_audio && a.embedded_sub_langs == b.embedded_sub_langs &&
         a.show_title == b.show_title && a.season_number == b.season_number && a.episode_number == b.episode_number;
}

}  // namespace

TEST(VideoProbeReport, DurationFallsBackToTheFirstVideoStream) {
  VideoProbeInfo info = read_report(report_with_streams({video_stream({{"duration", "12.5"}}), video_stream({{"duration", "99"}})},
                                                        {{"duration", "N/A"}, {"bit_rate", "5000000"}}));
  // "N/A" converts to 0, which hands over to the first video stream's 12.5; the second stream's 99
  // is not consulted. With audio alone there is nothing to fall back on and the duration stays 0.
  EXPECT_EQ(info.duration, 12.5);
  EXPECT_EQ(info.bitrate, 5000000);
  info = read_report(report_with_streams({audio("eng")}, {{"duration", "N/A"}}));
  EXPECT_EQ(info.duration, 0.0);
  EXPECT_FALSE(info.has_video);
}

TEST(VideoProbeReport, OnlyTheFirstVideoStreamCounts) {
  // The second stream differs in codec and size and carries a quarter turn, so if any of it leaked
  // into the record one of the checks below would fail.
  const VideoProbeInfo info = read_report(report_with_streams(
      {video_stream({{"codec_name", "h265"}, {"color_transfer", "smpte2084"}}),
       video_stream({{"codec_name", "vp9"}, {"width", 640}, {"height", 480}, {"tags", {{"rotate", "90"}}}})}));
  EXPECT_TRUE(info.has_video);
  EXPECT_EQ(info.video_codec, "HEVC");
  EXPECT_TRUE(info.is_hdr);
  EXPECT_EQ(info.width, 1920);
  EXPECT_EQ(info.height, 1080);
}

TEST(VideoProbeReport, AQuarterTurnExchangesWidthAndHeight) {
  struct Case {
    Json tags;
    Json side_data;
    bool swapped;
  };
  const Json none = Json();
  // The angle is rounded half to even before the test: 89.5, 90.4 and 90.5 all become 90, while 45
  // and 180 leave the size alone. A rotate tag of 0 gives way to the side data. There, entries
  // without a rotation are skipped and the first one that has it decides, so 180 ahead of 90 means
  // no exchange.
  const Case cases[] = {
      {{{"rotate", "90"}}, none, true},   {{{"rotate", "-90"}}, none, true},   {{{"rotate", "270"}}, none, true},
      {{{"rotate", "90.4"}}, none, true}, {{{"rotate", "89.5"}}, none, true},  {{{"rotate", "90.5"}}, none, true},
      {{{"rotate", "180"}}, none, false}, {{{"rotate", "45"}}, none, false},   {{{"rotate", "0"}}, none, false},
      {{{"rotate", "0"}}, Json::array({{{"side_data_type", "x"}}, {{"rotation", -90}}}), true},
      {Json::object(), Json::array({"junk", {{"rotation", 180}}, {{"rotation", 90}}}), false},
  };
  for (const auto& c : cases) {
    Json s = video_stream({{"tags", c.tags}});
    // Null stands for a stream without the side data key, not for a key holding null.
    if (!c.side_data.is_null()) s["side_data_list"] = c.side_data;
    const VideoProbeInfo info = read_report(report_with_streams({s}));
    EXPECT_EQ(info.width, c.swapped ? 1080 : 1920) << c.tags.dump() << c.side_data.dump();
    EXPECT_EQ(info.height, c.swapped ? 1920 : 1080) << c.tags.dump() << c.side_data.dump();
  }
}

TEST(VideoProbeReport, CodecLabelsAndHdr) {
  const std::pair<const char*, const char*> codecs[] = {{"h265", "HEVC"}, {"hevc", "HEVC"}, {"avc", "H.264"},
                                                        {"h264", "H.264"}, {"av1", "AV1"},  {"vp9", "VP9"}};
  for (const auto& [name, label] : codecs) {
    EXPECT_EQ(read_report(report_with_streams({video_stream({{"codec_name", name}})})).video_codec, label) << name;
  }
  EXPECT_EQ(read_report(report_with_streams({video_stream({{"codec_name", nullptr}})})).video_codec, "");
  struct Hdr {
    const char* transfer;
    const char* primaries;
    bool hdr;
  };
  // Either the transfer or the primaries suffice for HDR: bt709 transfer with bt2020 primaries
  // counts. Letter case does not matter.
  for (const Hdr& h : {Hdr{"smpte2084", "", true}, Hdr{"arib-std-b67", "", true}, Hdr{"bt709", "bt2020", true},
                       Hdr{"bt709", "bt709", false}, Hdr{"SMPTE2084", "", true}}) {
    EXPECT_EQ(read_report(report_with_streams({video_stream({{"color_transfer", h.transfer}, {"color_primaries", h.primaries}})})).is_hdr,
              h.hdr)
        << h.transfer << " " << h.primaries;
  }
}

TEST(VideoProbeReport, AudioLanguagesCommentaryAndDualAudio) {
  VideoProbeInfo info = read_report(report_with_streams({audio("eng", "Director's Commentary"), audio("eng"), audio("por")}));
  EXPECT_EQ(info.audio_streams, 3);
  // Languages are listed once each, in the order they first appear, while the stream count above
  // includes the commentary track.
  EXPECT_EQ(info.audio_langs, (std::vector<std::string>{"eng", "por"}));
  EXPECT_TRUE(info.is_true_dual_audio);

  // Untagged tracks are listed as "und". Two of them count as dual audio although they share a
  // single entry, yet "eng" beside "und" or "unk" does not.
  info = read_report(report_with_streams({audio(""), audio("")}));
  EXPECT_EQ(info.audio_langs, (std::vector<std::string>{"und"}));
  EXPECT_TRUE(info.is_true_dual_audio);

  EXPECT_FALSE(read_report(report_with_streams({audio("eng"), audio("und")})).is_true_dual_audio);
  EXPECT_FALSE(read_report(report_with_streams({audio("eng")})).is_true_dual_audio);
  EXPECT_FALSE(read_report(report_with_streams({audio("eng"), audio("unk")})).is_true_dual_audio);

  info = read_report(report_with_streams({audio(" ENG "), audio("   ")}));
  // A language of blanks is trimmed to an empty entry and is not replaced by "und"; only a missing
  // tag is.
  EXPECT_EQ(info.audio_langs, (std::vector<std::string>{"eng", ""}));
}

// Trying both orders rules out code that simply keeps the first or the last channel count.
TEST(VideoProbeReport, LargestChannelCountInEitherOrder) {
  EXPECT_EQ(read_report(report_with_streams({audio("eng", "", 2), audio("por", "", 6)})).audio_channels, 6);
  EXPECT_EQ(read_report(report_with_streams({audio("eng", "", 6), audio("por", "", 2)})).audio_channels, 6);
}

TEST(VideoProbeReport, SubtitleLanguages) {
  auto sub = [](Json tags) { return Json{{"codec_type", "subtitle"}, {"tags", tags}}; };
  const VideoProbeInfo info = read_report(report_with_streams(
      {sub({{"language", "por"}}), sub({{"language", " POR "}}), sub({{"language", "und"}}), sub(Json::object()),
       sub({{"language", "unk"}}), Json{{"codec_type", "subtitle"}}, Json{{"codec_type", "data"}}}));
  // " POR " is trimmed and lowered and so merges with "por". Undetermined and missing languages
  // are dropped, but "unk" is kept as it stands. The data stream is not taken for a subtitle.
  EXPECT_EQ(info.embedded_sub_langs, (std::vector<std::string>{"por", "unk"}));
}

TEST(VideoProbeReport, SeriesTags) {
  struct Case {
    Json tags;
    std::int64_t season;
    std::int64_t episode;
  };
  // An empty episode_sort gives way to episode_id. Texts are read as decimal numbers and cut
  // toward zero: "07" gives 7 and "2.9" gives 2, while "S01E07" and "two" are no numbers and leave
  // 0.
  const Case cases[] = {{{{"episode_sort", "07"}}, 0, 7},
                        {{{"episode_id", "S01E07"}}, 0, 0},
                        {{{"episode_sort", ""}, {"episode_id", "12"}}, 0, 12},
                        {{{"episode_sort", " 3 "}}, 0, 3},
                        {{{"season_number", "2"}}, 2, 0},
                        {{{"season_number", "2.9"}}, 2, 0},
                        {{{"season_number", "two"}}, 0, 0}};
  for (const auto& c : cases) {
    const VideoProbeInfo info = read_report({{"format", {{"tags", c.tags}}}});
    EXPECT_EQ(info.season_number, c.season) << c.tags.dump();
    EXPECT_EQ(info.episode_number, c.episode) << c.tags.dump();
  }
  const VideoProbeInfo info = read_report({{"format", {{"tags", {{"show", "  My Show "}, {"creation_time", " 2020-01-02T03:04:05Z"}}}}}});
  EXPECT_EQ(info.show_title, "My Show");
  // The show title is trimmed, but the creation time keeps its leading space.
  EXPECT_EQ(info.creation_time, " 2020-01-02T03:04:05Z");
}

TEST(VideoProbeReport, TagNamesInAnyCaseTheLaterWins) {
  // Title and comment are joined with one space; when either is missing or empty, the other stands
  // alone without a stray space.
  EXPECT_EQ(read_report({{"format", {{"tags", {{"TITLE", "Movie"}, {"Comment", "Remastered"}}}}}}).title, "Movie Remastered");
  EXPECT_EQ(read_report({{"format", {{"tags", {{"comment", "Only comment"}}}}}}).title, "Only comment");
  // The two keys are distinct in JSON and collide only once case is ignored. The ordered JSON type
  // writes them in this order, which makes "Second" the later one.
  EXPECT_EQ(read_report({{"format", {{"tags", {{"title", "First"}, {"TITLE", "Second"}}}}}}).title, "Second");
  EXPECT_EQ(read_report({{"format", {{"tags", {{"title", "T"}, {"comment", ""}}}}}}).title, "T");
}

TEST(VideoProbeReport, LocationTagGoesThroughTheGeocoder) {
  const VideoProbeInfo info =
      read_report({{"format", {{"tags", {{"COM.APPLE.QUICKTIME.LOCATION.ISO6709", " +35.6762+139.6503+040.0/ "}}}}}});
  // The expected text comes from the same resolver, so the test does not depend on how it names
  // the place. The blanks around the tag and the altitude after the longitude must not disturb the
  // result.
  EXPECT_EQ(info.gps_location, GeoLocationEngine::resolve_city(35.6762, 139.6503));
  EXPECT_FALSE(info.gps_location.empty());
  // Zero latitude with zero longitude is treated as no location, not as a point at sea.
  EXPECT_EQ(read_report({{"format", {{"tags", {{"location", "+00.0000+000.0000/"}}}}}}).gps_location, "");
  // "location" is preferred; an empty one gives way to the QuickTime key.
  EXPECT_EQ(read_report({{"format", {{"tags", {{"location", ""}, {"com.apple.quicktime.location.ISO6709", "+35.6762+139.6503/"}}}}}})
                .gps_location,
            info.gps_location);
}

TEST(Iso6709, Table) {
  using P = std::optional<std::pair<double, double>>;
  // Both numbers need a sign, the limits of 90 and 180 are themselves allowed, and the closing
  // slash may be absent. A latitude without a longitude, as in "+35.", gives nothing.
  const std::pair<const char*, P> cases[] = {
      {"+35.6762+139.6503+040.0/", std::make_pair(35.6762, 139.6503)},
      {"-25.4284-049.2733/", std::make_pair(-25.4284, -49.2733)},
      {"+90+180", std::make_pair(90.0, 180.0)},
      {"  -90-180/", std::make_pair(-90.0, -180.0)},
      {"+00.0000+000.0000/", std::nullopt},
      {"+91.0000+010.0000/", std::nullopt},
      {"+10.0+180.5/", std::nullopt},
      {"35.6762+139.6503/", std::nullopt},
      {"", std::nullopt},
      {"+35.", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(_parse_iso6709_location(text), want) << text;
}

TEST(VideoProbeReport, NonFiniteOrHugeWholeNumbersStopTheReadingKeepingWhatWasFilled) {
  VideoProbeInfo info;
  // The checks below show the order of filling: the format's duration and bitrate first, then
  // has_video, then the width, where the conversion throws. Moving the width ahead of these would
  // lose values that are kept today.
  EXPECT_THROW(fill_video_probe_info(report_with_streams({video_stream({{"width", "inf"}})}, {{"duration", "inf"}, {"bit_rate", "12"}}).dump(), info),
               ProbeValueError);
  EXPECT_TRUE(std::isinf(info.duration));  // a duration takes a non-finite value as it reads
  EXPECT_EQ(info.bitrate, 12);
  EXPECT_TRUE(info.has_video);
  EXPECT_EQ(info.width, 0);
  // Each report puts a value without a 64-bit whole number into a different field: bitrate,
  // season, episode, rotation and channels. The episode's 99999999999999999999 is finite but far
  // above the limit of about 9.2 x 10^18.
  for (const Json& report : {Json{{"format", {{"bit_rate", "-nan"}}}}, Json{{"format", {{"bit_rate", "1e30"}}}},
                             Json{{"format", {{"tags", {{"season_number", "inf"}}}}}},
                             Json{{"format", {{"tags", {{"episode_sort", "99999999999999999999"}}}}}},
                             report_with_streams({video_stream({{"tags", {{"rotate", "inf"}}}})}),
                             report_with_streams({Json{{"codec_type", "audio"}, {"channels", "inf"}}})}) {
    VideoProbeInfo v;
    EXPECT_THROW(fill_video_probe_info(report.dump(), v), ProbeValueError) << report.dump();
  }
}

TEST(VideoProbeReport, ReportsOfTheWrongShapeFail) {
  for (const char* text : {"not json", "[]", "5", R"({"format": []})", R"({"format": {"tags": "x"}})", R"({"streams": {}})",
                           R"({"streams": [5]})"}) {
    VideoProbeInfo v;
    // Any exception will do, since the type depends on whether parsing or reading the structure
    // fails first.
    EXPECT_ANY_THROW(fill_video_probe_info(text, v)) << text;
  }
  VideoProbeInfo v;
  // Null sections are read like missing ones and do not throw, unlike the wrong types above.
  fill_video_probe_info(R"({"streams": null, "format": null})", v);
  EXPECT_FALSE(v.has_video);
}

// --- One ffprobe run through the fake tool ---

TEST(VideoProbeRun, OneRunWithTheCommandLineAndAnAbsolutePathAlsoForANameLikeAnOption) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints(R"({"format": {"duration": "3.5"}, "streams": []})"));
  const fs::path old_cwd = fs::current_path();
  // Relative names are resolved against the working directory, which belongs to the whole process.
  // It is put back before the first assertion, because a failing ASSERT leaves the test early and
  // later tests would run in a directory that is gone.
  fs::current_path(tools.dir.path());
  const VideoProbeInfo info = get_video_info_ffprobe("-i.mp4");
  const VideoProbeInfo second = get_video_info_ffprobe("concat:x.mp4");
  fs::current_path(old_cwd);
  EXPECT_EQ(info.duration, 3.5);
  EXPECT_FALSE(info.probe_error);
  const auto calls = tools.ffprobe.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The temporary directory may be reached through a symbolic link, while the working directory is
  // reported with links resolved.
  const std::string here = fs::canonical(tools.dir.path()).string();
  EXPECT_EQ(calls[0], (std::vector<std::string>{FFPROBE_BIN(), "-v", "error", "-protocol_whitelist", "file", "-format_whitelist",
                                                std::string(PROBE_DEMUXERS), "-show_entries", std::string(VIDEO_PROBE_ENTRIES), "-of",
                                                "json", here + "/-i.mp4"}));
  // Given bare, ffprobe would read "concat:" as a protocol prefix; behind an absolute path it is
  // only part of a file name.
  EXPECT_EQ(calls[1].back(), here + "/concat:x.mp4");
  EXPECT_EQ(tools.ffmpeg.calls().size(), 0u);
}

TEST(VideoProbeRun, ARejectedFileSetsBothFlagsWithoutALine) {
  // Three forms of rejection: a failing exit, success without output, and a readable report with a
  // failing exit. In the third the report is thrown away, so the duration of 3 must not appear in
  // the record.
  for (const test::FakeToolStep& step : {test::FakeToolStep::exits(1), test::FakeToolStep::prints(""),
                                          test::FakeToolStep::prints(R"({"format": {"duration": "3"}})", 1)}) {
    test::FakeMediaTools tools;
    tools.ffprobe.otherwise(step);
    test::CaptureStderr err;
    const VideoProbeInfo info = get_video_info_ffprobe((tools.dir / "clip.mp4").string());
    EXPECT_EQ(err.text(), "");
    VideoProbeInfo want;
    want.probe_error = want.corrupt_probe = true;
    EXPECT_TRUE(same_record(info, want));
  }
}

TEST(VideoProbeRun, AMissingToolIsTheIoLine) {
  test::TempDir dir;
  test::ScopedToolPaths paths((dir / "ffmpeg").string(), (dir / "ffprobe").string(), (dir / "fpcalc").string());
  test::CaptureStderr err;
  const VideoProbeInfo info = get_video_info_ffprobe("/videos/My Clip.mp4");
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[FFPROBE I/O ERROR] Descriptor lock on 'My Clip.mp4': ", 0), 0u) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
  EXPECT_EQ(test::stderr_lines(text).size(), 1u);
  VideoProbeInfo want;
  // corrupt_probe stays false: when the tool cannot be started, nothing has been learned about the
  // file.
  want.probe_error = true;
  EXPECT_TRUE(same_record(info, want));
}

TEST(VideoProbeRun, UnreadableOutputIsTheParseLine) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints("\x01garbage\xff{"));
  test::CaptureStderr err;
  const VideoProbeInfo info = get_video_info_ffprobe((tools.dir / "clip.mkv").string());
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[FFPROBE PARSE ERROR] Unexpected failure on 'clip.mkv': ", 0), 0u) << text;
  EXPECT_EQ(test::stderr_lines(text).size(), 1u);
  EXPECT_TRUE(info.probe_error);
  // The tool ended normally here, so unreadable output counts as a failed probe but does not mark
  // the file as corrupt.
  EXPECT_FALSE(info.corrupt_probe);
}

TEST(VideoProbeRun, AnInfiniteWidthIsTheParseLineAndKeepsWhatWasFilled) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints(
      R"({"format": {"duration": "7.0", "tags": {"title": "T"}}, "streams": [{"codec_type": "video", "codec_name": "hevc", "width": "inf", "height": 4}]})"));
  test::CaptureStderr err;
  const VideoProbeInfo info = get_video_info_ffprobe((tools.dir / "clip.mkv").string());
  // The exception's own text follows the prefix, so the wording of the conversion error is part of
  // what users see.
  EXPECT_EQ(err.text().rfind("[FFPROBE PARSE ERROR] Unexpected failure on 'clip.mkv': cannot convert float infinity to integer\n", 0), 0u)
      << err.text();
  EXPECT_TRUE(info.probe_error);
  EXPECT_EQ(info.duration, 7.0);
  EXPECT_EQ(info.title, "T");
  EXPECT_EQ(info.video_codec, "HEVC");
  // Reading stopped at the width. The format values and the codec, read before it, survive;
  // whatever comes after keeps its default.
  EXPECT_EQ(info.width, 0);
  EXPECT_TRUE(info.audio_langs.empty());
}

TEST(VideoProbeRun, InvalidUtf8InTheReportIsReplacedBeforeParsing) {
  test::FakeMediaTools tools;
  // An ordinary literal, because a raw one would hold the four characters of the escape and not
  // the single byte 0xE9. That byte begins a sequence the quote cannot continue, so it becomes one
  // U+FFFD and the JSON stays parseable.
  tools.ffprobe.otherwise(test::FakeToolStep::prints("{\"format\": {\"tags\": {\"title\": \"Caf\xe9\"}}}"));
  test::CaptureStderr err;
  const VideoProbeInfo info = get_video_info_ffprobe((tools.dir / "clip.mkv").string());
  EXPECT_EQ(err.text(), "");
  EXPECT_FALSE(info.probe_error);
  EXPECT_EQ(info.title, "Caf\xef\xbf\xbd");
}

TEST(VideoProbeRun, ATimeOutIsItsLineAndTheToolAndItsChildrenAreGone) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::hangs());
  test::CaptureStderr err;
  const auto start = std::chrono::steady_clock::now();
  const VideoProbeInfo info = get_video_info_ffprobe((tools.dir / "slow clip.mp4").string());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(err.text(), "[FFPROBE TIMEOUT] Timed out reading video info for 'slow clip.mp4'\n");
  // The limit is eight seconds; the small slack below it allows for differences in measuring.
  EXPECT_GE(took, 7900ms);
  EXPECT_LT(took, 8s + 5s);  // ended at its limit (the kill given time on a busy machine)
  EXPECT_TRUE(info.probe_error);
  EXPECT_FALSE(info.corrupt_probe);
  const auto pids = tools.ffprobe.pids();
  // The hanging fake records two processes, itself and a child. Both must be gone, since killing
  // only the direct child would leave the other running.
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t pid : pids) EXPECT_TRUE(test::process_gone(pid)) << pid;
}

TEST(VideoProbeRun, SeveralThreadsProbeAtOnceEachWithItsOwnRun) {
  test::FakeMediaTools tools;
  tools.ffprobe.otherwise(test::FakeToolStep::prints(
      R"({"format": {"duration": "2.5"}, "streams": [{"codec_type": "audio", "tags": {"language": "eng"}}, {"codec_type": "audio", "tags": {"language": "por"}}]})"));
  // Sized beforehand, so each thread writes to its own element and no lock or reallocation comes
  // into play. The index is captured by value because the loop variable goes on changing.
  std::vector<VideoProbeInfo> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = get_video_info_ffprobe((tools.dir / ("clip" + std::to_string(i) + ".mp4")).string()); });
  }
  for (auto& t : threads) t.join();
  for (const VideoProbeInfo& info : results) {
    EXPECT_FALSE(info.probe_error);
    EXPECT_EQ(info.duration, 2.5);
    EXPECT_EQ(info.audio_langs, (std::vector<std::string>{"eng", "por"}));
    EXPECT_TRUE(info.is_true_dual_audio);
  }
  // As many runs as threads: simultaneous probes do not share a result.
  EXPECT_EQ(tools.ffprobe.calls().size(), results.size());
}

// --- Files made with the installed ffmpeg, probed with the installed ffprobe ---

TEST(VideoProbeFixtures, RotationTurnsTheSize) {
  test::ScopedToolTimeLimit patient;
  test::TempDir dir;
  const std::string plain = (dir / "plain.mp4").string();
  const std::string turned = (dir / "turned.mp4").string();
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:duration=1:rate=10", "-c:v", "libx264", "-pix_fmt", "yuv420p", plain});
  // The stream is copied and only the rotation is added, so the coded picture is still 320 x 240
  // and the exchanged size must come from reading the rotation.
  test::ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", turned});
  const VideoProbeInfo info = get_video_info_ffprobe(turned);
  EXPECT_FALSE(info.probe_error);
  EXPECT_TRUE(info.has_video);
  EXPECT_EQ(info.width, 240);
  EXPECT_EQ(info.height, 320);
  EXPECT_EQ(info.video_codec, "H.264");
  EXPECT_NEAR(info.duration, 1.0, 0.05);
  EXPECT_GT(info.bitrate, 0);
}

TEST(VideoProbeFixtures, CapitalTagsCommentaryLanguagesAndSubtitles) {
  test::ScopedToolTimeLimit patient;
  test::TempDir dir;
  const std::string srt = (dir / "s.srt").string();
  test::write_file(srt, "1\n00:00:00,000 --> 00:00:00,500\nhi\n");
  const std::string mkv = (dir / "film.mkv").string();
  // Inputs 0 to 6 are one video, three tones and the same subtitle file three times, each mapped
  // so that none is left out. The second audio track gets six channels, so the largest count is
  // neither first nor last. The first is the English commentary.
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:duration=1:rate=10", "-f", "lavfi", "-i", "sine=d=1", "-f", "lavfi", "-i",
                "sine=d=1:f=500", "-f", "lavfi", "-i", "sine=d=1:f=600", "-i", srt, "-i", srt, "-i", srt, "-map", "0", "-map", "1",
                "-map", "2", "-map", "3", "-map", "4", "-map", "5", "-map", "6", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                "-ac:a:1", "6", "-c:s", "srt", "-metadata", "TITLE=Movie", "-metadata", "COMMENT=Remastered", "-metadata",
                "SHOW=My Show", "-metadata:s:a:0", "language=eng", "-metadata:s:a:0", "title=Director's Commentary",
                "-metadata:s:a:1", "language=eng", "-metadata:s:a:2", "language=por", "-metadata:s:s:0", "language=por",
                "-metadata:s:s:1", "language=und", "-metadata:s:s:2", "language=unk", mkv});
  const VideoProbeInfo info = get_video_info_ffprobe(mkv);
  EXPECT_FALSE(info.probe_error);
  EXPECT_EQ(info.title, "Movie Remastered");
  EXPECT_EQ(info.show_title, "My Show");
  EXPECT_EQ(info.audio_streams, 3);
  EXPECT_EQ(info.audio_channels, 6);
  EXPECT_EQ(info.audio_langs, (std::vector<std::string>{"eng", "por"}));
  EXPECT_TRUE(info.is_true_dual_audio);
  EXPECT_EQ(info.embedded_sub_langs, (std::vector<std::string>{"por", "unk"}));
}

TEST(VideoProbeFixtures, LocationAndCreationTime) {
  test::ScopedToolTimeLimit patient;
  test::TempDir dir;
  const std::string mp4 = (dir / "trip.mp4").string();
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:duration=1:rate=10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-metadata",
                "location=+35.6762+139.6503+040.0/", "-metadata", "creation_time=2021-03-04T05:06:07Z", mp4});
  VideoProbeInfo info = get_video_info_ffprobe(mp4);
  // The time comes back with microseconds added, as ffprobe prints it, and is stored without
  // reformatting.
  EXPECT_EQ(info.creation_time, "2021-03-04T05:06:07.000000Z");
  EXPECT_EQ(info.gps_location, GeoLocationEngine::resolve_city(35.6762, 139.6503));
  EXPECT_FALSE(info.gps_location.empty());

  const std::string mov = (dir / "trip.mov").string();
  // The use_metadata_tags flag lets the muxer write a key of any name; this is how the QuickTime
  // location key gets into the file.
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:duration=1:rate=10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags",
                "use_metadata_tags", "-metadata", "com.apple.quicktime.location.ISO6709=-25.4284-049.2733/", mov});
  info = get_video_info_ffprobe(mov);
  EXPECT_EQ(info.gps_location, GeoLocationEngine::resolve_city(-25.4284, -49.2733));
  EXPECT_FALSE(info.gps_location.empty());
}

TEST(VideoProbeFixtures, AFileThatIsNoVideoIsRejected) {
  test::TempDir dir;
  const std::string bad = (dir / "broken.mp4").string();
  test::write_file(bad, std::string(4096, 'x'));
  test::InstalledMediaTools tools;
  test::CaptureStderr err;
  const VideoProbeInfo info = get_video_info_ffprobe(bad);
  // ffprobe's own complaint about the file must not reach our error output either; the two flags
  // are the only sign.
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(info.probe_error);
  EXPECT_TRUE(info.corrupt_probe);
}

// A playlist named like a video, listing another local video: the probe reads the file alone,
// as a media file, and refuses it, instead of reporting the other video's duration and streams.
// Real videos of every container the library holds keep their reports.
TEST(VideoProbeFixtures, APlaylistNamedLikeAVideoIsRefusedAndRealContainersStillProbe) {
  test::ScopedToolTimeLimit patient;
  test::TempDir dir;
  // The listed video really exists beside the playlist. Were it missing, a probe that followed the
  // list would fail too, and the test would pass for the wrong reason.
  const std::string real = (dir / "real.mp4").string();
  test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:duration=2:rate=10", "-c:v", "mpeg4", real});
  test::write_file((dir / "playlist.mp4").string(),
                   "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2.0,\nreal.mp4\n#EXT-X-ENDLIST\n");
  const VideoProbeInfo listed = get_video_info_ffprobe((dir / "playlist.mp4").string());
  EXPECT_TRUE(listed.probe_error);
  EXPECT_FALSE(listed.has_video);
  EXPECT_EQ(listed.duration, 0.0);
  for (const char* ext : {".mp4", ".mkv", ".avi", ".webm", ".ts", ".flv", ".wmv", ".3gp"}) {
    const std::string made = (dir / (std::string("made") + ext)).string();
    const std::string_view e(ext);
    // WebM, FLV and WMV get a codec that suits their container; the others all take MPEG-4.
    const char* codec = e == ".webm" ? "libvpx" : e == ".flv" ? "flv" : e == ".wmv" ? "wmv2" : "mpeg4";
    test::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:duration=2:rate=10", "-c:v", codec, made});
    const VideoProbeInfo info = get_video_info_ffprobe(made);
    EXPECT_FALSE(info.probe_error) << ext;
    EXPECT_TRUE(info.has_video) << ext;
    EXPECT_EQ(info.width, 64) << ext;
    // Containers round or derive their duration differently, so up to a quarter second, two and a
    // half frames at this rate, is accepted.
    EXPECT_NEAR(info.duration, 2.0, 0.25) << ext;
  }
}
