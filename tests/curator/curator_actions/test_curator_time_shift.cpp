// The batch time shift worker over generated photos, with a host whose transfer renames files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vips/vips8>

#include <SQLiteCpp/SQLiteCpp.h>

#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/curator/curator_actions/curator_time_shift.hpp"
#include "support/temp_dir.hpp"
#include "curator/curator_actions/shift_photo_helpers.hpp"

using namespace kestrix;
namespace fs = std::filesystem;
using namespace std::chrono;

using test::exiv2_tag;
using test::local_epoch;
using test::mtime_of;

namespace {

// Builds a wall-clock time without a time zone, so adding hours to it is plain arithmetic. The
// zone comes in where modification times are compared, through local_epoch.
CuratorDateTime at(int y, unsigned mo, unsigned d, int h, int mi = 0) {
  return local_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi};
}

// A host for the shift worker with settable answers: own is the timestamp the file itself carries,
// fallback is what capture_date returns, and the counter shows whether the worker asked for that
// fallback at all.
class ShiftHost : public CuratorActionHost {
 public:
  std::optional<CuratorDateTime> own;  // the file's own timestamp
  CuratorDateTime fallback = at(2000, 1, 1, 0);
  int fallbacks_read = 0;
  bool lose_after_move = false;  // the moved file is gone before its times are set
  std::vector<std::string> manifest;
  // The dry-run flag is ignored on purpose of no test: a call with a new path renames the file
  // whatever the flag says, so the dry-run test fails if the worker gets as far as calling this
  // for a real change of path.
  std::pair<bool, std::string> transfer(const std::string& src, const std::string& dst, bool) override {
    fs::create_directories(fs::path(dst).parent_path());
    // A taken destination is refused and nothing is overwritten.
    if (fs::exists(dst)) return {false, ""};
    fs::rename(src, dst);
    // The move is still reported as successful, so the worker goes on to set the times of a file
    // that is no longer at dst.
    if (lose_after_move) fs::rename(dst, dst + ".elsewhere");
    return {true, dst};
  }
  CuratorDateTime capture_date(const std::string&) override {
    ++fallbacks_read;
    return fallback;
  }
  std::optional<CuratorDateTime> own_timestamp(const std::string&) override { return own; }
  std::string next_chrono_name(const std::string&, CuratorDateTime dt, const std::string& ext,
                               const std::string& prefix) override {
    const year_month_day d{floor<days>(dt)};
    char buf[64];
    // The number is fixed at 1, so a chronological name is rebuilt even within its day:
    // photo_2021_07_04_000003.jpg comes back as photo_2021_07_04_000001.jpg.
    std::snprintf(buf, sizeof buf, "%s_%04d_%02u_%02u_%06d%s", prefix.c_str(), int(d.year()), unsigned(d.month()),
                  unsigned(d.day()), 1, ext.c_str());
    return buf;
  }
  void manifest_line(const std::string& src, const std::string& dst, const std::string& action) override {
    manifest.push_back(action + "|" + src + "|" + dst);
  }
  void log_warning(const std::string&) override {}
};

std::string jpeg_bytes() { return test::shift_jpeg_bytes({200, 40, 90}); }

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

struct Tree {
  test::TempDir tmp;
  fs::path dst = tmp / "dst";
  fs::path coll = dst / "Kestrix media";
  ShiftHost host;
  // The dry-run and EXIF switches keep their defaults here; a test that needs one sets it on the
  // returned copy.
  CuratorShiftSnapshot snapshot(int hours, std::vector<std::string> files) const {
    CuratorShiftSnapshot s;
    s.delta_hours = hours;
    s.files_to_shift = std::move(files);
    s.dst_root = dst.string();
    s.db_p_shift = (dst / "Kestrix media_catalog.db").string();
    s.protected_roots = {dst.string(), (dst / "Kestrix Documents").string()};
    return s;
  }
};

}  // namespace

