/*
 * Checks how a file name, a probe record and the names of neighbouring files together decide
 * whether a video counts as commercial cinema or a series. Most tests hand over a ready record and
 * replace the folder lister, so their paths need not exist. The last two tests count calls
 * instead, to show that folder listings and ffprobe runs happen only when cheaper evidence has not
 * settled the matter. The lister and the sibling cache outlive a single test, which is why the
 * fixture resets both around each one.
 */
#include "kestrix/media_cinema_audio/cinema/commercial_test.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kestrix/media_cinema_audio/cinema/sibling_series.hpp"
#include "media_cinema_audio/probe/media_fixtures.hpp"

namespace kestrix {
namespace {

class CommercialTest : public ::testing::Test {
 protected:
  // The cache is emptied first, since an answer kept for a folder by an earlier test would
  // otherwise hide the lister installed here.
  void SetUp() override {
    _clear_sibling_series_cache();
    set_siblings({});
  }
  void TearDown() override {
    _set_sibling_folder_lister(nullptr);
    _clear_sibling_series_cache();
  }
  static void set_siblings(std::vector<std::string> names) {
    // The names are captured by value because the lister is called long after this function has
    // returned. It ignores the folder it is asked for, so every folder appears to hold the same
    // files.
    _set_sibling_folder_lister([names](const std::string&, std::error_code& ec) {
      ec.clear();
      return names;
    });
  }
};

// The defaults describe a landscape Full HD video without a show title, so a row spells out only
// what it changes.
VideoProbeInfo record(double duration, std::int64_t width = 1920, std::int64_t height = 1080, std::string show = "") {
  VideoProbeInfo v;
  v.duration = duration;
  v.width = width;
  v.height = height;
  v.show_title = std::move(show);
  return v;
}

struct Row {
  std::string name;
  VideoProbeInfo probe;
  bool expected;
};

TEST_F(CommercialTest, TableOfProbeRecords) {
  // Many rows sit in pairs on either side of a limit. An episode name passes at 300 seconds but
  // not at 299, an official video passes at 90 and 660 but not at 80 or 700, and a plain name
  // needs 2400 seconds and, when the width is known, at least 640 pixels.
  const std::vector<Row> rows = {
      {"Ottawa2019.mkv", record(7200), false},
      {"Movie.2010.1080p.BluRay.mkv", record(7200, 1080, 1920), false},  // portrait
      {"Movie.2010.1080p.BluRay.mkv", record(7200, 1080, 1080), true},   // square is not portrait
      {"Movie.Title.2010.1080p.BluRay.x264.mkv", record(7200), true},
      {"Show.S01E02.720p.mkv", record(299), false},
      {"Show.S01E02.720p.mkv", record(300), true},
      {"Show.1x05.mkv", record(1500, 0, 0), true},
      {"Holiday.mkv", record(300, 1920, 1080, "Harbour Lights"), true},
      {"Holiday.mkv", record(300, 1920, 1080, " \t "), false},
      {"Show - 123 [1080p].mkv", record(1500), true},
      {"Show_-_123.1080p.mkv", record(1500), true},
      {"Show_-_123_1080p.mkv", record(1500), false},  // no word boundary before 1080p
      {"Show - 123.mkv", record(1500), false},
      {"Wedding 2019.mp4", record(10800), false},
      {"Wedding (2019).mp4", record(10800), true},
      {"Wedding.2019.1080p.mkv", record(10800), true},
      {"Gameplay Walkthrough.mkv", record(3000), false},
      {"Festa de Aniversário.mkv", record(3000), false},
      {"Artist - Song (Official Video).mp4", record(240), true},
      {"Artist - Song (Official Video).mp4", record(90.0), true},
      {"Artist - Song (Official Video).mp4", record(660.0), true},
      {"Artist - Song (Official Video).mp4", record(80), false},
      {"Artist - Song (Official Video).mp4", record(700), false},
      {"Documentary.mkv", record(2400.0, 640, 360), true},
      {"Documentary.mkv", record(2399, 640, 360), false},
      {"Documentary.mkv", record(2400.0, 639, 360), false},
      {"Documentary 1999.mkv", record(2400.0, 0, 0), true},  // the extension's dot closes the year
      {"Documentary 1999x.mkv", record(2400.0, 0, 0), false},
      {"Documentary.mkv", VideoProbeInfo{}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " " + std::to_string(row.probe.duration));
    EXPECT_EQ(is_commercial_cinema_or_series("/lib/x/" + row.name, &row.probe), row.expected);
  }
}

TEST_F(CommercialTest, SiblingEpisodesAreASeriesSignal) {
  // At 1500 seconds a plain name is too short to pass by length, so the numbered siblings must
  // supply the signal. "Other.mkv" lies in the same folder but does not belong to the group, and
  // stays false.
  set_siblings({"Show 01.mkv", "Show 02.mkv", "Show 03.mkv"});
  const VideoProbeInfo v = record(1500);
  EXPECT_TRUE(is_commercial_cinema_or_series("/lib/batch/Show 02.mkv", &v));
  EXPECT_FALSE(is_commercial_cinema_or_series("/lib/batch/Other.mkv", &v));
}

TEST_F(CommercialTest, TheFolderIsListedOnlyWithoutACheaperSeriesSignal) {
  int listings = 0;
  _set_sibling_folder_lister([&listings](const std::string&, std::error_code& ec) {
    ec.clear();
    ++listings;
    return std::vector<std::string>{};
  });
  // Each call uses a folder of its own, so a zero count cannot come from a cached listing.
  const VideoProbeInfo shown = record(1500, 1920, 1080, "Harbour Lights");
  EXPECT_TRUE(is_commercial_cinema_or_series("/lib/a/Pilot.mkv", &shown));
  const VideoProbeInfo plain = record(1500);
  EXPECT_TRUE(is_commercial_cinema_or_series("/lib/b/Show.S01E02.mkv", &plain));
  EXPECT_TRUE(is_commercial_cinema_or_series("/lib/c/Show - 123 [1080p].mkv", &plain));
  EXPECT_EQ(listings, 0);
  EXPECT_FALSE(is_commercial_cinema_or_series("/lib/d/Pilot.mkv", &plain));
  EXPECT_EQ(listings, 1);
}

TEST_F(CommercialTest, PersonalNamesAndGivenRecordsRunNoProbe) {
  test::FakeMediaTools tools;
  // The fake probe reports a two-hour Full HD video, so a false answer for the names below comes
  // from the name, not from weak probe data.
  tools.ffprobe.otherwise(test::FakeToolStep::prints(
      R"({"format": {"duration": "7200"}, "streams": [{"codec_type": "video", "width": 1920, "height": 1080}]})"));
  for (const char* name : {"VID_20170123_123456.mp4", "20170123_123456.mp4", "IMG-20170123-WA0005.mp4",
                           "My WhatsApp Video.mp4", "telegram clip.mkv", "gopr0042.mp4"}) {
    EXPECT_FALSE(is_commercial_cinema_or_series((tools.dir / name).string())) << name;
  }
  // An empty record still counts as given: the answer is false and ffprobe stays unused, although
  // the same name is accepted further down once the probe supplies the data.
  const VideoProbeInfo empty{};
  EXPECT_FALSE(is_commercial_cinema_or_series((tools.dir / "Movie.2010.1080p.mkv").string(), &empty));
  EXPECT_EQ(tools.ffprobe.calls().size(), 0u);

  // No record given: the file is probed once, and the probe's record decides.
  EXPECT_TRUE(is_commercial_cinema_or_series((tools.dir / "Movie.2010.1080p.mkv").string()));
  EXPECT_EQ(tools.ffprobe.calls().size(), 1u);
}

}  // namespace
}  // namespace kestrix
