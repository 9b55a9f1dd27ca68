// The per-file decisions of a restructuring: year and month, place folder, collision-free target,
// and the journalled move.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "kestrix/curation/restructure/restructure_placement.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "restructure_fake_host.hpp"
#include "restructure_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::restructure {
namespace {

namespace fs = std::filesystem;
using test::FakeRestructureHost;
using test::RecordedLine;
using test::TempDir;
using test::make_file;


// Checks how a restructuring picks a file's target and moves it there, with a PlacementRun that
// gets dates and places from a fake host and leaves journal lines and transfers with it. The table
// tests compare path strings under this made-up collection, so they need no files. The later tests
// work in a temporary folder and follow a file from _unique_target, which yields a free path and
// its counter, to _atomic_move_one, which journals and then renames. Several of them replace the
// rename through ScopedFileSystemOps to look at the moment of the move or to make it fail.
const std::string COLL = "/lib/Kestrix media";

// The host dates differ from what the paths suggest, so each expected value shows which source
// decided. For /2017/8/IMG_1.jpg the host says December 2012: a result of 2017/08 would mean that
// the folders had been used.
TEST(RestructurePlacement, YearAndMonthTable) {
  FakeRestructureHost host;
  host.dates[COLL + "/Paris/2019/05/a.jpg"] = FakeRestructureHost::date_of(2011, 3, 9);
  host.dates[COLL + "/2017/8/IMG_1.jpg"] = FakeRestructureHost::date_of(2012, 12, 1);
  host.dates[COLL + "/top.jpg"] = FakeRestructureHost::date_of(2005, 6, 7);
  PlacementRun run(host, COLL);
  struct Case {
    std::string path, db_date, year, month;
  };
  // Sources in falling order of priority: the catalog date, a date in the file name, the year and
  // month folders, the host's date. The last case has no date set in the host, and 2000/01 comes
  // out.
  const Case cases[] = {
      {COLL + "/x/a.jpg", "2019/07/04 10:00:00", "2019", "07"},
      {COLL + "/x/a.jpg", "  2005-03-11", "2005", "03"},
      // Month 13 fails the catalog pattern; the name decides.
      {COLL + "/x/IMG_2018_11_30_001.jpg", "2019-13-02", "2018", "11"},
      {COLL + "/x/IMG_2018_11_30_001.jpg", "", "2018", "11"},
      // The day only has to be 01 to 31.
      {COLL + "/x/shot_2019_02_31.jpg", "", "2019", "02"},
      // Folders: a year, then a month with or without a text after "_".
      {COLL + "/2017/08_August/IMG_1.jpg", "", "2017", "08"},
      {COLL + "/2017/08/deep/er/IMG_1.jpg", "", "2017", "08"},
      // Eight digits without separators and a one-digit month folder do not decide.
      {COLL + "/2017/8/IMG_1.jpg", "", "2012", "12"},
      {COLL + "/Paris/2019/05/a.jpg", "", "2011", "03"},
      // A file directly in the collection: only the host's date.
      {COLL + "/top.jpg", "", "2005", "06"},
      {COLL + "/x/20190704_120000.jpg", "", "2000", "01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run._parse_year_month(c.path, c.db_date), (YearMonth{c.year, c.month})) << c.path << " " << c.db_date;
  }
}

// A choice has two parts: the folder name, cleaned for use on disk, and the place to record, kept
// as it was found apart from outer spaces. So "../x" gives the folder x but the record "../x".
TEST(RestructurePlacement, PlaceTable) {
  FakeRestructureHost host;
  host.places[COLL + "/2019/05_Maio/gps.jpg"] = "Lisboa";
  host.places[COLL + "/2019/Pictures/nogps.jpg"] = "General";
  host.places[COLL + "/2019/05/unknown.jpg"] = "Unknown";
  host.places[COLL + "/2019/05/evil.mp4"] = "../x";
  host.places[COLL + "/2019/05/slash.mp4"] = "a/b";
  host.places[COLL + "/2019/05/empty.mp4"] = "";
  host.places[COLL + "/top.jpg"] = "Porto";
  PlacementRun run(host, COLL);
  struct Case {
    std::string path, db_loc, folder;
    // Empty when the catalog label decided, or when the host's answer is a generic label or blank.
    // Such a generic label can still name the folder, as General does.
    std::optional<std::string> record;
  };
  // A catalog label that is not generic decides even if it cannot be a folder name: CON, a
  // reserved device name on Windows, ends in Unknown_Location and the folder x is not tried
  // instead.
  const Case cases[] = {
      {COLL + "/x/a.jpg", "Rio: Centro?", "Rio Centro", std::nullopt},
      {COLL + "/x/a.jpg", "CON", "Unknown_Location", std::nullopt},
      // Generic labels count as no place: the folder Lisbon decides.
      {COLL + "/2019/05/Lisbon/a.jpg", "GENERAL", "Lisbon", "Lisbon"},
      {COLL + "/2019/05/Lisbon/a.jpg", "  Quarantine ", "Lisbon", "Lisbon"},
      {COLL + "/2019/05/ Lisbon /a.jpg", "", "Lisbon", "Lisbon"},
      {COLL + "/2019/aux.2019/a.jpg", "", "Unknown_Location", "aux.2019"},
      // Folders that are never a place, years and months: the file's own place decides.
      {COLL + "/2019/05_Maio/gps.jpg", "", "Lisboa", "Lisboa"},
      {COLL + "/2019/Pictures/nogps.jpg", "", "General", std::nullopt},
      {COLL + "/2019/05/unknown.jpg", "", "Unknown", std::nullopt},
      // A label from the file's metadata is cleaned: it stays one folder inside the year.
      {COLL + "/2019/05/evil.mp4", "", "x", "../x"},
      {COLL + "/2019/05/slash.mp4", "", "ab", "a/b"},
      {COLL + "/2019/05/empty.mp4", "", "Unknown_Location", std::nullopt},
      // Directly in the collection folder: no folder step.
      {COLL + "/top.jpg", "", "Porto", "Porto"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run._resolve_location(c.path, c.db_loc), (PlaceChoice{c.folder, c.record})) << c.path;
  }
  // Paris/2019/05: the own folder 05 is a month, so not a place.
  host.places[COLL + "/Paris/2019/05/a.jpg"] = "General";
  // Paris, two levels up, is not taken as the place: the search does not climb past the month
  // folder, and the host's answer names the folder.
  EXPECT_EQ(run._resolve_location(COLL + "/Paris/2019/05/a.jpg", "").folder, "General");
}

// Both label sets ignore case and they overlap without being equal: one holds labels that say
// nothing about a place, the other folder names that must not be read as one.
TEST(RestructurePlacement, NameSetsAndSplit) {
  for (const char* l : {"", "unknown", "UNKNOWN_LOCATION", "Quarantine", "cinema", "sem_gps", "General"}) {
    EXPECT_TRUE(is_generic_place_label(l)) << l;
  }
  EXPECT_FALSE(is_generic_place_label("Paris"));
  for (const char* l : {"videos", "Unknown_Location", "PICTURES", "fotos", "sem_gps", "Photos"}) {
    EXPECT_TRUE(is_never_place_folder(l)) << l;
  }
  EXPECT_FALSE(is_never_place_folder("Lisbon"));
  // The extension keeps its dot, so the two halves joined give the name back. A dot at the very
  // start does not begin an extension.
  EXPECT_EQ(split_last_dot("archive.tar.gz"), (std::pair<std::string, std::string>{"archive.tar", ".gz"}));
  EXPECT_EQ(split_last_dot("notes"), (std::pair<std::string, std::string>{"notes", ""}));
  EXPECT_EQ(split_last_dot(".hidden"), (std::pair<std::string, std::string>{".hidden", ""}));
  EXPECT_EQ(collision_name("name.jpg", 2), "name_r2.jpg");
  EXPECT_EQ(collision_name("notes", 2), "notes_r2");
  EXPECT_EQ(collision_name("archive.tar.gz", 2), "archive.tar_r2.gz");
  EXPECT_EQ(collision_name("a.jpg", 1234), "a_r1234.jpg");
}

TEST(RestructurePlacement, CollisionNamesStayWithin255Bytes) {
  // 84 three-byte characters: 252 bytes of stem, then ".jpg".
  std::string stem;
  // The name is 84 * 3 + 4 = 256 bytes, already one over the limit before a suffix is added.
  for (int i = 0; i < 84; ++i) stem += "\xE6\x97\xA5";  // 日
  const std::string name = collision_name(stem + ".jpg", 2);
  EXPECT_LE(name.size(), MAX_NAME_BYTES);
  EXPECT_TRUE(name.ends_with("_r2.jpg"));
  // The cut falls on a character boundary: what precedes the suffix is whole characters.
  const std::string kept = name.substr(0, name.size() - 7);
  // The 7 bytes taken off are "_r2.jpg". They leave 255 - 7 = 248 bytes for the stem, which is no
  // multiple of 3: a plain byte cut would keep 82 characters (246 bytes) and two bytes of the next
  // one.
  EXPECT_EQ(kept.size() % 3, 0u);
  EXPECT_EQ(kept, stem.substr(0, kept.size()));
}

TEST(RestructurePlacement, UniqueTarget) {
  TempDir tmp;
  const std::string dir = (tmp / "t").string();
  FakeRestructureHost host;
  PlacementRun run(host, tmp.str());
  // The folder does not exist yet, which counts as a free name. Counting starts at 2, so the first
  // file to collide gets _r2.
  EXPECT_EQ(run._unique_target(dir, "name.jpg", "/elsewhere/name.jpg").path, dir + "/name.jpg");
  make_file(dir + "/name.jpg", "a");
  EXPECT_EQ(run._unique_target(dir, "name.jpg", "/elsewhere/name.jpg").path, dir + "/name_r2.jpg");
  // The file itself holds its own name.
  EXPECT_EQ(run._unique_target(dir, "name.jpg", dir + "/name.jpg").path, dir + "/name.jpg");
  make_file(dir + "/name_r2.jpg", "b");
  const TargetChoice third = run._unique_target(dir, "name.jpg", "/elsewhere/name.jpg");
  EXPECT_EQ(third.path, dir + "/name_r3.jpg");
  // The counter goes along with the path, so that a move which loses the name can carry on from
  // there.
  EXPECT_EQ(third.counter, 3);
  // A dangling link occupies its name too.
  fs::create_symlink(tmp / "nowhere", dir + "/notes");
  // A test that follows links would call this name free, as the link's target does not exist.
  EXPECT_EQ(run._unique_target(dir, "notes", "/x/notes").path, dir + "/notes_r2");
  make_file(dir + "/archive.tar.gz", "c");
  EXPECT_EQ(run._unique_target(dir, "archive.tar.gz", "/x/archive.tar.gz").path, dir + "/archive.tar_r2.gz");
}

// The journal line has to come first: a run killed between the two steps then leaves a line for a
// move that did not happen, not a moved file that no line mentions and undo cannot find.
TEST(RestructurePlacement, MoveJournalsBeforeRenaming) {
  TempDir tmp;
  const std::string src = (tmp / "a/IMG_1.jpg").string();
  make_file(src, "photo");
  FakeRestructureHost host;
  PlacementRun run(host, tmp.str());
  bool line_before_rename = false;
  FileSystemOps ops = real_file_system_ops();
  ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    // Looks at the journal at the moment of the rename; checking after the move could not tell
    // which came first.
    line_before_rename = host.lines.size() == 1;
    return real_file_system_ops().rename_no_replace(from, to);
  };
  // The replaced rename holds references to host and line_before_rename, so both are declared
  // earlier and outlive it.
  ScopedFileSystemOps scoped(ops);
  const std::string dir = (tmp / "2019/05").string();
  const MoveResult r = run._atomic_move_one(src, run._unique_target(dir, "IMG_1.jpg", src));
  EXPECT_TRUE(line_before_rename);
  EXPECT_EQ(r, (MoveResult{true, dir + "/IMG_1.jpg"}));
  EXPECT_EQ(host.lines, (std::vector<RecordedLine>{{src, dir + "/IMG_1.jpg", "MOVE"}}));
  EXPECT_EQ(test::read_file(dir + "/IMG_1.jpg"), "photo");
  EXPECT_FALSE(fs::exists(src));
}

TEST(RestructurePlacement, FilePlantedBetweenTestAndRenameStaysUntouched) {
  TempDir tmp;
  const std::string src = (tmp / "a/IMG_1.jpg").string();
  make_file(src, "incoming");
  const std::string dir = (tmp / "2019/05").string();
  FakeRestructureHost host;
  PlacementRun run(host, tmp.str());
  // The choice is a test and reserves nothing, so the name can be taken before the move.
  const TargetChoice chosen = run._unique_target(dir, "IMG_1.jpg", src);
  ASSERT_EQ(chosen.path, dir + "/IMG_1.jpg");
  FileSystemOps ops = real_file_system_ops();
  int calls = 0;
  ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    // Planted on the first call only: that rename finds the name taken, and the second try, with
    // _r2, goes through.
    if (++calls == 1) make_file(to, "planted");  // another program is faster
    return real_file_system_ops().rename_no_replace(from, to);
  };
  ScopedFileSystemOps scoped(ops);
  const MoveResult r = run._atomic_move_one(src, chosen);
  EXPECT_EQ(r, (MoveResult{true, dir + "/IMG_1_r2.jpg"}));
  EXPECT_EQ(test::read_file(dir + "/IMG_1.jpg"), "planted");
  EXPECT_EQ(test::read_file(dir + "/IMG_1_r2.jpg"), "incoming");
  // Each try is journalled before its rename, so the lost one leaves its line too. The last line
  // is the one that names where the file is.
  ASSERT_EQ(host.lines.size(), 2u);
  EXPECT_EQ(host.lines.back(), (RecordedLine{src, dir + "/IMG_1_r2.jpg", "MOVE"}));
  // A taken name leads to another name, not to the transfer.
  EXPECT_TRUE(host.transfers.empty());
}

