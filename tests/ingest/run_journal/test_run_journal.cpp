// The run journal object: the files of a started manifest and the record of the run's sources
// before its first line, a group as one synced write of the same proven bytes in both copies, the
// rules for dry runs and for no current manifest, the mirror that belongs to its own manifest
// only, warnings said once and outside the lock, and appends from many threads.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/ingest/run_journal/journal_appender.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/ingest/run_journal/run_manifest.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/files/replaced_bytes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "support/library_holder.hpp"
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

// The bytes a placing line of these tests names.
const PlacedBytes BYTES(5, std::string(64, 'a'));

// The record of a tag write that turned 5 bytes into 6.
ReplacedBytes tag_record() {
  ReplacedBytes r;
  r.original_size = 5;
  r.original_sha256 = std::string(64, 'a');
  r.edited_size = 6;
  r.edited_sha256 = std::string(64, 'b');
  r.head = 0;
  r.tail = 0;
  r.middle = "12345";
  return r;
}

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
    run_journal::JournalAppender(journal).append_group({{f.card + "/a.jpg", f.lib + "/2021/a.jpg", "moved_atomic", BYTES},
                          {f.card + "/b.jpg", f.lib + "/2021/b.jpg", "copied", BYTES},
                          {f.card + "/c.jpg", f.lib + "/2021/c.jpg", "moved_atomic", BYTES}},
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
concept AppendsAnEntry = requires(Journal& j) { j.append_placed("/a", "/b", "copied", BYTES, false); };
template <class Journal>
concept AppendsAGroup = requires(Journal& j, const std::vector<JournalEntry>& entries) { j.append_group(entries, false); };
template <class Journal>
concept AppendsATagWrite = requires(Journal& j, const ReplacedBytes& record) { j.append_tag_write("/b", record); };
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
    run_journal::JournalAppender(journal).append_placed("/a", "/b", "copied", BYTES, c.dry);
    run_journal::JournalAppender(journal).append_group({{"/a", "/b", "copied", BYTES}}, c.dry);
    if (!c.dry) {
      EXPECT_FALSE(run_journal::JournalAppender(journal).append_tag_write("/b", tag_record()));
    }
    run_journal::JournalAppender(journal).append_group({}, false);
    for (const auto& e : fs::directory_iterator(f.logs)) {
      EXPECT_EQ(e.path().filename().string().rfind("manifest_", 0), std::string::npos) << e.path();
    }
    // The history folder holds no copy of a manifest (the library's lock is all a start put there).
    if (fs::exists(get_history_dir(f.lib))) {
      for (const auto& e : fs::directory_iterator(get_history_dir(f.lib))) {
        EXPECT_EQ(e.path().filename(), LIBRARY_LOCK_FILE_NAME) << e.path();
      }
    }
    EXPECT_EQ(journal.is_open(), c.start && !c.close);
  }
}

