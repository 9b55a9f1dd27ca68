// The per-file walk with its copies staged on the pool (the host offers its transfer host) over
// scripted indexing records: numbering, grouped journal lines, duplicates, routing and cancels
// come out as in the one-by-one walk.

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/hygiene_verdict.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/messenger_origin.hpp"
#include "loop_fixture.hpp"
#include "support/full_volume.hpp"

namespace kestrix::photo_ingest {
namespace {

namespace fs = std::filesystem;
using test::may_first;
using test::PhotoLoopTest;

std::string photo_name(int seq, const std::string& ext = ".jpg") { return fmt::format("photo_2024_05_01_{:06d}{}", seq, ext); }

class PooledLoopTest : public PhotoLoopTest {
 protected:
  void SetUp() override {
    PhotoLoopTest::SetUp();
    host.offer_staged = true;
  }
  // Every file below `dir` with its content.
  static std::map<std::string, std::string> contents_below(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const std::string& rel : files_below(dir)) out[rel] = test::read_file(dir / rel);
    return out;
  }
};

TEST_F(PooledLoopTest, FortyNamesakesWithOneDateGetFortyNumbersInTheOrderOfTheirLines) {
  std::vector<std::string> collected;
  for (int i = 0; i < 40; ++i) collected.push_back(photo(fmt::format("card{:02d}/IMG_0001.JPG", i)));
  EXPECT_EQ(run_ingest(params(collected)), (PhotoIngestResult{0, false}));

  std::vector<std::string> expected;
  for (int i = 1; i <= 40; ++i) expected.push_back("2024/05/" + photo_name(i));
  EXPECT_EQ(files_below(lib()), expected);
  for (const std::string& p : collected) EXPECT_FALSE(fs::exists(p)) << p;
  // One line a file, in the order of the numbers, each naming its own source's bytes.
  const auto& lines = host.transfer_host.manifest;
  ASSERT_EQ(lines.size(), 40u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].action, "moved_atomic");
    EXPECT_EQ(lines[i].final_dst, (lib() / "2024" / "05" / photo_name(static_cast<int>(i) + 1)).string());
    EXPECT_EQ(test::read_file(lines[i].final_dst), "photo bytes of " + fs::relative(lines[i].original_src, tmp / "src").string() +
                                                      std::string(1500, 'p'));
  }
  const auto all = rows();
  ASSERT_EQ(all.size(), 40u);
  for (const auto& r : all) {
    EXPECT_EQ(r.status, "COMPLETED");
    EXPECT_EQ(r.camera_model, "Canon EOS 80D");
    EXPECT_TRUE(fs::exists(r.final_dst));
  }
  EXPECT_EQ(host.etas.back().processed, 40);
  // Nothing went through the one-by-one transfer.
  EXPECT_TRUE(host.transfers.empty());
}

TEST_F(PooledLoopTest, NumberingGoesOnAfterTheHighestNumberInTheFolder) {
  put((lib() / "2024" / "05" / "photo_2024_05_01_000041_002.jpg").string(), "earlier");
  const std::string a = photo("IMG_0001.JPG", may_first(9));
  const std::string b = photo("IMG_0002.JPG", may_first(10));
  EXPECT_EQ(run_ingest(params({a, b})), (PhotoIngestResult{0, false}));
  EXPECT_TRUE(fs::exists(lib() / "2024" / "05" / photo_name(42)));
  EXPECT_TRUE(fs::exists(lib() / "2024" / "05" / photo_name(43)));
}

