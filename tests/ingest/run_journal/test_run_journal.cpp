// The run journal object: the files of a started manifest and the record of the run's sources
// before its first line, a group as one synced write of the same proven bytes in both copies, the
// rules for dry runs and for no current manifest, the mirror that belongs to its own manifest
// only, warnings said once and outside the lock, and appends from many threads.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/ingest/run_journal/journal_appender.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "support/full_volume.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::run_journal;
namespace fs = std::filesystem;

namespace {

std::vector<JsonValue> lines_of(const std::string& path) {
  std::vector<JsonValue> out;
  const std::string bytes = test::read_file(path);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a torn line in " << path;
      break;
    }
    out.push_back(json_loads(bytes.substr(at, end - at)));
    at = end + 2;
  }
  return out;
}

struct Folders {
  test::TempDir dir;
  std::string logs = (dir / "logs").string();
  std::string lib = (dir / "lib").string();
  std::string card = (dir / "card").string();
  Folders() {
    fs::create_directories(logs);
    fs::permissions(logs, fs::perms::owner_all, fs::perm_options::replace);  // as the program makes it
    fs::create_directories(lib);
    fs::create_directories(card);
  }
};

std::string fd_path(int fd) { return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string(); }

}  // namespace

TEST(RunJournal, AGroupIsOneSyncedWriteOfTheSameProvenBytesInBothCopiesAfterTheRecordOfSources) {
  Folders f;
  std::vector<std::string> log;
  RunJournal journal([&](const std::string& t) { log.push_back(t); });
  const std::string primary = journal.start(f.logs, f.lib, {f.card, "   ", ""});
  ASSERT_EQ(fs::path(primary).parent_path().string(), f.logs);
  ASSERT_TRUE(journal.mirror().has_value());
  EXPECT_EQ(fs::path(*journal.mirror()).parent_path().string(), get_history_dir(f.lib));
  EXPECT_EQ(journal.primary(), std::optional<std::string>(primary));
  EXPECT_TRUE(journal.is_open());
  // No line before the first one; the record of the run's folders stands already.
  EXPECT_FALSE(fs::exists(primary));
  EXPECT_TRUE(fs::exists(source_record_path(primary)));

  const std::string mirror = *journal.mirror();
  FileSystemOps ops = real_file_system_ops();
  int primary_writes = 0, primary_syncs = 0, mirror_syncs = 0;
  ops.write_all = [&](int fd, std::string_view data) {
    if (fd_path(fd) == primary) ++primary_writes;
    return real_file_system_ops().write_all(fd, data);
  };
  ops.fsync = [&](int fd) {
    const std::string at = fd_path(fd);
    if (at == primary) ++primary_syncs;
    if (at == mirror) ++mirror_syncs;
    return real_file_system_ops().fsync(fd);
  };
  {
    ScopedFileSystemOps scoped(ops);
    run_journal::JournalAppender(journal).append_group({{f.card + "/a.jpg", f.lib + "/2021/a.jpg", "moved_atomic"},
                          {f.card + "/b.jpg", f.lib + "/2021/b.jpg", "copied"},
                          {f.card + "/c.jpg", f.lib + "/2021/c.jpg", "moved_atomic"}},
                         false);
  }
  EXPECT_EQ(primary_writes, 1);
  EXPECT_EQ(primary_syncs, 1);
  EXPECT_EQ(mirror_syncs, 0) << "the primary holds the lines: the mirror is not forced";
  EXPECT_EQ(test::read_file(primary), test::read_file(*journal.mirror()));
  const std::vector<JsonValue> lines = lines_of(primary);
  ASSERT_EQ(lines.size(), 3u);
  for (const JsonValue& l : lines) EXPECT_EQ(l.at("timestamp"), lines[0].at("timestamp"));
  EXPECT_EQ(lines[1].at("original_src"), f.card + "/b.jpg");
  EXPECT_EQ(lines[1].at("final_dst"), f.lib + "/2021/b.jpg");
  EXPECT_EQ(lines[1].at("action"), "copied");
  // The record of sources: the card and the library (blank sources left out).
  const SourceRecord record = read_source_record(source_record_path(primary), fs::path(primary).filename().string());
  ASSERT_EQ(record.state, SourceRecord::State::ok) << record.error;
  ASSERT_EQ(record.folders.size(), 2u);
  EXPECT_EQ(record.folders[0].path, f.card);
  EXPECT_EQ(record.folders[1].path, f.lib);
  EXPECT_TRUE(log.empty());
}

