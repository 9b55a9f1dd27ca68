// Manifest lines byte for byte, the files of a new manifest, and appends that fail part-way.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/ingest/run_journal/journal_files.hpp"
#include "kestrix/ingest/run_journal/run_manifest.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::run_journal;
namespace fs = std::filesystem;

namespace {

// Splits at CR LF only, so a lone LF stays inside its line. The line ends are dropped: "a\r\nb"
// gives "a" and "b", and empty input gives no lines. A caller that adds up file lengths has to
// count two bytes more per line.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      out.push_back(bytes.substr(at));  // a torn tail shows up as a line without end
      break;
    }
    out.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// Takes the fields as local wall time and returns a whole second. struct tm counts years from 1900
// and months from zero, so 2026 and 3 are stored as 126 and 2.
std::chrono::system_clock::time_point local(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value lets mktime work out whether daylight saving applies on that date. Zero would
  // declare standard time and could move a summer date by an hour.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

// Compares whole lines, so a change of spacing, member order, number form or escaping fails here.
// The expected texts are raw literals and show the backslashes as they stand in the file; the CR
// LF is added in the comparison.
TEST(ManifestLine, GoldenBytes) {
  struct Case {
    double ts;
    std::string src, dst, action, expected;
  };
  const std::vector<Case> cases = {
      {1700000000.0, "C:\\Fotos\\caf\xC3\xA9.jpg", "D:\\Lib\\a\x7F.jpg", "moved_atomic",
       R"({"timestamp": 1700000000.0, "original_src": "C:\\Fotos\\caf\u00e9.jpg", "final_dst": "D:\\Lib\\a\u007f.jpg", "action": "moved_atomic"})"},
      {1700000000.25, "/src/\xF0\x9F\x98\x80.png", "/lib/x \"q\"\t.png", "copied",
       R"({"timestamp": 1700000000.25, "original_src": "/src/\ud83d\ude00.png", "final_dst": "/lib/x \"q\"\t.png", "action": "copied"})"},
      {0.5, "/src/caf\xE9.jpg", "", "generated_poster",
       R"({"timestamp": 0.5, "original_src": "/src/caf\udce9.jpg", "final_dst": "", "action": "generated_poster"})"},
      {1735689599.123456, "/a\nb", "/c\rd", "MOVE",
       R"({"timestamp": 1735689599.123456, "original_src": "/a\nb", "final_dst": "/c\rd", "action": "MOVE"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manifest_entry_line(c.ts, c.src, c.dst, c.action), c.expected + "\r\n") << c.expected;
  }
}

TEST(ManifestLine, AnExtraMemberComesAfterTheFourOfEveryLine) {
  JsonValue extra = JsonValue::object();
  extra["head"] = 10;
  extra["middle"] = "QUJD";
  EXPECT_EQ(manifest_entry_line(1700000000.0, "/lib/a.mp3", "/lib/a.mp3", "audio_tags_written", "replaced", extra),
            R"({"timestamp": 1700000000.0, "original_src": "/lib/a.mp3", "final_dst": "/lib/a.mp3", )"
            R"("action": "audio_tags_written", "replaced": {"head": 10, "middle": "QUJD"}})"
            "\r\n");
}

// Checks the size and hash members first in the built text, then through an append and the reader,
// which has to hand back the same two values.
TEST(ManifestLine, ALineThatPutsAFileInPlaceNamesItsBytesBeforeItsProof) {
  const std::string sha(64, 'a');
  EXPECT_EQ(manifest_entry_line(1700000000.0, "/s/a", "/l/a", "moved_atomic", 10, sha),
            R"({"timestamp": 1700000000.0, "original_src": "/s/a", "final_dst": "/l/a", "action": "moved_atomic", )"
            R"("size": 10, "sha256": ")" + sha + "\"}\r\n");
  // The hash must be lower-case hex and the size must not be negative. Either fault throws while
  // the line is built, before there is anything to append.
  EXPECT_THROW(manifest_entry_line(1.0, "/s/a", "/l/a", "copied", 10, std::string(64, 'A')), std::exception);
  EXPECT_THROW(manifest_entry_line(1.0, "/s/a", "/l/a", "copied", -1, sha), std::exception);

  // Through the journal's append, proven, and read back by the one reader with its bytes.
  test::TempDir dir;
  const std::string primary = (dir / "logs" / "manifest_20240101_101010.jsonl").string();
  std::filesystem::create_directories(dir / "logs");
  // The record of sources goes down before the first line, the order a started run keeps. It names
  // the manifest by file name and lists no folders here.
  write_source_record(source_record_path(primary), "manifest_20240101_101010.jsonl", {});
  append_manifest_line(primary, std::nullopt, manifest_entry_line(1.0, "/s/a", "/l/a", "moved_atomic", 10, sha));
  const std::string bytes = test::read_file(primary);
  EXPECT_LT(bytes.find("\"sha256\""), bytes.find("\"line_proof\"")) << bytes;
  const TrustedJournal read = read_trusted_journal(primary, primary);
  ASSERT_EQ(read.lines.size(), 1u);
  // The bytes are optional on a line that was read, so their presence is asserted before they are
  // dereferenced.
  ASSERT_TRUE(read.lines[0].bytes);
  EXPECT_EQ(read.lines[0].bytes->size(), 10);
  EXPECT_EQ(read.lines[0].bytes->sha256(), sha);
}

