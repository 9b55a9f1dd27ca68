// The action table of a revert on real files, the collision names and the seams of the commit.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "kestrix/platform/file_ops.hpp"
#include "kestrix/undo_engine/undo_engine.hpp"
#include "support/capture_stderr.hpp"
#include "undo_test_util.hpp"

namespace kestrix::undo {
namespace {

using test::exists_entry;
using test::put_file;
using test::read_file;
using test::TempDir;
namespace fs = std::filesystem;

// One temporary tree with a source folder, a dated library folder and a log folder. tmp must stay
// the first member, because the other paths are built from it during initialisation. s and d give
// text paths on the source and library side; a name may hold a subfolder, as in
// sub/restructured.jpg.
struct Tree {
  TempDir tmp;
  fs::path src = tmp / "src";
  fs::path lib = tmp / "dest" / "Kestrix media" / "2019" / "05";
  fs::path manifest = tmp / "logs" / "manifest_20240101_101010.jsonl";
  std::string s(const std::string& name) const { return (src / name).string(); }
  std::string d(const std::string& name) const { return (lib / name).string(); }
  RevertContext context() const {
    RevertContext c;
    c.manifest_path = manifest.string();
    c.dst_root_key = (tmp / "dest").string();
    c.private_log_dir = manifest.parent_path().string();  // the manifest is the private copy
    return c;
  }
};

// Eleven entries with different actions and collisions go through one run. Nine count as reverted;
// the dry_run and exif_datetime_writeback entries are passed over, neither reverted nor counted as
// errors, so 11 - 2 = 9.
TEST(UndoActions, TableOnRealFilesFromAJournalledManifest) {
  Tree t;
  // The single byte 0xE9 is not valid UTF-8 in this place, so the name shows that file names pass
  // through the JSON manifest and back byte for byte.
  const std::string latin1 = "f\xe9rias.jpg";
  put_file(t.d(latin1), "holiday");
  put_file(t.d("movie.nfo"), "<nfo/>");
  put_file(t.d("a.xmp"), "<xmp/>");
  put_file(t.s("same.jpg"), "same bytes");
  put_file(t.d("same.jpg"), "same bytes");
  put_file(t.s("other.jpg"), "someone else's file");
  put_file(t.d("other.jpg"), "the original copy");
  put_file(t.d("gone_src.jpg"), "copy whose source is gone");
  put_file(t.d("restructured.jpg"), "moved by MOVE");
  put_file(t.d("odd.jpg"), "odd action");
  put_file(t.d("dry.jpg"), "dry");
  put_file(t.d("exif.jpg"), "exif");
  put_file(t.s("planted.jpg"), "occupant");
  put_file(t.d("planted.jpg"), "coming home");
  test::journal(t.manifest, {
                                {t.s(latin1), t.d(latin1), "moved_atomic"},
                                {t.s("movie.mkv"), t.d("movie.nfo"), "generated_nfo"},
                                // The rating writer journals its sidecar at one path for both.
                                {t.d("a.xmp"), t.d("a.xmp"), "xmp_rating_sidecar"},
                                {t.s("same.jpg"), t.d("same.jpg"), "copied"},
                                {t.s("other.jpg"), t.d("other.jpg"), "copied_source_locked"},
                                {t.s("gone_src.jpg"), t.d("gone_src.jpg"), "copied"},
                                {t.s("sub/restructured.jpg"), t.d("restructured.jpg"), "MOVE"},
                                {t.s("odd.jpg"), t.d("odd.jpg"), "some_future_action"},
                                {t.s("dry.jpg"), t.d("dry.jpg"), "dry_run"},
                                {t.s("exif.jpg"), t.d("exif.jpg"), "exif_datetime_writeback"},
                                {t.s("planted.jpg"), t.d("planted.jpg"), "moved_atomic"},
                            });

  // A file appears at the chosen restore name between the free-name test and the commit.
  test::SeamOps seam;
  const std::string first_restore = t.s("planted_restored_001.jpg");
  // The file is planted inside the commit call, after the name was found free. The real rename
  // must then refuse the taken name, and the undo has to move on to planted_restored_002.jpg
  // instead of replacing the file.
  seam.ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    if (to == first_restore && !exists_entry(to)) test::write_file(to, "planted meanwhile");
    return real_file_system_ops().rename_no_replace(from, to);
  };
  ScopedFileSystemOps scoped(seam.ops);
  auto sink = test::run_worker(t.context());