TEST_F(PooledLoopTest, AMixedFolderEndsAsTheOneByOneWalkLeavesIt) {
  // Duplicates, a routed file, companions and plain photos, each with its own minute.
  auto make = [this](const std::string& root) {
    std::vector<std::string> c;
    int m = 0;
    auto at = [&m] { return transfer::make_media_datetime(2024, 5, 1, 10, m++, 0); };
    const std::string same = "the same photo" + std::string(3000, 's');
    for (int i = 0; i < 12; ++i) c.push_back(photo(fmt::format("{}/IMG_{:04d}.JPG", root, i), at()));
    c.push_back(photo(root + "/a/IMG_0100.JPG", at(), "General", {}, same));
    c.push_back(companion(root + "/a/IMG_0100.xmp", "first's sidecar"));
    for (int i = 12; i < 20; ++i) c.push_back(photo(fmt::format("{}/IMG_{:04d}.JPG", root, i), at()));
    c.push_back(photo(root + "/b/IMG_0100.JPG", at(), "General", {}, same));
    c.push_back(companion(root + "/b/IMG_0100.xmp", "second's sidecar"));
    c.push_back(photo(root + "/IMG_0200.JPG", at(), "General", HygieneVerdict::junk(hygiene_reason::LOW_RES_OR_NO_EXIF)));
    for (int i = 20; i < 26; ++i) c.push_back(photo(fmt::format("{}/IMG_{:04d}.JPG", root, i), at()));
    c.push_back(companion(root + "/IMG_0021.aae", "an edit"));
    // Set-aside namesakes, one of them named as the first one's numbered name, a third copy of
    // the duplicate, and a messenger's photo: numbered as the one-by-one walk numbers them.
    const HygieneVerdict junk = HygieneVerdict::junk(hygiene_reason::LOW_RES_OR_NO_EXIF);
    c.push_back(photo(root + "/c/IMG_0300.JPG", at(), "General", junk));
    c.push_back(photo(root + "/d/IMG_0300.JPG", at(), "General", junk));
    c.push_back(photo(root + "/IMG_0300_001.JPG", at(), "General", junk));
    c.push_back(photo(root + "/e/IMG_0300.JPG", at(), "General", junk));
    c.push_back(photo(root + "/c/IMG_0100.JPG", at(), "General", {}, same));
    c.push_back(photo(root + "/WhatsApp Images/IMG-20240501-WA0001.jpg", at()));
    return c;
  };
  // The one-by-one walk first, into its own destination and catalog.
  const fs::path serial_dst = tmp / "serial";
  {
    test::ScriptedIngestHost serial_host;
    SQLiteCatalogEngine serial_catalog((tmp / "serial_catalog.db").string());
    PhotoIngestParams p = params(make("one"));
    p.catalog_db = &serial_catalog;
    p.dst_root = serial_dst.string();
    p.collection_folder = (serial_dst / "Kestrix Photos").string();
    p.duplicate_folder = get_quarantine_dir(serial_dst.string(), Q_EXACT_DUPLICATES, "photos");
    p.hygiene_folder = get_quarantine_dir(serial_dst.string(), Q_PHASE1_HYGIENE, "photos");
    PhotoIngestRun run(serial_host, std::move(p), seams());
    EXPECT_EQ(run.run(), (PhotoIngestResult{5, false}));
  }
  EXPECT_EQ(run_ingest(params(make("pool"))), (PhotoIngestResult{5, false}));
  // The same names holding the same bytes.
  // (The bytes of each photo name its source, whose first folder differs between the two runs.)
  std::map<std::string, std::string> serial_files;
  for (auto [name, bytes] : contents_below(serial_dst)) {
    if (bytes.rfind("photo bytes of one/", 0) == 0) bytes.replace(15, 3, "pool");
    serial_files[name] = bytes;
  }
  EXPECT_EQ(serial_files.size(), 38u);
  const auto pooled_files = contents_below(dst());
  ASSERT_EQ(serial_files.size(), pooled_files.size());
  auto p = pooled_files.begin();
  for (auto s = serial_files.begin(); s != serial_files.end(); ++s, ++p) {
    EXPECT_EQ(s->first, p->first);
    EXPECT_TRUE(s->second == p->second) << s->first;
  }
  // Every source has left (a move); the duplicate sits with its sidecar; one row a main file.
  EXPECT_TRUE(files_below(tmp / "src" / "pool").empty());
  const std::string dup = "IMG_0100_dup_" + calc_sha256((lib() / "2024" / "05" / photo_name(13)).string()).substr(0, 8);
  EXPECT_EQ(test::read_file(dups() / (dup + ".xmp")), "second's sidecar");
  EXPECT_TRUE(fs::exists(dups() / (dup + ".JPG")));
  EXPECT_TRUE(fs::exists(dups() / (dup + "_001.JPG")));
  for (const char* name : {"IMG_0300.JPG", "IMG_0300_001.JPG", "IMG_0300_001_001.JPG", "IMG_0300_002.JPG"}) {
    EXPECT_EQ(serial_files.count(fs::relative(get_quarantine_dir(dst().string(), Q_LOW_RESOLUTION_OR_NO_EXIF, "photos"),
                                              dst()) / name),
              1u)
        << name;
  }
  EXPECT_EQ(rows().size(), 35u);
}