TEST(RestructurePlacement, OtherRenameErrorsGoToTheVerifiedTransfer) {
  TempDir tmp;
  const std::string src = (tmp / "a/IMG_1.jpg").string();
  make_file(src, "photo");
  const std::string dir = (tmp / "2019/05").string();
  FakeRestructureHost host;
  PlacementRun run(host, tmp.str());
  FileSystemOps ops = real_file_system_ops();
  // EXDEV is the error for a rename across file systems. Nothing on disk is touched, so the source
  // is still there for the second move below.
  ops.rename_no_replace = [](const std::string&, const std::string&) { return EXDEV; };
  ScopedFileSystemOps scoped(ops);
  host.transfer_result = MoveResult{false, ""};
  EXPECT_EQ(run._atomic_move_one(src, run._unique_target(dir, "IMG_1.jpg", src)), (MoveResult{false, ""}));
  ASSERT_EQ(host.transfers.size(), 1u);
  EXPECT_EQ(host.transfers[0].original_src, src);
  EXPECT_EQ(host.transfers[0].final_dst, dir + "/IMG_1.jpg");
  // The transfer may settle on another name than the one asked for. The move must return the
  // host's path, or the caller would look for the file in the wrong place.
  host.transfer_result = MoveResult{true, dir + "/IMG_1_001.jpg"};
  EXPECT_EQ(run._atomic_move_one(src, run._unique_target(dir, "IMG_1.jpg", src)),
            (MoveResult{true, dir + "/IMG_1_001.jpg"}));
}