  ASSERT_EQ(sink->finished.size(), 1u);
  EXPECT_EQ(sink->end_steps(), 1u);
  EXPECT_EQ(sink->finished[0].total_ops, 11);
  EXPECT_EQ(sink->finished[0].reverted, 9);
  EXPECT_EQ(sink->finished[0].errors, 0);

  EXPECT_EQ(read_file(t.src / latin1), "holiday");  // moved back, Latin-1 name intact
  EXPECT_FALSE(exists_entry(t.d(latin1)));
  EXPECT_FALSE(exists_entry(t.d("movie.nfo")));  // generated files gone, nothing at their sources
  EXPECT_FALSE(exists_entry(t.s("movie.mkv")));
  EXPECT_FALSE(exists_entry(t.d("a.xmp")));
  EXPECT_FALSE(exists_entry(t.d("same.jpg")));  // copy deleted beside its identical source
  EXPECT_EQ(read_file(t.src / "same.jpg"), "same bytes");
  EXPECT_FALSE(exists_entry(t.s("same_restored_001.jpg")));
  EXPECT_EQ(read_file(t.src / "other.jpg"), "someone else's file");  // another file: never replaced
  EXPECT_EQ(read_file(t.src / "other_restored_001.jpg"), "the original copy");
  EXPECT_FALSE(exists_entry(t.d("other.jpg")));
  EXPECT_EQ(read_file(t.src / "gone_src.jpg"), "copy whose source is gone");
  // The test never created the folder sub, so the restore has to make the missing parent of the
  // original path.
  EXPECT_EQ(read_file(t.src / "sub" / "restructured.jpg"), "moved by MOVE");
  // An action the table does not know is undone like a move: the file goes back to its source.
  EXPECT_EQ(read_file(t.src / "odd.jpg"), "odd action");
  EXPECT_EQ(read_file(t.lib / "dry.jpg"), "dry");  // skipped
  EXPECT_EQ(read_file(t.lib / "exif.jpg"), "exif");
  EXPECT_FALSE(exists_entry(t.s("dry.jpg")));
  EXPECT_EQ(read_file(t.src / "planted.jpg"), "occupant");
  EXPECT_EQ(read_file(first_restore), "planted meanwhile");  // untouched
  EXPECT_EQ(read_file(t.src / "planted_restored_002.jpg"), "coming home");
  EXPECT_FALSE(exists_entry(t.manifest));  // no entry failed: the manifest is removed
}

TEST(UndoActions, RestoreNamesCountUpAndNeverReplace) {
  Tree t;
  put_file(t.s("photo.jpg"), "one");
  put_file(t.s("photo_restored_001.jpg"), "two");
  put_file(t.d("photo.jpg"), "three");
  // The three contents differ, so neither occupied name can pass for the file being restored. The
  // search tries photo.jpg, then _001, and settles on _002, the first free one.
  test::journal(t.manifest, {{t.s("photo.jpg"), t.d("photo.jpg")}});
  auto sink = test::run_worker(t.context());
  ASSERT_EQ(sink->finished.size(), 1u);
  EXPECT_EQ(sink->finished[0].reverted, 1);
  EXPECT_EQ(read_file(t.src / "photo.jpg"), "one");
  EXPECT_EQ(read_file(t.src / "photo_restored_001.jpg"), "two");
  EXPECT_EQ(read_file(t.src / "photo_restored_002.jpg"), "three");
}

TEST(UndoActions, AnIdenticalFileAtARestoreNameEndsTheUndo) {
  // A re-run after an interruption that left the file at its restore name makes no duplicate.
  Tree t;
  put_file(t.s("photo.jpg"), "occupant");
  // These bytes equal the library file's, while photo.jpg holds something else. The undo meets its
  // own content at _001, deletes the library copy and counts the entry as reverted, without going
  // on to _002.
  put_file(t.s("photo_restored_001.jpg"), "mine");
  put_file(t.d("photo.jpg"), "mine");
  test::journal(t.manifest, {{t.s("photo.jpg"), t.d("photo.jpg")}});
  auto sink = test::run_worker(t.context());
  EXPECT_EQ(sink->finished.at(0).reverted, 1);
  EXPECT_FALSE(exists_entry(t.d("photo.jpg")));
  EXPECT_FALSE(exists_entry(t.s("photo_restored_002.jpg")));
  EXPECT_EQ(read_file(t.src / "photo_restored_001.jpg"), "mine");
}

TEST(UndoActions, ExdevTakesTheVerifiedCopyAndKeepsTimesAndMode) {
  Tree t;
  // The extra 123 bytes leave a short last block for a copy that works in blocks of a round size.
  // 31 is odd, so the pattern runs through all 256 byte values (7, 38, 69 and so on) before it
  // repeats.
  std::string big(3 * 1048576 + 123, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  put_file(t.d("video.mp4"), big);
  ::chmod(t.d("video.mp4").c_str(), 0640);
  const struct timespec times[2] = {{1500000000, 123456789}, {1600000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, t.d("video.mp4").c_str(), times, 0), 0);
  test::journal(t.manifest, {{t.s("video.mp4"), t.d("video.mp4")}});

  test::SeamOps seam;
  int exdev = 0;
  std::vector<std::string> staging_seen;
  // A source without .staging_ in its path is the direct move, answered with EXDEV as rename does
  // across file systems. A source with it is the commit of the copy, which must have its full size
  // by then, because the rename makes it visible under the final name.
  seam.ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    if (from.find(".staging_") == std::string::npos) {
      ++exdev;
      return EXDEV;
    }
    staging_seen.push_back(from);
    EXPECT_TRUE(exists_entry(from));
    struct stat st {};
    EXPECT_EQ(::lstat(from.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(big.size()));
    return real_file_system_ops().rename_no_replace(from, to);
  };
  ScopedFileSystemOps scoped(seam.ops);
  auto sink = test::run_worker(t.context());

  EXPECT_EQ(sink->finished.at(0).reverted, 1);
  EXPECT_EQ(sink->finished.at(0).errors, 0);
  // EXDEV is not taken for a passing fault: the direct move is tried once, and the copy follows
  // without a wait.
  EXPECT_EQ(exdev, 1);
  ASSERT_EQ(staging_seen.size(), 1u);
  // The staging file lies beside its final path, so the commit is a rename within one folder and
  // not across file systems.
  EXPECT_EQ(staging_seen[0].rfind(t.s("video.mp4") + ".staging_", 0), 0u) << staging_seen[0];
  struct stat st {};
  ASSERT_EQ(::stat(t.s("video.mp4").c_str(), &st), 0);  // before any read changes the access time
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(t.src / "video.mp4"), big);
  EXPECT_FALSE(exists_entry(t.d("video.mp4")));
  for (const auto& e : fs::directory_iterator(t.src)) {
    EXPECT_EQ(e.path().filename().string().find(".staging_"), std::string::npos) << e.path();
  }
  EXPECT_TRUE(seam.waits.empty());
}

TEST(UndoActions, TimesThatCannotBeSetGiveAWarningAndTheFileStaysRestored) {
  Tree t;
  put_file(t.d("a.jpg"), "bytes");
  test::journal(t.manifest, {{t.s("a.jpg"), t.d("a.jpg")}});
  test::SeamOps seam;
  seam.ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    if (from.find(".staging_") == std::string::npos) return EXDEV;
    return real_file_system_ops().rename_no_replace(from, to);
  };
  // A refusal to set the times costs one warning line and nothing else: the file is still
  // committed, the library copy still deleted and the entry still counted as reverted.
  seam.ops.set_times = [](const std::string&, const struct timespec*) { return EPERM; };
  test::CaptureStderr err;
  std::shared_ptr<test::RecordingSink> sink;
  {
    ScopedFileSystemOps scoped(seam.ops);
    sink = test::run_worker(t.context());
  }
  EXPECT_EQ(err.text(), "[ROLLBACK TIMESTAMP WARNING] 'a.jpg': Operation not permitted\n");
  EXPECT_EQ(sink->finished.at(0).reverted, 1);
  EXPECT_EQ(read_file(t.src / "a.jpg"), "bytes");
  EXPECT_FALSE(exists_entry(t.d("a.jpg")));
}