// Paths are bytes, not text: the third one is not valid UTF-8 and still has to come back
// unchanged, because a changed byte would name another file.
TEST(ManifestLine, ReadsBackToTheSamePaths) {
  const std::vector<std::string> paths = {"C:\\Fotos\\caf\xC3\xA9.jpg", "/src/\xF0\x9F\x98\x80 \xE6\x97\xA5.png",
                                          "/src/latin\xE9\xFF.jpg", "/x/\x7F\x01"};
  for (const std::string& p : paths) {
    std::string line = manifest_entry_line(manifest_time_now(), p, p + ".dst", "copied");
    // The loop variable has to be unsigned. With a signed char, a byte from 0x80 up would be
    // negative and pass the comparison.
    for (unsigned char ch : line) EXPECT_LT(ch, 0x80) << "not ASCII: " << p;
    line.resize(line.size() - 2);
    const JsonValue back = json_loads(line);
    EXPECT_EQ(back.at("original_src").get<std::string>(), p);
    EXPECT_EQ(back.at("final_dst").get<std::string>(), p + ".dst");
    // The timestamp has to stay a JSON float even when the clock gives a whole second.
    EXPECT_TRUE(back.at("timestamp").is_number_float());
  }
}

TEST(ManifestFiles, NameFromLocalTimeAndMirrorInHistory) {
  test::TempDir dir;
  // One fixed time serves the whole test, so the names can be written out in full. Each field is
  // padded with zeros: 5:06:07 becomes 050607.
  const auto when = local(2026, 3, 4, 5, 6, 7);
  EXPECT_EQ(manifest_file_name(when), "manifest_20260304_050607.jsonl");

  const std::string logs = (dir / "logs").string();
  const std::string dst = (dir / "Library").string();
  ManifestFiles files = start_manifest_files(logs, dst, when);
  EXPECT_EQ(files.primary, logs + "/manifest_20260304_050607.jsonl");
  ASSERT_TRUE(files.mirror.has_value());
  EXPECT_EQ(*files.mirror, dst + "/Kestrix History/manifest_20260304_050607.jsonl");
  EXPECT_TRUE(fs::is_directory(dst + "/Kestrix History"));  // the folder is made at the start
  EXPECT_FALSE(fs::exists(files.primary));                   // the files with their first line
  EXPECT_FALSE(fs::exists(*files.mirror));

  // An empty destination means the run has no library folder, so only the primary is named.
  EXPECT_FALSE(start_manifest_files(logs, "", when).mirror.has_value());
  // A file where the destination should be: no history folder, no mirror, no complaint.
  test::write_file(dir / "plain", "x");
  EXPECT_FALSE(start_manifest_files(logs, (dir / "plain").string(), when).mirror.has_value());
}

// The mirror fails in two ways, with a directory under its name and with a parent folder that does
// not exist. Neither reaches the caller, since the primary took the line. The texts "a" and "b"
// are not JSON objects, so they are written as given, without a proof.
TEST(ManifestAppend, BrokenMirrorIsIgnored) {
  test::TempDir dir;
  const std::string primary = (dir / "m.jsonl").string();
  fs::create_directories(dir / "mirror_is_a_dir.jsonl");
  append_manifest_line(primary, (dir / "mirror_is_a_dir.jsonl").string(), "a\r\n");
  append_manifest_line(primary, (dir / "gone" / "m.jsonl").string(), "b\r\n");
  EXPECT_EQ(test::read_file(primary), "a\r\nb\r\n");
}