// 31 May 22:30 plus three hours is 1 June 01:30, so folder, name, EXIF tag, modification time and
// catalog row must all change together. The fallback date is never in play, as own is set.
TEST(CuratorTimeShift, LateEveningPlusThreeHoursMovesIntoTheNextMonth) {
  Tree t;
  const fs::path old_dir = t.coll / "2021" / "05";
  const fs::path item = old_dir / "photo_2021_05_31_000001.jpg";
  put(item, jpeg_bytes());
  put(old_dir / "photo_2021_05_31_000001.AAE", "aae");
  // Taken before the run and compared afterwards: equal pixels show that the EXIF tag was written
  // without encoding the JPEG again, which would alter them.
  const std::string before = test::decoded_pixels(item);
  {
    SQLiteCatalogEngine e(t.dst / "Kestrix media_catalog.db");
    // The catalog says midnight too. Counting from there would give 03:00 on 31 May and leave the
    // photo in the May folder, so the June result proves that the EXIF time was used.
    e.register_processed("/src/IMG_1.jpg", 1, "h", "", ".jpg", "2021-05-31 00:00:00", "", item.string());
    e.close();
  }
  t.host.own = at(2021, 5, 31, 22, 30);  // EXIF time, while the name says midnight
  auto s = t.snapshot(3, {item.string()});
  s.write_exif_snap = true;
  const CuratorShiftResult r = curator_time_shift_worker(s, t.host);

  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.shifted_count, 1);
  const fs::path moved = t.coll / "2021" / "06" / "photo_2021_06_01_000001.jpg";
  ASSERT_TRUE(fs::exists(moved));
  EXPECT_TRUE(fs::exists(t.coll / "2021" / "06" / "photo_2021_06_01_000001.aae"));
  EXPECT_FALSE(fs::exists(old_dir));  // the emptied month folder went
  EXPECT_TRUE(fs::exists(t.coll / "2021"));
  EXPECT_EQ(exiv2_tag(moved, "Exif.Photo.DateTimeOriginal"), "2021:06:01 01:30:00");
  EXPECT_EQ(test::decoded_pixels(moved), before);
  EXPECT_EQ(mtime_of(moved), local_epoch(2021, 6, 1, 1, 30));
  // One line for the photo and none for the .aae. Source and destination are both the new path,
  // because the tag is written in place after the move.
  ASSERT_EQ(t.host.manifest.size(), 1u);
  EXPECT_EQ(t.host.manifest[0], "exif_datetime_writeback|" + moved.string() + "|" + moved.string());
  ASSERT_EQ(r.updated_map.size(), 2u);
  EXPECT_EQ(r.updated_map[0], std::make_pair(item.string(), moved.string()));

  SQLite::Database d((t.dst / "Kestrix media_catalog.db").string());
  SQLite::Statement q(d, "SELECT capture_date, final_dst, file_size, sha256 FROM catalog");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "2021-06-01 01:30:00");
  EXPECT_EQ(q.getColumn(1).getString(), moved.string());
  // The EXIF rewrite changes the bytes, so size and digest in the row must be those of the file
  // after it; the registered values, 1 and "h", are plainly different.
  EXPECT_EQ(q.getColumn(2).getInt64(), static_cast<std::int64_t>(fs::file_size(moved)));
  EXPECT_EQ(q.getColumn(3).getString(), calc_sha256(moved.string()));
}