TEST(UndoActions, DigestMismatchIsRetriedFromTheStart) {
  Tree t;
  put_file(t.d("a.jpg"), "precious bytes");
  test::journal(t.manifest, {{t.s("a.jpg"), t.d("a.jpg")}});
  test::SeamOps seam;
  int writes = 0;
  std::set<std::string> stagings;
  seam.ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    if (from.find(".staging_") == std::string::npos) return EXDEV;
    return real_file_system_ops().rename_no_replace(from, to);
  };
  seam.ops.write_all = [&](int fd, std::string_view data) {
    if (++writes == 1) {  // the first copy arrives damaged
      std::string bad(data);
      // One flipped bit turns the leading p into q and leaves the length alone, so only the
      // comparison of digests can find the damage.
      bad[0] ^= 1;
      return real_file_system_ops().write_all(fd, bad);
    }
    return real_file_system_ops().write_all(fd, data);
  };
  test::CaptureStderr err;
  {
    ScopedFileSystemOps scoped(seam.ops);
    auto sink = test::run_worker(t.context());
    EXPECT_EQ(sink->finished.at(0).reverted, 1);
    EXPECT_EQ(sink->finished.at(0).errors, 0);
  }
  const std::string text = err.text();
  EXPECT_EQ(text.find("[ROLLBACK I/O ERROR]"), std::string::npos) << text;
  // Each attempt writes the short file with one call, so two writes mean two full copies: the
  // damaged one is thrown away and the second starts anew after one wait of 0.4. A fault that a
  // retry heals prints no I/O error.
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(seam.waits, (std::vector<double>{0.4}));
  EXPECT_EQ(read_file(t.src / "a.jpg"), "precious bytes");
  for (const auto& e : fs::directory_iterator(t.src)) {
    EXPECT_EQ(e.path().filename().string().find(".staging_"), std::string::npos) << e.path();
  }
}

