// A tag write journalled after its file's move: the revert gives the library file back the bytes
// the write replaced before it moves the file home; a file that cannot get them back is reported
// and counted, and one whose restore fails for the file system stays in the library for a later
// revert. Plain bytes stand for the audio: the undo depends on the record, not on the format.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kestrix/io_atomic/files/replaced_bytes.hpp"
#include "kestrix/undo_engine/undo_engine.hpp"
#include "support/capture_stderr.hpp"
#include "undo_test_util.hpp"

namespace kestrix::undo {
namespace {

using test::put_file;
using test::read_file;
using test::TempDir;
namespace fs = std::filesystem;

struct TaggedBatch {
  TempDir tmp;
  fs::path root = tmp / "dest";
  fs::path manifest = tmp / "logs" / "manifest_20260101_101010.jsonl";
  std::string original = "ID3-old-tag|" + std::string(5000, 'a') + "|audio frames";
  std::string tagged = "ID3-new-and-longer-tag|" + std::string(5000, 'a') + "|audio frames";
  std::string src = (tmp / "src" / "Singer - Ballad.mp3").string();
  std::string lib = (root / "Coll" / "Music" / "Singer" / "Ballad.mp3").string();

  // The run: the move, then the tag write with its record (`record_member` false: a line
  // without one).
  explicit TaggedBatch(bool record_member = true) {
    put_file(lib, original);
    const std::string edited = (tmp / "edited").string();
    put_file(edited, tagged);
    const auto record = replaced_bytes_of(lib, edited);
    fs::rename(edited, lib);
    test::journal(manifest, {{src, lib, "moved_atomic"}});
    const JsonValue member = record_member ? replaced_bytes_json(*record) : JsonValue("nothing");
    run_journal::append_manifest_line(manifest.string(), std::nullopt,
                                      run_journal::manifest_entry_line(1700000009.0, lib, lib, TAG_WRITE_ACTION,
                                                                       record_member ? REPLACED_BYTES_KEY : "other",
                                                                       member));
  }
  RevertContext context() const {
    RevertContext c;
    c.manifest_path = manifest.string();
    c.dst_root_key = root.string();
    c.private_log_dir = manifest.parent_path().string();  // the manifest is the private copy
    return c;
  }
};

TEST(UndoTagWrites, TheFileComesHomeWithItsOriginalBytes) {
  TaggedBatch b;
  const auto sink = test::run_worker(b.context());
  ASSERT_EQ(sink->finished.size(), 1u);
  const RevertOutcome& out = sink->finished.front();
  EXPECT_EQ(out.errors, 0);
  EXPECT_EQ(out.reverted, 1);
  EXPECT_EQ(out.tags_restored, 1);
  EXPECT_EQ(read_file(b.src), b.original);
  EXPECT_FALSE(fs::exists(b.lib));
  EXPECT_FALSE(fs::exists(b.manifest));
}

TEST(UndoTagWrites, FilesThatCannotGetTheirBytesBackAreReportedAndCounted) {
  struct Case {
    const char* name;
    bool record;
    std::string now;  // the library file before the revert ("" keeps the tagged bytes)
    const char* reason;
  };
  const Case cases[] = {
      {"changed since", true, "someone edited this file", "the file was changed after the run wrote its tags"},
      {"no record", false, "", "the line holds no record of the replaced bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaggedBatch b(c.record);
    if (!c.now.empty()) test::write_file(b.lib, c.now);
    const std::string home_bytes = c.now.empty() ? b.tagged : c.now;
    test::CaptureStderr err;
    const auto sink = test::run_worker(b.context());
    const std::string lines = err.text();
    ASSERT_EQ(sink->finished.size(), 1u);
    const RevertOutcome& out = sink->finished.front();
    EXPECT_EQ(out.errors, 1);
    EXPECT_EQ(out.tags_unrestored, 1);
    EXPECT_NE(lines.find(std::string(TAG_RESTORE_ERROR_HEAD) + "Ballad.mp3': " + c.reason), std::string::npos)
        << lines;
    // The file goes home with the bytes it has; the manifest stays.
    EXPECT_EQ(read_file(b.src), home_bytes);
    EXPECT_TRUE(fs::exists(b.manifest));
  }
}

TEST(UndoTagWrites, ARestoreThatTheFileSystemRefusesKeepsTheFileInTheLibrary) {
  TaggedBatch b;
  // The restored copy can never be put in the file's place (the commit's rename is refused).
  test::SeamOps seam;
  int replaces = 0;
  seam.ops.replace = [&](const std::string&, const std::string&) {
    ++replaces;
    return EBUSY;
  };
  {
    ScopedFileSystemOps scoped(seam.ops);
    test::CaptureStderr err;
    const auto sink = test::run_worker(b.context());
    const std::string lines = err.text();
    ASSERT_EQ(sink->finished.size(), 1u);
    const RevertOutcome& out = sink->finished.front();
    EXPECT_EQ(out.errors, 1);
    EXPECT_EQ(out.tags_unrestored, 1);
    EXPECT_EQ(out.reverted, 0);
    EXPECT_GE(replaces, 3);  // each of the three attempts tried
    EXPECT_NE(lines.find("the file stays in the library for a later revert"), std::string::npos) << lines;
    // Untouched, with no staging copy beside it, so that a later revert can still restore it.
    EXPECT_EQ(read_file(b.lib), b.tagged);
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(b.lib).parent_path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(b.src));
    EXPECT_TRUE(fs::exists(b.manifest));
  }
  // The cause removed, the revert is run again: now the file comes home as it was.
  const auto again = test::run_worker(b.context());
  EXPECT_EQ(again->finished.front().errors, 0);
  EXPECT_EQ(read_file(b.src), b.original);
}

// A revert killed (SIGKILL) after the file got its original bytes back, or after it reached its
// source, and then run again: the source holds the original bytes and the second run ends clean.
TEST(UndoTagWrites, ARevertKilledAfterTheRestoreEndsCleanWhenRunAgain) {
  for (const char* stage : {"tags_restored", "committed"}) {
    SCOPED_TRACE(stage);
    TaggedBatch b;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      RevertContext c = b.context();
      c.stage_hook = [stage](std::string_view at) {
        if (at == stage) ::raise(SIGKILL);
      };
      test::run_worker(c);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const auto again = test::run_worker(b.context());
    ASSERT_EQ(again->finished.size(), 1u);
    EXPECT_EQ(again->finished.front().errors, 0);
    EXPECT_EQ(read_file(b.src), b.original);
    EXPECT_FALSE(fs::exists(b.lib));
    EXPECT_FALSE(fs::exists(b.manifest));
  }
}

}  // namespace
}  // namespace kestrix::undo
