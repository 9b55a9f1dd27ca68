// The already-processed map: catalog rows and manifest lines, their precedence, destination
// checks, and the lines that are skipped against those that end the manifest pass.

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "kestrix/ingest/run_journal/already_processed.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::run_journal;
namespace fs = std::filesystem;

namespace {

class AlreadyProcessedTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  SQLiteCatalogEngine engine{(tmp / "Photos_catalog.db").string()};
  const std::string manifest = (tmp / "manifest_run.jsonl").string();

  // The resumed run's manifest is this computer's: its record lies beside it in the log folder.
  void SetUp() override {
    write_source_record(source_record_path(manifest), "manifest_run.jsonl", describe_source_folders({"/src"}));
  }

  void row(const std::string& src, const std::optional<std::string>& dst, const std::string& status = "COMPLETED") {
    auto access = engine.locked_connection();
    SQLite::Statement q(*access.conn(), "INSERT INTO catalog (file_path, final_dst, status) VALUES (?, ?, ?);");
    q.bind(1, src);
    if (dst) q.bind(2, *dst); else q.bind(2);
    q.bind(3, status);
    q.exec();
  }
  std::string existing(const std::string& name) {
    const fs::path p = tmp / "lib" / name;
    fs::create_directories(p.parent_path());
    test::write_file(p, "x");
    return p.string();
  }
};

}  // namespace

TEST(SourceKey, AbsoluteNormalisedAndCaseSensitive) {
  EXPECT_EQ(source_key("/media//a/./b/../c.jpg"), "/media/a/c.jpg");
  EXPECT_NE(source_key("/media/A.jpg"), source_key("/media/a.jpg"));
  EXPECT_EQ(source_key("rel/x.jpg"), source_key((fs::current_path() / "rel/x.jpg").string()));
}

TEST_F(AlreadyProcessedTest, EmptyCatalogAndNoManifestGiveAnEmptyMap) {
  test::CaptureStderr err;
  EXPECT_TRUE(collect_already_processed_sources(engine, "").empty());
  EXPECT_TRUE(collect_already_processed_sources(engine, (tmp / "no such.jsonl").string()).empty());
  EXPECT_EQ(err.text(), "");
}

TEST_F(AlreadyProcessedTest, CatalogRowsOfEveryStatusAndChecksDropVanishedDestinations) {
  const std::string kept = existing("kept.jpg");
  row("/src/a.jpg", kept);
  row("/src/b.jpg", std::nullopt, "DUPLICATE");
  row("/src/c.jpg", (tmp / "lib" / "moved away.jpg").string(), "HYGIENE");
  row("", kept);
  row("/src//a.jpg", kept + "2");  // the same source in another form: the later row wins

  const AlreadyProcessedMap open = collect_already_processed_sources(engine, "");
  EXPECT_EQ(open, (AlreadyProcessedMap{{"/src/a.jpg", kept + "2"},
                                       {"/src/b.jpg", ""},
                                       {"/src/c.jpg", (tmp / "lib" / "moved away.jpg").string()}}));
  const AlreadyProcessedMap checked = collect_already_processed_sources(engine, "", true);
  // With checks, the later row names a file that does not exist, so the earlier one stays.
  EXPECT_EQ(checked, (AlreadyProcessedMap{{"/src/a.jpg", kept}}));
  fs::copy_file(kept, kept + "2");
  EXPECT_EQ(collect_already_processed_sources(engine, "", true), (AlreadyProcessedMap{{"/src/a.jpg", kept + "2"}}));
}

TEST_F(AlreadyProcessedTest, ManifestPrecedenceTable) {
  row("/src/a.jpg", "/lib/from-catalog-a.jpg");
  row("/src/b.jpg", "/lib/from-catalog-b.jpg");
  test::write_file(manifest,
                   "{\"timestamp\": \"t\", \"original_src\": \"/src/a.jpg\", \"final_dst\": \"/lib/a1.jpg\", \"action\": \"copied\"}\r\n"
                   "\r\n"
                   "   \n"
                   "{\"original_src\": \"/src/a.jpg\", \"final_dst\": \"/lib/a2.jpg\", \"action\": \"sidecar\"}\n"
                   "{\"original_src\": \"/src/b.jpg\", \"final_dst\": \"\"}\n"         // empty: b keeps the catalog's
                   "{\"original_src\": \"/src/c.jpg\"}\n"                              // new key with no destination
                   "{\"original_src\": \"/src/c.jpg\", \"final_dst\": null}\n"
                   "{\"original_src\": \"\", \"final_dst\": \"/lib/x.jpg\"}\n"        // ignored
                   "{\"final_dst\": \"/lib/y.jpg\"}\n"                                 // ignored
                   "{\"original_src\": \"/src/d\\udcff.jpg\", \"final_dst\": \"/lib/d.jpg\"}");  // no line end
  test::CaptureStderr err;
  const AlreadyProcessedMap m = collect_already_processed_sources(engine, manifest);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(m, (AlreadyProcessedMap{{"/src/a.jpg", "/lib/a2.jpg"},
                                    {"/src/b.jpg", "/lib/from-catalog-b.jpg"},
                                    {"/src/c.jpg", ""},
                                    {"/src/d\xFF.jpg", "/lib/d.jpg"}}));
}

