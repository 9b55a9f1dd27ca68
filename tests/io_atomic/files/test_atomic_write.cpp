/*
 * Tests writing a file so that its readers see either the whole old version or the whole new one.
 * The write goes to a staging file beside the target, is flushed and is then renamed over it, with
 * retries, and a backup of the old version is made on request. Failures are produced by replacing
 * single operations in FileSystemOps for the length of a scope, so neither a full disk nor real
 * waiting is needed. Nearly every test ends by checking the target's content and that no temporary
 * file was left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "support/app_log_capture.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

using LogCapture = test::LogTextCapture;

// Names of temporary files left beside targets in `dir`.
std::vector<std::string> leftovers(const fs::path& dir) {
  // The underscore separates temporary names from the finished backup: "x.bak_12_12.tmp" is
  // reported, "x.bak" is not.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.find(".staging_") != std::string::npos || n.find(".bak_") != std::string::npos) out.push_back(n);
  }
  return out;
}

// Includes the set-id and sticky bits, so an unexpected one would show as well.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Filled by the operations from failing_replace, which hold a reference to it, so it must be
// declared before the scope that installs them.
struct Recorder {
  int replace_calls = 0;
  std::vector<double> sleeps;
};

// Makes the first `failures` renames return err and passes later ones to the real operation; a
// negative number makes every one fail. With 2, calls 0 and 1 fail and call 2 goes through. Sleeps
// are recorded and not slept, which keeps the tests fast and the delays exact.
FileSystemOps failing_replace(Recorder& rec, int failures, int err = EBUSY) {
  FileSystemOps ops = real_file_system_ops();
  ops.replace = [&rec, failures, err](const std::string& from, const std::string& to) {
    // Takes the index before the increase, so the first call is 0.
    int call = rec.replace_calls++;
    if (failures < 0 || call < failures) return err;
    return real_file_system_ops().replace(from, to);
  };
  ops.sleep = [&rec](std::chrono::duration<double> s) { rec.sleeps.push_back(s.count()); };
  return ops;
}

TextWriteOptions with(bool create_backup, int retry_attempts) {
  TextWriteOptions o;
  o.create_backup = create_backup;
  o.retry_attempts = retry_attempts;
  return o;
}

}  // namespace

TEST(StagingNames, FollowTheTargetPathProcessAndThread) {
  // Process and thread id keep two writers of one target off each other's staging file. They are
  // those of the calling thread, so the expected name has to be worked out on the thread that
  // writes.
  std::string suffix = "_" + std::to_string(getpid()) + "_" + std::to_string(gettid()) + ".tmp";
  EXPECT_EQ(staging_path_for("/lib/report.html"), "/lib/report.html.staging" + suffix);
  // The backup name has no ids: there is one backup per target, and each new one replaces it.
  EXPECT_EQ(backup_path_for("/lib/report.html"), "/lib/report.html.bak");
  EXPECT_EQ(backup_temp_path_for("/lib/report.html"), "/lib/report.html.bak" + suffix);

  // A long non-ASCII name still gets a staging name that fits one component.
  std::string name;
  while (name.size() + 3 <= NAME_MAX_BYTES) name += "日";  // 3 bytes each: 255 bytes
  std::string staging = staging_path_for("/lib/" + name);
  // Skips the 5 characters of "/lib/". The name alone is 85 characters or 255 bytes, so adding the
  // suffix forces a cut in the name and not in the suffix.
  std::string component = staging.substr(5);
  EXPECT_LE(component.size(), NAME_MAX_BYTES);
  EXPECT_TRUE(component.ends_with(".staging" + suffix));
  EXPECT_EQ(component.substr(0, 3), "日");
  EXPECT_EQ((component.size() - (".staging" + suffix).size()) % 3, 0u);  // cut between characters
}

TEST(AtomicWrite, CreatesMissingFoldersAndLeavesNoTemporaryFiles) {
  test::TempDir dir;
  fs::path target = dir / "a/b/c/data.bin";
  // The length is given because the first byte is a NUL, which would otherwise end the string at
  // once. The CR LF at the end shows that bytes are written without translating line ends.
  std::string bytes("\x00\x01\xff\r\n", 5);
  atomic_write_bytes(target.string(), bytes);
  EXPECT_EQ(test::read_file(target), bytes);
  EXPECT_TRUE(leftovers(target.parent_path()).empty());

  // The same call for a byte vector, this time over an existing file.
  atomic_write_bytes(target.string(), std::vector<std::uint8_t>{'x', 'y'});
  EXPECT_EQ(test::read_file(target), "xy");
}

TEST(AtomicWrite, RelativeAndUnnormalisedTargetsUseTheirAbsoluteForm) {
  test::TempDir dir;
  fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  // The ".." is resolved in the text of the path, so the folder x neither has to exist nor gets
  // created.
  atomic_write_text("./x/../note.txt", "hello");
  fs::current_path(old_cwd);
  EXPECT_EQ(test::read_file(dir / "note.txt"), "hello");
  EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST(AtomicWrite, TextEncodingAndLineEnds) {
  test::TempDir dir;
  struct Case {
    TextWriteOptions options;
    std::string expected;
  };
  TextWriteOptions bom;
  bom.encoding = "utf-8-sig";
  bom.newline = "";
  TextWriteOptions empty_newline;
  empty_newline.newline = "";
  TextWriteOptions crlf;
  crlf.newline = "\r\n";
  // In the last row the literal is split after \xBF because the following 'a' is a hex digit and
  // would be read as part of the escape.
  const Case cases[] = {
      {TextWriteOptions{}, "a\nb"},  // the platform line separator is LF
      {empty_newline, "a\nb"},
      {crlf, "a\r\nb"},
      {bom, "\xEF\xBB\xBF" "a\nb"},
  };
  for (const Case& c : cases) {
    fs::path target = dir / "t.txt";
    atomic_write_text(target.string(), "a\nb", c.options);
    EXPECT_EQ(test::read_file(target), c.expected);
  }
  TextWriteOptions bad;
  // An encoding that is not supported is refused before any file appears.
  bad.encoding = "latin-9";
  EXPECT_THROW(atomic_write_text((dir / "u.txt").string(), "x", bad), InvalidArgumentError);
  EXPECT_FALSE(fs::exists(dir / "u.txt"));
}

TEST(AtomicWrite, MalformedTextIsAnEncodingErrorAndChangesNothing) {
  test::TempDir dir;
  fs::path target = dir / "settings.json";
  test::write_file(target, "old");
  // A lone surrogate code point (U+D800) in its 3-byte form.
  EXPECT_THROW(atomic_write_text(target.string(), "ok \xED\xA0\x80 bad"), EncodingError);
  // The text is checked before the target is touched, so the old settings survive.
  EXPECT_EQ(test::read_file(target), "old");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(AtomicWrite, CommitFailingOnEveryAttemptKeepsTheOldTargetAndNoStagingFile) {
  test::TempDir dir;
  fs::path target = dir / "state.json";
  // The length 17 keeps the NUL in the middle, which shows that the old content is compared beyond
  // it.
  const std::string old_bytes("previous\0content\n", 17);
  test::write_file(target, old_bytes);
  Recorder rec;
  std::string staged_seen;
  FileSystemOps ops = failing_replace(rec, -1, EACCES);
  // Copied before ops.replace is reassigned; the wrapper would otherwise call itself without end.
  auto fail = ops.replace;
  ops.replace = [&](const std::string& from, const std::string& to) {
    staged_seen = test::read_file(from);  // staging is complete at commit time
    EXPECT_EQ(from, staging_path_for(target.string()));
    return fail(from, to);
  };
  ScopedFileSystemOps scoped(ops);
  try {
    atomic_write_text(target.string(), "new content");
    FAIL() << "expected an OSError";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), EACCES);
  }
  EXPECT_EQ(staged_seen, "new content");
  EXPECT_EQ(test::read_file(target), old_bytes);
  EXPECT_TRUE(leftovers(dir.path()).empty());
  // Three attempts are the default.
  EXPECT_EQ(rec.replace_calls, 3);
  // The wait doubles between attempts, and there is none after the last.
  EXPECT_EQ(rec.sleeps, (std::vector<double>{0.25, 0.5}));
}

TEST(AtomicReplace, RetryTable) {
  struct Case {
    // Values below 1 still give one attempt, as the last rows show.
    int retry_attempts;
    int failures;  // -1: every attempt fails
    int expected_calls;
    // One entry for each failed attempt that is followed by another: 5 attempts that all fail wait
    // 0.25, 0.5, 1 and 2 seconds.
    std::vector<double> expected_sleeps;
    bool succeeds;
  };
  const Case cases[] = {
      {3, 0, 1, {}, true},
      {3, 1, 2, {0.25}, true},
      {3, 2, 3, {0.25, 0.5}, true},
      {3, -1, 3, {0.25, 0.5}, false},
      {5, -1, 5, {0.25, 0.5, 1.0, 2.0}, false},
      {1, -1, 1, {}, false},
      {0, -1, 1, {}, false},
      {-1, -1, 1, {}, false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::write_file(dir / "src.tmp", "new");
    test::write_file(dir / "dst", "old");
    Recorder rec;
    ScopedFileSystemOps scoped(failing_replace(rec, c.failures));
    bool ok = true;
    try {
      atomic_replace_with_retry((dir / "src.tmp").string(), (dir / "dst").string(), c.retry_attempts);
    } catch (const OSError& e) {
      ok = false;
      EXPECT_EQ(e.error_number(), EBUSY);
    }
    EXPECT_EQ(ok, c.succeeds) << c.retry_attempts << "/" << c.failures;
    EXPECT_EQ(rec.replace_calls, c.expected_calls) << c.retry_attempts << "/" << c.failures;
    EXPECT_EQ(rec.sleeps, c.expected_sleeps) << c.retry_attempts << "/" << c.failures;
    // A failed replacement leaves the destination as it was.
    EXPECT_EQ(test::read_file(dir / "dst"), c.succeeds ? "new" : "old");
  }
}

TEST(AtomicWrite, WriteAndFlushFailures) {
  struct Case {
    const char* what;
    // In both error fields 0 means that the real operation is used.
    int write_err;
    int fsync_err;
    bool succeeds;
  };
  // A file system that cannot flush says so with EINVAL or EOPNOTSUPP, and the write goes on
  // without the flush. EIO means that the data may not have reached the disk, so the target must
  // not be replaced. On Linux ENOTSUP and EOPNOTSUPP are the same number.
  const Case cases[] = {
      {"disk full", ENOSPC, 0, false},
      {"device error on flush", 0, EIO, false},
      {"flush refused with EINVAL", 0, EINVAL, true},
      {"flush refused with EOPNOTSUPP", 0, EOPNOTSUPP, true},
      {"flush refused with ENOTSUP", 0, ENOTSUP, true},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    fs::path target = dir / "poster.jpg";
    test::write_file(target, "old");
    FileSystemOps ops = real_file_system_ops();
    // Nothing is written here, so committing in spite of the error would leave an empty target.
    if (c.write_err) ops.write_all = [&](int, std::string_view) { return c.write_err; };
    if (c.fsync_err) ops.fsync = [&](int) { return c.fsync_err; };
    ScopedFileSystemOps scoped(ops);
    bool ok = true;
    try {
      atomic_write_bytes(target.string(), "new");
    } catch (const OSError& e) {
      ok = false;
      EXPECT_EQ(e.error_number(), c.write_err ? c.write_err : c.fsync_err) << c.what;
    }
    EXPECT_EQ(ok, c.succeeds) << c.what;
    EXPECT_EQ(test::read_file(target), c.succeeds ? "new" : "old") << c.what;
    EXPECT_TRUE(leftovers(dir.path()).empty()) << c.what;
  }
}

TEST(AtomicWrite, StagingFileThatCannotBeRemovedIsLoggedAndTheCommitErrorRaised) {
  test::TempDir dir;
  fs::path target = dir / "report.csv";
  test::write_file(target, "old");
  LogCapture log;
  Recorder rec;
  FileSystemOps ops = failing_replace(rec, -1, EPERM);
  // Clean-up fails with a different error than the commit, so the two can be told apart.
  ops.unlink = [](const std::string&) { return EBUSY; };
  {
    ScopedFileSystemOps scoped(ops);
    try {
      atomic_write_text(target.string(), "new", with(false, 1));
      FAIL() << "expected an OSError";
    } catch (const OSError& e) {
      // The caller gets the reason why the write failed, EPERM, and not the EBUSY from the
      // clean-up, which goes only to the log.
      EXPECT_EQ(e.error_number(), EPERM);
    }
  }
  std::string staging = staging_path_for(target.string());
  EXPECT_NE(log.text().find("warning|Cannot remove staging file '" + staging + "': Device or resource busy"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(test::read_file(target), "old");
  fs::remove(staging);
}

TEST(AtomicWrite, BackupHoldsThePreviousVersionAndItsTime) {
  test::TempDir dir;
  fs::path target = dir / "kestrix_state.json";
  LogCapture log;

  // There is no earlier version on the first write, so no backup is made, and that is not worth a
  // warning.
  atomic_write_text(target.string(), "v1", with(true, 3));
  EXPECT_FALSE(fs::exists(dir / "kestrix_state.json.bak"));
  EXPECT_EQ(log.text(), "");

  // Two days back, so a backup stamped with the time of copying could not pass for one that kept
  // the original time.
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(target, old_time);
  atomic_write_text(target.string(), "v2", with(true, 3));
  EXPECT_EQ(test::read_file(target), "v2");
  EXPECT_EQ(test::read_file(dir / "kestrix_state.json.bak"), "v1");
  EXPECT_EQ(fs::last_write_time(dir / "kestrix_state.json.bak"), old_time);
  EXPECT_TRUE(leftovers(dir.path()).empty());
  EXPECT_EQ(log.text(), "");
}

TEST(AtomicWrite, BackupThatCannotBeRefreshedIsLoggedAndTheWriteGoesOn) {
  test::TempDir dir;
  fs::path target = dir / "kestrix_state.json";
  test::write_file(target, "v1");
  // A folder in the backup's place cannot be replaced by a file, whoever runs the test.
  fs::create_directories(dir / "kestrix_state.json.bak/keep");
  LogCapture log;
  atomic_write_text(target.string(), "v2", with(true, 3));
  EXPECT_EQ(test::read_file(target), "v2");
  // The folder inside it keeps the blocking folder from being empty, so a rename cannot replace it
  // and a plain removal fails.
  EXPECT_TRUE(fs::is_directory(dir / "kestrix_state.json.bak/keep"));
  EXPECT_NE(log.text().find("warning|Could not refresh backup '" + target.string() + ".bak': "), std::string::npos)
      << log.text();
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(AtomicWrite, ReplacedFileKeepsItsPermissionBits) {
  test::TempDir dir;
  for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}}) {
    // The mode is written in decimal, 0600 giving "f384", which is enough to keep the three files
    // apart.
    fs::path target = dir / ("f" + std::to_string(mode));
    test::write_file(target, "old");
    // Set by chmod because the mode given at creation is reduced by the umask.
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    atomic_write_bytes(target.string(), "new", true);
    EXPECT_EQ(mode_of(target), mode);
    // The backup must not be open to more users than the file it copies.
    EXPECT_EQ(mode_of(target.string() + ".bak"), mode);
  }
  // A new file gets the usual creation mode.
  mode_t mask = ::umask(022);
  ::umask(mask);
  // umask returns the old mask only while setting a new one, hence the set and restore above. With
  // a mask of 022 the new file gets 0644.
  atomic_write_bytes((dir / "new").string(), "x");
  EXPECT_EQ(mode_of(dir / "new"), 0666 & ~mask);
}

TEST(AtomicWrite, SymbolicLinkAtTheStagingNameIsNotFollowed) {
  test::TempDir dir;
  fs::path target = dir / "out.txt";
  fs::path victim = dir / "victim.txt";
  test::write_file(victim, "precious");
  // The staging name can be predicted from the target, process and thread, so a link may be
  // waiting there. Opening through it would overwrite victim.txt.
  fs::create_symlink(victim, staging_path_for(target.string()));
  atomic_write_text(target.string(), "data");
  EXPECT_EQ(test::read_file(victim), "precious");
  EXPECT_EQ(test::read_file(target), "data");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(AtomicWrite, TwoThreadsWritingOneTargetLeaveOneWholeVersion) {
  test::TempDir dir;
  fs::path target = dir / "cache.json";
  // The two contents differ in letter and in length, so a mixture, or a long version cut short,
  // equals neither.
  const std::string a(200000, 'a');
  const std::string b(300000, 'b');
  // Both threads wait for this, so that their loops overlap and one does not finish before the
  // other has started.
  std::atomic<bool> go{false};
  auto writer = [&](const std::string& content) {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 20; ++i) atomic_write_text(target.string(), content);
  };
  std::thread t1(writer, std::cref(a));
  std::thread t2(writer, std::cref(b));
  go = true;
  t1.join();
  t2.join();
  std::string result = test::read_file(target);
  // Either may win the last rename; only a mix of both would be wrong.
  EXPECT_TRUE(result == a || result == b);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(AtomicWrite, FolderThatCannotBeCreatedIsRaisedBeforeAnythingIsWritten) {
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  // "file" is a regular file, so no folder can be made below it.
  EXPECT_THROW(atomic_write_text((dir / "file/sub/t.txt").string(), "y"), OSError);
  // 8 is the full length with the NUL. Passed on as a C string, the path would end there and the
  // write would go to "/tmp/a".
  EXPECT_THROW(atomic_write_text(std::string("/tmp/a\0b", 8), "y"), InvalidArgumentError);
}

// The backup keeps only a previous version its reader would take: one within the reader's cap
// (a large or sparse file is not copied at all) that the reader's check accepts. Otherwise the
// backup already there stays, with the warning saying why.
TEST(AtomicWrite, TheBackupSkipsAPreviousVersionItsReaderWouldRefuse) {
  const std::uint64_t cap = 4096;
  // Stands in for the reader's check. Refusing means throwing, and the message ends up in the
  // warning; json_loads throws its own for text that is not JSON.
  auto object_only = [](std::string_view previous) {
    if (!json_loads(previous).is_object()) throw InvalidArgumentError("not a record");
  };
  struct Case {
    const char* name;
    std::string previous;
    std::uint64_t sparse_size;  // a sparse previous version of this size instead
    bool checked;
    const char* refusal;  // nullptr: the previous version becomes the backup
  };
  // The JSON around the filler takes 9 bytes, so cap - 9 letters give exactly 4096 bytes, which is
  // accepted, and cap - 8 give 4097, which is not. The sparse file is 64 MiB and has no check set,
  // so its size alone refuses it.
  const Case cases[] = {
      {"small", "{\"a\": 1}", 0, true, nullptr},
      {"at the cap", "{\"a\": \"" + std::string(cap - 9, 'x') + "\"}", 0, true, nullptr},
      {"over the cap", "{\"a\": \"" + std::string(cap - 8, 'x') + "\"}", 0, true, "File too large"},
      {"sparse", "", 64u << 20, false, "File too large"},
      {"not a record", "[1, 2]", 0, true, "not a record"},
      {"not JSON", "{\"a\": ", 0, true, "Expecting value"},
      {"unchecked", "[1, 2]", 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path target = dir / "kestrix_state.json";
    const fs::path backup = dir / "kestrix_state.json.bak";
    // Unlike any previous version in the table, so the content afterwards tells whether the backup
    // was replaced or kept.
    test::write_file(backup, "{\"sound\": true}");
    if (c.sparse_size != 0) {
      test::write_file(target, "");
      // Growing the file sets its length without writing data.
      fs::resize_file(target, c.sparse_size);
    } else {
      test::write_file(target, c.previous);
    }
    TextWriteOptions options = with(true, 3);
    options.backup_rule.max_bytes = cap;
    if (c.checked) options.backup_rule.check = object_only;
    LogCapture log;
    atomic_write_text(target.string(), "{\"new\": true}", options);
    // The new content is written whether or not the backup was refreshed.
    EXPECT_EQ(test::read_file(target), "{\"new\": true}");
    if (c.refusal == nullptr) {
      // Comparing inside EXPECT_TRUE keeps kilobytes of content out of the message when it fails.
      EXPECT_TRUE(test::read_file(backup) == c.previous);
      EXPECT_EQ(log.text(), "");
    } else {
      EXPECT_TRUE(test::read_file(backup) == "{\"sound\": true}");
      EXPECT_NE(log.text().find("warning|Could not refresh backup '" + target.string() + ".bak': " + c.refusal),
                std::string::npos)
          << log.text();
    }
    EXPECT_TRUE(leftovers(dir.path()).empty());
  }
}