// Once the commit has put the file at its source path, a retry must not repeat the copy, or it
// would meet its own result there. One commit, one write and two removals show that the second
// attempt took up the work at the removal.
TEST(UndoActions, ARemovalRefusedAfterTheCommitOnlyRemovesNextTime) {
  Tree t;
  put_file(t.d("a.jpg"), "bytes");
  test::journal(t.manifest, {{t.s("a.jpg"), t.d("a.jpg")}});
  test::SeamOps seam;
  int commits = 0, writes = 0, dst_unlinks = 0;
  seam.ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    if (from.find(".staging_") == std::string::npos) return EXDEV;
    ++commits;
    return real_file_system_ops().rename_no_replace(from, to);
  };
  seam.ops.write_all = [&](int fd, std::string_view data) {
    ++writes;
    return real_file_system_ops().write_all(fd, data);
  };
  seam.ops.unlink = [&](const std::string& path) {
    // The path is compared first, so the count rises only for the library file and the removal of
    // another file does not use up the one refusal.
    if (path == t.d("a.jpg") && ++dst_unlinks == 1) return EBUSY;
    return real_file_system_ops().unlink(path);
  };
  ScopedFileSystemOps scoped(seam.ops);
  auto sink = test::run_worker(t.context());
  EXPECT_EQ(sink->finished.at(0).reverted, 1);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(dst_unlinks, 2);
  EXPECT_EQ(seam.waits, (std::vector<double>{0.4}));
  EXPECT_EQ(read_file(t.src / "a.jpg"), "bytes");
  EXPECT_FALSE(exists_entry(t.d("a.jpg")));
  EXPECT_FALSE(exists_entry(t.s("a_restored_001.jpg")));
}

