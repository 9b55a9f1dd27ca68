// The staging files a killed run of a batch left in its destination: a revert removes those of
// gone processes whose bytes are still in a file of the batch or of its source folders, and the
// journalled edited copies of its tag writes; it keeps every other file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrix/io_atomic/files/replaced_bytes.hpp"
#include "kestrix/undo_engine/batch_staging_sweep.hpp"
#include "kestrix/undo_engine/undo_paths.hpp"
#include "support/gone_process.hpp"
#include "undo_test_util.hpp"

namespace kestrix::undo {
namespace {

using test::put_file;
using test::TempDir;
namespace fs = std::filesystem;
using test::gone_pid;

// The name is the target's own path plus a suffix, so the leftover lies in the target's folder:
// for a pid of 42, song.mp3 becomes song.mp3.staging_42_42.tmp.
std::string staging_name(const fs::path& target, long long pid) {
  return target.string() + ".staging_" + std::to_string(pid) + "_" + std::to_string(pid) + ".tmp";
}

// A batch on disk with its parsed journal lines and bounds. The members initialise in declaration
// order and the paths derive from tmp, so tmp has to stay first.
struct Batch {
  TempDir tmp;
  fs::path root = tmp / "dest";
  fs::path src = tmp / "src";
  fs::path lib = root / "Kestrix Photos" / "2019" / "05";
  // 20005 bytes, so the 12000-byte cut the cases use is a true prefix made of 'p' alone.
  std::string photo = std::string(20000, 'p') + "photo";
  std::string unfiled = std::string(9000, 'u') + "not reached";
  // The old and the edited song share their last 3000 bytes but differ in header and length, 3008
  // bytes against 3010.
  std::string original = "ID3-old|" + std::string(3000, 'a');
  std::string tagged = "ID3-newer|" + std::string(3000, 'a');
  fs::path song = root / "Kestrix Photos" / "Music" / "song.mp3";
  std::vector<JsonValue> entries;
  RestoreBounds bounds;

