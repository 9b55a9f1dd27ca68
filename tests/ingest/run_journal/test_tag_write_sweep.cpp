// The edited copies of tag writes a killed run left beside songs of the library: removed when a
// tag-write line this computer wrote records their size and SHA-256 for a song inside the
// collection folder and their process is gone; every other file stays, whatever a line planted on
// the library drive says.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/ingest/run_journal/library_reconcile.hpp"
#include "kestrix/ingest/run_journal/run_manifest.hpp"
#include "kestrix/ingest/run_journal/tag_write_sweep.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/files/replaced_bytes.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "support/gone_process.hpp"
#include "support/kill_sweep.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::run_journal {
namespace {

namespace fs = std::filesystem;
using test::gone_pid;

// Where the tag write's line is.
enum class TagLine {
  none,                 // no line for the write
  ours,                 // in the run's manifest in the log folder (with its record) and its history copy
  appended,             // appended to the history folder's copy of the run's manifest only
  made_up,              // in a manifest made up in the history folder
  ours_without_record,  // in the log folder's manifest, whose record is gone
};

TEST(TagWriteSweep, RemovesOnlyTheEditedCopyThisComputerJournalledForASongOfTheCollection) {
  struct Case {
    const char* name;
    bool song_in_collection;
    TagLine line;
    bool edited_bytes;   // the leftover holds the edited version (else other bytes of its size)
    bool owner_gone;
    bool removed;
  };
  const Case cases[] = {
      {"journalled edited copy", true, TagLine::ours, true, true, true},
      {"song outside the collection folder", false, TagLine::ours, true, true, false},
      {"no line for the write", true, TagLine::none, true, true, false},
      {"other bytes of the edited size", true, TagLine::ours, false, true, false},
      {"its process still runs", true, TagLine::ours, true, false, false},
      {"line appended to the history copy", true, TagLine::appended, true, true, false},
      {"line in a manifest made up in the history folder", true, TagLine::made_up, true, true, false},
      {"the batch's record is gone", true, TagLine::ours_without_record, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const fs::path dst = tmp / "dst", collection = dst / "Kestrix Media", logs = tmp / "logs";
    const fs::path history = get_history_dir(dst.string());
    const fs::path song = (c.song_in_collection ? collection : dst / "Elsewhere") / "Music" / "A" / "song.mp3";
    const std::string original = "ID3-old|" + std::string(4000, 'a');
    const std::string tagged = "ID3-newer|" + std::string(4000, 'a');
    fs::create_directories(song.parent_path());
    fs::create_directories(history);
    fs::create_directories(logs);
    test::write_file(song, original);
    test::write_file(tmp / "edited", tagged);
    const auto record = replaced_bytes_of(song.string(), (tmp / "edited").string());
    ASSERT_TRUE(record.has_value());
    const std::string name = "manifest_20260101_000001.jsonl";
    const std::string filed = manifest_entry_line(1700000000.0, "/src/song.mp3", song.string(), "moved_atomic");
    const std::string tag_write = manifest_entry_line(1700000001.0, song.string(), song.string(), TAG_WRITE_ACTION,
                                                      REPLACED_BYTES_KEY, replaced_bytes_json(*record));
    // The run journals into its log folder and mirrors into the history folder; a line planted
    // there is written into the copy on the library drive alone.
    append_manifest_line((logs / name).string(), (history / name).string(), filed);
    if (c.line == TagLine::ours || c.line == TagLine::ours_without_record) {
      append_manifest_line((logs / name).string(), (history / name).string(), tag_write);
    }
    if (c.line == TagLine::appended) test::write_file(history / name, test::read_file(history / name) + tag_write);
    if (c.line == TagLine::made_up) test::write_file(history / "manifest_20260101_000002.jsonl", tag_write);
    if (c.line != TagLine::ours_without_record) {
      write_source_record(source_record_path((logs / name).string()), name, describe_source_folders({"/src"}));
    }
    const long long pid = c.owner_gone ? gone_pid() : ::getpid();
    const fs::path leftover = song.string() + ".staging_" + std::to_string(pid) + "_" + std::to_string(pid) + ".tmp";
    std::string bytes = tagged;
    if (!c.edited_bytes) bytes.back() = 'b';
    test::write_file(leftover, bytes);

    // As every ingest sweeps: the manifests of the library, each with this computer's copy.
    AlreadyProcessedMap done;
    const ReconcileOutcome outcome =
        prepare_library_for_ingest(library_journal(nullptr, dst.string(), collection.string(), {{logs.string()}, {}},
                                                   {}, false, true),
                                   ReconcileProfile{}, {}, false, done);
    EXPECT_EQ(outcome.staging_removed, c.removed ? 1 : 0);
    EXPECT_EQ(fs::exists(leftover), !c.removed);
    EXPECT_EQ(test::read_file(song), original);
  }
}

// A copy whose batch has no copy of this computer's ("" for it) acts on nothing, even when it
// holds the very line that makes the run's own copy act.
TEST(TagWriteSweep, ACopyWithoutThisComputersJournalRemovesNothing) {
  test::TempDir tmp;
  const fs::path collection = tmp / "Kestrix Media", logs = tmp / "logs";
  const fs::path song = collection / "Music" / "A" / "song.mp3";
  fs::create_directories(song.parent_path());
  fs::create_directories(logs);
  test::write_file(song, "ID3-old|" + std::string(4000, 'a'));
  test::write_file(tmp / "edited", "ID3-newer|" + std::string(4000, 'a'));
  const auto record = replaced_bytes_of(song.string(), (tmp / "edited").string());
  ASSERT_TRUE(record.has_value());
  const fs::path manifest = logs / "manifest_20260101_000001.jsonl";
  append_manifest_line(manifest.string(), std::nullopt,
                       manifest_entry_line(1700000001.0, song.string(), song.string(), TAG_WRITE_ACTION,
                                           REPLACED_BYTES_KEY, replaced_bytes_json(*record)));
  write_source_record(source_record_path(manifest.string()), manifest.filename().string(),
                      describe_source_folders({"/src"}));
  const long long pid = gone_pid();
  const fs::path leftover = song.string() + ".staging_" + std::to_string(pid) + "_" + std::to_string(pid) + ".tmp";
  fs::copy_file(tmp / "edited", leftover);
  EXPECT_EQ(sweep_tag_write_leftovers({{manifest.string(), ""}}, collection.string()), 0);
  EXPECT_TRUE(fs::exists(leftover));
  EXPECT_EQ(sweep_tag_write_leftovers({{manifest.string(), manifest.string()}}, collection.string()), 1);
  EXPECT_FALSE(fs::exists(leftover));
}

// The sweep killed after each file it removes, then made again: every edited copy this
// computer journalled goes in the end, a copy only planted lines name never does, and no song
// loses a byte.
TEST(TagWriteSweep, KilledAfterEachRemovalThenMadeAgainItRemovesOnlyWhatThisComputerJournalled) {
  const std::string name = "manifest_20260101_000001.jsonl";
  struct Library {
    test::TempDir tmp;
    fs::path dst = tmp / "dst", collection = dst / "Kestrix Media", logs = tmp / "logs";
    fs::path history = get_history_dir(dst.string());
    std::vector<fs::path> songs, ours, planted;  // the songs, and the leftovers by whose line names them
    std::vector<std::string> originals;
  };
  auto make = [&](Library& lib) {
    fs::create_directories(lib.history);
    fs::create_directories(lib.logs);
    std::string genuine, appended, made_up;
    const long long pid = gone_pid();
    for (int i = 0; i < 5; ++i) {
      const fs::path song = lib.collection / "Music" / "A" / ("song " + std::to_string(i) + ".mp3");
      fs::create_directories(song.parent_path());
      const std::string original = "ID3-old " + std::to_string(i) + "|" + std::string(3000, 'a');
      test::write_file(song, original);
      const fs::path edited = lib.tmp / ("edited " + std::to_string(i));
      test::write_file(edited, "ID3-newer " + std::to_string(i) + "|" + std::string(3000, 'a'));
      const auto record = replaced_bytes_of(song.string(), edited.string());
      ASSERT_TRUE(record.has_value());
      const std::string l = manifest_entry_line(1700000001.0 + i, song.string(), song.string(), TAG_WRITE_ACTION,
                                                REPLACED_BYTES_KEY, replaced_bytes_json(*record));
      // Songs 0-2: this computer's writes; 3: a line appended to the history copy; 4: a made-up manifest.
      (i < 3 ? genuine : i == 3 ? appended : made_up) += l;
      const fs::path leftover = song.string() + ".staging_" + std::to_string(pid) + "_" + std::to_string(i) + ".tmp";
      fs::copy_file(edited, leftover);
      lib.songs.push_back(song);
      lib.originals.push_back(original);
      (i < 3 ? lib.ours : lib.planted).push_back(leftover);
    }
    test::write_file(lib.logs / name, genuine);
    write_source_record(source_record_path((lib.logs / name).string()), name, describe_source_folders({"/src"}));
    test::write_file(lib.history / name, genuine + appended);
    test::write_file(lib.history / "manifest_20260101_000002.jsonl", made_up);
  };
  auto sweep = [](const Library& lib) {
    AlreadyProcessedMap done;
    return prepare_library_for_ingest(library_journal(nullptr, lib.dst.string(), lib.collection.string(),
                                                      {{lib.logs.string()}, {}}, {}, false, false),
                                      ReconcileProfile{}, {}, false, done)
        .staging_removed;
  };
  const int points = test::kill_sweep::sweep([&](int n) {
    SCOPED_TRACE("killed after change " + std::to_string(n));
    Library lib;
    make(lib);
    const bool killed = test::kill_sweep::killed_in_child([&] {
      ScopedFileSystemOps scoped(test::kill_sweep::kill_after_change(real_file_system_ops(), n));
      sweep(lib);
    });
    for (const fs::path& p : lib.planted) EXPECT_TRUE(fs::exists(p)) << p;
    std::int64_t left = 0;
    for (const fs::path& p : lib.ours) left += fs::exists(p) ? 1 : 0;
    if (killed) {
      EXPECT_EQ(left, 3 - n);  // each change it makes is one removal
    }
    EXPECT_EQ(sweep(lib), left);
    for (const fs::path& p : lib.ours) EXPECT_FALSE(fs::exists(p)) << p;
    for (const fs::path& p : lib.planted) EXPECT_TRUE(fs::exists(p)) << p;
    for (std::size_t i = 0; i < lib.songs.size(); ++i) EXPECT_EQ(test::read_file(lib.songs[i]), lib.originals[i]);
    return killed;
  });
  EXPECT_EQ(points, 3);
}

}  // namespace
}  // namespace kestrix::run_journal