TEST(ManifestAppend, APrimaryThatTakesNoLineLeavesItToTheMirrorSyncedAndOnlyBothFailingThrows) {
  test::TempDir dir;
  const std::string primary = (dir / "log/m.jsonl").string();
  const std::string mirror = (dir / "lib/m.jsonl").string();
  fs::create_directories(dir / "log");
  fs::create_directories(dir / "lib");
  // A full log volume: every write to the primary fails.
  FileSystemOps ops = real_file_system_ops();
  int syncs_of_mirror = 0;
  ops.write_all = [&](int fd, std::string_view data) {
    // The seam receives only a descriptor, so the link under /proc/self/fd tells which copy is
    // being written. An error is returned as its errno value, and zero means success.
    const std::string at = fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
    if (at == primary) return ENOSPC;
    // The real function is fetched afresh because ops.write_all is now this lambda, and calling it
    // here would recurse without end.
    return real_file_system_ops().write_all(fd, data);
  };
  ops.fsync = [&](int fd) {
    if (fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string() == mirror) ++syncs_of_mirror;
    return real_file_system_ops().fsync(fd);
  };
  ScopedFileSystemOps scoped(ops);
  const ManifestAppend a = append_manifest_line(primary, mirror, "a\r\n");
  EXPECT_FALSE(a.primary);
  EXPECT_TRUE(a.mirror);
  EXPECT_NE(a.primary_error.find("No space left on device"), std::string::npos) << a.primary_error;
  EXPECT_EQ(test::read_file(mirror), "a\r\n");
  EXPECT_EQ(test::read_file(primary), "");
  EXPECT_EQ(syncs_of_mirror, 1) << "the only copy of the line is forced to disk";
  // Neither copy: the primary's failure reaches the caller.
  EXPECT_THROW(append_manifest_line(primary, (dir / "gone/m.jsonl").string(), "b\r\n"), OSError);
  // With no mirror given, nothing can stand in for the primary, so its failure throws just as when
  // both copies fail.
  EXPECT_THROW(append_manifest_line(primary, std::nullopt, "b\r\n"), OSError);
}

TEST(ManifestAppend, WriteThatFailsPartWayLeavesWholeLinesOnly) {
  test::TempDir dir;
  const std::string primary = (dir / "m.jsonl").string();
  const std::string mirror = (dir / "mirror.jsonl").string();
  const std::string first = manifest_entry_line(1.0, "/a", "/b", "copied");
  const std::string second = manifest_entry_line(2.0, "/c", "/d", "copied");
  const std::string third = manifest_entry_line(3.0, "/e", "/f", "copied");
  // Both copies hold each line as the primary's folder proves it.
  const auto proven = [&](const std::string& line) { return proven_journal_lines(line, "m.jsonl", dir.str()); };
  // Written with the real functions, so a whole line already stands in both copies when the later
  // writes fail. Cutting back must stop at its end and not empty the file.
  append_manifest_line(primary, mirror, first);
  {
    FileSystemOps ops = real_file_system_ops();
    ops.write_all = [](int fd, std::string_view data) {
      // Half of the data really reaches the file before the error is returned, so the append has
      // torn bytes to remove. An error without a write would leave nothing to cut back.
      const std::string_view half = data.substr(0, data.size() / 2);
      if (real_file_system_ops().write_all(fd, half) != 0) return EIO;
      return ENOSPC;  // the disk filled up after half the line
    };
    ScopedFileSystemOps failing(ops);
    // The seam fails a write to either copy, so no copy can hold the second line and the append
    // has to throw.
    EXPECT_THROW(append_manifest_line(primary, mirror, second), OSError);
    EXPECT_EQ(test::read_file(primary), proven(first));
    EXPECT_EQ(test::read_file(mirror), proven(first));  // the mirror was not reached for this line
    // The mirror alone failing part-way: also cut back, and nothing reaches the caller.
    FileSystemOps mirror_only = real_file_system_ops();
    // The counter tells the copies apart by order: call 0 is the primary, and each later call
    // leaves five bytes and fails. This holds only while the append writes the primary first and
    // in a single call.
    mirror_only.write_all = [calls = 0](int fd, std::string_view data) mutable {
      if (calls++ == 0) return real_file_system_ops().write_all(fd, data);  // the primary
      static_cast<void>(real_file_system_ops().write_all(fd, data.substr(0, 5)));
      return EIO;
    };
    // Takes the place of the outer seam until the block ends. Both are then undone, the inner one
    // first, and the third append runs on the real functions.
    ScopedFileSystemOps mirror_failing(mirror_only);
    append_manifest_line(primary, mirror, second);
  }
  append_manifest_line(primary, mirror, third);
  // The expected bytes are proven anew here, so the same line, file name and folder must give the
  // same proof each time.
  EXPECT_EQ(test::read_file(primary), proven(first) + proven(second) + proven(third));
  // The mirror lacks the second line for good: a later append adds only its own line and does not
  // fill the gap.
  EXPECT_EQ(test::read_file(mirror), proven(first) + proven(third));
  for (const std::string& l : lines_of(test::read_file(primary))) EXPECT_NO_THROW(json_loads(l)) << l;
}