// A year folder follows the new year and a month folder below it the new month: 1 January 2022
// 02:00 minus five hours is 31 December 2021 21:00, so 2022/01 becomes 2021/12. A folder such as
// Holiday keeps its name under the new year, and a path without a year folder is returned
// unchanged.
TEST(CuratorTimeShift, TargetFolders) {
  struct Case {
    const char* parent;
    CuratorDateTime old_dt;
    int hours;
    const char* expected;
  } cases[] = {
      {"/lib/Kestrix media/2022/01", at(2022, 1, 1, 2), -5, "/lib/Kestrix media/2021/12"},
      {"/lib/Kestrix media/2021/Holiday", at(2021, 12, 31, 23), 2, "/lib/Kestrix media/2022/Holiday"},
      {"/lib/Kestrix media/2021/05", at(2021, 5, 10, 12), 3, "/lib/Kestrix media/2021/05"},
      {"/lib/Kestrix Documents", at(2021, 12, 31, 23), 2, "/lib/Kestrix Documents"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(curator_shift_target_dir(c.parent, "/lib", c.old_dt, curator_shifted_time(c.old_dt, c.hours)),
              c.expected)
        << c.parent;
  }
  // A year folder above the destination root is never taken for the item's year.
  EXPECT_EQ(curator_shift_target_dir("/backup/2021/dst/Kestrix media/misc", "/backup/2021/dst", at(2021, 12, 31, 23),
                                     at(2022, 1, 1, 1)),
            "/backup/2021/dst/Kestrix media/misc");
  // Without a destination root every folder below the root counts.
  EXPECT_EQ(curator_shift_target_dir("/backup/2021/x", "", at(2021, 12, 31, 23), at(2022, 1, 1, 1)),
            "/backup/2022/x");
}

// Five hours before 1 January 1980 02:00 would be 31 December 1979 21:00. The year is held at 1980
// while month, day and time stay, so this result lies later than its input.
TEST(CuratorTimeShift, ShiftedTimeKeepsTheEarliestYear) {
  EXPECT_EQ(curator_shifted_time(at(1980, 1, 1, 2), -5), at(1980, 12, 31, 21));
  EXPECT_EQ(curator_shifted_time(at(2021, 5, 31, 22, 30), 3), at(2021, 6, 1, 1, 30));
}

// The year folder 2021 is above the destination root and must not be renamed or replaced. The item
// stays where it is and keeps its name, but it still counts as shifted, because its modification
// time moves from 23:00 to 01:00 on 1 January 2022.
TEST(CuratorTimeShift, ItemsUnderADestinationBelowAYearFolderStay) {
  test::TempDir tmp;
  const fs::path dst = tmp / "backup" / "2021" / "dst";
  const fs::path item = dst / "Kestrix media" / "misc" / "IMG_0009.jpg";
  put(item, jpeg_bytes());
  ShiftHost host;
  host.own = at(2021, 12, 31, 23);
  CuratorShiftSnapshot s;
  s.delta_hours = 2;
  s.files_to_shift = {item.string()};
  s.dst_root = dst.string();
  const CuratorShiftResult r = curator_time_shift_worker(s, host);
  EXPECT_EQ(r.shifted_count, 1);
  EXPECT_TRUE(fs::exists(item));
  EXPECT_EQ(mtime_of(item), local_epoch(2022, 1, 1, 1, 0));
}

// With the file's own time, 14:05 plus two hours gives 16:05; the fallback at midnight would give
// 02:00. The day does not change, so the modification time is what tells the two apart.
TEST(CuratorTimeShift, OwnTimestampWinsOverTheNameDate) {
  Tree t;
  const fs::path item = t.coll / "2021" / "07" / "photo_2021_07_04_000003.jpg";
  put(item, jpeg_bytes());
  t.host.own = at(2021, 7, 4, 14, 5);
  t.host.fallback = at(2021, 7, 4, 0);
  const CuratorShiftResult r = curator_time_shift_worker(t.snapshot(2, {item.string()}), t.host);
  ASSERT_EQ(r.shifted_count, 1);
  const fs::path moved = t.coll / "2021" / "07" / "photo_2021_07_04_000001.jpg";
  ASSERT_TRUE(fs::exists(moved));
  EXPECT_EQ(mtime_of(moved), local_epoch(2021, 7, 4, 16, 5));
  EXPECT_EQ(t.host.fallbacks_read, 0);  // the name-based date is not read at all
}

TEST(CuratorTimeShift, ItemsMoveIntoTheFoldersOfTheirNewYearAndMonth) {
  struct Case {
    const char* folder;  // below the collection
    const char* name;
    CuratorDateTime own;
    int hours;
    const char* new_folder;
    const char* new_name;
    const char* gone;  // a folder the move emptied and removed
  } cases[] = {
      {"2022/01", "photo_2022_01_01_000001.jpg", at(2022, 1, 1, 2), -5, "2021/12", "photo_2021_12_31_000001.jpg",
       "2022"},
      {"2021/Holiday", "beach.jpg", at(2021, 12, 31, 23), 2, "2022/Holiday", "beach.jpg", "2021"},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, so that folders left by one cannot hide a missing clean-up in
    // the next.
    Tree t;
    const fs::path item = t.coll / c.folder / c.name;
    put(item, jpeg_bytes());
    put(t.coll / c.folder / (fs::path(c.name).stem().string() + ".XMP"), "side-car");
    const std::string digest = calc_sha256(item.string());
    {
      SQLiteCatalogEngine e(t.dst / "Kestrix media_catalog.db");
      e.register_processed("/src/x.jpg", 1, "h", "", ".jpg", "2000-01-01 00:00:00", "", item.string());
      e.close();
    }
    t.host.own = c.own;
    const CuratorShiftResult r = curator_time_shift_worker(t.snapshot(c.hours, {item.string()}), t.host);
    // The streamed message is evaluated only when the assertion fails, which is when error holds a
    // value to dereference.
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.shifted_count, 1) << c.name;
    const fs::path moved = t.coll / c.new_folder / c.new_name;
    ASSERT_TRUE(fs::exists(moved)) << moved;
    EXPECT_EQ(calc_sha256(moved.string()), digest) << c.name;  // no EXIF rewrite asked: the bytes stay
    EXPECT_TRUE(fs::exists(t.coll / c.new_folder / (fs::path(c.new_name).stem().string() + ".xmp"))) << c.name;
    // In the first case two levels have to go, 01 and then 2022; in the second the same holds for
    // Holiday and 2021.
    EXPECT_FALSE(fs::exists(t.coll / c.gone)) << c.gone;
    EXPECT_TRUE(fs::exists(t.coll));
    ASSERT_EQ(r.updated_map.size(), 2u);
    EXPECT_EQ(r.updated_map[0], std::make_pair(item.string(), moved.string()));
    SQLite::Database d((t.dst / "Kestrix media_catalog.db").string());
    SQLite::Statement q(d, "SELECT final_dst FROM catalog");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), moved.string());
  }
}