TEST_F(PooledLoopTest, ACancelCommitsWhatWasDecidedAndLeavesTheRest) {
  std::vector<std::string> collected;
  for (int i = 0; i < 6; ++i) collected.push_back(photo(fmt::format("IMG_{:04d}.JPG", i), may_first(i)));
  collected.push_back(companion("IMG_0005.xmp", "sidecar of the last"));
  // Checks 1-6 belong to the indexing; the loop's third check cancels.
  host.on_check = [this](int n) {
    if (n == 6 + 3) host.cancelled = true;
  };
  EXPECT_EQ(run_ingest(params(collected)), (PhotoIngestResult{0, true}));
  EXPECT_EQ(files_below(lib()).size(), 2u);
  EXPECT_EQ(host.transfer_host.manifest.size(), 2u);
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(fs::exists(src(fmt::format("IMG_{:04d}.JPG", i))));
  EXPECT_TRUE(fs::exists(src("IMG_0005.xmp")));
  // No staging file stays anywhere.
  for (const std::string& rel : files_below(dst())) EXPECT_EQ(rel.find(".staging_"), std::string::npos) << rel;
}

TEST_F(PooledLoopTest, ASourceRewrittenAfterItsEarlyCopyIsFiledWithItsNewBytes) {
  // The copies start while the indexing runs; the photos change at the last indexing result, once
  // the early copies of the first three (the fourth is not submitted yet) have read their sources:
  // a copy reads its staging file back only after it has copied its source whole.
  FileSystemOps ops = real_file_system_ops();
  auto real_open = ops.open;
  std::atomic<int> early_read_backs{0};
  std::atomic<int> walk_copies{0};
  ops.open = [&](const std::string& p, int flags, mode_t mode) {
    const bool early = p.find(".kestrix_early_") != std::string::npos;
    if (early && (flags & O_ACCMODE) == O_RDONLY) ++early_read_backs;
    if (!early && (flags & O_CREAT) != 0 && p.find(".staging_") != std::string::npos) ++walk_copies;
    return real_open(p, flags, mode);
  };
  ScopedFileSystemOps scoped(ops);
  std::vector<std::string> collected;
  for (int i = 0; i < 4; ++i) collected.push_back(photo(fmt::format("IMG_{:04d}.JPG", i), may_first(10 + i)));
  bool rewritten_after_early_copies = false;
  host.on_check = [&](int n) {
    if (n != 4) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (early_read_backs < 3 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rewritten_after_early_copies = early_read_backs >= 3;
    for (int i = 0; i < 4; ++i) put(collected[static_cast<std::size_t>(i)], fmt::format("rewritten photo {}", i) + std::string(2000, 'r'));
  };
  EXPECT_EQ(run_ingest(params(collected)), (PhotoIngestResult{0, false}));
  ASSERT_TRUE(rewritten_after_early_copies);
  // The three early copies held the old bytes: the walk copied those photos again.
  EXPECT_GE(walk_copies.load(), 3);
  const auto files = contents_below(dst());
  ASSERT_EQ(files.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(test::read_file(lib() / "2024" / "05" / photo_name(i + 1)),
              fmt::format("rewritten photo {}", i) + std::string(2000, 'r'));
  }
  EXPECT_EQ(host.transfer_host.manifest.size(), 4u);
}

TEST_F(PooledLoopTest, AnEarlyCopiedPhotoIsReadOnceForItsCopyAndItsDigest) {
  // Every open of a file in the source folder, by name.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  std::vector<std::string> collected;
  for (int i = 0; i < 4; ++i) collected.push_back(photo(fmt::format("IMG_{:04d}.JPG", i), may_first(10 + i)));
  // Closes are watched too, so that two opens of one file in a row are never merged into one event.
  ASSERT_GE(::inotify_add_watch(watch, (tmp / "src").c_str(), IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE), 0);
  FileSystemOps ops = real_file_system_ops();
  std::atomic<int> early_copies{0}, walk_copies{0};
  ops.open = [&, real_open = ops.open](const std::string& p, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0 && p.find(".kestrix_early_") != std::string::npos) ++early_copies;
    if ((flags & O_CREAT) != 0 && p.find(".kestrix_early_") == std::string::npos && p.find(".staging_") != std::string::npos)
      ++walk_copies;
    return real_open(p, flags, mode);
  };
  // An early copy that has not started when the walk reaches its photo is not made (the walk
  // copies the photo itself): each status line of the indexing, shown once the results so far
  // are staged, waits until their copies have begun.
  int indexed = 0;
  host.on_check = [&](int n) { indexed = n; };
  host.on_status = [&](const std::string&) {
    if (indexed > 4) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (early_copies < indexed && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  {
    ScopedFileSystemOps scoped(ops);
    EXPECT_EQ(run_ingest(params(collected)), (PhotoIngestResult{0, false}));
  }
  std::map<std::string, int> opens;
  alignas(struct inotify_event) char buf[16384];
  for (ssize_t got; (got = ::read(watch, buf, sizeof buf)) > 0;) {
    for (char* at = buf; at < buf + got;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(at);
      if (e->len > 0 && (e->mask & IN_OPEN) != 0) ++opens[e->name];
      at += sizeof(struct inotify_event) + e->len;
    }
  }
  ::close(watch);
  // Every photo was copied early and filed from that copy, its source gone.
  ASSERT_EQ(early_copies.load(), 4);
  EXPECT_EQ(walk_copies.load(), 0);
  EXPECT_EQ(files_below(lib()).size(), 4u);
  for (const std::string& p : collected) EXPECT_FALSE(fs::exists(p)) << p;
  // Its first bytes for the quick identity, then its one whole read: the copy, whose streamed
  // SHA-256 is the file's digest (no second whole read to hash it).
  for (int i = 0; i < 4; ++i) {
    const std::string name = fmt::format("IMG_{:04d}.JPG", i);
    EXPECT_LE(opens[name], 2) << name;
  }
}

// Photos set aside: a messenger's and a low-resolution one (copied early into the folders their
// routing gives them) and exact copies of a photo, dated apart from it (copied early into their own
// dated folders, and renamed from there into the duplicates' folder). `other_device`, when given,
// says which folders stand on another device than the one the copies were made on.
struct SetAsideCopies {
  int early = 0;
  int walk = 0;
};

class EarlySetAsideTest : public PooledLoopTest {
 protected:
  SetAsideCopies run_with_early_copies(const std::vector<std::string>& collected,
                                       std::function<bool(const std::string&)> other_device = {}) {
    FileSystemOps ops = real_file_system_ops();
    std::atomic<int> early_copies{0}, walk_copies{0};
    ops.open = [&, real_open = ops.open](const std::string& p, int flags, mode_t mode) {
      const bool staging = (flags & O_CREAT) != 0 && p.find(".staging_") != std::string::npos;
      if (staging) ++(p.find(".kestrix_early_") != std::string::npos ? early_copies : walk_copies);
      return real_open(p, flags, mode);
    };
    if (other_device) {
      ops.stat = [real_stat = ops.stat, other_device](const std::string& p, struct stat* st) {
        const int err = real_stat(p, st);
        if (err == 0 && other_device(p)) st->st_dev ^= 1;
        return err;
      };
    }
    // An early copy not begun when the walk reaches its photo is not made: each status line of
    // the indexing waits until the copies of the results so far have begun.
    int indexed = 0;
    host.on_check = [&](int n) { indexed = n; };
    host.on_status = [&](const std::string&) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (early_copies < indexed && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    {
      ScopedFileSystemOps scoped(ops);
      // The low-resolution photo is the one quarantined by hygiene.
      EXPECT_EQ(run_ingest(params(collected)), (PhotoIngestResult{1, false}));
    }
    return {early_copies.load(), walk_copies.load()};
  }

  std::vector<std::string> photos_set_aside() {
    const std::string bytes = "a photo taken once" + std::string(2500, 'o');
    const HygieneVerdict junk = HygieneVerdict::junk(hygiene_reason::LOW_RES_OR_NO_EXIF);
    return {photo("IMG_0001.JPG", may_first(10), "General", {}, bytes),
            photo("WhatsApp Images/IMG-20240501-WA0001.jpg", may_first(11)),
            photo("IMG_0002.JPG", may_first(12), "General", junk),
            photo("again/IMG_0001.JPG", transfer::make_media_datetime(2024, 7, 1, 10, 0, 0), "General", {}, bytes),
            photo("later/IMG_0001.JPG", transfer::make_media_datetime(2024, 9, 1, 10, 0, 0), "General", {}, bytes),
            photo("IMG_0003.JPG", may_first(13))};
  }

  // What the walk filed, by folder below the destination, and that nothing else is there.
  void expect_filed_and_nothing_left(const std::vector<std::string>& collected) {
    const std::vector<std::string> filed = files_below(dst());
    EXPECT_EQ(filed.size(), 6u);
    std::map<std::string, int> by_folder;
    for (const std::string& rel : filed) {
      EXPECT_EQ(rel.find(".staging_"), std::string::npos) << rel;
      EXPECT_EQ(rel.find(".kestrix_early_"), std::string::npos) << rel;
      ++by_folder[fs::path(rel).parent_path().string()];
    }
    const std::string photos = fs::relative(lib(), dst()).string();
    EXPECT_EQ(by_folder[photos + "/2024/05"], 2) << ::testing::PrintToString(filed);
    EXPECT_EQ(by_folder[fs::relative(dups(), dst()).string()], 2) << ::testing::PrintToString(filed);
    // The dated folders the duplicates' early copies were made in are gone again.
    EXPECT_FALSE(fs::exists(lib() / "2024" / "07"));
    EXPECT_FALSE(fs::exists(lib() / "2024" / "09"));
    for (const std::string& p : collected) EXPECT_FALSE(fs::exists(p)) << p;
    ASSERT_EQ(host.transfer_host.entries_written.size(), 6u);
    for (const transfer::JournalEntry& line : host.transfer_host.entries_written) {
      EXPECT_EQ(line.action, "moved_atomic");
      EXPECT_EQ(calc_sha256(line.final_dst), line.bytes.sha256()) << line.final_dst;
    }
    EXPECT_EQ(rows().size(), 6u);
  }
};

TEST_F(EarlySetAsideTest, EveryPhotoSetAsideIsFiledFromItsEarlyCopy) {
  const std::vector<std::string> collected = photos_set_aside();
  const SetAsideCopies copies = run_with_early_copies(collected);
  expect_filed_and_nothing_left(collected);
  // Six copies made while the indexing ran, and none again by the walk.
  EXPECT_EQ(copies.early, 6);
  EXPECT_EQ(copies.walk, 0);
}

TEST_F(EarlySetAsideTest, AnEarlyCopyThatCannotBeRenamedToItsFolderGoesAndTheWalkCopiesThePhoto) {
  // The duplicates' folder stands on another device: a rename cannot take a copy there.
  const std::vector<std::string> collected = photos_set_aside();
  const std::string dup_folder = dups().string();
  const SetAsideCopies copies = run_with_early_copies(collected, [dup_folder](const std::string& p) {
    return fs::path(p).lexically_normal() == fs::path(dup_folder).lexically_normal();
  });
  expect_filed_and_nothing_left(collected);
  EXPECT_EQ(copies.early, 6);
  EXPECT_EQ(copies.walk, 2);
}

TEST_F(PooledLoopTest, ASourceRewrittenWhileItsGroupIsCommittedStaysWithItsNewBytesBesideItsCopy) {
  // Rewritten in place, the same size, after the group's renames (before its lines), and after
  // its lines (before the sources go); a photo placed, then one set aside.
  const std::string edited_at[] = {"renamed", "journalled"};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> collected;
    for (int i = 0; i < 3; ++i) {
      const bool set_aside = round >= 2 && i == 1;
      collected.push_back(photo(fmt::format("r{}/IMG_{:04d}.JPG", round, i), may_first(20 + 3 * round + i), "General",
                                set_aside ? HygieneVerdict::junk(hygiene_reason::LOW_RES_OR_NO_EXIF) : HygieneVerdict{}));
    }
    const std::string edited = collected[1];
    const std::string old_bytes = test::read_file(edited);
    const std::string new_bytes(old_bytes.size(), 'e');
    PhotoIngestSeams s = seams();
    s.commit_hook = [&](const std::string& step) {
      if (step != edited_at[round % 2]) return;
      const int fd = ::open(edited.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, new_bytes.data(), new_bytes.size(), 0), static_cast<ssize_t>(new_bytes.size()));
      struct stat st {};
      ::fstat(fd, &st);
      const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, 0}};
      ::futimens(fd, times);
      ::close(fd);
    };
    host.transfer_host.manifest.clear();
    host.transfer_host.logs.clear();
    PhotoIngestRun run(host, params(collected), s);
    // The copy set aside is catalogued and counted, as a placed copy is.
    EXPECT_EQ(run.run(), (PhotoIngestResult{round >= 2 ? 1 : 0, false}));
    EXPECT_EQ(test::read_file(edited), new_bytes) << edited_at[round % 2];
    EXPECT_FALSE(fs::exists(collected[0]));
    EXPECT_FALSE(fs::exists(collected[2]));
    ASSERT_EQ(host.transfer_host.manifest.size(), 3u);
    for (const auto& line : host.transfer_host.manifest) {
      if (line.original_src != edited) {
        EXPECT_EQ(line.action, "moved_atomic");
        continue;
      }
      // The verified copy of the bytes read is in the library.
      EXPECT_EQ(test::read_file(line.final_dst), old_bytes);
      EXPECT_EQ(line.action, round % 2 == 0 ? "copied_source_locked" : "moved_atomic");
    }
    const auto& logs = host.transfer_host.logs;
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [&](const std::string& l) { return l.starts_with("✖ [SOURCE CHANGED] '" + edited + "'"); }),
              1)
        << edited_at[round % 2];
  }
}

