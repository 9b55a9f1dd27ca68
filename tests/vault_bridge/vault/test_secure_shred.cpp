#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kestrix/io_atomic/crypto/secure_random.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/vault_bridge/vault/secure_shred.hpp"
#include "kestrix/vault_bridge/vault/vault_walk.hpp"
#include "support/app_log_capture.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::vault;
namespace fs = std::filesystem;

namespace {

// Records every write (its size and its distinct byte values) and every sync of the shredder.
class WriteRecorder {
 public:
  WriteRecorder() : ops_(make_ops()), random_([](std::span<unsigned char> out) {
    std::fill(out.begin(), out.end(), static_cast<unsigned char>(0xA5));
    return true;
  }) {}

  // One text per event: "w<size>:<hex byte>" (the byte every written byte equals, or "mixed"),
  // "sync".
  const std::vector<std::string>& events() const { return events_; }

 private:
  FileSystemOps make_ops() {
    FileSystemOps ops = real_file_system_ops();
    ops.write_all = [this](int fd, std::string_view data) {
      std::string tag = "mixed";
      if (!data.empty() && std::all_of(data.begin(), data.end(), [&](char c) { return c == data.front(); })) {
        static const char* hex = "0123456789abcdef";
        const auto b = static_cast<unsigned char>(data.front());
        tag = std::string{hex[b >> 4], hex[b & 15]};
      }
      events_.push_back("w" + std::to_string(data.size()) + ":" + tag);
      return real_file_system_ops().write_all(fd, data);
    };
    ops.fsync = [this](int fd) {
      events_.push_back("sync");
      return real_file_system_ops().fsync(fd);
    };
    return ops;
  }

  std::vector<std::string> events_;
  ScopedFileSystemOps ops_;
  crypto::ScopedRandomSource random_;
};

void make_file(const fs::path& p, std::size_t size, char byte = 'x') { test::write_file(p, std::string(size, byte)); }

TEST(ShredPasses, ListFollowsTheCount) {
  const ShredPass zero{false, 0x00};
  const ShredPass ones{false, 0xFF};
  const ShredPass rnd{true, 0};
  EXPECT_EQ(shred_pass_patterns(0), (std::vector<ShredPass>{rnd}));
  EXPECT_EQ(shred_pass_patterns(-5), (std::vector<ShredPass>{rnd}));
  EXPECT_EQ(shred_pass_patterns(1), (std::vector<ShredPass>{rnd}));
  EXPECT_EQ(shred_pass_patterns(2), (std::vector<ShredPass>{zero, rnd}));
  EXPECT_EQ(shred_pass_patterns(3), (std::vector<ShredPass>{zero, ones, rnd}));
  EXPECT_EQ(shred_pass_patterns(4), (std::vector<ShredPass>{zero, ones, rnd, rnd}));
}

TEST(ShredFile, PassesReachTheFileInOrderWithASyncAfterEach) {
  struct Case {
    int passes;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases{
      {0, {"w10:a5", "sync", "sync"}},
      {-5, {"w10:a5", "sync", "sync"}},
      {1, {"w10:a5", "sync", "sync"}},
      {2, {"w10:00", "sync", "w10:a5", "sync", "sync"}},
      {3, {"w10:00", "sync", "w10:ff", "sync", "w10:a5", "sync", "sync"}},
      {4, {"w10:00", "sync", "w10:ff", "sync", "w10:a5", "sync", "w10:a5", "sync", "sync"}},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    const fs::path file = dir / ("f" + std::to_string(c.passes));
    make_file(file, 10);
    WriteRecorder rec;
    secure_shred_file(file.string(), c.passes);
    EXPECT_EQ(rec.events(), c.events) << "passes " << c.passes;
    EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << "passes " << c.passes;
  }
}

TEST(ShredFile, TenMebibytesGoAsFourFourTwoPerPass) {
  test::TempDir dir;
  const fs::path file = dir / "big.bin";
  make_file(file, 10 * 1048576);
  WriteRecorder rec;
  secure_shred_file(file.string());
  const std::vector<std::string> pass0{"w4194304:00", "w4194304:00", "w2097152:00", "sync"};
  const std::vector<std::string> pass1{"w4194304:ff", "w4194304:ff", "w2097152:ff", "sync"};
  const std::vector<std::string> pass2{"w4194304:a5", "w4194304:a5", "w2097152:a5", "sync"};
  std::vector<std::string> expected;
  for (const auto* p : {&pass0, &pass1, &pass2}) expected.insert(expected.end(), p->begin(), p->end());
  expected.push_back("sync");  // after the truncation
  EXPECT_EQ(rec.events(), expected);
  EXPECT_FALSE(fs::exists(file));
}

TEST(ShredFile, ExactlyFourMebibytesIsOneBlockAndEmptyFileOnlySyncs) {
  test::TempDir dir;
  make_file(dir / "four", 4194304);
  make_file(dir / "empty", 0);
  {
    WriteRecorder rec;
    secure_shred_file((dir / "four").string(), 1);
    EXPECT_EQ(rec.events(), (std::vector<std::string>{"w4194304:a5", "sync", "sync"}));
  }
  {
    WriteRecorder rec;
    secure_shred_file((dir / "empty").string());
    EXPECT_EQ(rec.events(), (std::vector<std::string>{"sync"}));
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ShredFile, ReadOnlyFileIsShreddedAndModeNeverOpensToOthers) {
  test::TempDir dir;
  const fs::path file = dir / "ro.txt";
  make_file(file, 100);
  ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
  std::vector<mode_t> modes;
  FileSystemOps ops = real_file_system_ops();
  ops.unlink = [&](const std::string& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) modes.push_back(st.st_mode & 07777);
    return real_file_system_ops().unlink(p);
  };
  ScopedFileSystemOps scope(ops);
  secure_shred_file(file.string());
  EXPECT_FALSE(fs::exists(file));
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0], 0600u);
}