TEST(CuratorTimeShift, DryRunChangesNoDigestOrTime) {
  Tree t;
  const fs::path item = t.coll / "2021" / "05" / "photo_2021_05_31_000001.jpg";
  put(item, jpeg_bytes());
  const std::string digest = calc_sha256(item.string());
  const std::time_t mtime = mtime_of(item);
  t.host.own = at(2021, 5, 31, 22, 30);
  // The second path does not exist. It must be passed over without being counted, which leaves a
  // count of one.
  auto s = t.snapshot(3, {item.string(), (t.coll / "missing.jpg").string()});
  s.dry_run_snap = true;
  s.write_exif_snap = true;
  const CuratorShiftResult r = curator_time_shift_worker(s, t.host);
  EXPECT_EQ(r.shifted_count, 1);
  EXPECT_TRUE(fs::exists(item));
  EXPECT_EQ(calc_sha256(item.string()), digest);
  EXPECT_EQ(mtime_of(item), mtime);
  EXPECT_FALSE(fs::exists(t.coll / "2021" / "06"));
  EXPECT_TRUE(t.host.manifest.empty());
}

// The map entry and the count are separate: the new path is kept as soon as the move is made,
// while the item is counted once all its steps have succeeded. Here the move works and the later
// step fails, giving one entry and a count of 0, so a caller can still follow the file to its new
// path.
TEST(CuratorTimeShift, AnItemFailingAfterItsMoveKeepsItsNewPathInTheMap) {
  Tree t;
  const fs::path item = t.coll / "2021" / "05" / "photo_2021_05_31_000001.jpg";
  put(item, jpeg_bytes());
  t.host.own = at(2021, 5, 31, 22, 30);
  t.host.lose_after_move = true;
  const CuratorShiftResult r = curator_time_shift_worker(t.snapshot(3, {item.string()}), t.host);
  EXPECT_FALSE(r.error);  // an error of one item does not end the run
  EXPECT_EQ(r.shifted_count, 0);
  const fs::path moved = t.coll / "2021" / "06" / "photo_2021_06_01_000001.jpg";
  ASSERT_EQ(r.updated_map.size(), 1u);
  EXPECT_EQ(r.updated_map[0], std::make_pair(item.string(), moved.string()));
  EXPECT_FALSE(fs::exists(t.coll / "2021" / "05"));  // the folder it left is still cleaned up
}