// Whoever holds a run journal (a window's feature class among them) cannot append through it: its
// appends are private, reached only through a JournalAppender, which no window includes.
template <class Journal>
concept AppendsAnEntry = requires(Journal& j) { j.append_entry("/a", "/b", "copied", false); };
template <class Journal>
concept AppendsAGroup = requires(Journal& j, const std::vector<JournalEntry>& entries) { j.append_group(entries, false); };
template <class Journal>
concept AppendsATagWrite = requires(Journal& j, const JsonValue& replaced) {
  j.append_tag_write("/b", "tag_write", "replaced", replaced);
};
static_assert(!AppendsAnEntry<RunJournal> && !AppendsAGroup<RunJournal> && !AppendsATagWrite<RunJournal>);
static_assert(AppendsAnEntry<JournalAppender> && AppendsAGroup<JournalAppender> && AppendsATagWrite<JournalAppender>);

TEST(RunJournal, DryRunsAndNoCurrentManifestWriteNothing) {
  struct Case {
    const char* name;
    bool start;
    bool close;
    bool dry;
  };
  for (const Case c : {Case{"dry run", true, false, true}, Case{"closed", true, true, false},
                       Case{"never started", false, false, false}}) {
    SCOPED_TRACE(c.name);
    Folders f;
    RunJournal journal;
    const std::string primary = c.start ? journal.start(f.logs, f.lib, {f.card}) : std::string();
    if (c.close) journal.close();
    run_journal::JournalAppender(journal).append_entry("/a", "/b", "copied", c.dry);
    run_journal::JournalAppender(journal).append_group({{"/a", "/b", "copied"}}, c.dry);
    if (!c.dry) {
      EXPECT_FALSE(run_journal::JournalAppender(journal).append_tag_write("/b", "tag_write", "replaced", JsonValue::object()));
    }
    run_journal::JournalAppender(journal).append_group({}, false);
    for (const auto& e : fs::directory_iterator(f.logs)) {
      EXPECT_EQ(e.path().filename().string().rfind("manifest_", 0), std::string::npos) << e.path();
    }
    EXPECT_TRUE(!fs::exists(get_history_dir(f.lib)) || fs::is_empty(get_history_dir(f.lib)));
    EXPECT_EQ(journal.is_open(), c.start && !c.close);
  }
}

TEST(RunJournal, AResumedManifestKeepsTheMirrorOnlyWhenItIsTheCurrentOne) {
  Folders f;
  RunJournal journal;
  const std::string primary = journal.start(f.logs, f.lib, {});
  const std::optional<std::string> mirror = journal.mirror();
  ASSERT_TRUE(mirror.has_value());
  journal.resume(primary);
  EXPECT_EQ(journal.mirror(), mirror);
  journal.set_phase_manifest("phase1", primary);
  journal.resume(f.logs + "/manifest_older.jsonl");
  EXPECT_EQ(journal.primary(), std::optional<std::string>(f.logs + "/manifest_older.jsonl"));
  EXPECT_FALSE(journal.mirror().has_value()) << "the older run's lines must not reach this run's history copy";
  run_journal::JournalAppender(journal).append_entry("/a", "/b", "copied", false);
  EXPECT_EQ(lines_of(f.logs + "/manifest_older.jsonl").size(), 1u);
  EXPECT_FALSE(fs::exists(*mirror));
  // A revert that removed the manifest closes it; the phases stay until the session ends.
  journal.close_if([](const std::optional<std::string>& p) { return p && p->ends_with("older.jsonl"); });
  EXPECT_FALSE(journal.is_open());
  EXPECT_EQ(journal.phase_manifests().at("phase1"), primary);
  journal.reset();
  EXPECT_TRUE(journal.phase_manifests().empty());
}

