// The curator's view list, catalog source, view items, facets and event-matched view, as plain
// functions over generated destinations and engine-made catalogs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <vips/vips8>

#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/curator/curator_views/curator_view_sources.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;
using kestrix::test::TempDir;
using kestrix::test::write_file;

namespace {

// Extensions are listed in lower case only. The tests still expect IMG_1.JPG and Beach.MOV to
// count as media, so matching has to fold the file's extension.
const std::set<std::string> kExts = {".jpg", ".jpeg", ".png", ".mov", ".mp4", ".mp3", ".heic"};

// Creates the parent folders as well, so a test can name a deep path in one call. One byte is
// enough wherever a view goes by name and place and does not decode the picture.
void touch(const fs::path& p, const std::string& bytes = "x") {
  fs::create_directories(p.parent_path());
  write_file(p, bytes);
}

// Sets access and modification time together. The ASSERT only leaves this helper: on failure the
// test is marked failed, but its remaining lines still run.
void set_mtime(const fs::path& p, std::time_t t) {
  struct utimbuf ub {t, t};
  ASSERT_EQ(::utime(p.c_str(), &ub), 0);
}

// timegm reads the fields as UTC whatever TZ says, unlike mktime. std::tm counts years from 1900
// and months from 0, hence the two subtractions.
std::time_t utc(int y, int mo, int d, int h = 12) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  return timegm(&tm);
}

// The folders are only named here, not created, so each test decides which of them exist.
CuratorViewFolders folders_for(const fs::path& dst) {
  CuratorViewFolders f;
  f.dst_root = dst.string();
  f.docs_dir = (dst / "Kestrix Documents").string();
  f.quarantine_dir = (dst / "Kestrix Quarantine").string();
  f.messengers_dir = (dst / "Kestrix Messengers").string();
  f.exts = kExts;
  f.cwd = "/";
  return f;
}

// Cuts the temporary root off each path so that expectations can be written as constants. The
// order of the items is kept, and a path outside the root would show up with a leading "..".
std::vector<std::string> rel(const std::vector<std::string>& items, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(fs::path(i).lexically_relative(root).string());
  return out;
}