// Generated files are deleted rather than moved. After the refusal the mode gets only 0200 added,
// 0444 | 0200 = 0644, with no write bit for group or others, and the second try follows at once,
// without a wait.
TEST(UndoActions, ARefusedRemovalGetsTheOwnerWriteBitOnly) {
  Tree t;
  put_file(t.d("poster.jpg"), "p");
  ::chmod(t.d("poster.jpg").c_str(), 0444);
  test::journal(t.manifest, {{t.s("movie.mkv"), t.d("poster.jpg"), "generated_poster"}});
  test::SeamOps seam;
  std::vector<unsigned> modes;
  seam.ops.unlink = [&](const std::string& path) {
    if (path != t.d("poster.jpg")) return real_file_system_ops().unlink(path);
    struct stat st {};
    ::lstat(path.c_str(), &st);
    modes.push_back(st.st_mode & 07777);
    if (modes.size() == 1) return EACCES;
    return real_file_system_ops().unlink(path);
  };
  ScopedFileSystemOps scoped(seam.ops);
  auto sink = test::run_worker(t.context());
  EXPECT_EQ(sink->finished.at(0).reverted, 1);
  EXPECT_EQ(modes, (std::vector<unsigned>{0444, 0644}));
  EXPECT_FALSE(exists_entry(t.d("poster.jpg")));
  EXPECT_TRUE(seam.waits.empty());
}

TEST(UndoActions, ALockedDestinationFailsAfterThreeAttemptsAndKeepsTheManifest) {
  Tree t;
  put_file(t.d("locked.jpg"), "in use");
  put_file(t.d("free.jpg"), "free");
  // locked.jpg is journalled last and so undone first; its failure must not keep free.jpg from
  // being reverted.
  test::journal(t.manifest, {{t.s("free.jpg"), t.d("free.jpg")}, {t.s("locked.jpg"), t.d("locked.jpg")}});
  const std::string mirror = (t.tmp / "dest" / "Kestrix History" / t.manifest.filename()).string();
  put_file(mirror, read_file(t.manifest));
  test::SeamOps seam;
  int tries = 0;
  seam.ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    if (from == t.d("locked.jpg")) {
      ++tries;
      return EBUSY;
    }
    return real_file_system_ops().rename_no_replace(from, to);
  };
  test::CaptureStderr err;
  RevertContext context = t.context();
  // Both copies of the manifest are named, since they share one fate: a run with an error keeps
  // both, a run without one removes both.
  context.all_paths = std::vector<std::string>{t.manifest.string(), mirror};
  std::shared_ptr<test::RecordingSink> sink;
  {
    ScopedFileSystemOps scoped(seam.ops);
    sink = test::run_worker(context);
  }
  const std::string text = err.text();
  EXPECT_EQ(sink->finished.at(0).reverted, 1);
  EXPECT_EQ(sink->finished.at(0).errors, 1);
  EXPECT_EQ(tries, 3);
  // Three attempts have two waits between them, the second twice as long, and none after the last
  // one.
  EXPECT_EQ(seam.waits, (std::vector<double>{0.4, 0.8}));
  EXPECT_NE(text.find("[ROLLBACK I/O ERROR] Failed reverting 'locked.jpg': "), std::string::npos) << text;
  EXPECT_EQ(read_file(t.lib / "locked.jpg"), "in use");
  EXPECT_TRUE(exists_entry(t.manifest));
  EXPECT_TRUE(exists_entry(mirror));

  // Reverted again once the lock is gone: the undone entry is ignored, the other one finishes and
  // every copy of the manifest goes.
  sink = test::run_worker(context);
  EXPECT_EQ(sink->finished.at(0).reverted, 1);
  EXPECT_EQ(sink->finished.at(0).errors, 0);
  EXPECT_EQ(read_file(t.src / "locked.jpg"), "in use");
  EXPECT_EQ(read_file(t.src / "free.jpg"), "free");
  EXPECT_FALSE(exists_entry(t.manifest));
  EXPECT_FALSE(exists_entry(mirror));
}