// The clean-up of a revert forgets the files it removed, and only those: the journal then writes
// no line into them, and the phases' other manifests stay.
TEST(RunJournal, ARevertForgetsOnlyTheFilesItRemoved) {
  Folders f;
  RunJournal journal;
  const std::string primary = f.logs + "/manifest_a.jsonl";
  const std::string mirror = f.lib + "/manifest_a.jsonl";
  journal.set_files(primary, mirror);
  journal.set_phase_manifest("phase1", primary);
  journal.set_phase_manifest("phase2", f.logs + "/manifest_b.jsonl");
  journal.forget_files([&](const std::string& path) { return path == mirror; });
  EXPECT_EQ(journal.primary(), std::optional<std::string>(primary));
  EXPECT_FALSE(journal.mirror().has_value());
  EXPECT_EQ(journal.phase_manifests().size(), 2u);
  journal.forget_files([&](const std::string& path) { return path == primary; });
  EXPECT_FALSE(journal.is_open());
  EXPECT_EQ(journal.phase_manifests(), (std::map<std::string, std::string>{{"phase2", f.logs + "/manifest_b.jsonl"}}));
  run_journal::JournalAppender(journal).append_entry("/a", "/b", "copied", false);
  EXPECT_FALSE(fs::exists(primary));
  EXPECT_FALSE(fs::exists(mirror));
}

TEST(RunJournal, AFailingCopyIsSaidOnceOutsideTheLockAndAGroupNoCopyTookThrows) {
  Folders f;
  std::vector<std::string> log;
  RunJournal* self = nullptr;
  // The sink may call the journal again: it runs without the journal's lock.
  RunJournal journal([&](const std::string& t) {
    log.push_back(t);
    EXPECT_TRUE(self->primary().has_value());
  });
  self = &journal;
  const std::string primary = f.logs + "/manifest_full.jsonl";
  const std::string mirror = f.lib + "/manifest_full.jsonl";
  fs::create_directories(primary);  // the primary takes no line
  journal.set_files(primary, mirror);
  run_journal::JournalAppender(journal).append_entry("/a", "/b", "copied", false);
  run_journal::JournalAppender(journal).append_group({{"/c", "/d", "moved_atomic"}}, false);
  EXPECT_TRUE(run_journal::JournalAppender(journal).append_tag_write("/d", "tag_write", "replaced", JsonValue::object()));
  EXPECT_EQ(lines_of(mirror).size(), 3u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("[MANIFEST WARNING] The log folder's manifest takes no more lines"), std::string::npos)
      << log[0];
  // Neither copy: a single line and a tag write are said, a group throws to its caller.
  journal.set_files(primary, f.lib + "/gone/manifest_full.jsonl");
  log.clear();
  run_journal::JournalAppender(journal).append_entry("/a", "/b", "copied", false);
  EXPECT_FALSE(run_journal::JournalAppender(journal).append_tag_write("/d", "tag_write", "replaced", JsonValue::object()));
  ASSERT_EQ(log.size(), 2u);
  for (const std::string& l : log) {
    EXPECT_EQ(l.rfind("\u26A0\uFE0F [MANIFEST ERROR] Critical failure persisting rollback transaction: ", 0), 0u) << l;
  }
  EXPECT_THROW(run_journal::JournalAppender(journal).append_group({{"/c", "/d", "moved_atomic"}}, false), OSError);
}