TEST(ManifestAppend, EveryLineOfAGroupCarriesItsProofTheSameInBothCopies) {
  test::TempDir dir;
  const std::string primary = (dir / "logs" / "manifest_20240101_101010.jsonl").string();
  const std::string mirror = (dir / "lib" / "Kestrix History" / "manifest_20240101_101010.jsonl").string();
  std::filesystem::create_directories(dir / "logs");
  std::filesystem::create_directories(dir / "lib" / "Kestrix History");
  // A group is simply its lines joined into one string, each with its own CR LF. The append has to
  // prove them one by one, not the string as a whole.
  const std::string group =
      manifest_entry_line(1.0, "/a", "/b", "copied") + manifest_entry_line(1.0, "/c", "/d", "moved_atomic");
  const ManifestAppend append = append_manifest_line(primary, mirror, group);
  EXPECT_TRUE(append.proof_error.empty()) << append.proof_error;
  const std::string bytes = test::read_file(primary);
  EXPECT_EQ(test::read_file(mirror), bytes);
  // The test makes no key itself, so the one found here was made by the append in the primary's
  // folder.
  const auto key = JournalKey::read((dir / "logs").string());
  ASSERT_NE(key, nullptr);
  const std::vector<std::string> lines = lines_of(bytes);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& l : lines) {
    const JsonValue v = json_loads(l);
    EXPECT_EQ(v["final_dst"].is_string(), true);
    // The proof is checked against the parsed value, the raw line and the manifest's file name,
    // which both copies share. One check therefore covers both, as their bytes are equal.
    EXPECT_EQ(journal_line_proof(v, l, "manifest_20240101_101010.jsonl", key.get()), LineProofState::valid) << l;
  }
  // The line ends stay CR LF, one per line, the last byte the group's.
  EXPECT_EQ(bytes.find("\r\n") + 2 + lines[1].size() + 2, bytes.size());
  // The line closes with a quote and a brace before its CR LF, so the proof is a string member
  // inside the object and not text added after it.
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "\"}\r\n");
}

// A missing proof does not stop the journal: the line is written exactly as built, and proof_error
// carries the reason to the caller.
TEST(ManifestAppend, WithoutAKeyTheLinesStillGoAndSayWhy) {
  test::TempDir dir;
  // Something that is no key stands in the key's place: it is never replaced.
  std::filesystem::create_directories(dir / "logs" / JOURNAL_KEY_FILE_NAME);
  const std::string primary = (dir / "logs" / "m.jsonl").string();
  const std::string line = manifest_entry_line(1.0, "/a", "/b", "copied");
  const ManifestAppend append = append_manifest_line(primary, std::nullopt, line);
  EXPECT_TRUE(append.primary);
  EXPECT_FALSE(append.proof_error.empty());
  EXPECT_EQ(test::read_file(primary), line);
}

TEST(ManifestAppend, SyncFailureIsThrownButTolerableOnesAreNot) {
  test::TempDir dir;
  const std::string primary = (dir / "m.jsonl").string();
  FileSystemOps ops = real_file_system_ops();
  int code = EINVAL;
  // The code is captured by reference, so the assignment further down changes what the installed
  // fsync returns without a second seam.
  ops.fsync = [&code](int) { return code; };
  ScopedFileSystemOps seam(ops);
  // EINVAL is what fsync gives for a file that does not support syncing, so the append counts the
  // line as written.
  EXPECT_NO_THROW(append_manifest_line(primary, std::nullopt, "a\r\n"));
  code = EIO;
  // EIO means the line may not be on disk. There is no mirror to hold it, so the caller has to
  // hear of it.
  EXPECT_THROW(append_manifest_line(primary, std::nullopt, "b\r\n"), OSError);
}