TEST(ShredFile, LinkIsRefusedAndItsTargetKept) {
  test::TempDir dir;
  make_file(dir / "target", 50, 'T');
  fs::create_symlink(dir / "target", dir / "link");
  test::CaptureStderr err;
  secure_shred_file((dir / "link").string());
  EXPECT_EQ(err.text(), "[SHRED SKIPPED] Refused to shred symlink/reparse file 'link'\n");
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(test::read_file(dir / "target"), std::string(50, 'T'));
}

TEST(ShredFile, LinkSwappedInAfterTheTestLeavesItsTargetIntact) {
  test::TempDir dir;
  const fs::path victim = dir / "victim";
  const fs::path file = dir / "plain.txt";
  make_file(victim, 64, 'V');
  make_file(file, 64, 'P');
  bool swapped = false;
  FileSystemOps ops = real_file_system_ops();
  ops.open = [&](const std::string& p, int flags, mode_t mode) {
    if (!swapped && p == file.string()) {
      swapped = true;
      fs::remove(file);
      fs::create_symlink(victim, file);
    }
    return real_file_system_ops().open(p, flags, mode);
  };
  ScopedFileSystemOps scope(ops);
  test::CaptureStderr err;
  secure_shred_file(file.string());
  EXPECT_TRUE(swapped);
  EXPECT_EQ(err.text(), "[SHRED SKIPPED] Refused to shred symlink/reparse file 'plain.txt'\n");
  EXPECT_EQ(test::read_file(victim), std::string(64, 'V'));
  EXPECT_TRUE(fs::is_symlink(file));
}

TEST(ShredFile, PipeAndMissingPathAndFolderReturnWithoutBlocking) {
  test::TempDir dir;
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir / "sub");
  test::CaptureStderr err;
  secure_shred_file(fifo.string());
  secure_shred_file((dir / "missing").string());
  secure_shred_file((dir / "sub").string());
  EXPECT_EQ(err.text(), "[SHRED SKIPPED] Refused to shred non-regular file 'pipe'\n");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
}

TEST(ShredFile, WriteFailurePropagatesAndKeepsTheFile) {
  test::TempDir dir;
  const fs::path file = dir / "f";
  make_file(file, 10);
  FileSystemOps ops = real_file_system_ops();
  ops.write_all = [](int, std::string_view) { return ENOSPC; };
  ScopedFileSystemOps scope(ops);
  EXPECT_THROW(secure_shred_file(file.string()), OSError);
  EXPECT_TRUE(fs::exists(file));
}

TEST(ShredTree, PlainTreeIsGoneInnermostFolderFirst) {
  test::TempDir dir;
  const fs::path top = dir / "plain";
  fs::create_directories(top / "a" / "b");
  fs::create_directories(top / "c");
  make_file(top / "one", 10);
  make_file(top / "a" / "two", 10);
  make_file(top / "a" / "b" / "three", 10);
  make_file(top / "c" / "four", 0);
  secure_shred_tree(top.string());
  EXPECT_FALSE(fs::exists(top));
}