TEST(UndoActions, MembersOfTheWrongTypeFailTheirEntry) {
  Tree t;
  put_file(t.d("ok.jpg"), "ok");
  fs::create_directories(t.manifest.parent_path());
  // The lines are written by hand because a number and a null stand where texts belong. Of the
  // four entries one is reverted and two fail; the last, whose source is null, is passed over like
  // an entry without a source and is in neither count.
  test::write_file(t.manifest,
                   "{\"original_src\": \"" + t.s("ok.jpg") + "\", \"final_dst\": \"" + t.d("ok.jpg") + "\"}\r\n" +
                       "{\"original_src\": \"/s/x\", \"final_dst\": 5}\r\n" +
                       "{\"original_src\": \"/s/y\", \"final_dst\": \"/d/y\", \"action\": 7}\r\n" +
                       "{\"original_src\": null, \"final_dst\": \"/d/z\"}\r\n");
  test::record_private_batch(t.manifest);
  test::CaptureStderr err;
  auto sink = test::run_worker(t.context());
  const std::string text = err.text();
  EXPECT_EQ(sink->finished.at(0).reverted, 1);
  EXPECT_EQ(sink->finished.at(0).errors, 2);
  // The name in the message is the last part of final_dst. A final_dst that is no text gives none,
  // hence the empty quotes; the entry with the bad action has /d/y and is named y.
  EXPECT_NE(text.find("[ROLLBACK LOGIC ERROR] Unexpected error reverting '': member 'final_dst' is not a text"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[ROLLBACK LOGIC ERROR] Unexpected error reverting 'y': member 'action' is not a text"),
            std::string::npos)
      << text;
  EXPECT_EQ(read_file(t.src / "ok.jpg"), "ok");
  EXPECT_TRUE(exists_entry(t.manifest));
}

TEST(UndoActions, ProgressAtEveryTenthAndTheLastPosition) {
  Tree t;
  std::vector<test::JournalLine> lines;
  for (int i = 0; i < 25; ++i) {
    const std::string name = "f" + std::to_string(i) + ".jpg";
    put_file(t.d(name), name);
    lines.push_back({t.s(name), t.d(name)});
  }
  test::journal(t.manifest, lines);
  auto sink = test::run_worker(t.context());
  ASSERT_EQ(sink->progress.size(), 4u);
  // Positions count from 0, the reported idx from 1. Positions 0, 10 and 20 are reported as 1, 11
  // and 21, and position 24 as 25 because it is the last. The percentage comes from idx and tot,
  // for example 11 / 25 = 44 percent.
  const int idx[] = {1, 11, 21, 25};
  const double pct[] = {4.0, 44.0, 84.0, 100.0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(sink->progress[i].pct, pct[i]);
    EXPECT_EQ(sink->progress[i].idx, idx[i]);
    EXPECT_EQ(sink->progress[i].tot, 25);
  }
  EXPECT_EQ(sink->finished.at(0).reverted, 25);
}

TEST(UndoActions, SkippedEntriesGetNoProgressMissingDestinationsDo) {
  Tree t;
  put_file(t.s("a"), "already back at its source");
  // Newest first: position 0 is the last line.
  test::journal(t.manifest, {{t.s("a"), t.d("missing_a")},  // position 2: last, missing
                             {"", t.d("b")},                 // position 1: no source, skipped
                             {t.s("c"), t.d("c"), "dry_run"}});  // position 0: skipped
  auto sink = test::run_worker(t.context());
  // Position 0 would be due for a report, but its entry is skipped before progress is sent.
  // Position 2 reports as idx 3 though its library file is missing; a missing file is neither
  // reverted nor an error.
  ASSERT_EQ(sink->progress.size(), 1u);
  EXPECT_EQ(sink->progress[0].idx, 3);
  EXPECT_EQ(sink->finished.at(0).total_ops, 3);
  EXPECT_EQ(sink->finished.at(0).reverted, 0);
  EXPECT_EQ(sink->finished.at(0).errors, 0);
}

TEST(UndoActions, NewestEntryIsUndoneFirst) {
  // The file went a -> b -> c in two entries; undoing newest first brings it back to a.
  Tree t;
  put_file(t.d("c.jpg"), "x");
  // In journal order the first entry would find no b.jpg in the library and be passed over, and
  // the file would end there instead of at a.jpg.
  test::journal(t.manifest, {{t.s("a.jpg"), t.d("b.jpg")}, {t.d("b.jpg"), t.d("c.jpg")}});
  auto sink = test::run_worker(t.context());
  EXPECT_EQ(sink->finished.at(0).reverted, 2);
  EXPECT_EQ(read_file(t.src / "a.jpg"), "x");
}

TEST(UndoActions, ADestinationThatIsItsOwnSourceIsNeverRemoved) {
  // The library folder reached through a link to the source folder: one file, two paths.
  Tree t;
  put_file(t.s("only.jpg"), "the only copy");
  fs::create_directories(t.tmp / "dest");
  fs::create_directory_symlink(t.src, t.tmp / "dest" / "alias");
  const std::string alias = (t.tmp / "dest" / "alias" / "only.jpg").string();
  // With the action copied, a comparison of bytes alone would find both paths equal and delete the
  // only file. The undo has to notice that they lead to one file, through the link in the first
  // entry and by the same path in the second.
  test::journal(t.manifest, {{t.s("only.jpg"), alias, "copied"}, {t.s("only.jpg"), t.s("only.jpg"), "moved_atomic"}});
  auto sink = test::run_worker(t.context());
  EXPECT_EQ(sink->finished.at(0).reverted, 0);
  EXPECT_EQ(sink->finished.at(0).errors, 0);
  EXPECT_EQ(read_file(t.src / "only.jpg"), "the only copy");
}

TEST(UndoActions, ARestoreNameThatCannotBeFormedFailsTheEntry) {
  // A source name so long that no restore name fits: the entry fails, nothing loops or is lost.
  Tree t;
  // 250 letters and .jpg make 254 bytes, which still fits the usual limit of 255 for a file name.
  // The 13 characters of _restored_001 would make it 267, so the system refuses such a name.
  const std::string name = std::string(250, 'n') + ".jpg";
  put_file(t.s(name), "occupant");
  put_file(t.d("long.jpg"), "coming home");
  test::journal(t.manifest, {{t.s(name), t.d("long.jpg")}});
  test::SeamOps seam;
  ScopedFileSystemOps scoped(seam.ops);
  test::CaptureStderr err;
  auto sink = test::run_worker(t.context());
  const std::string text = err.text();
  EXPECT_EQ(sink->finished.at(0).errors, 1);
  EXPECT_NE(text.find("[ROLLBACK I/O ERROR] Failed reverting 'long.jpg': "), std::string::npos) << text;
  EXPECT_EQ(read_file(t.lib / "long.jpg"), "coming home");
  EXPECT_EQ(read_file(t.src / name), "occupant");
}

// What the two reverts do differently, from one table.
TEST(UndoPolicies, OneCaseTableForBothReverts) {
  // One row per policy. The rows differ in the message texts, the waits after a failed commit and
  // the way a broken manifest is handed back; the setup is the same for both.
  struct Case {
    const RevertPolicy* policy;
    const char* io_head;
    const char* verify_text;
    std::vector<double> commit_failure_waits;  // a staging commit that fails twice
    std::size_t parse_aborts;                  // hand-backs of a broken manifest as a parse abort
  } cases[] = {
      {&rollback_revert_policy(), "[ROLLBACK I/O ERROR] Failed reverting '",
       "Rollback SHA-256 integrity verification failed.", {0.4, 0.8}, 1},
      {&session_revert_policy(), "[SESSION REVERT I/O ERROR] '", "Rollback SHA-256 verification failed.",
       {0.25, 0.5}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.io_head);
    Tree t;
    put_file(t.d("bad.jpg"), "never verifies");
    put_file(t.d("commit.jpg"), "commits on the third try");
    test::journal(t.manifest, {{t.s("bad.jpg"), t.d("bad.jpg")}, {t.s("commit.jpg"), t.d("commit.jpg")}});
    const std::string manifest_bytes = read_file(t.manifest);

    test::SeamOps seam;
    int commit_calls = 0;
    seam.ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
      if (from.find(".staging_") == std::string::npos) return EXDEV;
      if (from.rfind(t.s("commit.jpg"), 0) == 0 && ++commit_calls <= 2) return EBUSY;
      return real_file_system_ops().rename_no_replace(from, to);
    };
    seam.ops.write_all = [&](int fd, std::string_view data) {
      // The replacement has the same length and differs in its last letter, so the size gives
      // nothing away. It is written on every attempt, and bad.jpg fails for good after three.
      if (data == "never verifies") return real_file_system_ops().write_all(fd, "never verifiez");
      return real_file_system_ops().write_all(fd, data);
    };
    // The entries are handed over in memory, without the worker and its handling of the manifest,
    // so the manifest must have the same bytes after the run although one entry was undone.
    const std::vector<JsonValue> entries = [&] {
      std::vector<JsonValue> out;
      for (const char* n : {"bad.jpg", "commit.jpg"}) {
        out.push_back(JsonValue{{"original_src", t.s(n)}, {"final_dst", t.d(n)}, {"action", "moved_atomic"}});
      }
      return out;
    }();
    UndoOptions options;
    options.policy = c.policy;
    options.bound_root = (t.tmp / "dest").string();
    // options keeps only the address of bounds, so bounds has to live until the undo call returns.
    const RestoreBounds bounds = test::private_copy_bounds(entries.size());
    options.restore_bounds = &bounds;
    test::CaptureStderr err;
    UndoRun run;
    {
      ScopedFileSystemOps scoped(seam.ops);
      run = undo_manifest_entries(entries, options);
    }
    const std::string text = err.text();
    EXPECT_EQ(run.reverted, 1);
    EXPECT_EQ(run.errors, 1);
    EXPECT_NE(text.find(std::string(c.io_head) + "bad.jpg': " + c.verify_text), std::string::npos) << text;
    // The newest entry comes first: its commit waits, then the three failed verifications.
    std::vector<double> expected = c.commit_failure_waits;
    // Failed verifications wait 0.4 and 0.8 under both policies; only the waits after a failed
    // commit depend on the policy. For the session revert the whole list is 0.25, 0.5, 0.4, 0.8.
    expected.insert(expected.end(), {0.4, 0.8});
    EXPECT_EQ(seam.waits, expected);
    EXPECT_EQ(read_file(t.src / "commit.jpg"), "commits on the third try");
    EXPECT_EQ(read_file(t.lib / "bad.jpg"), "never verifies");
    EXPECT_EQ(read_file(t.manifest), manifest_bytes);

    // A manifest of this computer's batch with a broken line: nothing is touched either way; the
    // rollback window gets its parse abort, the session revert one error and its end step. (A
    // batch the reader refuses stays refused whatever its lines hold.)
    test::write_file(t.manifest, "{\"final_dst\": \n" + manifest_bytes);
    RevertContext context = t.context();
    context.policy = c.policy;
    auto sink = test::run_worker(context);
    EXPECT_EQ(sink->end_steps(), 1u);
    EXPECT_EQ(sink->aborted_parse.size(), c.parse_aborts);
    // Without a parse abort the failure has to arrive through the normal end: one finished report
    // whose single error stands for the whole revert, marked by whole_revert_failure.
    if (c.parse_aborts == 0) {
      ASSERT_EQ(sink->finished.size(), 1u);
      EXPECT_EQ(sink->finished[0].errors, 1);
      EXPECT_TRUE(sink->finished[0].whole_revert_failure.has_value());
    }
    EXPECT_EQ(read_file(t.lib / "bad.jpg"), "never verifies");
  }
}

}  // namespace
}  // namespace kestrix::undo
