/*
 * Checks how a video's path, with or without a probe record, turns into its kind, title, numbers,
 * resolution, folder, file stem and grouping key. A table of names runs through
 * parse_cinema_metadata, and further tests cover the limits on stems, odd encodings, the raw
 * signals of analyse_cinema_name and what sibling files add. The sibling inference reads folders
 * through a replaceable lister and remembers its answers in a cache. Both outlive a single test,
 * so the fixture resets them before and after, and a test that changes the lister midway has to
 * clear the cache too.
 */
#include "kestrix/media_cinema_audio/cinema/cinema_naming.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrix/media_cinema_audio/cinema/cinema_name_analysis.hpp"
#include "kestrix/media_cinema_audio/cinema/sibling_series.hpp"

namespace kestrix {
namespace {

// The naming without real folders: every folder lists as empty, so the sibling inference
// answers nothing unless a test says otherwise.
class CinemaNaming : public ::testing::Test {
 protected:
  void SetUp() override {
    // An answer remembered from an earlier test would be used instead of asking the lister
    // installed next.
    _clear_sibling_series_cache();
    _set_sibling_folder_lister([](const std::string&, std::error_code& ec) {
      // A cleared error with an empty list says that the folder was read and holds nothing, which
      // is different from a folder that could not be read.
      ec.clear();
      return std::vector<std::string>{};
    });
  }
  void TearDown() override {
    // Takes the test's lister out again so that it does not answer for tests outside this fixture.
    _set_sibling_folder_lister(nullptr);
    _clear_sibling_series_cache();
  }
};

// The few probe fields the table varies, in an order that lets a row name only the first ones.
// Zero or empty stands for a value the container does not give: with season and episode 0,
// "Harbour Lights 3x07" takes 3 and 7 from its name.
struct Probe {
  std::string show;
  std::int64_t season = 0;
  std::int64_t episode = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool dual = false;
};

// One path with the fields expected from it. Rows are filled by position, so a new member in the
// middle would shift the values after it. is_extra and part come last because they have defaults
// and most rows leave them out.
struct Row {
  std::string path;
  std::optional<Probe> probe;  // nullopt: no record given
  std::string kind;
  std::string title;
  std::string year;
  std::int64_t season;
  std::int64_t episode;
  // Zero means that the name gives no range of episodes.
  std::int64_t episode_end;
  std::string res;
  bool dual;
  std::string source;
  std::string folder;
  std::string stem;
  std::string key_title;
  // The third part of the grouping key: season and episode for a series, the year or nothing for a
  // movie, and empty for a music video.
  std::string key_third;
  bool is_extra = false;
  std::int64_t part = 0;
};

// Lengths chosen around the limit of 200 bytes. With 190 letters, " - S01E02" brings the stem to
// 199; the space before the resolution would be byte 200 and is trimmed off the end, so the tag is
// lost whole. With 200 letters the title fills the stem alone, and only the grouping key still
// holds the episode.
const std::string A190(190, 'A');
const std::string A200(200, 'A');

const std::vector<Row>& rows() {
  // Rows sit under the rule that decides them, and the mixed ones show which rule wins. A
  // music-video word beats the container's series tag, and that tag beats the title found in the
  // name. Under a series tag the record's numbers are used when set, then those of the name or the
  // season folder, and 1 when there are none: "Random name" becomes S01E01 and "Season 4/Pilot
  // E09" becomes S04E09.
  static const std::vector<Row> r = {
      // Series tag in the container.
      {"/lib/Downloads/Pilot.mkv", Probe{"Harbour Lights", 2, 5, 1920, 1080}, "series", "Harbour Lights", "", 2, 5, 0,
       "1080p", false, "", "Harbour Lights", "Harbour Lights - S02E05 [1080p]", "harbourlights", "s02e05"},
      {"/lib/x/Harbour Lights 3x07.mkv", Probe{"Harbour Lights", 0, 0, 1920, 1080}, "series", "Harbour Lights", "", 3, 7,
       0, "1080p", false, "", "Harbour Lights", "Harbour Lights - S03E07 [1080p]", "harbourlights", "s03e07"},
      {"/lib/x/Random name.mkv", Probe{"  Harbour Lights ", 0, 0, 1280, 720}, "series", "Harbour Lights", "", 1, 1, 0,
       "720p", false, "", "Harbour Lights", "Harbour Lights - S01E01 [720p]", "harbourlights", "s01e01"},
      {"/lib/x/Harbour Lights S01E01-E02.mkv", Probe{"Harbour Lights"}, "series", "Harbour Lights", "", 1, 1, 0, "SD",
       false, "", "Harbour Lights", "Harbour Lights - S01E01 [SD]", "harbourlights", "s01e01"},
      {"/lib/HL/Season 4/Pilot E09.mkv", Probe{"Harbour Lights"}, "series", "Harbour Lights", "", 4, 9, 0, "SD", false,
       "", "Harbour Lights", "Harbour Lights - S04E09 [SD]", "harbourlights", "s04e09"},
      {"/lib/x/HL - 123 [1080p].mkv", Probe{"Harbour Lights"}, "series", "Harbour Lights", "", 1, 123, 0, "1080p", false,
       "", "Harbour Lights", "Harbour Lights - S01E123 [1080p]", "harbourlights", "s01e123"},
      {"/lib/x/Show Ep 3-4.mkv", Probe{"Harbour Lights"}, "series", "Harbour Lights", "", 1, 3, 0, "SD", false, "",
       "Harbour Lights", "Harbour Lights - S01E03 [SD]", "harbourlights", "s01e03"},
      {"/lib/x/Pilot.mkv", Probe{"CON"}, "series", "Unknown Series", "", 1, 1, 0, "SD", false, "", "Unknown Series",
       "Unknown Series - S01E01 [SD]", "unknownseries", "s01e01"},
      {"/lib/x/Pilot.mkv", Probe{"../../x"}, "series", "x", "", 1, 1, 0, "SD", false, "", "x", "x - S01E01 [SD]", "x",
       "s01e01"},
      {"/lib/x/Pilot.mkv", Probe{"Bad\x01Na/me\x1f"}, "series", "BadName", "", 1, 1, 0, "SD", false, "", "BadName",
       "BadName - S01E01 [SD]", "badname", "s01e01"},
      {"/lib/x/Pilot.mkv", Probe{".."}, "series", "Unknown Series", "", 1, 1, 0, "SD", false, "", "Unknown Series",
       "Unknown Series - S01E01 [SD]", "unknownseries", "s01e01"},
      // A music-video word outranks the container's series tag.
      {"/lib/x/Artist - Song Official Video.mkv", Probe{"Harbour Lights", 1, 2}, "music_video",
       "Artist - Song Official Video", "", 0, 0, 0, "SD", false, "", "Music Videos", "Artist - Song Official Video [SD]",
       "artistsongofficialvideo", ""},
      // Season-and-episode markers in the name.
      {"/lib/x/Harbour.Lights.S01E05-E06.720p.WEB-DL.mkv", std::nullopt, "series", "Harbour Lights", "", 1, 5, 6, "720p",
       false, "", "Harbour Lights", "Harbour Lights - S01E05-E06 [720p]", "harbourlights", "s01e05"},
      {"/lib/x/Harbour Lights S01E05-E03.mkv", std::nullopt, "series", "Harbour Lights", "", 1, 5, 0, "SD", false, "",
       "Harbour Lights", "Harbour Lights - S01E05 [SD]", "harbourlights", "s01e05"},
      {"/lib/x/Harbour Lights S01E05 2019.mkv", std::nullopt, "series", "Harbour Lights", "2019", 1, 5, 2019, "SD", false,
       "", "Harbour Lights", "Harbour Lights - S01E05-E2019 [SD]", "harbourlights", "s01e05"},
      {"/lib/x/Harbour Lights S00E00.mkv", std::nullopt, "series", "Harbour Lights", "", 0, 0, 0, "SD", false, "",
       "Harbour Lights", "Harbour Lights - S00E00 [SD]", "harbourlights", "s00e00"},
      {"/lib/x/Show S01E01E02.mkv", std::nullopt, "series", "Show", "", 1, 1, 2, "SD", false, "", "Show",
       "Show - S01E01-E02 [SD]", "show", "s01e01"},
      {"/lib/x/Show s01e01 - 02.mkv", std::nullopt, "series", "Show", "", 1, 1, 2, "SD", false, "", "Show",
       "Show - S01E01-E02 [SD]", "show", "s01e01"},
      {"/lib/x/Show 1x05-06.mkv", std::nullopt, "series", "Show", "", 1, 5, 6, "SD", false, "", "Show",
       "Show - S01E05-E06 [SD]", "show", "s01e05"},
      {"/lib/x/Harbour Lights (2011) S01E02.mkv", std::nullopt, "series", "Harbour Lights 2011", "2011", 1, 2, 0, "SD",
       false, "", "Harbour Lights 2011", "Harbour Lights 2011 - S01E02 [SD]", "harbourlights2011", "s01e02"},
      {"/lib/x/Show Episode 04-05.mkv", std::nullopt, "series", "Show", "", 1, 4, 5, "SD", false, "", "Show",
       "Show - S01E04-E05 [SD]", "show", "s01e04"},
      // Absolute episode numbers in release names.
      {"/lib/x/Show - 120 [1080p].mkv", std::nullopt, "series", "Show", "", 1, 120, 0, "1080p", false, "", "Show",
       "Show - S01E120 [1080p]", "show", "s01e120"},
      {"/lib/x/Show - 0012 [1080p].mkv", std::nullopt, "series", "Show", "", 1, 12, 0, "1080p", false, "", "Show",
       "Show - S01E12 [1080p]", "show", "s01e12"},
      {"/lib/x/Show - 012.mkv", std::nullopt, "movie", "Show - 012", "", 0, 0, 0, "SD", false, "", "Show - 012 [SD]",
       "Show - 012 [SD]", "show012", ""},
      {"/lib/x/Show - 1012 [1080p].mkv", std::nullopt, "movie", "Show - 1012", "", 0, 0, 0, "1080p", false, "",
       "Show - 1012 [1080p]", "Show - 1012 [1080p]", "show1012", ""},
      // Files in season folders.
      {"/lib/Harbour Lights/Season 2/01 - Pilot.mkv", std::nullopt, "series", "Harbour Lights", "", 2, 1, 0, "SD", false,
       "", "Harbour Lights", "Harbour Lights - S02E01 [SD]", "harbourlights", "s02e01"},
      {"/lib/Harbour.Lights/Temporada 03/02 – Next.mkv", std::nullopt, "series", "Harbour Lights", "", 3, 2, 0, "SD",
       false, "", "Harbour Lights", "Harbour Lights - S03E02 [SD]", "harbourlights", "s03e02"},
      {"/lib/Series/Season 1/01 - Pilot.mkv", std::nullopt, "series", "Unknown Series", "", 1, 1, 0, "SD", false, "",
       "Unknown Series", "Unknown Series - S01E01 [SD]", "unknownseries", "s01e01"},
      {"/Season 1/01 - Pilot.mkv", std::nullopt, "series", "Unknown Series", "", 1, 1, 0, "SD", false, "",
       "Unknown Series", "Unknown Series - S01E01 [SD]", "unknownseries", "s01e01"},
      {"/lib/x/S03/Title E07.mkv", std::nullopt, "series", "Title", "", 3, 7, 0, "SD", false, "", "Title",
       "Title - S03E07 [SD]", "title", "s03e07"},
      {"/lib/Movies/05 - Title.mkv", std::nullopt, "movie", "05 - Title", "", 0, 0, 0, "SD", false, "",
       "05 - Title [SD]", "05 - Title [SD]", "05title", ""},
      // Music videos.
      {"/lib/x/Artist - Song (Official Video) 1080p.mkv", std::nullopt, "music_video", "Artist - Song (Official Video)",
       "", 0, 0, 0, "1080p", false, "", "Music Videos", "Artist - Song (Official Video) [1080p]",
       "artistsongofficialvideo", ""},
      {"/lib/x/Artist - Song (Official Video) [1080p].mkv", std::nullopt, "music_video",
       "Artist - Song (Official Video) []", "", 0, 0, 0, "1080p", false, "", "Music Videos",
       "Artist - Song (Official Video) [] [1080p]", "artistsongofficialvideo", ""},
      {"/lib/x/Cantor - Canção VÍDEO OFICIAL.mp4", std::nullopt, "music_video", "Cantor - Canção VÍDEO OFICIAL", "", 0, 0,
       0, "SD", false, "", "Music Videos", "Cantor - Canção VÍDEO OFICIAL [SD]", "cantorcanovdeooficial", ""},
      // Movies.
      {"/lib/x/Harbour.Lights.2011.1080p.BluRay.x264.mkv", std::nullopt, "movie", "Harbour Lights", "2011", 0, 0, 0,
       "1080p", false, "", "Harbour Lights (2011) [1080p]", "Harbour Lights (2011) [1080p]", "harbourlights", "2011"},
      {"/lib/x/Harbour.Lights.2011.1080p.BluRay.x264.Dual.CD2.mkv", std::nullopt, "movie", "Harbour Lights", "2011", 0, 0,
       0, "1080p", true, "", "Harbour Lights (2011) [1080p]", "Harbour Lights (2011) [1080p] [Dual] - pt2",
       "harbourlights", "2011", false, 2},
      {"/lib/x/Harbour.Lights.2011.CAM.1080p.mkv", std::nullopt, "movie", "Harbour Lights", "2011", 0, 0, 0, "1080p",
       false, "CAM", "Harbour Lights (2011) [1080p] [CAM]", "Harbour Lights (2011) [1080p] [CAM]", "harbourlights",
       "2011"},
      {"/lib/x/Harbour Lights 2011 Making Of.mkv", std::nullopt, "movie", "Harbour Lights", "2011", 0, 0, 0, "SD", false,
       "", "Harbour Lights (2011) [SD]", "Harbour Lights (2011) [SD]", "harbourlights", "2011", true},
      {"/lib/x/(1999) Harbour Lights.mkv", std::nullopt, "movie", "Unknown Movie", "1999", 0, 0, 0, "SD", false, "",
       "Unknown Movie (1999) [SD]", "Unknown Movie (1999) [SD]", "unknownmovie", "1999"},
      {"/lib/x/1080p BluRay.mkv", std::nullopt, "movie", "Unknown Movie", "", 0, 0, 0, "1080p", false, "",
       "Unknown Movie [1080p]", "Unknown Movie [1080p]", "unknownmovie", ""},
      {"/lib/x/Amélie (2001).mkv", std::nullopt, "movie", "Amélie", "2001", 0, 0, 0, "SD", false, "", "Amélie (2001) [SD]",
       "Amélie (2001) [SD]", "amlie", "2001"},
      {"/lib/x/Movie (1999) 2020.mkv", std::nullopt, "movie", "Movie", "1999", 0, 0, 0, "SD", false, "",
       "Movie (1999) [SD]", "Movie (1999) [SD]", "movie", "1999"},
      {"/lib/x/Movie [2001] (2003).mkv", std::nullopt, "movie", "Movie 2001", "2003", 0, 0, 0, "SD", false, "",
       "Movie 2001 (2003) [SD]", "Movie 2001 (2003) [SD]", "movie2001", "2003"},
      {"/lib/x/Movie (1999].mkv", std::nullopt, "movie", "Movie", "1999", 0, 0, 0, "SD", false, "", "Movie (1999) [SD]",
       "Movie (1999) [SD]", "movie", "1999"},
      {"/lib/x/2012 Movie.mkv", std::nullopt, "movie", "2012 Movie", "", 0, 0, 0, "SD", false, "", "2012 Movie [SD]",
       "2012 Movie [SD]", "2012movie", ""},
      {"/lib/x/Movie 1984 2010.mkv", std::nullopt, "movie", "Movie 1984", "2010", 0, 0, 0, "SD", false, "",
       "Movie 1984 (2010) [SD]", "Movie 1984 (2010) [SD]", "movie1984", "2010"},
      {"/lib/x/Movie 1919.mkv", std::nullopt, "movie", "Movie 1919", "", 0, 0, 0, "SD", false, "", "Movie 1919 [SD]",
       "Movie 1919 [SD]", "movie1919", ""},
      {"/lib/x/Movie 2040.mkv", std::nullopt, "movie", "Movie 2040", "", 0, 0, 0, "SD", false, "", "Movie 2040 [SD]",
       "Movie 2040 [SD]", "movie2040", ""},
      {"/lib/x/Movie 1920x1080.mkv", std::nullopt, "movie", "Movie 1920x1080", "", 0, 0, 0, "SD", false, "",
       "Movie 1920x1080 [SD]", "Movie 1920x1080 [SD]", "movie1920x1080", ""},
      {"/lib/x/Movie Part-1.mkv", std::nullopt, "movie", "Movie", "", 0, 0, 0, "SD", false, "", "Movie [SD]",
       "Movie [SD] - pt1", "movie", "", false, 1},
      {"/lib/x/Movie Part 10.mkv", std::nullopt, "movie", "Movie Part 10", "", 0, 0, 0, "SD", false, "",
       "Movie Part 10 [SD]", "Movie Part 10 [SD]", "moviepart10", ""},
      {"/lib/x/Movie HDCAM TS.mkv", std::nullopt, "movie", "Movie", "", 0, 0, 0, "SD", false, "CAM", "Movie [SD] [CAM]",
       "Movie [SD] [CAM]", "movie", ""},
      {"/lib/x/Movie DVDSCR.mkv", std::nullopt, "movie", "Movie", "", 0, 0, 0, "SD", false, "Screener",
       "Movie [SD] [Screener]", "Movie [SD] [Screener]", "movie", ""},
      {"/lib/x/Movie Dublado.mkv", std::nullopt, "movie", "Movie", "", 0, 0, 0, "SD", true, "", "Movie [SD]",
       "Movie [SD] [Dual]", "movie", ""},
      {"/lib/x/Movie.mkv", Probe{"", 0, 0, 0, 0, true}, "movie", "Movie", "", 0, 0, 0, "SD", true, "", "Movie [SD]",
       "Movie [SD] [Dual]", "movie", ""},
      // Resolution from the probe record and the name.
      {"/lib/x/Movie.mkv", Probe{"", 0, 0, 0, 2000}, "movie", "Movie", "", 0, 0, 0, "2160p", false, "", "Movie [2160p]",
       "Movie [2160p]", "movie", ""},
      {"/lib/x/Movie.mkv", Probe{"", 0, 0, 3599, 1999}, "movie", "Movie", "", 0, 0, 0, "1080p", false, "",
       "Movie [1080p]", "Movie [1080p]", "movie", ""},
      {"/lib/x/Movie.mkv", Probe{"", 0, 0, 1920, 800}, "movie", "Movie", "", 0, 0, 0, "1080p", false, "", "Movie [1080p]",
       "Movie [1080p]", "movie", ""},
      {"/lib/x/Movie.mkv", Probe{"", 0, 0, 1280, 536}, "movie", "Movie", "", 0, 0, 0, "720p", false, "", "Movie [720p]",
       "Movie [720p]", "movie", ""},
      {"/lib/x/Movie.mkv", Probe{"", 0, 0, 720, 576}, "movie", "Movie", "", 0, 0, 0, "480p", false, "", "Movie [480p]",
       "Movie [480p]", "movie", ""},
      {"/lib/x/Movie.mkv", Probe{"", 0, 0, 640, 360}, "movie", "Movie", "", 0, 0, 0, "SD", false, "", "Movie [SD]",
       "Movie [SD]", "movie", ""},
      {"/lib/x/Movie 4K.mkv", Probe{"", 0, 0, 1920, 1080}, "movie", "Movie", "", 0, 0, 0, "2160p", false, "",
       "Movie [2160p]", "Movie [2160p]", "movie", ""},
      {"/lib/x/Movie 720p.mkv", Probe{"", 0, 0, 1920, 1080}, "movie", "Movie", "", 0, 0, 0, "1080p", false, "",
       "Movie [1080p]", "Movie [1080p]", "movie", ""},
      {"/lib/x/Movie 480p.mkv", std::nullopt, "movie", "Movie", "", 0, 0, 0, "SD", false, "", "Movie [SD]", "Movie [SD]",
       "movie", ""},
      {"/lib/x/Movie 1080p60.mkv", std::nullopt, "movie", "Movie 1080p60", "", 0, 0, 0, "SD", false, "",
       "Movie 1080p60 [SD]", "Movie 1080p60 [SD]", "movie1080p60", ""},
      // Names cut by the clean-name step.
      {"/lib/x/" + A190 + " S01E02.mkv", std::nullopt, "series", A190, "", 1, 2, 0, "SD", false, "", A190,
       A190 + " - S01E02", std::string(190, 'a'), "s01e02"},
      {"/lib/x/" + A200 + " S01E02.mkv", std::nullopt, "series", A200, "", 1, 2, 0, "SD", false, "", A200, A200,
       std::string(200, 'a'), "s01e02"},
      // The name alone, without a dot or with leading dots only.
      {"/lib/x/.hidden", std::nullopt, "movie", "hidden", "", 0, 0, 0, "SD", false, "", "hidden [SD]", "hidden [SD]",
       "hidden", ""},
      {"Show.Name_S01E02..720p.mkv", std::nullopt, "series", "Show Name", "", 1, 2, 0, "720p", false, "", "Show Name",
       "Show Name - S01E02 [720p]", "showname", "s01e02"},
  };
  return r;
}

TEST_F(CinemaNaming, TableOfNames) {
  for (const Row& row : rows()) {
    // A failed expectation does not stop the loop, so the path is attached to each message to tell
    // the rows apart.
    SCOPED_TRACE(row.path);
    CinemaMeta m;
    if (row.probe) {
      VideoProbeInfo v;
      v.show_title = row.probe->show;
      v.season_number = row.probe->season;
      v.episode_number = row.probe->episode;
      v.width = row.probe->width;
      v.height = row.probe->height;
      v.is_true_dual_audio = row.probe->dual;
      m = parse_cinema_metadata(row.path, &v);
    } else {
      // Leaves the second argument out, so these rows also cover the call without any record,
      // which is not the same input as a record full of zeros.
      m = parse_cinema_metadata(row.path);
    }
    // A bare number makes an episode only in the right surroundings. "Show - 0012 [1080p]" is
    // episode 12, but "Show - 012" without the bracketed tag is a movie. A leading number, as in
    // "01 - Pilot", counts inside a season folder, while "05 - Title" under Movies stays a movie.
    EXPECT_EQ(m.media_kind, row.kind);
    // Titles unfit for a folder fall back to a fixed text: "CON" is a reserved device name on
    // Windows and ".." is the parent folder, so both give "Unknown Series". From "../../x" only
    // the x is kept.
    EXPECT_EQ(m.title, row.title);
    // A bracketed year beats a bare one, so "Movie (1999) 2020" gives 1999. Among equals the later
    // one is taken: "Movie 1984 2010" gives 2010 and keeps 1984 in the title. A bare year at the
    // very start belongs to the title, as in "2012 Movie", and neither 1919 nor 2040 is accepted
    // as a year.
    EXPECT_EQ(m.year, row.year);
    EXPECT_EQ(m.season, row.season);
    EXPECT_EQ(m.episode, row.episode);
    // A range that runs backwards, E05-E03, is dropped and leaves the first episode. Under a
    // container series tag the end is not read at all, so "S01E01-E02" gives 0 there.
    EXPECT_EQ(m.episode_end, row.episode_end);
    // The higher of record and name wins: with a 1920x1080 record, "Movie 720p" gives 1080p and
    // "Movie 4K" gives 2160p. One large side is enough for the record, so a wide 1920x800 picture
    // is still 1080p and a height of 2000 without any width is 2160p, while 3599x1999 just misses
    // that step.
    EXPECT_EQ(m.res, row.res);
    // Either source is enough: the record's flag, or a word such as Dual or Dublado in the name.
    EXPECT_EQ(m.dual, row.dual);
    EXPECT_EQ(m.source_tag, row.source);
    // A movie's folder carries year, resolution and source, but not the dual mark or the part, so
    // the discs of one film land in the same folder. A series folder is the title alone, and music
    // videos share one folder.
    EXPECT_EQ(m.folder_name, row.folder);
    // The stem adds what the folder leaves out, in a fixed order: "Harbour Lights (2011) [1080p]
    // [Dual] - pt2". Season and episode are padded to at least two digits, and longer numbers such
    // as E120 stay whole.
    EXPECT_EQ(m.canonical_stem, row.stem);
    // The key's title is lower case with only plain letters and digits. Accented letters are
    // dropped and not replaced, so "Amélie" becomes "amlie". Resolution, source, part and the end
    // of an episode range are not in the key, so such variants of one work fall into the same
    // group.
    EXPECT_EQ(m.group_key, (CinemaGroupKey{row.kind, row.key_title, row.key_third}));
    EXPECT_EQ(m.is_extra, row.is_extra);
    // "Part-1" is taken out of the title and gives 1, while "Part 10" stays in the title and gives
    // 0.
    EXPECT_EQ(m.part_num, row.part);
  }
}

TEST_F(CinemaNaming, StemsAndFolderNamesAreAlwaysOneSafeComponent) {
  // The titles try to climb out of the folder, bring their own separators, use device names with
  // and without an extension, hide a control character, or run to 302 bytes with a two-byte letter
  // at the end.
  for (const std::string& show : std::vector<std::string>{"../../x", "a/b\\c", "CON", "con.txt", "x\x01y", std::string(300, 'e') + "\xc3\xa9"}) {
    VideoProbeInfo v;
    v.show_title = show;
    const CinemaMeta m = parse_cinema_metadata("/lib/x/Pilot.mkv", &v);
    for (const std::string& name : {m.folder_name, m.canonical_stem}) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(name.empty());
      // The characters that Windows forbids in file names, plus the control character used in one
      // of the titles.
      EXPECT_EQ(name.find_first_of("/\\:*?\"<>|\x01"), std::string::npos);
      EXPECT_LE(name.size(), 200u);
      EXPECT_NE(name, "..");
    }
  }
  // Non-ASCII titles are cut to 200 bytes without splitting a character.
  std::string long_title;
  // 150 letters of two bytes make 300 bytes, so the title alone goes past the limit and the cut
  // falls inside it.
  for (int i = 0; i < 150; ++i) long_title += "\xc3\xa9";  // é
  const CinemaMeta m = parse_cinema_metadata("/lib/x/" + long_title + " (2001).mkv");
  EXPECT_LE(m.canonical_stem.size(), 200u);
  // What is left of the stem consists of two-byte letters only, so an odd size would mean that the
  // cut had gone through the middle of one.
  EXPECT_EQ(m.canonical_stem.size() % 2, 0u);
  // The year no longer fits into the stem, but it was read from the full name and survives as a
  // field.
  EXPECT_EQ(m.year, "2001");
}

TEST_F(CinemaNaming, ANameInALegacyEncodingStillGivesItsYearAndResolution) {
  // The byte E9 is é in Latin-1 and ill-formed as UTF-8 at this place. Reading the name must not
  // give up on it; the byte is merely missing from the grouping key.
  const CinemaMeta m = parse_cinema_metadata("/lib/x/Caf\xe9.Movie.2001.1080p.mkv");
  EXPECT_EQ(m.media_kind, "movie");
  EXPECT_EQ(m.year, "2001");
  EXPECT_EQ(m.res, "1080p");
  EXPECT_EQ(m.group_key, (CinemaGroupKey{"movie", "cafmovie", "2001"}));
  EXPECT_EQ(m.canonical_stem.find('/'), std::string::npos);
}

TEST_F(CinemaNaming, DigitsOfOtherScriptsAreReadByValue) {
  // Arabic-Indic digits in a season-and-episode marker: \d takes them, and they read as 3 and 12.
  const CinemaMeta m = parse_cinema_metadata("/lib/x/Show S\u0660\u0663E\u0661\u0662.mkv");
  EXPECT_EQ(m.media_kind, "series");
  EXPECT_EQ(m.season, 3);
  EXPECT_EQ(m.episode, 12);
  // The stem is written from the numeric values, so it has ASCII digits whatever script the name
  // used.
  EXPECT_EQ(m.canonical_stem, "Show - S03E12 [SD]");
}

TEST_F(CinemaNaming, AnalysisSignalsWithOffsets) {
  // An empty record, so the signals checked here come from the path alone.
  const VideoProbeInfo none{};
  CinemaNameSignals s = analyse_cinema_name("/lib/x/Show.Name_S01E02..720p.mkv", none);
  EXPECT_EQ(s.fname, "Show.Name_S01E02..720p.mkv");
  EXPECT_EQ(s.stem, "Show.Name_S01E02..720p");
  // Dots and underscores become spaces and a run of them becomes a single one, so the double dot
  // before 720p leaves no gap.
  EXPECT_EQ(s.norm_raw, "Show Name S01E02 720p");
  EXPECT_EQ(s.parent_folder_raw, "x");
  // The groups are read through this match, so a missing one has to stop the test first.
  ASSERT_TRUE(s.s_match);
  // The groups hold the text as written, leading zero included; turning it into a number happens
  // later.
  EXPECT_EQ(*s.s_match->group(1), "01");
  EXPECT_EQ(*s.s_match->group(2), "02");
  EXPECT_FALSE(s.s_match->has(3));
  // Ten bytes come before the marker: two words of four letters and two separators.
  EXPECT_EQ(s.s_match->start(), 10u);

  s = analyse_cinema_name("/lib/Season 2/05 - Title.mkv", none);
  ASSERT_TRUE(s.folder_season_m);
  EXPECT_EQ(*s.folder_season_m->group(1), "2");
  ASSERT_TRUE(s.folder_ep_match);
  // The number sits in the second group here, already without its zero, and the first is unset.
  // Code that reads this match has to ask which group took part before using it.
  EXPECT_FALSE(s.folder_ep_match->has(1));
  EXPECT_EQ(*s.folder_ep_match->group(2), "5");
  // The file name is the same as before and only the folder differs, which shows that the leading
  // number gets its meaning from the season folder.
  s = analyse_cinema_name("/lib/Movies/05 - Title.mkv", none);
  EXPECT_FALSE(s.folder_ep_match);
  EXPECT_FALSE(s.has_comm_release);
  EXPECT_FALSE(s.abs_ep_match);

  // The bracketed resolution marks this as a release name, and that is what lets 012 count as an
  // absolute episode number. With no folder in the path, the parent name is empty.
  s = analyse_cinema_name("Show - 012 [1080p].mkv", none);
  EXPECT_TRUE(s.has_comm_release);
  EXPECT_EQ(*s.abs_ep_match->group(1), "012");
  EXPECT_EQ(s.parent_folder_raw, "");

  // Signals are collected independently of each other: one name can be both a part and an extra.
  // The suffix is kept in the form in which it is added to the stem.
  s = analyse_cinema_name("/lib/x/Movie CD2 Featurette.mkv", none);
  EXPECT_EQ(s.part_num, 2);
  EXPECT_EQ(s.part_suffix, " - pt2");
  EXPECT_TRUE(s.is_extra);
  EXPECT_FALSE(s.is_mv);
  s = analyse_cinema_name("/lib/x/Song MV.mkv", none);
  EXPECT_TRUE(s.is_mv);
  EXPECT_TRUE(s.source_tag.empty());
  EXPECT_TRUE(s.source_suffix.empty());

  s = analyse_cinema_name("/lib/x/Movie (1999) 2020.mkv", none);
  ASSERT_EQ(s.paren_years.size(), 1u);
  // The bare list holds both years, the bracketed one included, so the choice between the lists
  // has to look at the bracketed one first.
  ASSERT_EQ(s.bare_years.size(), 2u);
  // The match starts at the bracket, right after the six bytes of "Movie ", so cutting the title
  // there takes the bracket away as well.
  EXPECT_EQ(s.y_match->start(), 6u);
  EXPECT_EQ(s.year_str, "1999");
  // Offsets are bytes: the bracket after "Amélie " starts at byte 8.
  s = analyse_cinema_name("/lib/x/Amélie (2001).mkv", none);
  EXPECT_EQ(s.y_match->start(), 8u);
}

TEST_F(CinemaNaming, SiblingAnswerNamesAnEpisodeWithoutMarker) {
  // Three files that differ only in their number are enough to make the folder look like a series.
  // The cache is still empty here, so this lister is the one that gets asked.
  _set_sibling_folder_lister([](const std::string&, std::error_code& ec) {
    ec.clear();
    return std::vector<std::string>{"Show 01.mkv", "Show 02.mkv", "Show 03.mkv"};
  });
  const CinemaMeta m = parse_cinema_metadata("/lib/plain/Show 02.mkv");
  EXPECT_EQ(m.media_kind, "series");
  EXPECT_EQ(m.title, "Show");
  // The siblings supply no season, so the stem uses 1, and the number 02 moves out of the title
  // into the episode.
  EXPECT_EQ(m.canonical_stem, "Show - S01E02 [SD]");
  EXPECT_EQ(m.group_key, (CinemaGroupKey{"series", "show", "s01e02"}));
  // A season-and-episode marker outranks the siblings; so does a music-video word.
  _clear_sibling_series_cache();
  _set_sibling_folder_lister([](const std::string&, std::error_code& ec) {
    ec.clear();
    // The list contains the very file asked about, numbered like its neighbours, so without the MV
    // word the siblings would speak for an episode.
    return std::vector<std::string>{"Show 01.mkv", "Show 02.mkv", "Show 03.mkv", "Show MV 04.mkv"};
  });
  EXPECT_EQ(parse_cinema_metadata("/lib/plain2/Show MV 04.mkv").media_kind, "music_video");

  // Alone in its folder the same file is a movie.
  _set_sibling_folder_lister(nullptr);
  // The answers of the earlier folders are dropped before the single-file lister takes over, so
  // this last case starts from nothing.
  _clear_sibling_series_cache();
  _set_sibling_folder_lister([](const std::string&, std::error_code& ec) {
    ec.clear();
    return std::vector<std::string>{"Show 02.mkv"};
  });
  const CinemaMeta alone = parse_cinema_metadata("/lib/alone/Show 02.mkv");
  EXPECT_EQ(alone.media_kind, "movie");
  // Without siblings the number has no series to belong to and stays part of the title.
  EXPECT_EQ(alone.title, "Show 02");
}

}  // namespace
}  // namespace kestrix
