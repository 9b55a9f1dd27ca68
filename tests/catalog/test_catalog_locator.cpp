/*
 * Checks how a catalog database gets its name, how the newest of several is picked, how an
 * existing one is resolved for a collection, and how catalogs are discovered by walking up from
 * given folders. The fixture tests build real files under a temporary folder with controlled
 * modification times, then compare the returned path strings. The rule tests touch no disk: they
 * pass a path style and current folders to plain functions, so Windows paths can be checked on a
 * POSIX host. Captured stderr shows which folders are reported and which are passed over silently.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// Members are initialised in the order declared, so `media` can be built from `tmp`, and the
// constructor body runs when both are ready. A helper call may therefore assume that the media
// folder exists.
struct CatalogLocatorTest : ::testing::Test {
  test::TempDir tmp;
  fs::path media = tmp / "Media";
  CatalogLocatorTest() { fs::create_directories(media); }

  // Creates a file (with its folders) and gives it a modification time `age` seconds in the past
  // of a fixed instant, so that ordering never depends on the speed of the test.
  std::string file(const fs::path& p, int age = 100) {
    fs::create_directories(p.parent_path());
    test::write_file(p, "catalog");
    // The time is set after the write, because writing would move the modification time back to
    // the present.
    set_age(p, age);
    return p.string();
  }
  // A larger age means an older file: age 300 lies 290 seconds before age 10. Age 0 is still an
  // hour before the start of the test.
  void set_age(const fs::path& p, int age) const { fs::last_write_time(p, base - std::chrono::seconds(age)); }
  const fs::file_time_type base = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

// Stands in for the process's current folders. The paths keyed with it below name drive D: in
// full, so C:\Work must not show up in any of their keys.
const CurrentDirs WIN_CWD{"C:\\Work", {}};

}  // namespace

// ---------------------------------------------------------------- naming

TEST_F(CatalogLocatorTest, NamesWithAndWithoutAClient) {
  const std::string root = media.string();
  EXPECT_EQ(CatalogLocator::get_catalog_db_path(root, "Kestrix Photos"), root + "/Kestrix Photos_catalog.db");
  // The trimmed client name is used twice, as the folder and as the prefix of the file name.
  EXPECT_EQ(CatalogLocator::get_catalog_db_path(root, "Kestrix Photos", "  Lab 7 \t"),
            root + "/Lab 7/Lab 7 - Kestrix Photos_catalog.db");
  // Without the fourth argument the path is only computed. The same call with `true` then has to
  // create the client folder, but not the database file.
  EXPECT_FALSE(fs::exists(media / "Lab 7"));
  EXPECT_EQ(CatalogLocator::get_catalog_db_path(root, "Kestrix Photos", " Lab 7 ", true),
            root + "/Lab 7/Lab 7 - Kestrix Photos_catalog.db");
  EXPECT_TRUE(fs::is_directory(media / "Lab 7"));
  // Names that cleaning empties or turns into its default: no client folder.
  for (const char* client : {"   ", "CON", "con.txt", "..", "\xC2\xA0\xE3\x80\x80"}) {
    // The last name is the UTF-8 form of a no-break space and an ideographic space, so trimming
    // has to cover more than ASCII blanks. The streamed client tells which round of the loop
    // failed.
    EXPECT_EQ(CatalogLocator::get_catalog_db_path(root, "Photos", client, true), root + "/Photos_catalog.db") << client;
  }
  // Without a client nothing is created, not even the destination root.
  const std::string absent = (tmp / "absent").string();
  EXPECT_EQ(CatalogLocator::get_catalog_db_path(absent, "Photos", "", true), absent + "/Photos_catalog.db");
  EXPECT_FALSE(fs::exists(tmp / "absent"));
  // The client name is cleaned of separators.
  EXPECT_EQ(CatalogLocator::get_catalog_db_path(root, "Photos", "a/../b"), root + "/a..b/a..b - Photos_catalog.db");
}

TEST(CatalogLocatorRules, WindowsNames) {
  EXPECT_EQ(catalog::catalog_db_path_for("D:\\Media", "Kestrix Photos", " Lab 7 ", PathStyle::windows),
            "D:\\Media\\Lab 7\\Lab 7 - Kestrix Photos_catalog.db");
  // A root that already ends in a separator gets no second one.
  EXPECT_EQ(catalog::catalog_db_path_for("D:\\Media\\", "Kestrix Photos", "", PathStyle::windows),
            "D:\\Media\\Kestrix Photos_catalog.db");
  // No separator is added after a bare "D:", since "D:Photos" and "D:\Photos" are different places
  // on Windows. CON is a reserved device name and so gives no client folder.
  EXPECT_EQ(catalog::catalog_db_path_for("D:", "Photos", "CON", PathStyle::windows), "D:Photos_catalog.db");
  EXPECT_EQ(catalog::client_folder_for("D:\\Media", " Lab 7 ", PathStyle::windows), "D:\\Media\\Lab 7");
}

TEST_F(CatalogLocatorTest, CollectionNameWithASeparatorIsRefusedBeforeTouchingTheDisk) {
  const std::string root = media.string();
  // The explicit length 3 keeps the NUL inside the third name. Built from the literal alone, the
  // string would end at "a", which is a valid name, and nothing would be thrown.
  for (const std::string& coll : {std::string("a/b"), std::string("..\\x"), std::string("a\0b", 3)}) {
    EXPECT_THROW(CatalogLocator::get_catalog_db_path(root, coll, "Client", true), InvalidArgumentError);
    EXPECT_THROW(CatalogLocator::resolve_existing_catalog_db(root, coll, "Client"), InvalidArgumentError);
  }
  // The first call asked for the client folder to be created, so its absence shows that the name
  // is checked before any folder is made.
  EXPECT_FALSE(fs::exists(media / "Client"));
  EXPECT_TRUE(fs::is_empty(media));
}

// ---------------------------------------------------------------- newest

TEST_F(CatalogLocatorTest, PickNewest) {
  EXPECT_EQ(CatalogLocator::pick_newest_db({}), "");
  const std::string old_db = file(media / "old_catalog.db", 300);
  const std::string new_db = file(media / "new_catalog.db", 10);
  // Has the same age as `new_db`, which leaves the order of the list to decide between the two.
  const std::string twin = file(media / "twin_catalog.db", 10);
  // This path and the next are never created, so their modification times cannot be read.
  const std::string gone1 = (media / "gone1_catalog.db").string();
  const std::string gone2 = (media / "gone2_catalog.db").string();
  EXPECT_EQ(CatalogLocator::pick_newest_db({old_db, new_db, twin}), new_db);
  EXPECT_EQ(CatalogLocator::pick_newest_db({twin, old_db, new_db}), twin);  // equal times: the first
  EXPECT_EQ(CatalogLocator::pick_newest_db({gone1, gone2}), gone1);        // unreadable only: the first
  EXPECT_EQ(CatalogLocator::pick_newest_db({gone1, old_db}), old_db);      // a readable one replaces it
  EXPECT_EQ(CatalogLocator::pick_newest_db({old_db, gone1}), old_db);
}

TEST_F(CatalogLocatorTest, ModificationTimesCountTheirNanoseconds) {
  const std::string a = file(media / "a_catalog.db");
  const std::string b = file(media / "b_catalog.db");
  const auto t = fs::last_write_time(a);
  // Both files start with the same age, then `b` moves one microsecond ahead. A comparison in
  // whole seconds would see a tie and return `a`, the first in the list.
  fs::last_write_time(b, t + std::chrono::microseconds(1));
  EXPECT_EQ(CatalogLocator::pick_newest_db({a, b}), b);
}

// ---------------------------------------------------------------- resolving

TEST_F(CatalogLocatorTest, ExpectedFileWinsOverANewerMatch) {
  // At 500 seconds old this loses to the other file on age, so it can win only because the exact
  // expected path is tried before times are compared.
  const std::string expected = file(media / "Lab 7" / "Lab 7 - Photos_catalog.db", 500);
  file(media / "Photos_catalog.db", 1);
  EXPECT_EQ(CatalogLocator::resolve_existing_catalog_db(media.string(), "Photos", "Lab 7"), expected);
}

TEST_F(CatalogLocatorTest, SuffixMatchesBeatFallbacks) {
  // The newest file with the proper suffix, but its name does not end in "Photos_catalog.db". It
  // may be chosen only when no name with that ending is left.
  file(media / "Other_catalog.db", 1);
  const std::string plain = file(media / "Kestrix Photos_catalog.db", 200);
  const std::string client = file(media / "Lab 7" / "Lab 7 - Photos_catalog.db", 100);
  file(media / "X Photos_CATALOG.DB", 0);  // upper-case suffix: matches neither rule
  // The client "Someone Else" has no file of its own. Two names end in "Photos_catalog.db", aged
  // 200 and 100 seconds, and the younger one wins although it belongs to another client.
  EXPECT_EQ(CatalogLocator::resolve_existing_catalog_db(media.string(), "Photos", "Someone Else"), client);
  fs::remove(client);
  EXPECT_EQ(CatalogLocator::resolve_existing_catalog_db(media.string(), "Photos"), plain);
  fs::remove(plain);
  // With both matches gone, the fallback accepts a catalog of another collection. The upper-case
  // file is newer still and has to stay ignored here too.
  EXPECT_EQ(CatalogLocator::resolve_existing_catalog_db(media.string(), "Photos"), (media / "Other_catalog.db").string());
  // Without the fallback: the expected path, which does not exist.
  EXPECT_EQ(CatalogLocator::resolve_existing_catalog_db(media.string(), "Photos", "", std::nullopt, false),
            (media / "Photos_catalog.db").string());
}

TEST_F(CatalogLocatorTest, EmptyCollectionNameTakesAnyCatalog) {
  file(media / "a_catalog.db", 100);
  const std::string newest = file(media / "Sub" / "b_catalog.db", 5);
  // With no collection name there is no expected path to try first, so the newest catalog wins,
  // here one from a sub-folder.
  EXPECT_EQ(CatalogLocator::resolve_existing_catalog_db(media.string()), newest);
  // With the fallback off as well, nothing can match and no path can be built, hence the empty
  // string.
  EXPECT_EQ(CatalogLocator::resolve_existing_catalog_db(media.string(), "", "", std::nullopt, false), "");
}

TEST_F(CatalogLocatorTest, LooksOnlyOneLevelDownAndNeverIntoOwnFoldersOrLinks) {
  // At age 100 this is the oldest of the five. The others have age 1, so if any one of them were
  // reached it would win and the test would fail.
  const std::string found = file(media / "Lab 7" / "x_Photos_catalog.db", 100);
  file(media / "Kestrix Quarantine" / "q_Photos_catalog.db", 1);
  file(media / "KESTRIX docs" / "d_Photos_catalog.db", 1);
  file(media / "Lab 7" / "deeper" / "z_Photos_catalog.db", 1);
  file(tmp / "elsewhere" / "l_Photos_catalog.db", 1);
  fs::create_directory_symlink(tmp / "elsewhere", media / "link");
  EXPECT_EQ(CatalogLocator::resolve_existing_catalog_db(media.string(), "Photos"), found);
}

// The three files share one age, so the result depends purely on the order in which candidates are
// collected.
TEST_F(CatalogLocatorTest, EqualTimesGoToTheFirstCollected) {
  const std::string in_root = file(media / "b_Photos_catalog.db", 50);
  const std::string in_sub = file(media / "a" / "a_Photos_catalog.db", 50);
  const std::string in_extra = file(tmp / "extra" / "c_Photos_catalog.db", 50);
  // Entries in byte order: "a" (the sub-folder) comes before "b_Photos_catalog.db".
  EXPECT_EQ(CatalogLocator::resolve_existing_catalog_db(media.string(), "Photos", "", std::vector<std::string>{
                                                                                          (tmp / "extra").string()}),
            in_sub);
  // With the sub-folder gone, the next call swaps the roles of the two folders. The main folder is
  // collected before the extra ones, so "c_" beats "b_" even though it sorts later by name.
  fs::remove_all(media / "a");
  EXPECT_EQ(CatalogLocator::resolve_existing_catalog_db((tmp / "extra").string(), "Photos", "",
                                                        std::vector<std::string>{media.string()}),
            in_extra);
  (void)in_root;
}

TEST_F(CatalogLocatorTest, ExtraFoldersAreSearchedAndAFolderIsListedOnce) {
  const std::string in_extra = file(tmp / "reports" / "Lab 9 - Photos_catalog.db", 1);
  // The empty entry in the list must neither fail nor keep the folder after it from being
  // searched.
  EXPECT_EQ(CatalogLocator::resolve_existing_catalog_db(media.string(), "Photos", "",
                                                        std::vector<std::string>{"", (tmp / "reports").string()}),
            in_extra);
  // A search folder that cannot be listed is reported once however it is spelt.
  const std::string not_a_folder = file(tmp / "plain-file");
  test::CaptureStderr err;
  // The same place is given four times, once as the main folder and three times as an extra, one
  // of them through "/./". They share one key, so the scan is tried once and the warning uses the
  // first spelling.
  const std::string got = CatalogLocator::resolve_existing_catalog_db(
      not_a_folder, "Photos", "", std::vector<std::string>{not_a_folder, tmp.str() + "/./plain-file", not_a_folder});
  EXPECT_EQ(got, not_a_folder + "/Photos_catalog.db");
  EXPECT_EQ(err.text(), "[CATALOG RESOLVE WARNING] Cannot scan '" + not_a_folder + "': Not a directory\n");
}

// Missing folders are an ordinary case and print nothing, unlike the existing path above that
// could not be listed.
TEST_F(CatalogLocatorTest, NothingToSearchGivesTheExpectedPathSilently) {
  const std::string absent = (tmp / "absent").string();
  test::CaptureStderr err;
  EXPECT_EQ(CatalogLocator::resolve_existing_catalog_db(absent, "Photos", "Lab 7",
                                                        std::vector<std::string>{(tmp / "absent2").string()}),
            absent + "/Lab 7/Lab 7 - Photos_catalog.db");
  EXPECT_EQ(CatalogLocator::resolve_existing_catalog_db(absent), "");
  EXPECT_EQ(err.text(), "");
  // Resolving must not create the root or the client folder, even though the path it returns lies
  // inside them.
  EXPECT_FALSE(fs::exists(tmp / "absent"));
}

TEST(CatalogLocatorRules, SearchFolderKeys) {
  // A key identifies a folder whatever its spelling: the long-path prefix goes, slashes become
  // backslashes, ".." is resolved, a trailing separator is dropped and letters are lowered.
  const std::string key = catalog::search_folder_key("D:\\Media", PathStyle::windows, WIN_CWD);
  EXPECT_EQ(key, "d:\\media");
  for (const char* same : {"d:\\MEDIA", "D:\\Media\\", "\\\\?\\D:\\Media", "D:/Media/", "D:\\x\\..\\Media"}) {
    EXPECT_EQ(catalog::search_folder_key(same, PathStyle::windows, WIN_CWD), key) << same;
  }
  // The walk keys a long-path folder without the plain-form step.
  EXPECT_EQ(catalog::walk_folder_key("D:/Media/", PathStyle::windows, WIN_CWD), key);
  // Here the prefix stays and only the case changes, so this key differs from the search key of
  // the same folder. Keys from the two functions must not be mixed in one set.
  EXPECT_EQ(catalog::walk_folder_key("\\\\?\\D:\\Media", PathStyle::windows, WIN_CWD), "\\\\?\\d:\\media");
  // POSIX keys keep case.
  const CurrentDirs posix_cwd{"/home/u", {}};
  EXPECT_EQ(catalog::search_folder_key("/srv/Media/", PathStyle::posix, posix_cwd), "/srv/Media");
  EXPECT_EQ(catalog::search_folder_key("/srv/./x/../Media", PathStyle::posix, posix_cwd), "/srv/Media");
  EXPECT_NE(catalog::search_folder_key("/srv/media", PathStyle::posix, posix_cwd), "/srv/Media");
  // A relative folder is completed from the current folder passed in, not from that of the test
  // process.
  EXPECT_EQ(catalog::search_folder_key("Media", PathStyle::posix, posix_cwd), "/home/u/Media");
}

TEST(CatalogLocatorRules, OwnOutputFolderNames) {
  // The rule is a prefix test that ignores letter case. No space or other boundary is needed after
  // the prefix, as "kEsTrIxfoo" shows.
  for (const char* name : {"kestrix", "Kestrix Photos", "KESTRIX Quarantine", "kEsTrIxfoo"}) {
    EXPECT_TRUE(catalog::is_own_output_folder_name(name)) << name;
  }
  // The word must stand at the start and be complete: "my kestrix" has it too late and "kestri" is
  // one letter short.
  for (const char* name : {"Lab 7", "my kestrix", "kestri", ""}) {
    EXPECT_FALSE(catalog::is_own_output_folder_name(name)) << name;
  }
}

// ---------------------------------------------------------------- discovering

TEST(CatalogLocatorRules, UpwardWalkEndsAtTheRoot) {
  std::vector<std::string> walk;
  std::string current = "D:\\Media\\Kestrix Photos\\2023\\05";
  // The bound of 8 is larger than the path is deep, so the walk has to stop by itself after five
  // folders.
  for (int i = 0; i < 8; ++i) {
    walk.push_back(current);
    const std::string parent = catalog::parent_folder(current, PathStyle::windows);
    // A root is its own parent, and this is the signal that ends the walk. Without it "D:\" would
    // be added again until the bound is reached.
    if (parent == current) break;
    current = parent;
  }
  EXPECT_EQ(walk, (std::vector<std::string>{"D:\\Media\\Kestrix Photos\\2023\\05", "D:\\Media\\Kestrix Photos\\2023",
                                            "D:\\Media\\Kestrix Photos", "D:\\Media", "D:\\"}));
  // The share counts as the root of a network path, so the walk never arrives at the bare server
  // name.
  EXPECT_EQ(catalog::parent_folder("\\\\nas\\share\\x", PathStyle::windows), "\\\\nas\\share\\");
  EXPECT_EQ(catalog::parent_folder("\\\\nas\\share\\", PathStyle::windows), "\\\\nas\\share\\");
  // A trailing separator costs one step: the parent is the same folder without it, not the drive
  // root.
  EXPECT_EQ(catalog::parent_folder("D:/Media/", PathStyle::windows), "D:/Media");
  EXPECT_EQ(catalog::parent_folder("/srv/media/2023", PathStyle::posix), "/srv/media");
  EXPECT_EQ(catalog::parent_folder("/srv", PathStyle::posix), "/");
  EXPECT_EQ(catalog::parent_folder("/", PathStyle::posix), "/");
  // Two leading slashes are kept, as POSIX lets a system give them a meaning of their own.
  EXPECT_EQ(catalog::parent_folder("//", PathStyle::posix), "//");
  EXPECT_EQ(catalog::parent_folder("/srv/media/", PathStyle::posix), "/srv/media");
  EXPECT_EQ(catalog::parent_folder("media", PathStyle::posix), "");
  EXPECT_EQ(catalog::parent_folder("a\\b", PathStyle::posix), "");  // a backslash is a name character
}

TEST_F(CatalogLocatorTest, DiscoverWalksUpAndOneLevelDown) {
  // The name begins with the own-folder prefix, yet its catalogs are expected. That prefix bars a
  // folder only when it is met on the way down, not when the upward walk passes through it.
  const fs::path photos = media / "Kestrix Photos";
  const fs::path may = photos / "2023" / "05";
  const fs::path june = photos / "2023" / "06";
  fs::create_directories(june);
  std::vector<std::string> expected = {
      file(media / "Lab 7" / "Lab 7 - Photos_catalog.db"),
      file(media / "Photos_catalog.db"),
      file(photos / "2023" / "05" / "sub" / "s_catalog.db"),
      file(photos / "2023" / "05" / "x_catalog.db"),
      file(photos / "2023" / "06" / "j_catalog.db"),
      file(photos / "2023" / "y_catalog.db"),
      file(photos / "Kestrix Photos_catalog.db"),
  };
  file(media / "Kestrix Quarantine" / "q_catalog.db");            // an own folder below a walked one
  file(may / "sub" / "deeper" / "d_catalog.db");                  // two levels below
  file(tmp / "outside" / "o_catalog.db");                         // beyond the depth
  file(tmp / "linked" / "l_catalog.db");
  fs::create_directory_symlink(tmp / "linked", may / "link");     // a link below a walked folder
  // The result comes back sorted and without repeats, although the two starting folders share the
  // ancestors from "2023" upward.
  std::sort(expected.begin(), expected.end());
  // Depth 4 counts the starting folder: "05", "2023", "Kestrix Photos" and "Media". A fifth step
  // would reach the temporary root and pick up "outside" and "linked".
  EXPECT_EQ(CatalogLocator::discover_all_catalog_dbs({may.string(), june.string()}, 4), expected);
}

TEST_F(CatalogLocatorTest, DiscoverDepthOneAndZero) {
  const fs::path year = media / "2023";
  const std::string own = file(year / "a_catalog.db");
  const std::string below = file(year / "x" / "b_catalog.db");
  file(media / "c_catalog.db");
  // Depth 1 covers the starting folder and one level below it, so the catalog in the parent stays
  // out.
  EXPECT_EQ(CatalogLocator::discover_all_catalog_dbs({year.string()}, 1), (std::vector<std::string>{own, below}));
  // Zero and negative depths visit no folder at all, and an empty starting folder gives nothing
  // even at depth 8.
  EXPECT_TRUE(CatalogLocator::discover_all_catalog_dbs({year.string()}, 0).empty());
  EXPECT_TRUE(CatalogLocator::discover_all_catalog_dbs({year.string()}, -3).empty());
  EXPECT_TRUE(CatalogLocator::discover_all_catalog_dbs({""}, 8).empty());
}

TEST_F(CatalogLocatorTest, DiscoverSkipsLinkedOrMissingWalkFoldersButGoesOnUpward) {
  const std::string up = file(media / "m_catalog.db");
  file(tmp / "target" / "t_catalog.db");
  fs::create_directory_symlink(tmp / "target", media / "linked");
  test::CaptureStderr err;
  // Each start spends its first step on a folder that is not listed and its second on the parent,
  // where the one catalog lies. Both arrive there, but it is returned once.
  EXPECT_EQ(CatalogLocator::discover_all_catalog_dbs({(media / "linked").string(), (media / "missing").string()}, 2),
            (std::vector<std::string>{up}));
  EXPECT_EQ(err.text(), "");
}

// A library at the root of a mounted drive (a tmpfs here): the drive's root is searched like any
// folder, by the upward walk and one level down; a link still is not.
TEST_F(CatalogLocatorTest, AMountedDrivesRootIsSearchedLikeAnyFolder) {
  const fs::path drive = media / "Drive";
  fs::create_directories(drive);
  // Mounting needs privileges that many test environments lack, so a refusal skips the test
  // instead of failing it.
  if (::mount("kestrix-test-drive", drive.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  }
  // A local object is destroyed before the fixture's members, so the drive is detached before
  // `tmp` goes, also when an assertion fails. MNT_DETACH detaches it even if something on it is
  // still in use.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{drive};
  const std::string at_root = file(drive / "Kestrix media_catalog.db");
  fs::create_directories(drive / "Kestrix media" / "2021" / "06");
  file(tmp / "elsewhere" / "l_catalog.db");
  fs::create_directory_symlink(tmp / "elsewhere", media / "link");
  test::CaptureStderr err;
  // Up to the folder that holds the drive and its link (not entered); not above it.
  EXPECT_EQ(CatalogLocator::discover_all_catalog_dbs({(drive / "Kestrix media" / "2021" / "06").string()}, 5),
            (std::vector<std::string>{at_root}));
  EXPECT_EQ(CatalogLocator::discover_all_catalog_dbs({drive.string()}, 1), (std::vector<std::string>{at_root}));
  // One level down from the folder that holds the drive.
  EXPECT_EQ(CatalogLocator::resolve_existing_catalog_db(media.string(), "Kestrix media"), at_root);
  EXPECT_EQ(err.text(), "");
}

TEST_F(CatalogLocatorTest, DiscoverReportsAFolderItCannotList) {
  const std::string plain = file(media / "plain-file");
  const std::string up = file(media / "m_catalog.db");
  test::CaptureStderr err;
  // The failed listing uses up one step and is reported, and the walk still goes on to the parent
  // with the second.
  EXPECT_EQ(CatalogLocator::discover_all_catalog_dbs({plain}, 2), (std::vector<std::string>{up}));
  EXPECT_EQ(err.text(), "[CATALOG DISCOVER WARNING] Cannot list '" + plain + "': Not a directory\n");
}
