// The rollback window's revert undoes a line only when it is this computer's (in the private copy
// of the manifest, or carrying a valid proof under the private log folder's key), and puts a file
// back in the one form of its place that it checked. A run whose source is the whole home folder
// is the hard case: every place in it passes the record's bound.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kestrix/ingest/run_journal/journal_files.hpp"
#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/undo_engine/undo_engine.hpp"
#include "support/capture_stderr.hpp"
#include "planted_lines.hpp"

namespace kestrix::undo {
namespace {

using test::exists_entry;
using test::put_file;
using test::read_file;
using test::TempDir;
using test::HomeRun;
using test::kName;
using test::line_of;
using test::LinkOutRun;
using test::Plant;
using test::planted_lines;
namespace fs = std::filesystem;

TEST(HomeAsSource, LinesPlantedThroughTheLibrarysCopyAreRefusedAndTheGenuineLinesRevert) {
  for (const Plant how : {Plant::bare, Plant::forged_proof, Plant::proof_of_another_batch}) {
    SCOPED_TRACE(static_cast<int>(how));
    HomeRun run;
    run_journal::append_whole(run.mirror.string(), planted_lines(run, how), true);
    test::CaptureStderr err;
    // The window reads the larger copy: the one with the planted lines.
    auto sink = test::run_worker(run.context(run.mirror));
    const std::string log = err.text();
    ASSERT_EQ(sink->finished.size(), 1u);
    EXPECT_EQ(sink->finished[0].reverted, 2);
    EXPECT_EQ(sink->finished[0].refused, 2);
    EXPECT_EQ(sink->finished[0].errors, 2);
    run.expect_genuine_back();
    run.expect_planted_refused();
    EXPECT_NE(log.find("[ROLLBACK REFUSED] Left untouched '" + run.planted_key.string() +
                       "': the line is neither in the log folder's copy of the manifest nor proven"),
              std::string::npos)
        << log;
    // The manifest and its record stay, so that nothing of the batch is forgotten.
    EXPECT_TRUE(exists_entry(run.manifest));
    EXPECT_TRUE(exists_entry(run.mirror));
    EXPECT_TRUE(exists_entry(source_record_path(run.manifest.string())));
  }
}

// ---------------------------------------------------------------- one form of a path

// A source folder with a link in it that leads out; a genuine, proven line whose source names
// that link followed by a trailing form. The check judged the normalised path (the link's own
// place, inside the source) while the move and the collision name used the text as written
// (through the link): the library file landed outside as "_restored_001".
TEST(TrailingForms, NoFormAfterALinkLeadingOutMovesALibraryFileOut) {
  for (const bool with_record : {true, false}) {
    for (const std::string& form : test::kTrailingForms) {
      SCOPED_TRACE(std::string(with_record ? "recorded" : "unrecorded") + " '" + form + "'");
      const LinkOutRun run(form, with_record);
      test::CaptureStderr err;
      RevertContext c;
      c.manifest_path = run.manifest.string();
      c.dst_root_key = run.root.string();
      c.private_log_dir = run.logs.string();
      auto sink = test::run_worker(c);
      const std::string log = err.text();
      ASSERT_EQ(sink->finished.size(), 1u);
      if (!with_record) {
        EXPECT_TRUE(fs::is_empty(run.outside)) << "a library file was moved out of the source folder";
        EXPECT_EQ(read_file(run.month / "x.jpg"), "library file");
        EXPECT_EQ(read_file(run.month / "ok.jpg"), "genuine");
        // Without this computer's record the batch is refused whole.
        EXPECT_EQ(sink->finished[0].reverted, 0);
        EXPECT_EQ(sink->finished[0].refused, 2);
        EXPECT_NE(log.find("the batch is not written by this computer, or already reverted"), std::string::npos) << log;
        continue;
      }
      run.expect_nothing_out();
      EXPECT_EQ(sink->finished[0].reverted, 1);
      EXPECT_EQ(sink->finished[0].refused, 1);
      EXPECT_NE(log.find("does not end in a file name"), std::string::npos) << log;
    }
  }
}

TEST(TrailingForms, AnInnerDotOrClimbBackIsTheOneNormalisedPlace) {
  TempDir tmp;
  const fs::path logs = tmp / "logs";
  const fs::path src = tmp / "src";
  const fs::path month = tmp / "lib" / "Kestrix media" / "2024" / "05";
  const fs::path manifest = logs / kName;
  fs::create_directories(src / "album");
  fs::create_directories(logs);
  put_file(month / "c.jpg", "c");
  write_source_record(source_record_path(manifest.string()), kName, describe_source_folders({src.string()}));
  run_journal::append_manifest_line(
      manifest.string(), std::nullopt,
      run_journal::manifest_entry_line(1714550001.0, (src / "album" / ".." / "." / "c.jpg").string(),
                                       (month / "c.jpg").string(), "moved_atomic"));
  RevertContext c;
  c.manifest_path = manifest.string();
  c.dst_root_key = (tmp / "lib").string();
  c.private_log_dir = logs.string();
  auto sink = test::run_worker(c);
  ASSERT_EQ(sink->finished.size(), 1u);
  EXPECT_EQ(sink->finished[0].errors, 0);
  EXPECT_EQ(read_file(src / "c.jpg"), "c");
}

// A folder above the place that is made a link leading out after the line was checked (at the
// third look at it: the first two are the line's check) is caught just before the file is written.
TEST(TrailingForms, AFolderTurnedIntoALinkAfterTheCheckIsCaughtBeforeTheWrite) {
  TempDir tmp;
  const fs::path logs = tmp / "logs";
  const fs::path src = tmp / "src";
  const fs::path outside = tmp / "outside";
  const fs::path month = tmp / "lib" / "Kestrix media" / "2024" / "05";
  const fs::path manifest = logs / kName;
  fs::create_directories(src / "album");
  fs::create_directories(outside);
  fs::create_directories(logs);
  put_file(month / "d.jpg", "d");
  write_source_record(source_record_path(manifest.string()), kName, describe_source_folders({src.string()}));
  run_journal::append_manifest_line(manifest.string(), std::nullopt, line_of(src / "album" / "d.jpg", month / "d.jpg"));
  FileSystemOps ops = real_file_system_ops();
  int looks = 0;
  bool swapped = false;
  ops.lstat = [&](const std::string& path, struct stat* st) {
    if (path == (src / "album").string() && ++looks == 3) {
      swapped = true;
      fs::remove(src / "album");
      fs::create_directory_symlink(outside, src / "album");
    }
    return real_file_system_ops().lstat(path, st);
  };
  ScopedFileSystemOps scoped(ops);
  RevertContext c;
  c.manifest_path = manifest.string();
  c.dst_root_key = (tmp / "lib").string();
  c.private_log_dir = logs.string();
  test::CaptureStderr err;
  auto sink = test::run_worker(c);
  ASSERT_EQ(sink->finished.size(), 1u);
  ASSERT_TRUE(swapped) << "the revert looked at the folder fewer than three times";
  EXPECT_EQ(sink->finished[0].refused, 1) << err.text();
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(read_file(month / "d.jpg"), "d");
}

// ---------------------------------------------------------------- batches the proof must not break

// The log volume fills during the run: the later lines reach the library's copy only, with their
// proof, and still revert, while the run's record exists; without it the batch is refused whole.
TEST(FullLogVolume, LinesOnlyTheLibrarysCopyTookRevert) {
  for (const bool record_written : {true, false}) {
    SCOPED_TRACE(record_written ? "with the run's record" : "the record could not be written either");
    HomeRun run;
    if (!record_written) fs::remove(source_record_path(run.manifest.string()));
    put_file(run.month / "c.jpg", "late photo");
    const fs::path c = run.home / "Pictures" / "c.jpg";
    FileSystemOps ops = real_file_system_ops();
    const std::string primary = run.manifest.string();
    ops.write_all = [&](int fd, std::string_view data) {
      char target[4096];
      const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
      if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == primary) return ENOSPC;
      return real_file_system_ops().write_all(fd, data);
    };
    {
      ScopedFileSystemOps scoped(ops);
      const run_journal::ManifestAppend append = run_journal::append_manifest_line(
          run.manifest.string(), run.mirror.string(), line_of(c, run.month / "c.jpg"));
      ASSERT_FALSE(append.primary);
      ASSERT_TRUE(append.mirror);
    }
    ASSERT_GT(fs::file_size(run.mirror), fs::file_size(run.manifest));
    auto sink = test::run_worker(run.context(run.mirror));
    ASSERT_EQ(sink->finished.size(), 1u);
    if (!record_written) {
      EXPECT_EQ(sink->finished[0].reverted, 0);
      EXPECT_EQ(sink->finished[0].errors, 3);
      EXPECT_EQ(read_file(run.month / "c.jpg"), "late photo");
      EXPECT_FALSE(exists_entry(c));
      EXPECT_TRUE(exists_entry(run.manifest));
      EXPECT_TRUE(exists_entry(run.mirror));
      continue;
    }
    EXPECT_EQ(sink->finished[0].reverted, 3);
    EXPECT_EQ(sink->finished[0].errors, 0);
    run.expect_genuine_back();
    EXPECT_EQ(read_file(c), "late photo");
    EXPECT_FALSE(exists_entry(run.manifest));
    EXPECT_FALSE(exists_entry(run.mirror));
  }
}

// A batch of one source folder, its manifest in the log folder and its mirror in the library.
struct SmallBatch {
  TempDir tmp;
  fs::path logs = tmp / "logs";
  fs::path src = tmp / "src";
  fs::path root = tmp / "lib";
  fs::path month = root / "Kestrix media" / "2019" / "05";
  fs::path manifest = logs / kName;
  fs::path mirror = root / "Kestrix History" / kName;

