// The edited copies of tag writes a killed run left beside songs of the library: removed when a
// tag-write line of the library's manifests records their size and SHA-256 for a song inside the
// collection folder and their process is gone; every other file stays.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kestrix/ingest/run_journal/run_manifest.hpp"
#include "kestrix/ingest/run_journal/tag_write_sweep.hpp"
#include "kestrix/io_atomic/files/replaced_bytes.hpp"
#include "support/gone_process.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::run_journal {
namespace {

namespace fs = std::filesystem;
using test::gone_pid;

TEST(TagWriteSweep, RemovesOnlyTheJournalledEditedCopyOfASongOfTheCollection) {
  struct Case {
    const char* name;
    bool song_in_collection;
    bool journalled;     // the manifest holds the write's line
    bool edited_bytes;   // the leftover holds the edited version (else other bytes of its size)
    bool owner_gone;
    bool removed;
  };
  const Case cases[] = {
      {"journalled edited copy", true, true, true, true, true},
      {"song outside the collection folder", false, true, true, true, false},
      {"no line for the write", true, false, true, true, false},
      {"other bytes of the edited size", true, true, false, true, false},
      {"its process still runs", true, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const fs::path collection = tmp / "dst" / "Kestrix Media";
    const fs::path song = (c.song_in_collection ? collection : tmp / "dst" / "Elsewhere") / "Music" / "A" / "song.mp3";
    const std::string original = "ID3-old|" + std::string(4000, 'a');
    const std::string tagged = "ID3-newer|" + std::string(4000, 'a');
    fs::create_directories(song.parent_path());
    test::write_file(song, original);
    test::write_file(tmp / "edited", tagged);
    const auto record = replaced_bytes_of(song.string(), (tmp / "edited").string());
    ASSERT_TRUE(record.has_value());
    const fs::path manifest = tmp / "logs" / "manifest_20260101_000001.jsonl";
    fs::create_directories(manifest.parent_path());
    append_manifest_line(manifest.string(), std::nullopt,
                         manifest_entry_line(1700000000.0, "/src/song.mp3", song.string(), "moved_atomic"));
    if (c.journalled) {
      append_manifest_line(manifest.string(), std::nullopt,
                           manifest_entry_line(1700000001.0, song.string(), song.string(), TAG_WRITE_ACTION,
                                               REPLACED_BYTES_KEY, replaced_bytes_json(*record)));
    }
    const long long pid = c.owner_gone ? gone_pid() : ::getpid();
    const fs::path leftover = song.string() + ".staging_" + std::to_string(pid) + "_" + std::to_string(pid) + ".tmp";
    std::string bytes = tagged;
    if (!c.edited_bytes) bytes.back() = 'b';
    test::write_file(leftover, bytes);

    EXPECT_EQ(sweep_tag_write_leftovers({manifest.string()}, collection.string()), c.removed ? 1 : 0);
    EXPECT_EQ(fs::exists(leftover), !c.removed);
    EXPECT_EQ(test::read_file(song), original);
  }
}

}  // namespace
}  // namespace kestrix::run_journal