// A pinned time zone for the tests that read local times.
struct PinnedTz {
  // A copy of the value, because the pointer from getenv may no longer hold it once setenv has
  // run.
  std::string old;
  // Tells an unset TZ from one set to an empty string, so that the destructor restores the right
  // one of the two.
  bool had = false;
  explicit PinnedTz(const char* tz) {
    if (const char* o = std::getenv("TZ")) {
      old = o;
      had = true;
    }
    setenv("TZ", tz, 1);
    // The C library keeps its own zone state; tzset makes it read the new TZ, here and again after
    // the restore. Both are process-wide, so nothing else may be reading local times meanwhile.
    tzset();
  }
  ~PinnedTz() {
    if (had) {
      setenv("TZ", old.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
};

}  // namespace

// ------------------------------------------------------------------------------ view list

TEST(CuratorSessionsList, NewestNamesOfBothFoldersWithExtraFirst) {
  PinnedTz tz("UTC");
  TempDir tmp;
  const fs::path dst = tmp / "dst";
  const fs::path hist = dst / "Kestrix History";
  const fs::path logs = tmp / "logs";
  // Thirty manifests, one for each day from 1 to 30 January, each with a modification time at noon
  // of the day in its name. The label takes its time from the file, so these times make the
  // expected labels predictable.
  for (int i = 1; i <= 30; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "manifest_202401%02d_000000.jsonl", i);
    touch(hist / name);
    set_mtime(hist / name, utc(2024, 1, i));
  }
  touch(logs / "manifest_20240130_000000.jsonl");  // also in the history folder
  touch(logs / "manifest_20240103_000000.jsonl");  // beyond the history's 25, within the log's
  touch(logs / "Manifest_20250101_000000.jsonl");  // wrong case: not listed
  touch(logs / "manifest_20250101_000000.JSONL");
  touch(tmp / "elsewhere" / "manifest_extra.jsonl");
  set_mtime(tmp / "elsewhere" / "manifest_extra.jsonl", utc(2023, 5, 1, 14));

  // A relative extra manifest, from the process's folder as `cwd`.
  const std::string extra = "elsewhere/manifest_extra.jsonl";
  const fs::path old_cwd = fs::current_path();
  // The extra manifest is relative, so the process has to stand in the folder that is also passed
  // as cwd for both to lead to the same file.
  fs::current_path(tmp.path());
  const CuratorSessions s = curator_discover_sessions("English", dst.string(), logs.string(), extra, tmp.str());
  // Restored before the first assertion. A failing ASSERT returns from the test at once and would
  // leave the later tests running in a temporary folder.
  fs::current_path(old_cwd);

  // Fifteen fixed views, the extra manifest, the newest 25 of the history folder, and the one log
  // manifest not listed already.
  ASSERT_EQ(s.size(), 15u + 1 + 25 + 1);
  // The path is kept exactly as it was given, relative form included.
  EXPECT_EQ(s[15].second, extra);
  EXPECT_EQ(s[15].first, "Session: 2023-05-01 14:00:00 (manifest_extra.jsonl)");
  EXPECT_EQ(s[16].second, (hist / "manifest_20240130_000000.jsonl").string());
  EXPECT_EQ(s[16].first, "Session: 2024-01-30 12:00:00 (manifest_20240130_000000.jsonl)");
  // Of 30 history manifests, 25 are kept, so the days run from 30 down to 6. They fill indexes 16
  // to 40, and the log folder's entry follows at 41.
  EXPECT_EQ(s[40].second, (hist / "manifest_20240106_000000.jsonl").string());
  EXPECT_EQ(s[41].second, (logs / "manifest_20240103_000000.jsonl").string());
  for (const auto& e : s) EXPECT_EQ(e.second.find("20250101"), std::string::npos) << e.second;

  // An extra manifest already listed, written otherwise, adds nothing.
  const CuratorSessions again = curator_discover_sessions("English", dst.string(), logs.string(),
                                                          (hist / "." / "manifest_20240129_000000.jsonl").string(), "/");
  // The "." in the path does not hide that this is the history's own manifest of 29 January, so
  // the count stays at 41.
  EXPECT_EQ(again.size(), 15u + 25 + 1);
}

// Empty strings and folders that do not exist are both tried, on either side. Each simply adds no
// sessions, and the fixed views remain.
TEST(CuratorSessionsList, EmptyDestinationAndMissingFoldersGiveFixedViews) {
  TempDir tmp;
  EXPECT_EQ(curator_discover_sessions("English", "", (tmp / "none").string(), "", "/").size(), 15u);
  EXPECT_EQ(curator_discover_sessions("English", (tmp / "none").string(), "", "", "/").size(), 15u);
}

TEST(CuratorSessionsList, RepeatedLabelKeepsItsPlaceWithTheLaterPath) {
  PinnedTz tz("UTC");
  TempDir tmp;
  const fs::path a = tmp / "dst" / "Kestrix History" / "manifest_1.jsonl";
  const fs::path b = tmp / "other" / "manifest_1.jsonl";
  touch(a);
  touch(b);
  // Equal times matter here: the label is made of the time and the base name, so only then do the
  // two files share one.
  set_mtime(a, utc(2024, 2, 2));
  set_mtime(b, utc(2024, 2, 2));
  const CuratorSessions s = curator_discover_sessions("English", (tmp / "dst").string(), "", b.string(), "/");
  // The extra manifest comes first and takes index 15. The history manifest has the same label, so
  // it replaces the path there instead of adding a seventeenth entry.
  ASSERT_EQ(s.size(), 16u);
  EXPECT_EQ(s[15].first, "Session: 2024-02-02 12:00:00 (manifest_1.jsonl)");
  EXPECT_EQ(s[15].second, a.string());
}

// ------------------------------------------------------------------------------ folder views

TEST(CuratorFolderViews, ViewKeyTableOnAGeneratedDestination) {
  // One small tree serves all the view keys. It mixes cases, a subfolder, a file of another type
  // and buckets that are absent.
  TempDir tmp;
  const fs::path dst = tmp / "dst";
  const fs::path q = dst / "Kestrix Quarantine";
  touch(q / "Low_Resolution_Or_No_EXIF" / "a.jpg");
  touch(q / "Low_Resolution_Or_No_EXIF" / "B.jpg");
  touch(q / "Low_Resolution_Or_No_EXIF" / "sub" / "0.jpg");
  touch(q / "Low_Resolution_Or_No_EXIF" / "IMG_1.JPG");
  touch(q / "Low_Resolution_Or_No_EXIF" / "notes.txt");
  // A name that is only a dot and letters has no extension in std::filesystem, so this file is not
  // media.
  touch(q / "Low_Resolution_Or_No_EXIF" / ".jpg");
  touch(q / "Hygiene_With_Faces" / "f.jpg");
  touch(q / "Phase1_Hygiene" / "p.png");
  touch(q / "Corrupted_Or_Empty" / "c.mp4");
  touch(q / "Short_Audio" / "s.mp3");
  // No "Trash" and no "Audio_Messages": missing buckets.
  touch(dst / "Kestrix Documents" / "d.jpg");
  touch(dst / "Kestrix Messengers" / "WhatsApp" / "m.jpg");
  const CuratorViewFolders f = folders_for(dst);

  // Sorted by the bytes of the path, so capitals come before small letters: B.jpg, IMG_1.JPG,
  // a.jpg. The file sub/0.jpg is last because the folder name counts; by base name it would be
  // first.
  EXPECT_EQ(rel(curator_folder_view_items(f, "low_res"), q),
            (std::vector<std::string>{"Low_Resolution_Or_No_EXIF/B.jpg", "Low_Resolution_Or_No_EXIF/IMG_1.JPG",
                                      "Low_Resolution_Or_No_EXIF/a.jpg", "Low_Resolution_Or_No_EXIF/sub/0.jpg"}));
  // Bucket by bucket, in the view's fixed order.
  const auto hygiene = rel(curator_folder_view_items(f, "hygiene"), q);
  EXPECT_EQ(hygiene, (std::vector<std::string>{"Hygiene_With_Faces/f.jpg", "Phase1_Hygiene/p.png",
                                               "Low_Resolution_Or_No_EXIF/B.jpg", "Low_Resolution_Or_No_EXIF/IMG_1.JPG",
                                               "Low_Resolution_Or_No_EXIF/a.jpg", "Low_Resolution_Or_No_EXIF/sub/0.jpg",
                                               "Short_Audio/s.mp3", "Corrupted_Or_Empty/c.mp4"}));
  const auto both = rel(curator_folder_view_items(f, "both"), dst);
  // One messenger file, the eight quarantine files and one document, in that order of folders.
  ASSERT_EQ(both.size(), 10u);
  EXPECT_EQ(both.front(), "Kestrix Messengers/WhatsApp/m.jpg");
  EXPECT_EQ(both.back(), "Kestrix Documents/d.jpg");
  EXPECT_EQ(rel(curator_folder_view_items(f, "docs"), dst), (std::vector<std::string>{"Kestrix Documents/d.jpg"}));
  // A view whose bucket does not exist is empty, and so is an unknown key; neither falls back to
  // another view.
  EXPECT_TRUE(curator_folder_view_items(f, "dups").empty());
  EXPECT_TRUE(curator_folder_view_items(f, "nonsense").empty());
}

TEST(CuratorLibraryView, FallbackScanSkipsOutputFoldersAtAnyDepth) {
  TempDir tmp;
  const fs::path dst = tmp / "dst";
  touch(dst / "Kestrix media" / "2021" / "07" / "photo_1.jpg");
  touch(dst / "Kestrix media" / "2021" / "07" / "x.txt");
  // The skipped folder lies three levels down and is written in capitals, so the check must look
  // at folder names at every depth and ignore case.
  touch(dst / "a" / "b" / "c" / "KESTRIX QUARANTINE" / "hidden.jpg");
  touch(dst / "Kestrix Documents" / "d.jpg");
  touch(dst / "kestrix history" / "h.jpg");
  const CuratorViewFolders f = folders_for(dst);
  const std::string no_catalog = (dst / "Kestrix media_catalog.db").string();
  EXPECT_EQ(rel(curator_library_items(f, no_catalog, {}), dst),
            (std::vector<std::string>{"Kestrix media/2021/07/photo_1.jpg"}));
  // Facet choices are answered from the catalog only. Without one the year 2021 matches nothing,
  // although the photo lies in a folder called 2021.
  CuratorFacetChoices year;
  year.year = "2021";
  EXPECT_TRUE(curator_library_items(f, no_catalog, year).empty());
  // Looking for a catalog must not leave one behind. SQLite creates a missing file when it is
  // opened for writing, so the reader has to avoid that.
  EXPECT_FALSE(fs::exists(no_catalog));
}

TEST(CuratorFolderWalk, AnUnlistableFolderIsPassedOverAnIoErrorEndsTheRootWithItsLine) {
  TempDir tmp;
  const fs::path root = tmp / "Kestrix Quarantine";
  touch(root / "a.jpg");
  touch(root / "b_locked" / "x.jpg");
  touch(root / "c_broken" / "y.jpg");
  touch(root / "c_broken" / "deeper" / "z.jpg");
  touch(root / "d_after" / "w.jpg");
  struct Case {
    int error;
    std::vector<std::string> found;
    bool line;
  };
  // No permission on one folder: it alone is passed over, silently. An I/O error: the walk of the
  // root ends there, what was found stays, and the walk line names the root as given.
  const Case cases[] = {
      {EACCES, {"a.jpg", "c_broken/deeper/z.jpg", "c_broken/y.jpg", "d_after/w.jpg"}, false},
      {EIO, {"a.jpg", "b_locked/x.jpg"}, true},
  };
  for (const Case& c : cases) {
    // The folder that fails depends on the case: b_locked for the permission error, c_broken for
    // the I/O error.
    const std::string failing = (root / (c.error == EACCES ? "b_locked" : "c_broken")).string();
    std::vector<std::string> out;
    kestrix::test::CaptureStderr err;
    // The last argument is asked for each folder's error, so both failures can be produced without
    // touching the disk's state. Changed permissions would not stop a test run as root.
    curator_walk_collect_media(root.string(), kExts, out, [&](const std::string& path) {
      return path == failing ? std::error_code(c.error, std::generic_category()) : std::error_code{};
    });
    std::vector<std::string> got = rel(out, root);
    // Only the set of files is compared, not the order they were found in. The I/O case still
    // needs the folders visited by name, since b_locked must come before c_broken and d_after must
    // never be reached.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.found) << c.error;
    // The message text is taken from the system's own error category, so the expected line follows
    // the platform's wording.
    const std::string expected_line = "[CURATOR WALK I/O ERROR] Failed scanning '" + root.string() + "': " +
                                      std::error_code(EIO, std::generic_category()).message() + "\n";
    EXPECT_EQ(err.text(), c.line ? expected_line : std::string()) << c.error;
  }
}

TEST(CuratorLibraryView, CatalogRowsWithAndWithoutFacet) {
  TempDir tmp;
  const fs::path dst = tmp / "dst";
  const fs::path lib = dst / "Kestrix media";
  touch(lib / "2019" / "a.jpg");
  touch(lib / "2020" / "b.mov");
  // This file is on disk but has no catalog row. A folder scan would count three items, the
  // catalog gives two, and that is how the test tells them apart.
  touch(lib / "loose.jpg");
  const std::string db = (dst / "Kestrix media_catalog.db").string();
  {
    SQLiteCatalogEngine e(db);
    e.register_processed("/src/a.jpg", 1, "h1", "p1", ".jpg", "2019-05-01 10:00:00", "Paris", (lib / "2019" / "a.jpg").string());
    e.register_processed("/src/b.mov", 1, "h2", "p2", ".mov", "2020-05-01 10:00:00", "Rome", (lib / "2020" / "b.mov").string());
    // The engine is closed before the views open the same database, so the rows are complete on
    // disk by then.
    e.close();
  }
  const CuratorViewFolders f = folders_for(dst);
  EXPECT_EQ(curator_library_items(f, db, {}).size(), 2u);  // the rows, not the folder scan
  CuratorFacetChoices c;
  // Choices are combined: the .mov row matches both the year and the kind. Changing only the kind
  // to "image" leaves no row that satisfies the two.
  c.year = "2020";
  c.kind = "video";
  EXPECT_EQ(curator_library_items(f, db, c), (std::vector<std::string>{(lib / "2020" / "b.mov").string()}));
  c.kind = "image";
  EXPECT_TRUE(curator_library_items(f, db, c).empty());
}

TEST(CuratorCatalogSource, AnotherCollectionsCatalogIsNeverTaken) {
  TempDir tmp;
  const fs::path dst = tmp / "dst";
  const std::string other = (dst / "Kestrix other_catalog.db").string();
  {
    SQLiteCatalogEngine e(other);
    e.register_processed("/s/x.jpg", 1, "h", "p", ".jpg", "2011-01-01 00:00:00", "Oslo", (dst / "x.jpg").string());
    e.close();
  }
  // A collection name of blanks counts as no name and gives the default catalog's path, even
  // though that file does not exist and another collection's catalog lies beside it.
  const std::string path = curator_catalog_path(dst.string(), "   ", "");
  EXPECT_EQ(path, (dst / "Kestrix media_catalog.db").string());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(curator_load_catalog_facets(path, false), CatalogFacets{});
  // Checked a second time because loading, unlike building the path, is the step that could create
  // the file.
  EXPECT_FALSE(fs::exists(path));
  // The other catalog is readable when it is asked for by its own path, so the empty result above
  // comes from the choice of file. With the flag set to true the same file gives nothing.
  EXPECT_EQ(curator_load_catalog_facets(other, false).locations, std::vector<std::string>{"Oslo"});
  EXPECT_EQ(curator_load_catalog_facets(other, true), CatalogFacets{});
}

TEST(CuratorCatalogSource, NotADatabaseGivesOneWarning) {
  TempDir tmp;
  const fs::path db = tmp / "Kestrix media_catalog.db";
  // No SQLite header, so the file is not a database. SQLite may notice this only at the first read
  // rather than on opening, and both moments have to end in empty facets and a warning, not an
  // exception.
  write_file(db, std::string(4096, 'z'));
  kestrix::test::CaptureStderr err;
  EXPECT_EQ(curator_load_catalog_facets(db.string(), false), CatalogFacets{});
  EXPECT_NE(err.text().find("[CURATOR FACETS WARNING] "), std::string::npos);
}

// ------------------------------------------------------------------------------ session view

TEST(CuratorSessionView, HandWrittenManifest) {
  // Every file named in the manifest exists, so whatever is missing from the result was left out
  // by a rule and not for want of a file.
  TempDir tmp;
  const fs::path dst = tmp / "dst";
  const fs::path q = dst / "Kestrix Quarantine";
  touch(q / "Trash" / "A.jpg");
  touch(q / "Trash" / "a.jpg");
  touch(q / "Exact_Duplicates" / "d.jpg");
  touch(dst / "Kestrix media" / "lib.jpg");
  touch(tmp / "x.jpg");
  touch(tmp / "other" / "Kestrix Quarantine" / "o.jpg");
  touch(dst / "Kestrix Documents" / "doc.jpg");
  touch(dst / "Kestrix Documents" / "late.jpg");
  // The path goes into the JSON text without escaping, so it must not contain quotes or
  // backslashes.
  auto line = [](const fs::path& p) { return "{\"action\":\"moved_atomic\",\"final_dst\":\"" + p.string() + "\"}\n"; };
  const fs::path m = tmp / "manifest_1.jsonl";
  // A.jpg and a.jpg are two files, while "./A.jpg" is the first one again. The path through
  // "../.." begins with the quarantine folder but ends at x.jpg outside the destination, so a
  // plain prefix check would wrongly accept it. Blank lines and a null final_dst are passed over
  // in silence.
  write_file(m, "\n   \n" + line(q / "Trash" / "A.jpg") + line(q / "Trash" / "a.jpg") + line(q / "Trash" / "./A.jpg") +
                    line(q / "Exact_Duplicates" / "d.jpg") + line(dst / "Kestrix media" / "lib.jpg") +
                    line(q / ".." / ".." / "x.jpg") + line(tmp / "other" / "Kestrix Quarantine" / "o.jpg") +
                    "{\"final_dst\": null}\n" + line(dst / "Kestrix Documents" / "doc.jpg") + "{not json\n" +
                    line(dst / "Kestrix Documents" / "late.jpg"));
  kestrix::test::CaptureStderr err;
  const auto items = curator_session_items(folders_for(dst), m.string());
  const std::string text = err.text();
  // Reading stops at the corrupt line: doc.jpg before it is kept, late.jpg after it is not. The
  // exact duplicate and the library file are not part of this view either.
  EXPECT_EQ(rel(items, dst), (std::vector<std::string>{"Kestrix Quarantine/Trash/A.jpg", "Kestrix Quarantine/Trash/a.jpg",
                                                        "Kestrix Documents/doc.jpg"}));
  EXPECT_EQ(text.find("[CURATOR MANIFEST PARSE ERROR] Corrupt JSONL 'manifest_1.jsonl': "), 0u) << text;
  // The only line break is the last character, which proves that exactly one line was written.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  // A manifest that has gone since it was listed gives an empty view.
  EXPECT_TRUE(curator_session_items(folders_for(dst), (tmp / "manifest_gone.jsonl").string()).empty());
}

TEST(CuratorSessionView, EscapedNameBytesComeBackAsBytes) {
  TempDir tmp;
  const fs::path dst = tmp / "dst";
  const fs::path bucket = dst / "Kestrix Quarantine" / "Trash";
  touch(bucket / "caf\xe9.jpg");  // a name that is not UTF-8
  const fs::path m = tmp / "manifest_2.jsonl";
  // A byte that is not UTF-8 is written as the lone surrogate U+DC00 plus the byte: 0xE9 becomes
  // U+DCE9. Reading must turn it back into that one byte, or the path would not name the file on
  // disk.
  write_file(m, "{\"final_dst\": \"" + bucket.string() + "/caf\\udce9.jpg\"}\n");
  EXPECT_EQ(curator_session_items(folders_for(dst), m.string()),
            (std::vector<std::string>{(bucket / "caf\xe9.jpg").string()}));
}

// ------------------------------------------------------------------------------ facets

TEST(CuratorViewFacetsTest, YearsPlacesCamerasAndSearch) {
  PinnedTz tz("UTC");
  TempDir tmp;
  const fs::path d = tmp / "dst" / "Kestrix Documents";
  // The order of this list matters, since the checks below address the facets by position.
  const std::vector<fs::path> files = {d / "IMG_1985_beach.jpg", d / "DSC_2045.jpg", d / "Beach" / "x.mov",
                                       d / "Beach.MOV", d / "Évian.jpg", d / "old.mp3", d / "cat.jpg"};
  for (const auto& p : files) touch(p);
  set_mtime(d / "DSC_2045.jpg", utc(2012, 6, 1));
  set_mtime(d / "old.mp3", utc(1989, 6, 1));
  set_mtime(d / "Beach" / "x.mov", utc(2015, 6, 1));
  set_mtime(d / "Beach.MOV", utc(2015, 6, 1));
  set_mtime(d / "Évian.jpg", utc(2015, 6, 1));
  set_mtime(d / "cat.jpg", utc(1989, 6, 1));
  const std::string db = (tmp / "dst" / "Kestrix media_catalog.db").string();
  {
    SQLiteCatalogEngine e(db);
    e.register_processed("/s/1", 1, "h1", "p1", ".jpg", "2020-01-01 00:00:00", "Unknown_Location",
                         (d / "Évian.jpg").string(), "DOCUMENT", "Canon");
    // An unusable date, a place with blanks around it and an empty camera, to see each field
    // cleaned separately in one row.
    e.register_processed("/s/2", 1, "h2", "p2", ".jpg", "20:1:", " Lyon ", (d / "cat.jpg").string(), "DOCUMENT", "");
    e.close();
  }
  std::vector<std::string> items;
  for (const auto& p : files) items.push_back(p.string());
  const CuratorViewFacets f = curator_view_facets(items, db, "/");
  ASSERT_EQ(f.items.size(), items.size());
  // A year in the file name wins over the file's time, which is the present here.
  EXPECT_EQ(f.items[0].year, "1985");
  // The 2045 in the name is not accepted as a year, so the file's time decides: 2012.
  EXPECT_EQ(f.items[1].year, "2012");
  // The catalog's date goes before the file's time of 2015. Its place "Unknown_Location" stands
  // for no place and becomes empty.
  EXPECT_EQ(f.items[4].year, "2020");
  EXPECT_EQ(f.items[4].location, "");
  EXPECT_EQ(f.items[4].camera, "Canon");
  // A file time in 1989 is not taken as a year, although 1985 was accepted from a name. The item
  // stays without one.
  EXPECT_EQ(f.items[5].year, "");
  EXPECT_EQ(f.items[5].kind, "audio");
  EXPECT_EQ(f.items[6].location, "Lyon");
  EXPECT_EQ(f.kinds, (std::vector<std::string>{"image", "video", "audio"}));
  EXPECT_EQ(f.locations, std::vector<std::string>{"Lyon"});
  EXPECT_EQ(f.cameras, std::vector<std::string>{"Canon"});
  // Newest first, each year once, and no entry for the items that have none.
  EXPECT_EQ(f.years, (std::vector<std::string>{"2020", "2015", "2012", "1985"}));

  CuratorFacetChoices c;
  c.search = "beach";  // as the window reads " BEACH "
  // The search looks at the base name only: Beach/x.mov is not found through its folder. Case is
  // folded on the file's side, so Beach.MOV is.
  EXPECT_EQ(rel(curator_filter_items(items, f, c), d), (std::vector<std::string>{"IMG_1985_beach.jpg", "Beach.MOV"}));
  // Folding has to cover letters beyond ASCII for this to find the capital É.
  c.search = "évian";
  EXPECT_EQ(rel(curator_filter_items(items, f, c), d), (std::vector<std::string>{"Évian.jpg"}));
  c = {};
  c.year = "2012";
  c.camera = "Canon";
  // Each choice has a match of its own, DSC_2045.jpg for the year and Évian.jpg for the camera,
  // but no item has both.
  EXPECT_TRUE(curator_filter_items(items, f, c).empty());
  EXPECT_EQ(curator_filter_items(items, f, {}), items);
}

// ------------------------------------------------------------------------------ event view

namespace {

// A photo of `w` x `h` whose picture is decided by `seed`; `q` is the JPEG quality.
void make_photo(const fs::path& p, int seed, int q = 90) {
  // A function-local static, so libvips is started once however many photos are made.
  static const bool vips_ready = (VIPS_INIT("kestrix-test") == 0);
  ASSERT_TRUE(vips_ready);
  const int w = 320, h = 240;
  vips::VImage xy = vips::VImage::xyz(w, h);
  vips::VImage r, g, b;
  // Even and odd seeds use gradients that run in different directions, so their pictures differ in
  // structure and not only in shade.
  if (seed % 2 == 0) {
    r = xy[0] * (255.0 / w);
    g = xy[1] * (255.0 / h);
    b = (xy[0] * xy[1]) % (37 + seed);
  } else {
    r = 255 - xy[1] * (255.0 / h);
    g = (xy[0] * 3 + xy[1] * seed) % 200;
    b = xy[0] * (200.0 / w);
  }
  // The arithmetic above leaves bands of floating-point numbers; they are cast to 8 bits for the
  // JPEG.
  vips::VImage rgb = vips::VImage::bandjoin({r, g, b}).cast(VIPS_FORMAT_UCHAR);
  fs::create_directories(p.parent_path());
  rgb.jpegsave(p.c_str(), vips::VImage::option()->set("Q", q));
}

}  // namespace

// A candidate is listed when the library has a photo from its day or a neighbouring one and none
// of those shows the same picture. The candidates take this rule apart one condition at a time.
TEST(CuratorEventView, TwinsOnNeighbouringDaysHideCandidates) {
  TempDir tmp;
  const fs::path dst = tmp / "dst";
  const fs::path low = dst / "Kestrix Quarantine" / "Low_Resolution_Or_No_EXIF";
  const fs::path lib = dst / "Kestrix media";
  make_photo(lib / "L1.jpg", 2);
  make_photo(lib / "L2.jpg", 5);
  make_photo(low / "c1_twin_monthend.jpg", 2, 55);
  make_photo(low / "c2_twin_yearend.jpg", 5, 55);
  make_photo(low / "c3_unique.jpg", 3);
  // This one cannot be decoded, so no twin can be established. It has an event on its own day and
  // therefore stays listed.
  touch(low / "c4_broken.jpg", "not a jpeg at all");
  make_photo(low / "c5_no_event.jpg", 2);
  make_photo(dst / "Kestrix Messengers" / "c6_old.jpg", 7);
  const std::string db = (dst / "Kestrix media_catalog.db").string();
  {
    SQLiteCatalogEngine e(db);
    // L1 is dated 31 January and its twin c1 1 February, so the neighbouring day must be found
    // across the month's end. L2 and c2 do the same across the year's end, and the extension ".JPG
    // " must still count as an image.
    e.register_processed("/s/1", 1, "h1", "p1", ".jpg", "2021-01-31 10:00:00", "", (lib / "L1.jpg").string());
    e.register_processed("/s/2", 1, "h2", "p2", ".JPG ", "2021-12-31 23:00:00", "", (lib / "L2.jpg").string());
    // A video on the very day of c6_old.jpg. It does not make an event, so that candidate is left
    // out.
    e.register_processed("/s/3", 1, "h3", "p3", ".mov", "1999-01-01 00:00:00", "", (lib / "v.mov").string());
    // The date has colons and is not read as a day, so c5_no_event.jpg finds no event on 10 March.
    e.register_processed("/s/4", 1, "h4", "p4", ".jpg", "2021:03:10", "", (lib / "x.jpg").string());
    e.close();
  }
  using namespace std::chrono;
  const std::map<std::string, local_days> dates = {
      {"c1_twin_monthend.jpg", local_days{2021y / February / 1}}, {"c2_twin_yearend.jpg", local_days{2022y / January / 1}},
      {"c3_unique.jpg", local_days{2021y / February / 1}},       {"c4_broken.jpg", local_days{2021y / January / 31}},
      {"c5_no_event.jpg", local_days{2021y / March / 10}},       {"c6_old.jpg", local_days{1999y / January / 1}}};
  int resolves = 0;
  CuratorEventSources src;
  src.quarantine_dir = (dst / "Kestrix Quarantine").string();
  src.messengers_dir = (dst / "Kestrix Messengers").string();
  src.resolve_catalog = [&] {
    ++resolves;
    return db;
  };
  src.extract_date = [&](const std::string& p) {
    // The date comes from the table by base name. at() throws for a name that is not there, so an
    // unplanned candidate cannot slip through with a default date.
    return local_time<microseconds>(dates.at(fs::path(p).filename().string()) + hours(9));
  };
  const auto items = curator_event_matched_lowres(src);
  EXPECT_EQ(rel(items, low), (std::vector<std::string>{"c3_unique.jpg", "c4_broken.jpg"}));
  // One lookup serves all the candidates of a call.
  EXPECT_EQ(resolves, 1);

  // Without candidates the catalog is not asked for.
  fs::remove_all(dst / "Kestrix Quarantine");
  fs::remove_all(dst / "Kestrix Messengers");
  EXPECT_TRUE(curator_event_matched_lowres(src).empty());
  // Still 1 from the first call: the catalog was not resolved again.
  EXPECT_EQ(resolves, 1);
}

TEST(CuratorEventView, CatalogDayParse) {
  using namespace std::chrono;
  // A leading blank is skipped and whatever follows the day is ignored.
  EXPECT_EQ(curator_catalog_day(" 2021-02-28 10:00"), year_month_day{2021y / February / 28});
  // 2021 is not a leap year, so the text has the right shape but names no real day.
  EXPECT_FALSE(curator_catalog_day("2021-02-29"));
  EXPECT_FALSE(curator_catalog_day("2021:02:01"));
  EXPECT_FALSE(curator_catalog_day(""));
  // Month and day need two digits each.
  EXPECT_FALSE(curator_catalog_day("2021-2-1"));
}