  Batch() {
    put_file(lib / "IMG_0001.JPG", photo);      // filed by the batch, its source gone
    put_file(src / "IMG_0002.JPG", unfiled);    // read by the run, never filed
    put_file(song, original);                   // the tag write never replaced it
    put_file(tmp / "edited", tagged);
    // Works from the two paths, so the song and the edited file must both be on disk by now.
    const auto record = replaced_bytes_of(song.string(), (tmp / "edited").string());
    entries.push_back(line((src / "IMG_0001.JPG").string(), (lib / "IMG_0001.JPG").string(), "moved_atomic"));
    // Source and destination are the same path because a tag write changes the song in place; the
    // replaced bytes travel in the line as an extra field.
    entries.push_back(json_loads(run_journal::manifest_entry_line(1700000001.0, song.string(), song.string(),
                                                                  TAG_WRITE_ACTION, REPLACED_BYTES_KEY,
                                                                  replaced_bytes_json(*record))));
    bounds.ours = true;
    // One mark for each entry, so this has to follow the last push_back; an entry added later
    // would have no mark.
    bounds.proven.assign(entries.size(), 1);
    bounds.record.state = SourceRecord::State::ok;
    bounds.record.folders = describe_source_folders({src.string()});
  }
  // Builds the text with the journal's own writer and parses it back, so the entries have the
  // shape of lines read from a manifest.
  static JsonValue line(const std::string& from, const std::string& to, const std::string& action) {
    return json_loads(run_journal::manifest_entry_line(1700000000.0, from, to, action));
  }
  int sweep() const { return sweep_batch_staging_copies(entries, folder_key(root.string()), &bounds); }
};

TEST(BatchStagingSweep, RemovesOnlyWhatTheBatchStillHoldsElsewhere) {
  struct Case {
    const char* name;
    // Makes the leftover in `b` and returns its path.
    std::function<fs::path(Batch& b)> make;
    // Also gives the expected count: the sweep must return 1 when true and 0 when false.
    bool removed;
  };
  const Case cases[] = {
      {"a copy cut short of a library file of the batch",
       [](Batch& b) {
         const fs::path p = staging_name(b.lib / "IMG_0001.JPG", gone_pid());
         put_file(p, b.photo.substr(0, 12000));
         return p;
       },
       true},
      {"an early copy of a photo of the source folders the run never filed",
       [](Batch& b) {
         // No journal line names this target, so only the bytes, equal to the whole of
         // IMG_0002.JPG in the source folder, can justify the removal.
         const fs::path p = staging_name(b.lib / ".kestrix_early_7.jpg", gone_pid());
         put_file(p, b.unfiled);
         return p;
       },
       true},
      {"a small copy cut short of a source",
       [](Batch& b) {
         const fs::path p = staging_name(b.lib / ".kestrix_early_8.jpg", gone_pid());
         put_file(p, b.unfiled.substr(0, 100));
         return p;
       },
       true},
      {"the journalled edited copy of a tag write",
       [](Batch& b) {
         // These bytes are in no file under the destination or the source folder; the tag write's
         // journal line is what accounts for them.
         const fs::path p = staging_name(b.song, gone_pid());
         put_file(p, b.tagged);
         return p;
       },
       true},
      {"bytes found nowhere",
       [](Batch& b) {
         // The first 12000 bytes agree with the photo and the next one does not ('s' against 'p'),
         // so a match of the beginning alone must not count.
         const fs::path p = staging_name(b.lib / "IMG_0001.JPG", gone_pid());
         put_file(p, std::string(12000, 'p') + "something else");
         return p;
       },
       false},
      {"an edited copy of the song's size with other bytes",
       [](Batch& b) {
         const fs::path p = staging_name(b.song, gone_pid());
         std::string other = b.tagged;
         // Only the last byte changes and the length stays 3010, so a comparison by size would
         // wrongly accept it.
         other.back() = 'b';
         put_file(p, other);
         return p;
       },
       false},
      {"a copy of a process that still runs",
       [](Batch& b) {
         // The test's own pid is certain to be running; name pattern and bytes are those of the
         // first case, so the live process alone decides.
         const fs::path p = staging_name(b.lib / "IMG_0001.JPG", ::getpid());
         put_file(p, b.photo.substr(0, 12000));
         return p;
       },
       false},
      {"a copy in a folder the batch filed nothing into",
       [](Batch& b) {
         // Under the destination root, but no entry has a destination in this folder.
         const fs::path p = staging_name(b.root / "Elsewhere" / "IMG_0001.JPG", gone_pid());
         put_file(p, b.photo.substr(0, 12000));
         return p;
       },
       false},
      {"a link with a staging name",
       [](Batch& b) {
         const fs::path p = staging_name(b.lib / "IMG_0001.JPG", gone_pid());
         // The link leads to a real source photo, so following it would find matching bytes.
         fs::create_symlink(b.src / "IMG_0002.JPG", p);
         return p;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh batch for each case keeps one leftover from being counted in the next.
    Batch b;
    const fs::path leftover = c.make(b);
    EXPECT_EQ(b.sweep(), c.removed ? 1 : 0);
    EXPECT_EQ(test::exists_entry(leftover), !c.removed);
    // The batch's own files are never touched.
    EXPECT_EQ(test::read_file(b.lib / "IMG_0001.JPG"), b.photo);
    EXPECT_EQ(test::read_file(b.src / "IMG_0002.JPG"), b.unfiled);
    EXPECT_EQ(test::read_file(b.song), b.original);
  }
}

// The leftover is the one the first case above sees removed, so the root key is the only
// difference.
TEST(BatchStagingSweep, ABatchWithoutADestinationRootSweepsNothing) {
  Batch b;
  const fs::path p = staging_name(b.lib / "IMG_0001.JPG", gone_pid());
  put_file(p, b.photo.substr(0, 12000));
  EXPECT_EQ(sweep_batch_staging_copies(b.entries, "", &b.bounds), 0);
  EXPECT_TRUE(fs::exists(p));
}

}  // namespace
}  // namespace kestrix::undo
