/*
 * These tests check the index that Engine::build_past_image_manifest_index makes from the
 * manifests in a log folder: for each source folder, the images that earlier runs moved out of it
 * and where they are now. line() writes one journal line, and the PastIndex fixture stores
 * manifests together with their records and turns the result into plain pairs. Manifests are read
 * from the newest name to the oldest, which decides the order of the pairs, the winner for a
 * repeated destination and the order of warnings. The later tests cover what is refused: broken
 * lines, overlong lines, odd file types and manifests without a valid record.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../probe/media_fixtures.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/journal/manifest_reading.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_metadata_poster_engine.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using Engine = CinemaMetadataAndPosterEngine;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using PairIndex = std::map<std::string, Pairs>;

// The bytes every line of these manifests names (the index only carries them: recovery checks them).
constexpr std::int64_t NAMED_SIZE = 7;
// A SHA-256 has 64 hexadecimal digits.
const std::string NAMED_SHA = std::string(64, 'a');

// `text` with the bytes added to each line that is a JSON object naming none.
std::string with_named_bytes(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool ended = end != std::string::npos;
    // A last line without a line end is kept that way, since the tests of a torn line depend on
    // the missing newline.
    if (!ended) end = text.size();
    std::string one = text.substr(start, end - start);
    start = ended ? end + 1 : end;
    bool object = false;
    try {
      // Broken and blank lines make the parser throw and stay as they are, as do arrays and
      // objects that already name a size. The tests can therefore pass damaged text through here
      // without having it repaired.
      const JsonValue v = json_loads(one);
      object = v.is_object() && !v.contains("size");
    } catch (const std::exception&) {
    }
    if (object) {
      // The last brace is the one that closes the object, also when objects are nested inside it.
      const std::size_t brace = one.rfind('}');
      // An empty object, two characters long, gets no leading comma. Otherwise {"a": 1} becomes
      // {"a": 1, "size": 7, "sha256": "aaa..."}.
      one.insert(brace, std::string(one.size() > 2 ? ", " : "") + "\"size\": " + std::to_string(NAMED_SIZE) +
                            ", \"sha256\": \"" + NAMED_SHA + "\"");
    }
    out += one;
    if (ended) out += "\n";
  }
  return out;
}

// One manifest line as the run journal writes it.
std::string line(const std::string& src, const std::string& dst, const std::string& action = "moved_atomic") {
  JsonValue v = JsonValue::object();
  v["timestamp"] = 1766800000.25;
  v["original_src"] = src;
  v["final_dst"] = dst;
  v["action"] = action;
  // The one-line form matters because a line break ends an entry in this format.
  return json_dumps(v, json_one_line_form()) + "\n";
}

// A private log folder holding manifests with their records, as runs leave them.
struct PastIndex : ::testing::Test {
  test::TempDir tmp;
  // Built from `tmp`, so it must stay declared after it: members are initialised in the order of
  // declaration.
  fs::path logs = tmp / "logs";
  void SetUp() override {
    fs::create_directories(logs);
    // The index refuses a log folder that others can write to, so the mode is set outright instead
    // of being left to the umask.
    fs::permissions(logs, fs::perms::owner_all, fs::perm_options::replace);
  }
  void manifest(const std::string& stamp, const std::string& text) { named(logs / ("manifest_" + stamp + ".jsonl"), text); }
  // A manifest of any name, with its record.
  void named(const fs::path& path, const std::string& text) {
    test::write_file(path, with_named_bytes(text));
    // Without this record the lines of the manifest are not used. It is written after the text and
    // is not renewed when a test overwrites the file later.
    write_source_record(source_record_path(path.string()), path.filename().string(), {});
  }
  // Without an argument the build must be silent, and any warning fails the test. A test that
  // expects warnings passes a string and checks the text itself.
  PairIndex build(std::string* err_text = nullptr) {
    test::CaptureStderr err;
    ManifestImageIndex index = Engine::build_past_image_manifest_index(logs.string());
    const std::string text = err.text();
    if (err_text) {
      *err_text = text;
    } else {
      EXPECT_EQ(text, "");
    }
    PairIndex out;
    for (const auto& [key, images] : index) {
      for (const PastImage& image : images) {
        // Size and hash are checked here for each image and then dropped, so the tests can compare
        // bare pairs of stem and destination.
        EXPECT_EQ(image.size, NAMED_SIZE);
        EXPECT_EQ(image.sha256, NAMED_SHA);
        out[key].emplace_back(image.stem, image.stored);
      }
    }
    return out;
  }
};

// The limit is 40 manifests. Each one uses a folder of its own, so a missing "/films/f00" shows
// that the lowest stamp was left out and not some other. The zero padding makes the order of the
// names that of the numbers.
TEST_F(PastIndex, FortyOneManifestsTheOldestIsNotRead) {
  for (int i = 0; i < 41; ++i) {
    const std::string stamp = fmt::format("20260101_{:06d}", i);
    manifest(stamp, line(fmt::format("/films/f{:02d}/poster.jpg", i), fmt::format("/photos/p{:02d}.jpg", i)));
  }
  const PairIndex index = build();
  EXPECT_EQ(index.size(), 40u);
  EXPECT_FALSE(index.contains("/films/f00"));
  for (int i = 1; i < 41; ++i) {
    const auto it = index.find(fmt::format("/films/f{:02d}", i));
    ASSERT_NE(it, index.end()) << i;
    EXPECT_EQ(it->second, (Pairs{{"poster", fmt::format("/photos/p{:02d}.jpg", i)}}));
  }
}

// The four files name the same source but different destinations, so the number in the result
// tells which one was read. A name must begin with "manifest_" in lower case and end in ".jsonl";
// what stands between is free.
TEST_F(PastIndex, OnlyManifestNamesCountWhateverTheirStamp) {
  named(logs / "manifest_report.txt", line("/a/cover.jpg", "/p/1.jpg"));
  named(logs / "old_manifest_1.jsonl", line("/a/cover.jpg", "/p/2.jpg"));
  named(logs / "Manifest_20260101_000000.jsonl", line("/a/cover.jpg", "/p/3.jpg"));
  named(logs / "manifest_anything.jsonl", line("/a/cover.jpg", "/p/4.jpg"));
  EXPECT_EQ(build(), (PairIndex{{"/a", {{"cover", "/p/4.jpg"}}}}));
}

// Five of the seven lines drop out: a source that is no image although its destination is named
// like one, a source without an extension, an empty source, an empty destination and a destination
// inside the quarantine folder.
TEST_F(PastIndex, PairsKeepTheirSourceStemLowerCasedAndTheDestinationAsWritten) {
  manifest("20260102_100000", line("/Films/Alien/poster.JPG", "/Lib/Photos/2020/photo_000001.jpg") +
                                  line("/Films/Alien/Fanart.png", "/Lib/Photos/2020/photo_000002.png") +
                                  line("/Films/Alien/Alien.mkv", "/Lib/Photos/2020/video.jpg") +
                                  line("/Films/Alien/notes", "/Lib/x.jpg") + line("", "/Lib/y.jpg") +
                                  line("/Films/Alien/z.jpg", "") +
                                  line("/Films/Alien/cover.jpg", "/Lib/Kestrix Quarantine/Exact_Duplicates/c.jpg"));
  EXPECT_EQ(build(), (PairIndex{{"/Films/Alien",
                                          {{"poster", "/Lib/Photos/2020/photo_000001.jpg"},
                                           {"fanart", "/Lib/Photos/2020/photo_000002.png"}}}}));
}

// "/Lib/p.jpg" and "/Lib//p.jpg" are the same destination once normalised, so the older cover
// loses its entry while the older front keeps its own. The winner's path is still returned with
// the double slash it was written with.
TEST_F(PastIndex, OneDestinationInTwoManifestsTheNewerWins) {
  manifest("20260101_090000", line("/old/src/cover.jpg", "/Lib/p.jpg") + line("/old/src/front.jpg", "/Lib/q.jpg"));
  manifest("20260103_090000", line("/new/src/poster.jpg", "/Lib//p.jpg") + line("/new/src/folder.jpg", "/Lib/r.jpg"));
  EXPECT_EQ(build(), (PairIndex{{"/new/src", {{"poster", "/Lib//p.jpg"}, {"folder", "/Lib/r.jpg"}}},
                                         {"/old/src", {{"front", "/Lib/q.jpg"}}}}));
}

// The older manifest was written first here, yet "one" comes last: manifests go from new to old,
// the lines inside each from top to bottom.
TEST_F(PastIndex, NewerManifestsComeFirstWithinAFolderAndLinesKeepTheirOrder) {
  manifest("20260101_000000", line("/m/a/one.jpg", "/L/1.jpg"));
  manifest("20260105_000000", line("/m/a/two.jpg", "/L/2.jpg") + line("/m/a/three.jpg", "/L/3.jpg"));
  EXPECT_EQ(build(), (PairIndex{{"/m/a", {{"two", "/L/2.jpg"}, {"three", "/L/3.jpg"}, {"one", "/L/1.jpg"}}}}));
}

// A broken line inside a manifest makes the whole manifest unreadable for the journal reader:
// nothing of it is used, one parse warning, and the next manifest is read.
TEST_F(PastIndex, ABrokenLineGivesNothingOfItsManifestAndOneParseWarning) {
  manifest("20260102_000000", line("/m/a/cover.jpg", "/L/1.jpg") + "\n   \n" + line("/m/a/front.jpg", "/L/2.jpg") +
                                  "{\"original_src\": \"/m/a/x.jpg\", \n" + line("/m/a/later.jpg", "/L/3.jpg"));
  // Uses another folder, so that any pair kept from the broken manifest would stand out as "/m/a".
  manifest("20260101_000000", line("/m/b/poster.jpg", "/L/4.jpg"));
  std::string err;
  const PairIndex index = build(&err);
  EXPECT_EQ(index, (PairIndex{{"/m/b", {{"poster", "/L/4.jpg"}}}}));
  const auto lines = test::stderr_lines(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  // Just the start is compared, because the reason after the colon is the parser's own wording.
  EXPECT_EQ(lines[0].rfind("[POSTER INDEX PARSE WARNING] 'manifest_20260102_000000.jsonl': ", 0), 0u) << err;
}

// A torn last line (a run killed inside an append) leaves the lines before it.
TEST_F(PastIndex, ATornLastLineKeepsTheEarlierPairs) {
  // The difference from a broken line is the missing newline at the very end. build() without an
  // argument also demands that no warning is given.
  manifest("20260102_000000", line("/m/a/cover.jpg", "/L/1.jpg") + "{\"original_src\": \"/m/a/x.jpg\", ");
  EXPECT_EQ(build(), (PairIndex{{"/m/a", {{"cover", "/L/1.jpg"}}}}));
}

// Two ways to be unusable: valid JSON that is an array, and an object with the byte 0xFF, which
// never occurs in UTF-8. Either one discards the valid lines of its manifest too. The warnings
// come in reading order, newest first.
TEST_F(PastIndex, ALineThatIsNoObjectOrNoUtf8IsAParseWarning) {
  manifest("20260102_000000", line("/m/a/cover.jpg", "/L/1.jpg") + "[1, 2]\n" + line("/m/a/x.jpg", "/L/x.jpg"));
  manifest("20260101_000000", line("/m/b/cover.jpg", "/L/2.jpg") + "{\"original_src\": \"/m/b/\xff.jpg\"}\n");
  manifest("20260100_000000", line("/m/c/cover.jpg", "/L/3.jpg"));
  std::string err;
  const PairIndex index = build(&err);
  EXPECT_EQ(index, (PairIndex{{"/m/c", {{"cover", "/L/3.jpg"}}}}));
  const auto lines = test::stderr_lines(err);
  ASSERT_EQ(lines.size(), 2u) << err;
  EXPECT_EQ(lines[0].rfind("[POSTER INDEX PARSE WARNING] 'manifest_20260102_000000.jsonl': ", 0), 0u) << err;
  EXPECT_EQ(lines[1].rfind("[POSTER INDEX PARSE WARNING] 'manifest_20260101_000000.jsonl': ", 0), 0u) << err;
}

// The values 0, null and false and a missing field count as empty and drop their line. Spaces and
// tabs around a path are trimmed. The lone surrogate in the last line can't be written as UTF-8
// and is replaced by U+FFFD, the bytes EF BF BD.
TEST_F(PastIndex, FieldsFollowTheirTruthValue) {
  manifest("20260102_000000",
           "{\"original_src\": \"/m/a/cover.jpg\", \"final_dst\": 0}\n"
           "{\"original_src\": null, \"final_dst\": \"/L/1.jpg\"}\n"
           "{\"original_src\": false, \"final_dst\": \"/L/2.jpg\"}\n"
           "{\"final_dst\": \"/L/3.jpg\"}\n"
           "{\"original_src\": \"  /m/a/front.jpg\\t\", \"final_dst\": \" /L/4.jpg \"}\n"
           "{\"original_src\": \"/m/a/\\udce9t\\u00e9.JPG\", \"final_dst\": \"/L/5.jpg\"}\n");
  EXPECT_EQ(build(), (PairIndex{{"/m/a", {{"front", "/L/4.jpg"}, {"\xEF\xBF\xBDt\xC3\xA9", "/L/5.jpg"}}}}));
}

// Double slashes, "." and ".." are resolved, so the first two lines share a key, while
// "/films/alien" stays a folder apart.
TEST_F(PastIndex, FolderKeysAreNormalPathsAndKeepLetterCase) {
  manifest("20260102_000000", line("/Films//Alien/./cover.jpg", "/L/1.jpg") +
                                  line("/Films/Alien/sub/../front.jpg", "/L/2.jpg") +
                                  line("/films/alien/poster.jpg", "/L/3.jpg"));
  const PairIndex index = build();
  // Lookups have to go through the same key function; it also removes the trailing slash used
  // here.
  EXPECT_EQ(index.at(manifest_image_folder_key("/Films/Alien/")), (Pairs{{"cover", "/L/1.jpg"}, {"front", "/L/2.jpg"}}));
  EXPECT_EQ(index.at(manifest_image_folder_key("/films/alien")), (Pairs{{"poster", "/L/3.jpg"}}));
}

TEST_F(PastIndex, AManifestThatCannotBeReadGivesAReadWarningAndTheNextIsRead) {
  // A folder that bears a manifest's name can be opened but not read like a file.
  fs::create_directories(logs / "manifest_20260109_000000.jsonl");
  manifest("20260101_000000", line("/m/a/cover.jpg", "/L/1.jpg"));
  std::string err;
  EXPECT_EQ(build(&err), (PairIndex{{"/m/a", {{"cover", "/L/1.jpg"}}}}));
  const auto lines = test::stderr_lines(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_EQ(lines[0], "[POSTER INDEX READ WARNING] 'manifest_20260109_000000.jsonl': Is a directory");
}

TEST_F(PastIndex, AFifoOrADeviceNamedLikeAManifestIsPassedOverAtOnce) {
  // A FIFO with no writer would hold the pass in open(); a device would never end.
  ASSERT_EQ(::mkfifo((logs / "manifest_20260109_000000.jsonl").c_str(), 0600), 0);
  // This one is refused for being a link, whatever it points to, and so gets a different message
  // from the FIFO.
  fs::create_symlink("/dev/zero", logs / "manifest_20260108_000000.jsonl");
  manifest("20260101_000000", line("/m/a/cover.jpg", "/L/1.jpg"));
  std::string err;
  EXPECT_EQ(build(&err), (PairIndex{{"/m/a", {{"cover", "/L/1.jpg"}}}}));
  const auto lines = test::stderr_lines(err);
  ASSERT_EQ(lines.size(), 2u) << err;
  EXPECT_EQ(lines[0], "[POSTER INDEX READ WARNING] 'manifest_20260109_000000.jsonl': Not a regular file");
  EXPECT_EQ(lines[1], "[POSTER INDEX READ WARNING] 'manifest_20260108_000000.jsonl': '" +
                          (logs / "manifest_20260108_000000.jsonl").string() + "' is a link, not the journal itself");
}

// A log folder that doesn't exist, or an empty path, just means that there are no past runs.
// Something that exists but can't be listed is worth a warning.
TEST_F(PastIndex, AMissingFolderIsSilentAndAFolderThatCannotBeListedWarns) {
  test::CaptureStderr err;
  EXPECT_TRUE(Engine::build_past_image_manifest_index((tmp / "none").string()).empty());
  EXPECT_TRUE(Engine::build_past_image_manifest_index("").empty());
  EXPECT_EQ(err.text(), "");
  test::write_file(tmp / "plain", "not a folder");
  // A second capture keeps this warning apart from the silence checked above.
  test::CaptureStderr err2;
  EXPECT_TRUE(Engine::build_past_image_manifest_index((tmp / "plain").string()).empty());
  EXPECT_EQ(err2.text().rfind("[POSTER INDEX I/O WARNING] Cannot list '" + (tmp / "plain").string() + "': ", 0), 0u);
}

// A line longer than the journal reader's bound is refused like a broken one, once that many
// bytes of it were read (never held whole); a line of exactly the bound is read.
TEST_F(PastIndex, ALineOverTheBoundIsAParseWarningAndTheNextManifestIsRead) {
  const std::string first = line("/m/a/cover.jpg", "/L/1.jpg");
  // The size and hash are added before the padding, because manifest() would otherwise add them
  // afterwards and push the line over the bound.
  std::string at_cap = with_named_bytes(line("/m/a/front.jpg", "/L/2.jpg"));
  const std::uint64_t cap = JOURNAL_MAX_LINE_BYTES;
  // The padded text is cap + 1 bytes long, and its newline doesn't count, so the line itself has
  // exactly cap bytes.
  at_cap.insert(1, std::string(cap - at_cap.size() + 1, ' '));  // blanks inside the object
  ASSERT_EQ(at_cap.size() - 1, cap);
  manifest("20260103_000000", first + at_cap);
  // The run of "x" alone fills the bound, so the rest of the object takes the line over it.
  const std::string over = "{\"original_src\": \"/m/a/" + std::string(cap, 'x') + ".jpg\", \"final_dst\": \"/L/x.jpg\"}\n";
  // The long line is the second one, as the message says, and the valid lines on both sides of it
  // are lost with it.
  manifest("20260102_000000", line("/m/c/cover.jpg", "/L/5.jpg") + over + line("/m/a/later.jpg", "/L/3.jpg"));
  manifest("20260101_000000", line("/m/b/poster.jpg", "/L/4.jpg"));
  std::string err;
  const PairIndex index = build(&err);
  EXPECT_EQ(index, (PairIndex{{"/m/a", {{"cover", "/L/1.jpg"}, {"front", "/L/2.jpg"}}},
                              {"/m/b", {{"poster", "/L/4.jpg"}}}}));
  EXPECT_EQ(err, "[POSTER INDEX PARSE WARNING] 'manifest_20260102_000000.jsonl': line 2 is longer than 1048576 bytes, "
                 "more than any journal line holds\n");
}

// Only this computer's lines count: a manifest without its record (made up, or an older run's),
// a line that names no bytes, or a folder others could write, give nothing.
TEST_F(PastIndex, OnlyLinesThisComputerWroteWithTheirBytesCount) {
  manifest("20260103_000000", line("/m/a/cover.jpg", "/L/1.jpg"));
  // Written directly and not through manifest(), so it has its bytes but no record.
  test::write_file(logs / "manifest_20260102_000000.jsonl", with_named_bytes(line("/m/b/cover.jpg", "/L/2.jpg")));
  manifest("20260101_000000", "");
  // The call before left a record for this name; now the text is replaced by a line without size
  // or hash. It gives no pair, and no warning either, as the single expected line shows.
  test::write_file(logs / "manifest_20260101_000000.jsonl", line("/m/c/cover.jpg", "/L/3.jpg"));  // no bytes named
  std::string err;
  EXPECT_EQ(build(&err), (PairIndex{{"/m/a", {{"cover", "/L/1.jpg"}}}}));
  const auto lines = test::stderr_lines(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_EQ(lines[0], "[POSTER INDEX TRUST WARNING] 'manifest_20260102_000000.jsonl': its lines are not used: "
                      "not written by this computer, or already reverted");
  // Opening the folder to everyone voids even the manifest that was accepted a moment ago.
  fs::permissions(logs, fs::perms::all, fs::perm_options::replace);
  EXPECT_EQ(build(&err), PairIndex{});
  EXPECT_EQ(err.rfind("[POSTER INDEX TRUST WARNING] No past manifest is used: the log folder '" + logs.string() +
                          "' can be written by other users (mode 0777)",
                      0),
            0u)
      << err;
}

// The 5000 lines are spread over 50 folders, 100 for each. Folder d7 gets the numbers 7, 57, 107
// and so on, so its first image must be "/L/7.jpg".
TEST_F(PastIndex, ALongManifestIsStreamed) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += line(fmt::format("/m/d{}/cover.jpg", i % 50), fmt::format("/L/{}.jpg", i));
  manifest("20260101_000000", text);
  const PairIndex index = build();
  ASSERT_EQ(index.size(), 50u);
  EXPECT_EQ(index.at("/m/d7").size(), 100u);
  EXPECT_EQ(index.at("/m/d7").front(), (std::pair<std::string, std::string>{"cover", "/L/7.jpg"}));
}

}  // namespace
}  // namespace kestrix