TEST(ShredTree, LinksStayWithTheirFoldersAndTheCallReturns) {
  test::TempDir dir;
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  make_file(outside / "keep", 20, 'K');
  const fs::path top = dir / "tree";
  fs::create_directories(top / "with_links");
  fs::create_directories(top / "gone" / "deeper");
  make_file(top / "gone" / "deeper" / "x", 5);
  make_file(top / "with_links" / "y", 5);
  fs::create_symlink(outside / "keep", top / "with_links" / "file_link");
  fs::create_directory_symlink(outside, top / "with_links" / "dir_link");
  test::CaptureStderr err;
  secure_shred_tree(top.string());
  EXPECT_EQ(err.text(), "[SHRED SKIPPED] Refused to shred symlink/reparse file 'file_link'\n");
  EXPECT_FALSE(fs::exists(top / "gone"));
  EXPECT_FALSE(fs::exists(top / "with_links" / "y"));
  EXPECT_TRUE(fs::is_symlink(top / "with_links" / "file_link"));
  EXPECT_TRUE(fs::is_symlink(top / "with_links" / "dir_link"));
  EXPECT_EQ(test::read_file(outside / "keep"), std::string(20, 'K'));
}

TEST(ShredTree, TopLinkIsRefused) {
  test::TempDir dir;
  fs::create_directories(dir / "real");
  make_file(dir / "real" / "f", 3);
  fs::create_directory_symlink(dir / "real", dir / "alias");
  test::CaptureStderr err;
  secure_shred_tree((dir / "alias").string());
  EXPECT_EQ(err.text(), "[SHRED SKIPPED] Refused to traverse symlink/junction dir 'alias'\n");
  EXPECT_TRUE(fs::exists(dir / "real" / "f"));
}

TEST(ShredTree, UndeletableFileRaisesAndNoFolderGoes) {
  test::TempDir dir;
  const fs::path top = dir / "tree";
  fs::create_directories(top / "sub" / "inner");
  make_file(top / "sub" / "inner" / "stuck.jpg", 100);
  const std::string stuck = (top / "sub" / "inner" / "stuck.jpg").string();
  FileSystemOps ops = real_file_system_ops();
  ops.unlink = [&](const std::string& p) { return p == stuck ? EACCES : real_file_system_ops().unlink(p); };
  ScopedFileSystemOps scope(ops);
  test::LogTextCapture log;
  test::CaptureStderr err;
  EXPECT_THROW(secure_shred_tree(top.string()), OSError);
  EXPECT_EQ(err.text(), "[SHRED REMOVE ERROR] Cannot delete 'stuck.jpg': Permission denied\n");
  EXPECT_NE(log.text().find("error|Failed to remove shredded file '" + stuck + "': Permission denied"),
            std::string::npos);
  EXPECT_TRUE(fs::is_directory(top / "sub" / "inner"));
  EXPECT_EQ(fs::file_size(stuck), 0u);
}

TEST(ShredTree, UnlistableFolderRaisesResidue) {
  test::TempDir dir;
  const fs::path top = dir / "stage";
  fs::create_directories(top / "locked");
  fs::create_directories(top / "open");
  make_file(top / "locked" / "secret.jpg", 30, 'S');
  make_file(top / "open" / "other.jpg", 30);
  const std::string locked = (top / "locked").string();
  ScopedFolderListFault fault([&](const std::string& p) {
    return p == locked ? std::make_error_code(std::errc::permission_denied) : std::error_code{};
  });
  try {
    secure_shred_tree(top.string());
    FAIL() << "no residue reported";
  } catch (const ShredResidueError& e) {
    EXPECT_STREQ(e.what(), "1 item(s) remain under 'stage'");
    EXPECT_EQ(e.count(), 1u);
  }
  EXPECT_FALSE(fs::exists(top / "open"));
  EXPECT_EQ(test::read_file(top / "locked" / "secret.jpg"), std::string(30, 'S'));
}

TEST(ShredTree, UnlistableTopRaisesResidueAndTouchesNothing) {
  test::TempDir dir;
  const fs::path top = dir / "stage";
  fs::create_directories(top);
  make_file(top / "a.jpg", 30, 'A');
  const std::string top_s = top.string();
  ScopedFolderListFault fault([&](const std::string& p) {
    return p == top_s ? std::make_error_code(std::errc::permission_denied) : std::error_code{};
  });
  EXPECT_THROW(secure_shred_tree(top.string()), ShredResidueError);
  EXPECT_EQ(test::read_file(top / "a.jpg"), std::string(30, 'A'));
}

TEST(ShredTree, MissingOrNonFolderReturnsQuietly) {
  test::TempDir dir;
  make_file(dir / "file", 4, 'F');
  test::CaptureStderr err;
  secure_shred_tree((dir / "missing").string());
  secure_shred_tree((dir / "file").string());
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(test::read_file(dir / "file"), "FFFF");
}

}  // namespace
