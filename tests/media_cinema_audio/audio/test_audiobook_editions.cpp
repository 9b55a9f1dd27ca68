/*
 * Checks how _build_edition_dict turns a folder and its file rows into one AudiobookEdition with
 * sorted files, totals, average rate and labels, then how such an edition is ranked and written to
 * and read from JSON. Durations, sizes and tags are set by hand in the rows, so the paths need not
 * exist.
 */
#include "kestrix/media_cinema_audio/audio/audiobook_editions.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kestrix/io_atomic/formats/json_text.hpp"

namespace kestrix {
namespace {

AudiobookFileRow row(std::string path, double duration = 0.0, std::int64_t size = 0) {
  AudiobookFileRow r;
  r.path = std::move(path);
  r.info.duration = duration;
  r.size = size;
  return r;
}

TEST(AudiobookEdition, FilesAreOrderedByLowerCasedNameInCodePointOrder) {
  // Without lower-casing, "Cap 10" would come before "cap 02", since capitals have lower code
  // points. Digits are compared as characters, so further down "cap 10" precedes "cap 2". The
  // first file after sorting becomes rep_path.
  const auto ed = _build_edition_dict("/b/Book", {row("/b/Book/Cap 10.mp3"), row("/b/Book/cap 02.mp3"), row("/b/Book/Cap 01.mp3")});
  EXPECT_EQ(ed.files, (std::vector<std::string>{"/b/Book/Cap 01.mp3", "/b/Book/cap 02.mp3", "/b/Book/Cap 10.mp3"}));
  EXPECT_EQ(ed.rep_path, "/b/Book/Cap 01.mp3");
  EXPECT_EQ(ed.file_count, 3);
  const auto ed2 = _build_edition_dict("/b/Book", {row("/b/Book/cap 2.mp3"), row("/b/Book/cap 10.mp3")});
  EXPECT_EQ(ed2.files, (std::vector<std::string>{"/b/Book/cap 10.mp3", "/b/Book/cap 2.mp3"}));
}

TEST(AudiobookEdition, FormatsTotalsAndAverageRate) {
  // The negative duration and size are left out of the sums: 10 + 20 = 30 s and 100 + 50 = 150
  // bytes. Extensions are upper-cased before duplicates are dropped, and a file without one adds
  // an empty entry.
  auto ed = _build_edition_dict("/b/X", {row("/b/X/a.mp3", 10, 100), row("/b/X/b.MP3", -5, -1), row("/b/X/c.m4b", 20, 50),
                                         row("/b/X/noext", 0, 0)});
  EXPECT_EQ(ed.formats, (std::vector<std::string>{"", "M4B", "MP3"}));
  EXPECT_DOUBLE_EQ(ed.total_duration, 30.0);
  EXPECT_EQ(ed.total_bytes, 150);

  struct Case {
    std::int64_t bytes;
    double duration;
    std::int64_t kbps;
  };
  // The rate is bytes * 8 / seconds / 1000, with 0.5 s counted as 1 s (8000, not 16000) and zero
  // duration giving 0. Halves round to even: 257000 bytes give 128.5 and 255000 give 127.5, and
  // both become 128.
  const Case cases[] = {{1000000, 62.5, 128}, {1000000, 0.5, 8000}, {1000000, 0.0, 0}, {257000, 16.0, 128},
                        {255000, 16.0, 128}};
  for (const auto& c : cases) {
    EXPECT_EQ(_build_edition_dict("/b/X", {row("/b/X/a.mp3", c.duration, c.bytes)}).avg_kbps, c.kbps)
        << c.bytes << " bytes over " << c.duration << " s";
  }
}

TEST(AudiobookEdition, AuthorLabel) {
  // The row's path stays fixed while the folder argument varies, so the fall-back name below is
  // seen to come from that argument.
  auto tagged = [](std::string author, std::string album_artist, std::string artist) {
    AudiobookFileRow r = row("/lib/Audiobooks/Book/a.mp3");
    r.info.author = std::move(author);
    r.info.album_artist = std::move(album_artist);
    r.info.artist = std::move(artist);
    return r;
  };
  EXPECT_EQ(_build_edition_dict("/lib/Audiobooks/Book", {tagged("", "Ana Verleen", "X")}).author, "Ana Verleen");
  // The placeholder artist is rejected and a collection folder is no author's name either, which
  // leaves the fixed label.
  EXPECT_EQ(_build_edition_dict("/lib/Audiobooks/Book", {tagged("", "", "Unknown Artist")}).author, "Unknown Author");
  EXPECT_EQ(_build_edition_dict("/lib/Ana Verleen/Book", {tagged("", "", "Unknown Artist")}).author, "Ana Verleen");
  // A value of blanks is chosen and then gives nothing: no fall-back to the next key.
  EXPECT_EQ(_build_edition_dict("/lib/Ana Verleen/Book", {tagged("  ", "Bea", "Cid")}).author, "Ana Verleen");
  EXPECT_EQ(_build_edition_dict("/lib/Ana Verleen/Book", {tagged(" Cid ", "Bea", "")}).author, "Cid");
  EXPECT_EQ(_build_edition_dict("/Book", {tagged("", "", "")}).author, "");
}

TEST(AudiobookEdition, BookLabel) {
  // A lone untagged file lends its name only where the folder's name is generic; the next case
  // keeps the folder's name.
  EXPECT_EQ(_build_edition_dict("/x/Downloads", {row("/x/Downloads/Mar Aberto.mp3")}).book, "Mar Aberto");
  EXPECT_EQ(_build_edition_dict("/x/Mar Aberto (2015)", {row("/x/Mar Aberto (2015)/Mar Aberto.mp3")}).book,
            "Mar Aberto (2015)");
  EXPECT_EQ(_build_edition_dict("/x/Audiobooks", {row("/x/Audiobooks/a.mp3"), row("/x/Audiobooks/b.mp3")}).book, "Audiobooks");
  AudiobookFileRow tagged = row("/x/Folder/a.mp3");
  tagged.info.book = "Luz do Norte";
  EXPECT_EQ(_build_edition_dict("/x/Folder", {tagged}).book, "Luz do Norte");
  // A title passed by the caller overrides even the book tag.
  EXPECT_EQ(_build_edition_dict("/x/Folder", {tagged}, "Mar Aberto").book, "Mar Aberto");
  AudiobookFileRow unknown = row("/x/Folder/a.mp3");
  unknown.info.album = "UNKNOWN ALBUM";
  EXPECT_EQ(_build_edition_dict("/x/Folder", {unknown}).book, "Folder");
}

TEST(AudiobookEdition, RankingKey) {
  auto ed = [](std::int64_t kbps, std::vector<std::string> formats, std::int64_t bytes, std::int64_t files) {
    AudiobookEdition e;
    e.avg_kbps = kbps;
    e.formats = std::move(formats);
    e.total_bytes = bytes;
    e.file_count = files;
    return e;
  };
  // The rate counts in whole steps of 16 kbps: 128 gives 8, while 112 and 127 both give 7. Within
  // a step M4B wins, then more bytes, then more files.
  EXPECT_EQ(_score_audiobook_edition(ed(128, {"MP3"}, 10, 1)), (AudiobookEditionScore{8, 0, 10, 0}));
  EXPECT_GT(_score_audiobook_edition(ed(128, {"MP3"}, 1, 1)), _score_audiobook_edition(ed(120, {"M4B"}, 9, 1)));
  EXPECT_GT(_score_audiobook_edition(ed(112, {"M4B"}, 1, 1)), _score_audiobook_edition(ed(127, {"MP3"}, 9, 1)));
  EXPECT_GT(_score_audiobook_edition(ed(128, {"MP3"}, 10, 1)), _score_audiobook_edition(ed(128, {"MP3"}, 9, 5)));
  EXPECT_GT(_score_audiobook_edition(ed(128, {"MP3"}, 10, 5)), _score_audiobook_edition(ed(128, {"MP3"}, 10, 1)));
  // Plain C++ integer division would truncate -1 / 16 to 0.
  EXPECT_EQ(_score_audiobook_edition(ed(-1, {"m4b"}, 0, 0))[0], -1);  // floor division
  EXPECT_EQ(_score_audiobook_edition(ed(-1, {"m4b"}, 0, 0))[1], 0);   // exact upper case only
}

TEST(AudiobookEdition, JsonHasTheTenKeysInOrderAndRoundTrips) {
  AudiobookFileRow r = row("/x/Book/a.m4b", 3600.5, 1000000);
  r.info.author = "Ana";
  r.info.book = "Mar";
  const auto ed = _build_edition_dict("/x/Book", {r});
  const JsonValue j = ed.to_json();
  // Comparing the exact text also pins key order and spacing. The rate is 8000000 / 3600.5 / 1000,
  // about 2.2, stored as 2.
  EXPECT_EQ(json_dumps(j, json_one_line_form()),
            R"({"rep_path": "/x/Book/a.m4b", "files": ["/x/Book/a.m4b"], "file_count": 1, "total_duration": 3600.5, )"
            R"("total_bytes": 1000000, "avg_kbps": 2, "formats": ["M4B"], "author": "Ana", "book": "Mar", )"
            R"("folder": "/x/Book"})");
  EXPECT_EQ(AudiobookEdition::from_json(j), ed);
  EXPECT_THROW(AudiobookEdition::from_json(JsonValue::array()), InvalidArgumentError);
  JsonValue bad = j;
  bad["file_count"] = "two";
  EXPECT_THROW(AudiobookEdition::from_json(bad), InvalidArgumentError);
}

}  // namespace
}  // namespace kestrix