TEST(RestructurePlacement, TargetFolderErrorIsRaised) {
  TempDir tmp;
  const std::string src = (tmp / "a/IMG_1.jpg").string();
  make_file(src, "photo");
  make_file(tmp / "2019", "a file where the year folder should be");
  FakeRestructureHost host;
  PlacementRun run(host, tmp.str());
  const std::string dir = (tmp / "2019/05").string();
  // A file called 2019 makes it impossible to create 2019/05. The error comes before anything is
  // journalled, so no line speaks of a move that was not tried.
  EXPECT_THROW(run._atomic_move_one(src, run._unique_target(dir, "IMG_1.jpg", src)), OSError);
  EXPECT_TRUE(fs::exists(src));
  EXPECT_TRUE(host.lines.empty());
}

TEST(RestructurePlacement, ALinkWhereATargetFolderShouldBeIsRefused) {
  TempDir tmp;
  const fs::path coll = tmp / "coll";
  const std::string src = (coll / "a/IMG_1.jpg").string();
  make_file(src, "photo");
  fs::create_directories(tmp / "elsewhere");
  // If this link were followed, 2019/05 would be made outside the collection and the photo would
  // land there.
  fs::create_directory_symlink(tmp / "elsewhere", coll / "2019");
  FakeRestructureHost host;
  PlacementRun run(host, coll.string());
  const std::string dir = (coll / "2019/05").string();
  EXPECT_THROW(run._atomic_move_one(src, run._unique_target(dir, "IMG_1.jpg", src)), OSError);
  EXPECT_TRUE(fs::exists(src));
  // Empty also means that no folder 05 was made behind the link before the refusal.
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
  // Above the collection a link is followed as usual.
  fs::create_directory_symlink(coll, tmp / "via");
  // Here the collection's own path is the link. The refusal covers the steps below the collection,
  // so a library reached through a link still works.
  PlacementRun linked(host, (tmp / "via").string());
  const std::string dir2 = (tmp / "via/2020/01").string();
  EXPECT_TRUE(linked._atomic_move_one((tmp / "via/a/IMG_1.jpg").string(),
                                      linked._unique_target(dir2, "IMG_1.jpg", (tmp / "via/a/IMG_1.jpg").string()))
                  .first);
  EXPECT_TRUE(fs::exists(coll / "2020/01/IMG_1.jpg"));
}

}  // namespace
}  // namespace kestrix::restructure