// A line is written before its file is renamed into the library: a line whose file is missing
// while its source is still there is a commit the run did not finish, and its source is filed
// again; one whose source is gone too keeps its place (a file moved on since, a drive not there).
TEST_F(AlreadyProcessedTest, ALineWhoseFileIsMissingBesideItsSourceIsAnUnfinishedCommit) {
  const std::string kept = existing("kept.jpg");
  const std::string present_src = existing("src/present.jpg");
  const std::string also_src = existing("src/also.jpg");
  const std::string missing_dst = (tmp / "lib" / "never-renamed.jpg").string();
  struct Case {
    std::string src, dst;
    bool in_map;
  } cases[] = {
      {present_src, missing_dst, false},  // killed between its line and its rename
      {also_src, kept, true},             // renamed, its source not yet removed
      {"/gone/a.jpg", missing_dst, true},  // neither there: left as it was
      {"/gone/b.jpg", kept, true},
  };
  std::string lines;
  for (const Case& c : cases) {
    lines += "{\"original_src\": \"" + c.src + "\", \"final_dst\": \"" + c.dst + "\", \"action\": \"moved_atomic\"}\n";
  }
  test::write_file(manifest, lines);
  const AlreadyProcessedMap open = collect_already_processed_sources(engine, manifest);
  const AlreadyProcessedMap checked = collect_already_processed_sources(engine, manifest, true);
  for (const Case& c : cases) {
    EXPECT_EQ(open.count(source_key(c.src)), c.in_map ? 1U : 0U) << c.src;
    EXPECT_EQ(checked.count(source_key(c.src)), c.dst == kept ? 1U : 0U) << c.src;
  }
}

// A line that names the bytes it put in place counts only while its file holds them: a file of
// another size, one of the same size with other bytes (swapped in after the line), or a link to
// the right bytes is not the line's file, and a source still there is filed again.
TEST_F(AlreadyProcessedTest, ALineCountsOnlyWhileItsFileHoldsTheSizeAndDigestItNames) {
  const std::string bytes = "the bytes the run put in place";
  const fs::path ref = existing("reference.jpg");
  test::write_file(ref, bytes);
  const std::string digest = calc_sha256(ref.string());
  std::string same_size_other = bytes;
  same_size_other[3] = static_cast<char>(same_size_other[3] ^ 0x20);
  struct Case {
    const char* name;
    std::string dst_bytes;  // what the line's file holds ("" for a link to the right bytes)
    bool names_bytes;       // the line carries "size" and "sha256"
    bool source_there;
    bool in_map, in_checked_map;
  } cases[] = {
      {"same", bytes, true, true, true, true},
      {"swapped same size", same_size_other, true, true, false, false},
      {"other size", bytes + "!", true, true, false, false},
      {"link", "", true, true, false, false},
      {"older line", same_size_other, false, true, true, true},
      {"swapped, source gone", same_size_other, true, false, true, false},
  };
  std::string lines;
  int i = 0;
  for (const Case& c : cases) {
    const std::string src = c.source_there ? existing("src/" + std::to_string(i) + ".jpg") : "/gone/" + std::to_string(i) + ".jpg";
    const fs::path dst = tmp / "lib" / ("filed_" + std::to_string(i) + ".jpg");
    if (c.dst_bytes.empty()) {
      fs::create_symlink(ref, dst);
    } else {
      test::write_file(dst, c.dst_bytes);
    }
    lines += "{\"original_src\": \"" + src + "\", \"final_dst\": \"" + dst.string() + "\", \"action\": \"moved_atomic\"";
    if (c.names_bytes) lines += ", \"size\": " + std::to_string(bytes.size()) + ", \"sha256\": \"" + digest + "\"";
    lines += "}\n";
    ++i;
  }
  test::write_file(manifest, lines);
  test::CaptureStderr err;
  const AlreadyProcessedMap open = collect_already_processed_sources(engine, manifest);
  const AlreadyProcessedMap checked = collect_already_processed_sources(engine, manifest, true);
  EXPECT_EQ(err.text(), "");
  i = 0;
  for (const Case& c : cases) {
    const std::string src =
        c.source_there ? (tmp / "lib" / "src" / (std::to_string(i) + ".jpg")).string() : "/gone/" + std::to_string(i) + ".jpg";
    EXPECT_EQ(open.count(source_key(src)), c.in_map ? 1U : 0U) << c.name;
    EXPECT_EQ(checked.count(source_key(src)), c.in_checked_map ? 1U : 0U) << c.name;
    ++i;
  }
}