TEST_F(PooledLoopTest, ASourceEditedWhileItsUnjournalledCopyIsAdoptedStaysWithItsEditedBytes) {
  // A run killed between its renames and its lines left a copy without a line: of a photo placed
  // in its dated folder, or of a messenger's photo under the name it asks for. The source is
  // saved again, the same size, after the walk hashed it: while the adoption commits the file
  // decided before it (before the source is compared with what was hashed), or while the
  // adoption's line is written (after that comparison, before the source goes).
  struct Case {
    bool set_aside;
    const char* edited_at;  // "staged" (the earlier file's group), or "journal" (the adoption's line)
  } cases[] = {{false, "staged"}, {true, "staged"}, {false, "journal"}, {true, "journal"}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("set aside {} edited at {}", c.set_aside, c.edited_at));
    const std::string earlier = photo(fmt::format("r{}/IMG_0001.JPG", round), may_first(2 * round + 1));
    const std::string edited =
        c.set_aside ? photo(fmt::format("r{}/WhatsApp Images/IMG-20240501-WA000{}.jpg", round, round), may_first(2 * round + 2))
                    : photo(fmt::format("r{}/IMG_0002.JPG", round), may_first(2 * round + 2));
    const std::string old_bytes = test::read_file(edited);
    const std::string new_bytes(old_bytes.size(), 'e');
    fs::path copy;
    if (c.set_aside) {
      const std::optional<MessengerOrigin> origin = detect_messenger_folder_origin(edited);
      ASSERT_TRUE(origin.has_value());
      copy = fs::path(get_messengers_dir(dst().string(), origin->app, origin->sub_path)) / fs::path(edited).filename();
    } else {
      copy = lib() / "2024" / "05" / photo_name(100 + 10 * round);
    }
    put(copy.string(), old_bytes);
    bool was_edited = false;
    auto edit = [&] {
      if (was_edited) return;
      was_edited = true;
      const int fd = ::open(edited.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, new_bytes.data(), new_bytes.size(), 0), static_cast<ssize_t>(new_bytes.size()));
      struct stat st {};
      ::fstat(fd, &st);
      const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, 0}};
      ::futimens(fd, times);
      ::close(fd);
    };
    PhotoIngestSeams s = seams();
    const bool at_journal = std::string_view(c.edited_at) == "journal";
    if (!at_journal) {
      s.commit_hook = [&](const std::string& step) {
        if (step == "staged") edit();
      };
    }
    host.transfer_host.manifest.clear();
    host.transfer_host.logs.clear();
    // The earlier file's line is written first (its group commits before the adoption's line).
    host.transfer_host.journal_fault = [&] {
      if (at_journal && host.transfer_host.manifest.size() == 1) edit();
      return false;
    };
    PhotoIngestParams p = params({earlier, edited});
    p.adopt_unjournalled_copies = true;
    PhotoIngestRun run(host, std::move(p), s);
    run.run();
    host.transfer_host.journal_fault = nullptr;
    ASSERT_TRUE(was_edited);

    // The edited bytes are at the source; the copy still holds the bytes that were read.
    EXPECT_EQ(test::read_file(edited), new_bytes);
    EXPECT_EQ(test::read_file(copy), old_bytes);
    EXPECT_FALSE(fs::exists(earlier));
    const auto& logs = host.transfer_host.logs;
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [&](const std::string& l) { return l.starts_with("✖ [SOURCE CHANGED] '" + edited + "'"); }),
              1);
    std::vector<std::string> journalled;
    for (const auto& line : host.transfer_host.manifest) journalled.push_back(line.original_src);
    if (at_journal) {
      // The line was written before the source changed: it names the copy of the bytes read,
      // which keeps its row.
      EXPECT_EQ(journalled, (std::vector<std::string>{earlier, edited}));
      EXPECT_EQ(host.transfer_host.manifest.back().final_dst, copy.string());
      const test::CatalogRow* row = row_of(edited);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->final_dst, copy.string());
    } else {
      // Changed before its line: the copy stays without a line or a row, for a later run.
      EXPECT_EQ(journalled, std::vector<std::string>{earlier});
      EXPECT_EQ(row_of(edited), nullptr);
    }
    ++round;
  }
}