// A run's journal holds its library from its start: while another run (a process of its own) holds
// it, a start or a resume into it throws LibraryInUse with the refusal line in the log and makes
// nothing of the run; a killed holder frees it. Journals of one process share their library's lock.
TEST(RunJournal, AStartIntoALibraryAnotherRunHoldsIsRefusedAndMakesNothing) {
  Folders f;
  RunJournal earlier;
  const std::string resumed = earlier.start(f.logs, f.lib, {f.card});
  RunJournal same_process;
  EXPECT_NO_THROW(same_process.start(f.logs, f.lib, {f.card}));
  earlier.close();
  same_process.close();
  std::set<std::string> logs_before;
  for (const auto& e : fs::directory_iterator(f.logs)) logs_before.insert(e.path().filename().string());

  test::LibraryHolder other(f.lib);
  ASSERT_TRUE(other.held());
  std::vector<std::string> said;
  RunJournal journal([&said](const std::string& line) { said.push_back(line); });
  EXPECT_THROW(journal.start(f.logs, f.lib, {f.card}), LibraryInUse);
  EXPECT_THROW(journal.resume(resumed, f.lib), LibraryInUse);
  EXPECT_FALSE(journal.is_open());
  ASSERT_FALSE(said.empty());
  EXPECT_NE(said.back().find("Another run is filing into the library '" + f.lib + "' right now"), std::string::npos)
      << said.back();
  std::set<std::string> logs_after;
  for (const auto& e : fs::directory_iterator(f.logs)) logs_after.insert(e.path().filename().string());
  EXPECT_EQ(logs_after, logs_before) << "the refused start made a name, a record or a manifest";

  other.kill();
  EXPECT_NO_THROW(journal.start(f.logs, f.lib, {f.card}));
  journal.close();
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
  run_journal::JournalAppender(journal).append_placed("/a", "/b", "copied", BYTES, false);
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
  run_journal::JournalAppender(journal).append_placed("/a", "/b", "copied", BYTES, false);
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
  run_journal::JournalAppender(journal).append_placed("/a", "/b", "copied", BYTES, false);
  run_journal::JournalAppender(journal).append_group({{"/c", "/d", "moved_atomic", BYTES}}, false);
  EXPECT_TRUE(run_journal::JournalAppender(journal).append_tag_write("/d", tag_record()));
  EXPECT_EQ(lines_of(mirror).size(), 3u);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("[MANIFEST WARNING] The log folder's manifest takes no more lines"), std::string::npos)
      << log[0];
  // Neither copy: a single line and a tag write are said, a group throws to its caller.
  journal.set_files(primary, f.lib + "/gone/manifest_full.jsonl");
  log.clear();
  run_journal::JournalAppender(journal).append_placed("/a", "/b", "copied", BYTES, false);
  EXPECT_FALSE(run_journal::JournalAppender(journal).append_tag_write("/d", tag_record()));
  ASSERT_EQ(log.size(), 2u);
  for (const std::string& l : log) {
    EXPECT_EQ(l.rfind("\u26A0\uFE0F [MANIFEST ERROR] Critical failure persisting rollback transaction: ", 0), 0u) << l;
  }
  EXPECT_THROW(run_journal::JournalAppender(journal).append_group({{"/c", "/d", "moved_atomic", BYTES}}, false), OSError);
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
          run_journal::JournalAppender(journal).append_placed("/src/" + n, "/lib/" + n, "moved_atomic", BYTES, false);
        } else {
          run_journal::JournalAppender(journal).append_group({{"/src/" + n, "/lib/" + n, "copied", BYTES}, {"/src/" + n + "x", "/lib/" + n + "x", "copied", BYTES}},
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
    // A fault of the file system for the start (none: the real one).
    std::function<FileSystemOps()> fault = {};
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
      // The key is good; only the record of the run's folders cannot be written.
      {"a good key with a record that cannot be written",
       [](const Folders& f, std::optional<test::FullVolume>&) {
         std::string why;
         ASSERT_TRUE(JournalKey::read_or_create(f.logs, &why)) << why;
       },
       "Input/output error",
       [] {
         // The record's name can be taken; its bytes never reach it.
         FileSystemOps ops = real_file_system_ops();
         ops.sleep = [](std::chrono::duration<double>) {};
         ops.replace = [](const std::string& from, const std::string& to) {
           return to.find("/sources_") != std::string::npos ? EIO : real_file_system_ops().replace(from, to);
         };
         return ops;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    std::optional<test::FullVolume> volume;
    c.make(f, volume);
    std::optional<ScopedFileSystemOps> seam;
    if (volume) seam.emplace(volume->ops());
    if (c.fault) seam.emplace(c.fault());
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

// A placing line cannot go without its bytes: the entry takes them by type, malformed bytes throw
// before anything is written, and only the lines that place no file of a source go without.
template <class Appender>
concept PlacesWithoutBytes = requires(Appender& a) { a.append_placed("/a", "/b", "moved_atomic", false); };
template <class Entry>
concept EntryWithoutBytes = requires { Entry{std::string(), std::string(), std::string()}; };
static_assert(!PlacesWithoutBytes<JournalAppender>);
static_assert(!EntryWithoutBytes<JournalEntry>);

TEST(RunJournal, ALineThatPlacesAFileCannotBeWrittenWithoutItsBytes) {
  EXPECT_THROW(PlacedBytes(-1, std::string(64, 'a')), InvalidArgumentError);
  EXPECT_THROW(PlacedBytes(1, std::string(63, 'a')), InvalidArgumentError);
  EXPECT_THROW(PlacedBytes(1, std::string(64, 'A')), InvalidArgumentError);
  EXPECT_THROW(PlacedBytes(1, ""), InvalidArgumentError);
  Folders f;
  RunJournal journal;
  const std::string primary = journal.start(f.logs, f.lib, {f.card});
  for (const char* action : {"moved_atomic", "copied", "copied_source_locked", "MOVE", "renamed", ""}) {
    SCOPED_TRACE(action);
    EXPECT_THROW(JournalAppender(journal).append_unplaced("/a", "/b", action, false), InvalidArgumentError);
  }
  EXPECT_FALSE(fs::exists(primary)) << "a placing line went without its bytes";
  for (const char* action : {"generated_poster", "generated_nfo", "downloaded_subtitle_opt_in", "xmp_rating_sidecar",
                             "exif_datetime_writeback"}) {
    JournalAppender(journal).append_unplaced("/a", "/b", action, false);
  }
  JournalAppender(journal).append_placed("/a", "/b", "MOVE", BYTES, false);
  const std::vector<JsonValue> lines = lines_of(primary);
  ASSERT_EQ(lines.size(), 6u);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_FALSE(lines[i].contains("size"));
  EXPECT_EQ(lines.back().at("size"), 5);
  EXPECT_EQ(lines.back().at("sha256"), std::string(64, 'a'));
}

// A tag write's line names the edited bytes the write puts in place, beside the record of those it
// replaces.
TEST(RunJournal, ATagWriteLineNamesTheEditedBytes) {
  Folders f;
  RunJournal journal;
  const std::string primary = journal.start(f.logs, f.lib, {f.card});
  ASSERT_TRUE(JournalAppender(journal).append_tag_write("/lib/song.mp3", tag_record()));
  const std::vector<JsonValue> lines = lines_of(primary);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("action"), "audio_tags_written");
  EXPECT_EQ(lines[0].at("size"), 6);
  EXPECT_EQ(lines[0].at("sha256"), std::string(64, 'b'));
  EXPECT_EQ(replaced_bytes_from_json(lines[0].at("replaced")).original_sha256, std::string(64, 'a'));
}

// Two journals started within one second have a manifest and a record each: neither's record or
// lines replace the other's, nor those of a journal that stands under the name already.
TEST(RunJournal, EveryStartHasAManifestNameOfItsOwn) {
  Folders f;
  // Journals already stand under the names of the seconds around now (one of another run, one
  // whose library copy is all that is left).
  const auto now = std::chrono::system_clock::now();
  std::vector<fs::path> planted;
  for (int s = -1; s <= 5; ++s) {
    const std::string name = manifest_file_name(now + std::chrono::seconds(s));
    const fs::path p = s % 2 == 0 ? fs::path(f.logs) / name : fs::path(get_history_dir(f.lib)) / name;
    fs::create_directories(p.parent_path());
    test::write_file(p, "an earlier run's line\r\n");
    if (s % 2 == 0) test::write_file(source_record_path(p.string()), "an earlier run's record");
    planted.push_back(p);
  }
  RunJournal first, second;
  const std::string a = first.start(f.logs, f.lib, {f.card});
  const std::string b = second.start(f.logs, f.lib, {f.card});
  EXPECT_NE(a, b);
  for (const std::string& primary : {a, b}) {
    EXPECT_TRUE(fs::path(primary).filename().string().starts_with("manifest_"));
    EXPECT_TRUE(primary.ends_with(".jsonl"));
    const SourceRecord record = read_source_record(source_record_path(primary), fs::path(primary).filename().string());
    EXPECT_EQ(record.state, SourceRecord::State::ok) << record.error;
  }
  JournalAppender(first).append_placed("/a", "/b", "copied", BYTES, false);
  JournalAppender(second).append_placed("/c", "/d", "copied", BYTES, false);
  ASSERT_EQ(lines_of(a).size(), 1u);
  ASSERT_EQ(lines_of(b).size(), 1u);
  EXPECT_EQ(lines_of(a)[0].at("original_src"), "/a");
  EXPECT_EQ(lines_of(b)[0].at("original_src"), "/c");
  for (const fs::path& p : planted) {
    EXPECT_EQ(test::read_file(p), "an earlier run's line\r\n") << p;
    if (fs::exists(source_record_path(p.string()))) {
      EXPECT_EQ(test::read_file(source_record_path(p.string())), "an earlier run's record") << p;
    }
  }
  // A second within which a name is taken gives the next free "_N" form.
  const auto when = std::chrono::system_clock::from_time_t(1772600000);
  std::string why;
  const std::string one = reserve_manifest_name(f.logs, f.lib, when, &why);
  const std::string two = reserve_manifest_name(f.logs, f.lib, when, &why);
  EXPECT_EQ(fs::path(one).filename().string(), manifest_file_name(when));
  EXPECT_EQ(fs::path(two).filename().string(), manifest_file_name(when, 2));
  EXPECT_TRUE(fs::path(two).filename().string().ends_with("_2.jsonl"));
}

// A key removed while the run runs is not made again: the lines the removed key proved would no
// longer verify under a new one. The run's later lines go without proof, and the log says so.
TEST(RunJournal, AKeyRemovedMidRunIsNotMadeAgainAndTheLogSaysSo) {
  Folders f;
  std::vector<std::string> said;
  RunJournal journal([&](const std::string& text) { said.push_back(text); });
  const std::string primary = journal.start(f.logs, f.lib, {f.card});
  JournalAppender(journal).append_placed("/a", "/b", "copied", BYTES, false);
  const fs::path key = fs::path(f.logs) / JOURNAL_KEY_FILE_NAME;
  ASSERT_TRUE(fs::exists(key));
  fs::remove(key);
  JournalAppender(journal).append_placed("/c", "/d", "copied", BYTES, false);
  JournalAppender(journal).append_placed("/e", "/f", "copied", BYTES, false);
  EXPECT_FALSE(fs::exists(key)) << "a new key was made mid-run";
  const std::vector<JsonValue> lines = lines_of(primary);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].contains(std::string(LINE_PROOF_MEMBER)));
  EXPECT_FALSE(lines[1].contains(std::string(LINE_PROOF_MEMBER)));
  ASSERT_EQ(said.size(), 1u) << "said once per manifest";
  EXPECT_NE(said[0].find("was removed while the run ran"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("a revert takes only the lines the log folder's copy holds"), std::string::npos) << said[0];
  // The next run makes its key again when it starts, and says nothing of it.
  RunJournal next;
  next.start(f.logs, f.lib, {f.card});
  EXPECT_TRUE(fs::exists(key));
}

// A run resumed after a restart writes its library copy as a clean run does: the history folder
// holds the manifest's copy with every line, those written before the restart included.
TEST(RunJournal, AResumedRunWritesItsLibraryCopyAsACleanRunDoes) {
  enum class Before { whole, lagging, gone };
  for (const Before before : {Before::whole, Before::lagging, Before::gone}) {
    SCOPED_TRACE(static_cast<int>(before));
    Folders f;
    std::string primary;
    {
      RunJournal interrupted;
      primary = interrupted.start(f.logs, f.lib, {f.card});
      JournalAppender(interrupted).append_placed("/a", "/b", "copied", BYTES, false);
      JournalAppender(interrupted).append_placed("/c", "/d", "copied", BYTES, false);
      ASSERT_EQ(test::read_file(primary), test::read_file(*interrupted.mirror()));
    }
    const fs::path copy = fs::path(get_history_dir(f.lib)) / fs::path(primary).filename();
    if (before == Before::lagging) {
      const std::string bytes = test::read_file(primary);
      test::write_file(copy, bytes.substr(0, bytes.find("\r\n") + 2));
    }
    if (before == Before::gone) fs::remove_all(get_history_dir(f.lib));
    // The restart: a new journal, the interrupted run's manifest resumed.
    RunJournal resumed;
    resumed.resume(primary, f.lib);
    ASSERT_EQ(resumed.mirror(), std::optional<std::string>(copy.string()));
    JournalAppender(resumed).append_placed("/e", "/f", "copied", BYTES, false);
    EXPECT_EQ(lines_of(primary).size(), 3u);
    EXPECT_EQ(test::read_file(copy), test::read_file(primary));
  }
}

// The line of a file the run made names the bytes that file holds when the line is written (a
// revert then removes only that file, never one put or changed there since); without the file
// the line goes as it is.
TEST(RunJournal, TheLineOfAFileTheRunMadeNamesItsBytes) {
  Folders f;
  RunJournal journal;
  const std::string primary = journal.start(f.logs, f.lib, {f.card});
  const fs::path nfo = fs::path(f.lib) / "Movie.nfo";
  test::write_file(nfo, "<movie/>");
  JournalAppender(journal).append_unplaced(f.card + "/Movie.mkv", nfo.string(), "generated_nfo", false);
  JournalAppender(journal).append_unplaced(f.card + "/Movie.mkv", (fs::path(f.lib) / "gone.jpg").string(),
                                           "generated_poster", false);
  fs::create_symlink(nfo, fs::path(f.lib) / "link.nfo");
  JournalAppender(journal).append_unplaced(f.card + "/Movie.mkv", (fs::path(f.lib) / "link.nfo").string(),
                                           "generated_nfo", false);
  const std::vector<JsonValue> lines = lines_of(primary);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].at("size"), 8);
  EXPECT_EQ(lines[0].at("sha256"), calc_sha256(nfo.string()));
  EXPECT_FALSE(lines[1].contains("size"));
  EXPECT_FALSE(lines[2].contains("size")) << "a link is never read for the bytes";
}