// A line that is no JSON object (broken, JSON of another kind, or text that is no UTF-8) is
// left out like any line the reader refuses, with one warning naming it, and reading goes on.
TEST_F(AlreadyProcessedTest, ABrokenNonObjectOrNonUtf8LineIsLeftOutAndReadingGoesOn) {
  struct Case {
    std::string content;
    AlreadyProcessedMap expected;
    std::string warning_prefix;
  };
  const Case cases[] = {
      {"{\"original_src\": \"/s/1\", \"final_dst\": \"/d/1\"}\n{\"original_src\": \"/s/2\", \"fin\n"
       "{\"original_src\": \"/s/3\", \"final_dst\": \"/d/3\"}\n",
       {{"/s/1", "/d/1"}, {"/s/3", "/d/3"}},
       "[RESUME MANIFEST LINE WARNING] "},
      {"{\"original_src\": \"/s/1\", \"final_dst\": \"/d/1\"}\n42\n{\"original_src\": \"/s/3\", \"final_dst\": \"/d/3\"}\n",
       {{"/s/1", "/d/1"}, {"/s/3", "/d/3"}},
       "[RESUME MANIFEST LINE WARNING] line 2: "},
      {"{\"original_src\": \"/s/1\", \"final_dst\": \"/d/1\"}\n{\"original_src\": \"/s/\xFF\"}\n"
       "{\"original_src\": \"/s/3\", \"final_dst\": \"/d/3\"}\n",
       {{"/s/1", "/d/1"}, {"/s/3", "/d/3"}},
       "[RESUME MANIFEST LINE WARNING] line 2: "},
  };
  for (const Case& c : cases) {
    test::write_file(manifest, c.content);
    test::CaptureStderr err;
    EXPECT_EQ(collect_already_processed_sources(engine, manifest), c.expected) << c.content;
    const std::string text = err.text();
    EXPECT_EQ(text.rfind(c.warning_prefix, 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

// A copy the reader refuses (another user's, or one others could write) stays refused whatever
// its lines hold: a line that does not parse is no reason to read it another way, and none of its
// lines enters the map, though this computer's record of the batch lies beside it.
TEST_F(AlreadyProcessedTest, ARefusedCopyWithABrokenLineGivesNoLine) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    const char* fault;
  };
  const Case cases[] = {
      {"another user's", [&] { ASSERT_EQ(::chown(manifest.c_str(), 65534, 65534), 0); }, "owned by another user (uid 65534)"},
      {"mode 0666", [&] { ::chmod(manifest.c_str(), 0666); }, "can be written by other users (mode 0666)"},
      {"mode 0664", [&] { ::chmod(manifest.c_str(), 0664); }, "can be written by other users (mode 0664)"},
  };
  const std::string stolen = existing("stolen.jpg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(manifest);
    test::write_file(manifest, "{\"original_src\": \"/s/20\", \"final_dst\": \"" + stolen +
                                   "\"}\n{\"original_src\": \"/s/21\"}\n{\"original_src\": \"/s/2\n");
    ::chmod(manifest.c_str(), 0600);
    c.spoil();
    test::CaptureStderr err;
    EXPECT_TRUE(collect_already_processed_sources(engine, manifest).empty());
    const std::string text = err.text();
    EXPECT_EQ(text.rfind("[RESUME MANIFEST WARNING] The lines of 'manifest_run.jsonl' are not used: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.fault), std::string::npos) << text;
  }
}

TEST_F(AlreadyProcessedTest, UnreadableManifestAndClosedCatalog) {
  fs::create_directory(manifest);  // exists, but cannot be read as a file
  row("/src/a.jpg", "/lib/a.jpg");
  test::CaptureStderr err;
  EXPECT_EQ(collect_already_processed_sources(engine, manifest), (AlreadyProcessedMap{{"/src/a.jpg", "/lib/a.jpg"}}));
  EXPECT_EQ(err.text().rfind("[RESUME MANIFEST I/O WARNING] Cannot read 'manifest_run.jsonl': ", 0), 0u);
  engine.close();
  EXPECT_TRUE(collect_already_processed_sources(engine, "").empty());  // no connection: no pass, no message
}

TEST_F(AlreadyProcessedTest, ADatabaseErrorEndsTheCatalogPassOnly) {
  {
    auto access = engine.locked_connection();
    access.conn()->exec("DROP TABLE catalog;");
  }
  test::write_file(manifest, "{\"original_src\": \"/s/1\", \"final_dst\": \"/d/1\"}\n");
  test::CaptureStderr err;
  EXPECT_EQ(collect_already_processed_sources(engine, manifest), (AlreadyProcessedMap{{"/s/1", "/d/1"}}));
  EXPECT_EQ(err.text().rfind("[RESUME CATALOG QUERY WARNING] ", 0), 0u);
}
