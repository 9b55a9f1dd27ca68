/*
 * Moves real files with atomic_move_file_p0 and checks what is left at the source, at the
 * destination and in the target folder. Two routes are exercised: a direct rename, and, when that
 * rename answers EXDEV, a copy into a ".staging_dedup_" file that is verified and then renamed to
 * its final name. Tests force the second route with a real second device or by overriding calls in
 * a copy of real_file_system_ops(). A ScopedFileSystemOps puts the overrides in place and must be
 * alive while the move runs. The overrides also record attempts, waits and modes for the checks
 * that follow.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <vector>

#include "kestrix/dedup_tool/engine/atomic_move.hpp"
#include "kestrix/io_atomic/crypto/digest.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::dedup {
namespace {

namespace fs = std::filesystem;

std::string sha_of(const std::string& bytes) {
  crypto::Digest d(crypto::DigestKind::Sha256);
  d.update(bytes.data(), bytes.size());
  return d.hex();
}

// Each byte is seed + 7 * i, cut to a char, so seed 3 gives 3, 10, 17 and so on. Two seeds that
// differ by one give files of equal size that differ in every byte, which the rewrite test relies
// on.
std::string bytes_of(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i * 7));
  return s;
}

bool has_staging_file(const fs::path& folder) {
  // A move that failed early may not have made the folder, and directory_iterator would throw on a
  // missing one.
  if (!fs::exists(folder)) return false;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().find(".staging_dedup_") != std::string::npos) return true;
  }
  return false;
}

// A second temporary folder on another device than the test's own, or "" when there is none.
struct OtherDevice {
  fs::path path;
  explicit OtherDevice(const fs::path& here) {
    struct stat a {}, b {};
    // Any early return leaves path empty, which callers take as "no second device": they skip the
    // test or fall back to a refused rename.
    if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return;
    std::string tmpl = "/dev/shm/kestrix-move-XXXXXX";
    // mkdtemp writes the chosen name over the X's in tmpl's own buffer, so tmpl is the real folder
    // name once the call succeeds.
    if (::mkdtemp(tmpl.data()) != nullptr) path = tmpl;
  }
  ~OtherDevice() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// File-system calls whose one-step rename of `src` is refused as if across devices.
FileSystemOps cross_device_ops(const std::string& src) {
  FileSystemOps ops = real_file_system_ops();
  // src is captured by value because the function object outlives this call. The error is the
  // return value, not errno. Only a rename that starts at src is refused, so the later rename from
  // the staging file to the final name still works.
  ops.rename_no_replace = [src](const std::string& from, const std::string& to) {
    if (from == src) return EXDEV;
    return real_file_system_ops().rename_no_replace(from, to);
  };
  return ops;
}

TEST(AtomicMove, NumberedNamesFromFreeTo1000) {
  test::TempDir dir;
  const fs::path d = dir / "out";
  fs::create_directories(d);
  EXPECT_EQ(resolve_non_colliding_dst((d / "report.pdf").string()), (d / "report.pdf").string());
  test::write_file(d / "report.pdf", "x");
  EXPECT_EQ(resolve_non_colliding_dst((d / "report.pdf").string()), (d / "report_001.pdf").string());
  test::write_file(d / "report_001.pdf", "x");
  EXPECT_EQ(resolve_non_colliding_dst((d / "report.pdf").string()), (d / "report_002.pdf").string());
  // With _001 already there, this takes _002 to _999. The number is padded to three digits but not
  // limited to them, so the next free name is _1000.
  for (int i = 2; i <= 999; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "report_%03d.pdf", i);
    test::write_file(d / name, "x");
  }
  EXPECT_EQ(resolve_non_colliding_dst((d / "report.pdf").string()), (d / "report_1000.pdf").string());
  // A dangling link takes a name too; a name without extension gets the number at its end.
  fs::create_symlink(d / "nowhere", d / "README");
  EXPECT_EQ(resolve_non_colliding_dst((d / "README").string()), (d / "README_001").string());

  // A move onto the taken name arrives under the next free one; the file there is untouched.
  test::write_file(dir / "report.pdf", "new");
  // resolve_non_colliding_dst only returned report_1000.pdf above and did not create it, so the
  // name is still free for this move.
  const DedupMoveResult r = atomic_move_file_p0((dir / "report.pdf").string(), (d / "report.pdf").string());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.final_dst, (d / "report_1000.pdf").string());
  EXPECT_EQ(test::read_file(d / "report_1000.pdf"), "new");
  EXPECT_EQ(test::read_file(d / "report.pdf"), "x");
  EXPECT_FALSE(fs::exists(dir / "report.pdf"));
}

TEST(AtomicMove, AFilePlantedUnderTheChosenNameBeforeTheCommitStays) {
  for (bool staged : {false, true}) {
    test::TempDir dir;
    const std::string src = (dir / "a.jpg").string();
    const fs::path out = dir / "out";
    test::write_file(src, "payload");
    fs::create_directories(out);
    FileSystemOps ops = real_file_system_ops();
    bool planted = false;
    // Plays another process that creates the chosen name just before the rename. On the staged
    // route the refusal comes first, so the planting waits for the rename of the staging file; on
    // the direct route it hits the rename of src itself. It happens once, so the next try,
    // a_001.jpg, finds its name free.
    ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
      if (staged && from == src) return EXDEV;
      if (!planted) {
        planted = true;
        test::write_file(to, "someone else's file");
      }
      return real_file_system_ops().rename_no_replace(from, to);
    };
    // Declared after ops and planted, so it is destroyed before the variables that the override
    // refers to.
    ScopedFileSystemOps scoped(ops);
    const DedupMoveResult r = atomic_move_file_p0(src, (out / "a.jpg").string(), staged ? sha_of("payload") : "");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.final_dst, (out / "a_001.jpg").string()) << staged;
    EXPECT_EQ(test::read_file(out / "a.jpg"), "someone else's file");
    EXPECT_EQ(test::read_file(out / "a_001.jpg"), "payload");
    EXPECT_FALSE(fs::exists(src));
    EXPECT_FALSE(has_staging_file(out));
  }
}

TEST(AtomicMove, RealMoveAcrossDevicesKeepsBytesModeAndTimes) {
  test::TempDir dir;
  OtherDevice other(dir.path());
  if (other.path.empty()) GTEST_SKIP() << "no second device for a cross-device move";
  // The size is 3145745 bytes, an odd number, so a copy loop with an even buffer size has to
  // handle a short last block.
  const std::string bytes = bytes_of(3 * 1048576 + 17, 3);
  const fs::path src = dir / "clip.mov";
  test::write_file(src, bytes);
  ASSERT_EQ(::chmod(src.c_str(), 0640), 0);
  // The first entry is the access time, the second the modification time; only the second is
  // checked below. The times are set after the write, which would otherwise replace them.
  const struct timespec times[2] = {{1600000000, 123456789}, {1500000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);

  // The two folders below other.path do not exist yet; the move has to make them.
  const fs::path target = other.path / "Arquivos Duplicados" / "src" / "clip.mov";
  const DedupMoveResult r = atomic_move_file_p0(src.string(), target.string(), sha_of(bytes));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.final_dst, target.string());
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(test::read_file(target), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_FALSE(has_staging_file(target.parent_path()));

  // Without a digest (a file with no other copy) the staging file is read back from the device.
  test::write_file(dir / "only.txt", "single copy");
  const DedupMoveResult r2 = atomic_move_file_p0((dir / "only.txt").string(), (other.path / "only.txt").string());
  ASSERT_TRUE(r2.ok) << r2.error;
  EXPECT_EQ(test::read_file(other.path / "only.txt"), "single copy");
}

TEST(AtomicMove, ASourceChangedAfterHashingFailsAndLeavesNothingBehind) {
  test::TempDir dir;
  const std::string src = (dir / "a.jpg").string();
  test::write_file(src, "changed since");
  const fs::path out = dir / "out";
  ScopedFileSystemOps scoped(cross_device_ops(src));
  // The digest belongs to other bytes than those on disk, as if the file had been edited between
  // hashing and moving. The mismatch must be found before the final name is taken, hence the empty
  // final_dst.
  const DedupMoveResult r = atomic_move_file_p0(src, (out / "a.jpg").string(), sha_of("as it was hashed"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Staging SHA-256 mismatch");
  EXPECT_EQ(r.final_dst, "");
  EXPECT_EQ(test::read_file(src), "changed since");
  EXPECT_FALSE(fs::exists(out / "a.jpg"));
  EXPECT_FALSE(has_staging_file(out));
}

TEST(AtomicMove, WithoutADigestBytesThatReachTheDeviceWrongFailTheMove) {
  test::TempDir dir;
  const std::string src = (dir / "only.doc").string();
  test::write_file(src, bytes_of(5000, 9));
  const fs::path out = dir / "out";
  FileSystemOps ops = cross_device_ops(src);
  std::set<int> staged_reads;
  // Remembers the descriptors through which the staging file is read back. O_RDONLY is not a bit
  // that can be tested by itself, so the access mode is masked out of the flags first; the handle
  // that writes the staging file is left alone.
  ops.open = [&](const std::string& path, int flags, mode_t mode) {
    const int fd = real_file_system_ops().open(path, flags, mode);
    if (fd >= 0 && path.find(".staging_dedup_") != std::string::npos && (flags & O_ACCMODE) == O_RDONLY) {
      staged_reads.insert(fd);
    }
    return fd;
  };
  ops.read = [&](int fd, void* buf, std::size_t size) {
    const ssize_t n = real_file_system_ops().read(fd, buf, size);
    // Flips the lowest bit of the first byte of each read-back, so a leading 9 comes back as 8.
    // Reads of the source stay true, so the two digests differ.
    if (n > 0 && staged_reads.contains(fd)) static_cast<char*>(buf)[0] ^= 1;  // the device gives back other bytes
    return n;
  };
  ScopedFileSystemOps scoped(ops);
  const DedupMoveResult r = atomic_move_file_p0(src, (out / "only.doc").string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Staging SHA-256 mismatch");
  // Shows that the failure came from a real read-back of the staging file.
  EXPECT_FALSE(staged_reads.empty());
  EXPECT_EQ(test::read_file(src), bytes_of(5000, 9));
  EXPECT_FALSE(fs::exists(out / "only.doc"));
  EXPECT_FALSE(has_staging_file(out));
}

TEST(AtomicMove, ASourceRefusingRemovalThreeTimesStaysOnlyAtItsSource) {
  test::TempDir dir;
  const std::string src = (dir / "locked.jpg").string();
  test::write_file(src, "held open");
  ASSERT_EQ(::chmod(src.c_str(), 0444), 0);
  const fs::path out = dir / "out";
  FileSystemOps ops = cross_device_ops(src);
  int attempts = 0;
  std::vector<double> waits;
  std::vector<mode_t> modes;
  // Notes the mode the source has at the moment of each attempt, then refuses with EBUSY. Other
  // paths are really removed, so cleaning up at the destination can succeed.
  ops.unlink = [&](const std::string& path) {
    if (path == src) {
      ++attempts;
      struct stat st {};
      ::stat(src.c_str(), &st);
      modes.push_back(st.st_mode & 07777);
      return EBUSY;
    }
    return real_file_system_ops().unlink(path);
  };
  // Records the wait instead of sleeping, which keeps the test fast.
  ops.sleep = [&](std::chrono::duration<double> s) { waits.push_back(s.count()); };
  ScopedFileSystemOps scoped(ops);
  const DedupMoveResult r = atomic_move_file_p0(src, (out / "locked.jpg").string(), sha_of("held open"));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("Device or resource busy"), std::string::npos) << r.error;
  EXPECT_EQ(attempts, 3);
  // Three attempts have two waits between them, the second twice the first, and none after the
  // last. Both values are exact in binary, so comparing doubles with == holds.
  EXPECT_EQ(waits, (std::vector<double>{0.25, 0.5}));
  // The owner-write bit only is added before each attempt.
  ASSERT_FALSE(modes.empty());
  // 0444 with the owner-write bit 0200 added is 0644; group and others gain nothing.
  EXPECT_EQ(modes.front(), 0644u);
  EXPECT_EQ(test::read_file(src), "held open");
  // The copy is withdrawn when the source cannot be removed, so the file does not end up in two
  // places.
  EXPECT_FALSE(fs::exists(out / "locked.jpg"));
  EXPECT_FALSE(has_staging_file(out));
}

TEST(AtomicMove, ASourceRewrittenAfterItsReadStaysWithItsNewBytesBesideTheVerifiedCopy) {
  // A save by rename puts a new inode under the name; a save in place keeps inode and size and
  // changes only bytes and times. Both must be noticed before the source is removed.
  for (const bool by_rename : {false, true}) {
    test::TempDir dir;
    const std::string src = (dir / "dup.jpg").string();
    const std::string old_bytes = bytes_of(9000, 1);
    const std::string new_bytes = bytes_of(9000, 2);
    test::write_file(src, old_bytes);
    const fs::path out = dir / "out";
    FileSystemOps ops = cross_device_ops(src);
    int src_fd = -1;
    bool changed = false;
    ops.open = [&](const std::string& path, int flags, mode_t mode) {
      const int fd = real_file_system_ops().open(path, flags, mode);
      if (path == src) src_fd = fd;
      return fd;
    };
    // The whole file in the first read; then an editor saves it again, the same size.
    ops.read = [&](int fd, void* buf, std::size_t size) {
      const ssize_t n = real_file_system_ops().read(fd, buf, size);
      // The flag lets the change happen once, after the old bytes are already in buf, so the copy
      // still matches its digest.
      if (fd == src_fd && n > 0 && !changed) {
        changed = true;
        if (by_rename) {
          test::write_file(src + ".new", new_bytes);
          ::rename((src + ".new").c_str(), src.c_str());
        } else {
          // Opened directly and not through ops.open, so src_fd keeps pointing at the mover's
          // descriptor.
          const int w = ::open(src.c_str(), O_WRONLY);
          static_cast<void>(::pwrite(w, new_bytes.data(), new_bytes.size(), 0));
          struct stat st {};
          ::fstat(w, &st);
          // Moves the modification time five seconds on, so the change shows even where file times
          // are coarse; the access time is kept.
          const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, 0}};
          ::futimens(w, times);
          ::close(w);
        }
      }
      return n;
    };
    ScopedFileSystemOps scoped(ops);
    std::vector<std::string> lines;
    const DedupMoveResult r = atomic_move_file_p0(src, (out / "dup.jpg").string(), sha_of(old_bytes),
                                                  [&](const std::string& at) {
                                                    lines.push_back(at);
                                                    return true;
                                                  });
    EXPECT_FALSE(r.ok);
    // source_changed with a filled final_dst sets this result apart from a plain failure: the
    // verified copy stays, and the new bytes at the source are not deleted.
    EXPECT_TRUE(r.source_changed);
    EXPECT_EQ(r.final_dst, (out / "dup.jpg").string());
    EXPECT_EQ(test::read_file(src), new_bytes) << by_rename;
    EXPECT_EQ(test::read_file(out / "dup.jpg"), old_bytes);
    // One journal line, naming the place where the copy really is.
    EXPECT_EQ(lines, std::vector<std::string>{(out / "dup.jpg").string()});
    EXPECT_FALSE(has_staging_file(out));
  }
}

TEST(AtomicMove, TheLineComesBeforeTheSourceGoesAndAMoveWithoutItKeepsTheSource) {
  for (const bool across : {false, true}) {
    test::TempDir dir;
    const std::string src = (dir / "a.jpg").string();
    test::write_file(src, "bytes");
    const fs::path out = dir / "out";
    FileSystemOps ops = across ? cross_device_ops(src) : real_file_system_ops();
    ScopedFileSystemOps scoped(ops);
    // The journal sees the source still in place.
    bool source_there = false;
    // The callback stands for the journal: it gets the destination path, and its answer decides
    // whether the move may go on. Looking for src inside it proves the order, on both routes.
    DedupMoveResult r = atomic_move_file_p0(src, (out / "a.jpg").string(), sha_of("bytes"), [&](const std::string&) {
      source_there = fs::exists(src);
      return true;
    });
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(source_there) << across;
    EXPECT_FALSE(fs::exists(src));
    // A line that cannot be written: the file stays at its source only.
    test::write_file(src, "bytes");
    // Returning false must undo the move, including a copy already made on the staged route.
    r = atomic_move_file_p0(src, (out / "b.jpg").string(), sha_of("bytes"), [](const std::string&) { return false; });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "the journal line could not be written");
    EXPECT_EQ(test::read_file(src), "bytes");
    EXPECT_FALSE(fs::exists(out / "b.jpg")) << across;
    EXPECT_FALSE(has_staging_file(out));
  }
}

TEST(AtomicMove, ALongNameMovesAcrossDevicesAlsoWhenItIsTaken) {
  test::TempDir dir;
  OtherDevice other(dir.path());
  // With "_001" added the name has 254 bytes, still within the usual limit of 255. A staging name
  // made by simply appending ".staging_dedup_" would not fit.
  const std::string name = std::string(246, 'n') + ".jpg";  // 250 bytes
  ASSERT_EQ(name.size(), 250u);
  const fs::path out = other.path.empty() ? dir / "out" : other.path / "out";
  fs::create_directories(out);
  test::write_file(out / name, "already there");
  for (int round = 0; round < 2; ++round) {
    const std::string src = (dir / name).string();
    test::write_file(src, "long " + std::to_string(round));
    // Optional, because the refusal is needed only without a real second device. It ends with each
    // round, before the src it was made for.
    std::optional<ScopedFileSystemOps> scoped;
    if (other.path.empty()) scoped.emplace(cross_device_ops(src));
    const DedupMoveResult r = atomic_move_file_p0(src, (out / name).string(), sha_of("long " + std::to_string(round)));
    ASSERT_TRUE(r.ok) << r.error;
    const std::string got = fs::path(r.final_dst).filename().string();
    EXPECT_LE(got.size(), 255u);
    EXPECT_TRUE(got.ends_with(round == 0 ? "_001.jpg" : "_002.jpg")) << got;
    EXPECT_EQ(test::read_file(r.final_dst), "long " + std::to_string(round));
    EXPECT_FALSE(fs::exists(src));
    EXPECT_FALSE(has_staging_file(out));
  }
  EXPECT_EQ(test::read_file(out / name), "already there");
  // Taking away the folder and the slash leaves the length of the staging file's name: it is
  // shortened to exactly 255 bytes.
  EXPECT_EQ(dedup_staging_path((out / name).string()).size() - out.string().size() - 1, 255u);
}

TEST(AtomicMove, ASourceThatIsNoRegularFileIsNotCopied) {
  test::TempDir dir;
  const std::string src = (dir / "pipe.jpg").string();
  // Opening a FIFO for reading normally blocks until a writer comes, so a move that tried to copy
  // it could hang here.
  ASSERT_EQ(::mkfifo(src.c_str(), 0600), 0);
  ScopedFileSystemOps scoped(cross_device_ops(src));
  const DedupMoveResult r = atomic_move_file_p0(src, (dir / "out" / "pipe.jpg").string());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(fs::is_fifo(src));
  EXPECT_FALSE(fs::exists(dir / "out" / "pipe.jpg"));
  EXPECT_FALSE(has_staging_file(dir / "out"));
}

TEST(AtomicMove, SameDeviceMoveIsOneRenameAndATargetFolderThatCannotBeMadeThrows) {
  test::TempDir dir;
  test::write_file(dir / "a.jpg", "same device");
  // The folders x and x/y are made by the move itself.
  const DedupMoveResult r =
      atomic_move_file_p0((dir / "a.jpg").string(), (dir / "x" / "y" / "a.jpg").string(), "not-the-digest");
  ASSERT_TRUE(r.ok) << r.error;  // the digest is not looked at on this path
  EXPECT_EQ(test::read_file(dir / "x" / "y" / "a.jpg"), "same device");
  test::write_file(dir / "b.jpg", "b");
  test::write_file(dir / "file", "not a folder");
  // A regular file stands where the parent folder should be. This is thrown as OSError, not
  // returned with ok false, so callers have to handle both.
  EXPECT_THROW(atomic_move_file_p0((dir / "b.jpg").string(), (dir / "file" / "b.jpg").string()), OSError);
  EXPECT_TRUE(fs::exists(dir / "b.jpg"));
}

TEST(AtomicMove, ClearingAttributesAddsTheOwnerWriteBitOnly) {
  test::TempDir dir;
  test::write_file(dir / "desktop.ini", "x");
  ASSERT_EQ(::chmod((dir / "desktop.ini").c_str(), 0444), 0);
  _clear_windows_readonly_hidden((dir / "desktop.ini").string());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "desktop.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  _clear_windows_readonly_hidden((dir / "missing").string());  // never throws
}

}  // namespace
}  // namespace kestrix::dedup