TEST_F(PooledLoopTest, AStagingFileHoldingAPhotosBytesIsNeverTakenForItsCopy) {
  // A running process's staging file in the photo's dated folder, complete, whose ids end as a
  // numbered name does ("_" and six digits before the extension): a copy in progress, not one a
  // killed run left.
  const std::string a = photo("IMG_0001.JPG", may_first(10));
  const std::string bytes = test::read_file(a);
  const fs::path staging = lib() / "2024" / "05" / (photo_name(7) + ".staging_1_123456.tmp");
  put(staging.string(), bytes);
  PhotoIngestParams p = params({a});
  p.adopt_unjournalled_copies = true;
  EXPECT_EQ(run_ingest(std::move(p)), (PhotoIngestResult{0, false}));
  EXPECT_FALSE(fs::exists(a));
  ASSERT_EQ(host.transfer_host.manifest.size(), 1u);
  const fs::path filed = host.transfer_host.manifest[0].final_dst;
  EXPECT_NE(filed, staging);
  EXPECT_EQ(filed.filename().string().find(".staging_"), std::string::npos) << filed;
  EXPECT_EQ(test::read_file(filed), bytes);
  EXPECT_EQ(test::read_file(staging), bytes);
}

TEST_F(PooledLoopTest, AnEarlyCopyOfADuplicateLeavesNoFileAndNoFolderBehind) {
  // The library already holds this photo (filed in May); the new copy is dated in July, whose
  // folder does not exist yet, so its early copy makes 2024/07 before the walk finds the duplicate.
  const std::string bytes = "a photo filed before" + std::string(2500, 'b');
  put((lib() / "2024" / "05" / photo_name(1)).string(), bytes);
  catalog->register_processed("/card/IMG_0001.JPG", static_cast<std::int64_t>(bytes.size()),
                              calc_sha256((lib() / "2024" / "05" / photo_name(1)).string()), "", ".jpg",
                              "2024-05-01 10:00:00", "General", (lib() / "2024" / "05" / photo_name(1)).string(),
                              "COMPLETED");
  const std::string again = photo("IMG_0001.JPG", transfer::make_media_datetime(2024, 7, 1, 10, 0, 0), "General", {}, bytes);
  const std::string fresh = photo("IMG_0002.JPG", may_first(11));
  EXPECT_EQ(run_ingest(params({again, fresh})), (PhotoIngestResult{0, false}));
  EXPECT_FALSE(fs::exists(lib() / "2024" / "07"));
  EXPECT_TRUE(fs::exists(lib() / "2024" / "05" / photo_name(2)));
  EXPECT_EQ(files_below(dups()).size(), 1u);
  for (const std::string& rel : files_below(dst())) {
    EXPECT_EQ(rel.find(".staging_"), std::string::npos) << rel;
    EXPECT_EQ(rel.find(".kestrix_early_"), std::string::npos) << rel;
  }
}