TEST(RunJournal, AppendsFromManyThreadsLeaveWholeLinesTheSameInBothCopies) {
  Folders f;
  RunJournal journal;
  const std::string primary = journal.start(f.logs, f.lib, {f.card});
  constexpr int THREADS = 4, EACH = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&journal, t] {
      for (int i = 0; i < EACH; ++i) {
        const std::string n = std::to_string(t) + "_" + std::to_string(i);
        if (i % 2 == 0) {
          run_journal::JournalAppender(journal).append_entry("/src/" + n, "/lib/" + n, "moved_atomic", false);
        } else {
          run_journal::JournalAppender(journal).append_group({{"/src/" + n, "/lib/" + n, "copied"}, {"/src/" + n + "x", "/lib/" + n + "x", "copied"}},
                               false);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(lines_of(primary).size(), static_cast<std::size_t>(THREADS * EACH * 3 / 2));
  EXPECT_EQ(test::read_file(primary), test::read_file(*journal.mirror()));
}

// The key and the record come before the run's first change: when they cannot be made, start
// throws with a reason naming the log folder, and nothing is made in the library (no history
// folder, no manifest, no record).
TEST(RunJournal, WithoutAKeyOrARecordTheRunStartsNothingAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(const Folders& f, std::optional<test::FullVolume>& volume)> make;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a full log folder",
       [](const Folders& f, std::optional<test::FullVolume>& volume) { volume.emplace(f.logs, 0); },
       "No space left on device"},
      {"a log folder that cannot be made (a file in its place)",
       [](const Folders& f, std::optional<test::FullVolume>&) {
         fs::remove(f.logs);
         test::write_file(f.logs, "not a folder");
       },
       "'"},
      {"a key file that is not a key",
       [](const Folders& f, std::optional<test::FullVolume>&) {
         test::write_file(fs::path(f.logs) / JOURNAL_KEY_FILE_NAME, "short");
         ::chmod((fs::path(f.logs) / JOURNAL_KEY_FILE_NAME).c_str(), 0600);
       },
       "is 5 bytes, a key is 32; move it out of the log folder"},
      {"a key others could read",
       [](const Folders& f, std::optional<test::FullVolume>&) {
         const fs::path key = fs::path(f.logs) / JOURNAL_KEY_FILE_NAME;
         test::write_file(key, std::string(32, 'k'));
         ::chmod(key.c_str(), 0644);
       },
       "could be read or written by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    std::optional<test::FullVolume> volume;
    c.make(f, volume);
    std::optional<ScopedFileSystemOps> seam;
    if (volume) seam.emplace(volume->ops());
    std::vector<std::string> said;
    RunJournal journal([&](const std::string& text) { said.push_back(text); });
    try {
      journal.start(f.logs, f.lib, {f.card});
      ADD_FAILURE() << "the run started";
    } catch (const JournalNotReady& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("the log folder '" + f.logs + "'"), std::string::npos) << text;
      EXPECT_NE(text.find(c.why), std::string::npos) << text;
      EXPECT_NE(text.find("the run changes no file"), std::string::npos) << text;
    }
    EXPECT_FALSE(journal.is_open());
    EXPECT_TRUE(fs::is_empty(f.lib)) << "the library was changed";
    if (fs::is_directory(f.logs)) {
      for (const auto& e : fs::directory_iterator(f.logs)) {
        EXPECT_EQ(e.path().filename().string().rfind("sources_", 0), std::string::npos) << e.path();
        EXPECT_EQ(e.path().filename().string().rfind("manifest_", 0), std::string::npos) << e.path();
      }
    }
  }
}

// The key and the record stand before the first line; a log folder others could read or write is
// made private first, and the log says so.
TEST(RunJournal, TheKeyAndTheRecordStandBeforeTheFirstLineInAPrivateFolder) {
  Folders f;
  ::chmod(f.logs.c_str(), 0777);
  std::vector<std::string> said;
  RunJournal journal([&](const std::string& text) { said.push_back(text); });
  const std::string primary = journal.start(f.logs, f.lib, {f.card});
  struct stat st {};
  ASSERT_EQ(::stat(f.logs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("it was made private"), std::string::npos) << said[0];
  EXPECT_TRUE(fs::exists(fs::path(f.logs) / JOURNAL_KEY_FILE_NAME));
  EXPECT_EQ(read_source_record(source_record_path(primary), fs::path(primary).filename().string()).state,
            SourceRecord::State::ok);
  EXPECT_FALSE(fs::exists(primary));  // no line yet
}