  SmallBatch() {
    fs::create_directories(src);
    fs::create_directories(logs);
    fs::create_directories(mirror.parent_path());
  }
  // The record as runs wrote it before lines carried a proof: no word of one.
  void old_record() const {
    test::write_file(source_record_path(manifest.string()),
                     "{\"manifest\": \"" + std::string(kName) + "\", \"sources\": [{\"path\": \"" + src.string() +
                         "\", \"real\": \"" + fs::canonical(src).string() + "\", \"device\": 0}]}\n");
  }
  RevertContext context() const {
    RevertContext c;
    c.manifest_path = mirror.string();  // the larger copy
    c.all_paths = std::vector<std::string>{manifest.string(), mirror.string()};
    c.dst_root_key = root.string();
    c.private_log_dir = logs.string();
    return c;
  }
};

// A batch written before lines carried a proof: its record does not say so and no line carries
// one. The private copy's lines revert inside the recorded sources; a line only the library's copy
// holds, with no proof, is not this computer's and stays.
TEST(OlderBatches, ABatchWithoutAnyProofRevertsOnlyItsPrivateCopysLines) {
  SmallBatch b;
  put_file(b.month / "a.jpg", "a");
  put_file(b.month / "c.jpg", "c");
  test::journal_unproven(b.manifest, {{(b.src / "a.jpg").string(), (b.month / "a.jpg").string()}});
  fs::copy_file(b.manifest, b.mirror);
  test::journal_unproven(b.mirror, {{(b.src / "c.jpg").string(), (b.month / "c.jpg").string()}});
  b.old_record();
  auto sink = test::run_worker(b.context());
  ASSERT_EQ(sink->finished.size(), 1u);
  EXPECT_EQ(sink->finished[0].reverted, 1);
  EXPECT_EQ(sink->finished[0].refused, 1);
  EXPECT_EQ(read_file(b.src / "a.jpg"), "a");
  EXPECT_FALSE(exists_entry(b.src / "c.jpg"));
  EXPECT_EQ(read_file(b.month / "c.jpg"), "c");
}

// Once any line of a batch carries a proof, a line without one is not this computer's, even in a
// batch whose record does not say so and even when it points inside the sources.
TEST(OlderBatches, InABatchWhoseLinesCarryAProofAnUnprovenLineIsRefused) {
  for (const bool with_old_record : {true, false}) {
    SCOPED_TRACE(with_old_record ? "a record without a word of proof" : "no record");
    SmallBatch b;
    put_file(b.month / "a.jpg", "a");
    put_file(b.month / "p.jpg", "planted");
    run_journal::append_manifest_line(b.manifest.string(), b.mirror.string(),
                                      line_of(b.src / "a.jpg", b.month / "a.jpg"));
    test::journal_unproven(b.mirror, {{(b.src / "p.jpg").string(), (b.month / "p.jpg").string()}});
    if (with_old_record) b.old_record();
    RevertContext c = b.context();
    test::CaptureStderr err;
    auto sink = test::run_worker(c);
    ASSERT_EQ(sink->finished.size(), 1u);
    EXPECT_FALSE(exists_entry(b.src / "p.jpg"));
    EXPECT_EQ(read_file(b.month / "p.jpg"), "planted");
    if (!with_old_record) {
      // No record of this computer: the batch is refused whole, the settings' sources bound nothing.
      EXPECT_EQ(sink->finished[0].reverted, 0);
      EXPECT_EQ(sink->finished[0].refused, 2);
      EXPECT_EQ(read_file(b.month / "a.jpg"), "a");
      continue;
    }
    EXPECT_EQ(sink->finished[0].reverted, 1);
    EXPECT_EQ(sink->finished[0].refused, 1);
    EXPECT_EQ(read_file(b.src / "a.jpg"), "a");
    EXPECT_EQ(read_file(b.month / "p.jpg"), "planted");
  }
}

// ---------------------------------------------------------------- bounds fail closed

TEST(FailClosed, ARevertGivenNoPrivateLogFolderRefusesEveryLine) {
  for (const std::optional<std::string>& folder : {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(folder ? "an empty folder" : "none");
    HomeRun run;
    RevertContext c = run.context(run.manifest);
    c.private_log_dir = folder;
    test::CaptureStderr err;
    auto sink = test::run_worker(c);
    ASSERT_EQ(sink->finished.size(), 1u);
    EXPECT_EQ(sink->finished[0].reverted, 0);
    EXPECT_EQ(sink->finished[0].refused, 2);
    EXPECT_TRUE(exists_entry(run.month / "a.jpg"));
    EXPECT_FALSE(exists_entry(run.a));
    EXPECT_TRUE(exists_entry(run.manifest));
    EXPECT_NE(err.text().find("the batch is not written by this computer, or already reverted"), std::string::npos)
        << err.text();
  }
  // The engine itself, called without bounds: no line acts, generated files included.
  TempDir tmp;
  const fs::path lib = tmp / "lib" / "Kestrix media" / "2019";
  put_file(lib / "a.jpg", "a");
  put_file(lib / "a.nfo", "nfo");
  const std::vector<JsonValue> entries = {
      JsonValue{{"original_src", (tmp / "src" / "a.jpg").string()}, {"final_dst", (lib / "a.jpg").string()}},
      JsonValue{{"original_src", (tmp / "src" / "a.mkv").string()},
                {"final_dst", (lib / "a.nfo").string()},
                {"action", "generated_nfo"}}};
  UndoOptions options;
  options.bound_root = (tmp / "lib").string();
  test::CaptureStderr err;
  const UndoRun undone = undo_manifest_entries(entries, options);
  EXPECT_EQ(undone.reverted, 0);
  EXPECT_EQ(undone.refused, 2);
  EXPECT_TRUE(exists_entry(lib / "a.jpg"));
  EXPECT_TRUE(exists_entry(lib / "a.nfo"));
  // Bounds of a batch that is not this computer's (made up, stripped, already reverted), even
  // with every line marked and a record that bounds nothing: no line acts.
  RestoreBounds foreign = test::private_copy_bounds(entries.size());
  foreign.ours = false;
  options.restore_bounds = &foreign;
  const UndoRun refused = undo_manifest_entries(entries, options);
  EXPECT_EQ(refused.reverted, 0);
  EXPECT_EQ(refused.refused, 2);
  EXPECT_TRUE(exists_entry(lib / "a.jpg"));
  EXPECT_TRUE(exists_entry(lib / "a.nfo"));
  EXPECT_NE(err.text().find(NOT_OURS_REASON), std::string::npos) << err.text();
}

}  // namespace
}  // namespace kestrix::undo