TEST_F(PooledLoopTest, AnEarlyCopyReadBackWrongIsToldAndTheFileIsStillFiledWhole) {
  // The device gives back other bytes for the early copies only (their staging names carry the
  // provisional name); the walk's own copy of the file reads back right.
  FileSystemOps ops = real_file_system_ops();
  std::mutex m;
  std::set<int> early_fds;
  auto real_open = ops.open;
  auto real_read = ops.read;
  std::atomic<bool> early_started{false};
  ops.open = [&](const std::string& p, int flags, mode_t mode) {
    const int fd = real_open(p, flags, mode);
    if (p.find(".kestrix_early_") != std::string::npos) early_started = true;
    std::lock_guard<std::mutex> lock(m);
    if (fd >= 0) early_fds.erase(fd);
    if (fd >= 0 && (flags & O_ACCMODE) == O_RDONLY && p.find(".kestrix_early_") != std::string::npos) early_fds.insert(fd);
    return fd;
  };
  ops.read = [&](int fd, void* buf, std::size_t n) {
    const ssize_t got = real_read(fd, buf, n);
    std::lock_guard<std::mutex> lock(m);
    if (got > 0 && early_fds.count(fd) != 0) static_cast<char*>(buf)[0] ^= 0x10;
    return got;
  };
  ScopedFileSystemOps scoped(ops);
  // The walk's first check waits until the early copy has begun (a copy not begun is not made).
  host.on_check = [&](int n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (n == 2 && !early_started && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  const std::string a = photo("IMG_0001.JPG", may_first(10));
  EXPECT_EQ(run_ingest(params({a})), (PhotoIngestResult{0, false}));
  const fs::path filed = lib() / "2024" / "05" / photo_name(1);
  EXPECT_EQ(test::read_file(filed), "photo bytes of IMG_0001.JPG" + std::string(1500, 'p'));
  EXPECT_FALSE(fs::exists(a));
  int told = 0;
  for (const std::string& line : host.transfer_host.logs) told += line.find("[CORRUPTION DETECTED]") != std::string::npos;
  EXPECT_EQ(told, 1);
  EXPECT_EQ(host.transfer_host.manifest.size(), 1u);
  for (const std::string& rel : files_below(dst())) EXPECT_EQ(rel.find(".staging_"), std::string::npos) << rel;
}

TEST_F(PooledLoopTest, ASourceThatVanishedBeforeItsCopyIsReportedAndTheRestIsFiled) {
  std::vector<std::string> collected;
  for (int i = 0; i < 5; ++i) collected.push_back(photo(fmt::format("IMG_{:04d}.JPG", i), may_first(i)));
  const std::string side = companion("IMG_0002.xmp", "its sidecar");
  collected.push_back(side);
  // The file goes between the indexing and the loop.
  host.on_check = [this](int n) {
    if (n == 5) fs::remove(src("IMG_0002.JPG"));
  };
  EXPECT_EQ(run_ingest(params(collected)), (PhotoIngestResult{0, false}));
  EXPECT_EQ(files_below(lib()).size(), 4u);
  EXPECT_TRUE(fs::exists(side));
  EXPECT_EQ(host.transfer_host.manifest.size(), 4u);
}

TEST_F(PooledLoopTest, ADuplicateOfAPhotoThatCouldNotBeCopiedIsFiledInItsPlace) {
  // The second copy is decided while the first is still being copied, as its duplicate; no
  // staging file can be made for a copy of the first (early or not), so the second is placed as
  // the first would be.
  const std::string bytes = "a photo taken once" + std::string(2500, 'o');
  const std::string first = photo("a/IMG_0001.JPG", may_first(1), "General", {}, bytes);
  const std::string second = photo("b/IMG_0001.JPG", may_first(2), "General", {}, bytes);
  FileSystemOps ops = real_file_system_ops();
  auto real_open = ops.open;
  ops.open = [&](const std::string& p, int flags, mode_t mode) {
    // A copy opens its source, then creates its staging file, on one thread.
    static thread_local bool copying_first = false;
    if ((flags & O_CREAT) != 0 && p.find(".staging_") != std::string::npos) {
      if (copying_first) {
        errno = EIO;
        return -1;
      }
    } else {
      copying_first = p == first;
    }
    return real_open(p, flags, mode);
  };
  ops.sleep = [](std::chrono::duration<double>) {};
  ScopedFileSystemOps scoped(ops);
  EXPECT_EQ(run_ingest(params({first, second})), (PhotoIngestResult{0, false}));

  EXPECT_EQ(test::read_file(first), bytes);
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(files_below(lib()), std::vector<std::string>{"2024/05/" + photo_name(2)});
  EXPECT_EQ(test::read_file(lib() / "2024" / "05" / photo_name(2)), bytes);
  EXPECT_TRUE(files_below(dups()).empty());
  ASSERT_EQ(host.transfer_host.manifest.size(), 1u);
  EXPECT_EQ(host.transfer_host.manifest[0].original_src, second);
  EXPECT_EQ(host.transfers.size(), 1u);  // filed one by one, after the first's group
  const auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, "COMPLETED");
  for (const std::string& rel : files_below(dst())) EXPECT_EQ(rel.find(".staging_"), std::string::npos) << rel;
}

TEST_F(PooledLoopTest, AVolumeThatFillsUpKeepsEverySourceThatWasNotFiledWhole) {
  // Photos placed and set aside by turns, on a library volume with room for about four of them.
  std::vector<std::string> collected;
  std::map<std::string, std::string> bytes;
  for (int i = 0; i < 10; ++i) {
    const bool junk = i % 2 == 1;
    collected.push_back(photo(fmt::format("IMG_{:04d}.JPG", i), may_first(i), "General",
                              junk ? HygieneVerdict::junk(hygiene_reason::LOW_RES_OR_NO_EXIF) : HygieneVerdict{}));
    bytes[collected.back()] = test::read_file(collected.back());
  }
  {
    test::FullVolume volume(dst().string(), 4 * 1600);
    ScopedFileSystemOps scoped(volume.ops());
    run_ingest(params(collected));
    EXPECT_GT(volume.refused_writes(), 0);
  }
  // Each photo is at its source, or whole where its line says (and only there).
  std::map<std::string, std::string> filed;
  for (const auto& line : host.transfer_host.manifest) filed[line.original_src] = line.final_dst;
  EXPECT_GE(filed.size(), 1u);
  EXPECT_LT(filed.size(), collected.size());
  for (const std::string& p : collected) {
    SCOPED_TRACE(p);
    auto line = filed.find(p);
    if (line == filed.end()) {
      EXPECT_EQ(test::read_file(p), bytes[p]);
      continue;
    }
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(test::read_file(line->second), bytes[p]);
  }
  std::set<std::string> named;
  for (const auto& [src, dst_path] : filed) named.insert(fs::relative(dst_path, dst()).string());
  for (const std::string& rel : files_below(dst())) {
    EXPECT_EQ(rel.find(".staging_"), std::string::npos) << rel;
    if (rel.find("catalog") == std::string::npos) {
      EXPECT_EQ(named.count(rel), 1u) << rel;
    }
  }
}

}  // namespace
}  // namespace kestrix::photo_ingest
