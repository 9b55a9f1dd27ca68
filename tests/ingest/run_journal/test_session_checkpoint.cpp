// The checkpoint file byte for byte, what its snapshot keeps and leaves out, the key wrapped once,
// and the loads that give none, with and without a warning.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>
#include <stdexcept>
#include <string>

#include "kestrix/ingest/run_journal/session_checkpoint.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
using namespace kestrix::run_journal;
namespace fs = std::filesystem;

namespace {

// The snapshot map of a resumed run, in the order the run snapshot gives its entries.
JsonValue resumed_snapshot(const std::string& api_key) {
  JsonValue s = JsonValue::object();
  s["source_dirs"] = JsonValue::array({"/media/Fotos Fam\xC3\xADlia", "/media/cam\xF0\x9F\x93\xB7"});
  s["dst_root"] = "/srv/Library";
  s["client_name"] = "";
  s["profile"] = "photos";
  s["coll_suffix"] = "media";
  s["struct_idx"] = 2;
  s["copy_only"] = true;
  s["dry_run"] = false;
  s["shutdown"] = false;
  s["include_photos"] = true;
  s["include_videos"] = true;
  s["cinema_nfo_poster"] = true;
  s["cinema_online_assist"] = false;
  s["opensub_api_key"] = api_key;
  s["exec_p1"] = true;
  s["batch_p2"] = false;
  s["batch_p3"] = true;
  s["lang"] = "English";
  s["prefix_photo"] = "photo";
  s["prefix_video"] = "video";
  s["before_stats"] = {{"photos", 12}, {"videos", 3}, {"bytes", 123456}};
  s["_is_resume"] = true;
  s["_completed_phases"] = JsonValue::array({"phase1"});
  s["_resume_manifest"] = "/home/u/.kestrix_logs/manifest.jsonl";
  s["other_map"] = {{"a", 1}};
  s["nothing"] = nullptr;
  s["ratio"] = 0.5;
  return s;
}

std::string fake_wrap_calls;
std::string fake_wrap(std::string_view plain) {
  fake_wrap_calls += std::string(plain) + ";";
  return "DPAPI_V1:wrapped(" + std::string(plain) + ")";
}

}  // namespace

TEST(SessionCheckpoint, GoldenFileOfAResumedSnapshot) {
  test::TempDir dir;
  const std::string path = (dir / "logs" / CHECKPOINT_FILE_NAME).string();
  fake_wrap_calls.clear();
  const JsonValue record = checkpoint_record(resumed_snapshot("abc123"), "phase3", {"phase1"},
                                             "/home/u/.kestrix_logs/manifest.jsonl", "running",
                                             "2026-03-04T05:06:07.000089", fake_wrap);
  ASSERT_TRUE(save_checkpoint_file(path, record));
  const std::string golden =
      "{\n"
      "  \"version\": \"v6.0.2\",\n"
      "  \"status\": \"running\",\n"
      "  \"saved_at\": \"2026-03-04T05:06:07.000089\",\n"
      "  \"current_phase\": \"phase3\",\n"
      "  \"completed_phases\": [\n"
      "    \"phase1\"\n"
      "  ],\n"
      "  \"manifest_file\": \"/home/u/.kestrix_logs/manifest.jsonl\",\n"
      "  \"snapshot\": {\n"
      "    \"source_dirs\": [\n"
      "      \"/media/Fotos Fam\\u00edlia\",\n"
      "      \"/media/cam\\ud83d\\udcf7\"\n"
      "    ],\n"
      "    \"dst_root\": \"/srv/Library\",\n"
      "    \"client_name\": \"\",\n"
      "    \"profile\": \"photos\",\n"
      "    \"coll_suffix\": \"media\",\n"
      "    \"struct_idx\": 2,\n"
      "    \"copy_only\": true,\n"
      "    \"dry_run\": false,\n"
      "    \"shutdown\": false,\n"
      "    \"include_photos\": true,\n"
      "    \"include_videos\": true,\n"
      "    \"cinema_nfo_poster\": true,\n"
      "    \"cinema_online_assist\": false,\n"
      "    \"opensub_api_key\": \"DPAPI_V1:wrapped(abc123)\",\n"
      "    \"exec_p1\": true,\n"
      "    \"batch_p2\": false,\n"
      "    \"batch_p3\": true,\n"
      "    \"lang\": \"English\",\n"
      "    \"prefix_photo\": \"photo\",\n"
      "    \"prefix_video\": \"video\",\n"
      "    \"ratio\": 0.5,\n"
      "    \"before_stats\": {\n"
      "      \"photos\": 12,\n"
      "      \"videos\": 3,\n"
      "      \"bytes\": 123456\n"
      "    }\n"
      "  }\n"
      "}";
  EXPECT_EQ(test::read_file(path), golden);
  EXPECT_EQ(fake_wrap_calls, "abc123;");  // wrapped once
  EXPECT_EQ(fs::directory_iterator(dir / "logs") == fs::directory_iterator(), false);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "logs"), fs::directory_iterator()), 1);  // no staging left

  // It reads back with the accented and astral names as they were.
  const auto loaded = load_checkpoint_file(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->at("snapshot").at("source_dirs"), resumed_snapshot("").at("source_dirs"));
  EXPECT_EQ(*loaded, record);
}

TEST(SessionCheckpoint, KeyWrappingTable) {
  struct Case {
    std::string stored, expected, calls;
  };
  const Case cases[] = {
      {"", "", ""},                                          // empty stays empty, not wrapped
      {"DPAPI_V1:token", "DPAPI_V1:token", ""},              // already wrapped: not twice
      {"plain", "DPAPI_V1:wrapped(plain)", "plain;"},
  };
  for (const Case& c : cases) {
    fake_wrap_calls.clear();
    const JsonValue kept = checkpoint_snapshot(resumed_snapshot(c.stored), fake_wrap);
    EXPECT_EQ(kept.at("opensub_api_key"), c.expected) << c.stored;
    EXPECT_EQ(fake_wrap_calls, c.calls) << c.stored;
  }
}

TEST(SessionCheckpoint, BeforeStatsOnlyWhenAMapAndMarkersNeverKept) {
  JsonValue snap = resumed_snapshot("");
  snap["before_stats"] = "not a map";
  JsonValue kept = checkpoint_snapshot(snap, fake_wrap);
  EXPECT_FALSE(kept.contains("before_stats"));
  snap.erase("before_stats");
  kept = checkpoint_snapshot(snap, fake_wrap);
  EXPECT_FALSE(kept.contains("before_stats"));
  for (const char* k : {"_is_resume", "_completed_phases", "_resume_manifest", "other_map", "nothing"})
    EXPECT_FALSE(kept.contains(k)) << k;
}

TEST(SessionCheckpoint, AWrappingFailureReachesTheCallerAndNothingIsWritten) {
  const auto failing = [](std::string_view) -> std::string { throw std::runtime_error("no key store"); };
  EXPECT_THROW(checkpoint_record(resumed_snapshot("k"), "phase1", {}, "", "running", "t", failing),
               std::runtime_error);
}

TEST(SessionCheckpoint, NoManifestIsAnEmptyText) {
  const JsonValue record = checkpoint_record(resumed_snapshot(""), "phase1", {}, "", "cancelled", "t", fake_wrap);
  EXPECT_EQ(record.at("manifest_file"), "");
  EXPECT_EQ(record.at("status"), "cancelled");
  EXPECT_EQ(record.at("completed_phases"), JsonValue::array());
}

TEST(SessionCheckpoint, LoadsThatGiveNone) {
  test::TempDir dir;
  const std::string path = (dir / CHECKPOINT_FILE_NAME).string();
  struct Case {
    std::string content;
    bool warned;
  };
  const Case cases[] = {
      {"[1, 2]", false},                                   // a list
      {"{\"version\": \"v1\"}", false},                    // no snapshot
      {"{\"snapshot\": [1]}", false},                      // snapshot a list
      {"", true},                                          // empty
      {"{\"snapshot\": {\"dst_root\": \"/x\"", true},      // truncated
      {"{\"snapshot\": {\"dst_root\": \"\xFF\"}}", true},  // not UTF-8
  };
  for (const Case& c : cases) {
    test::write_file(path, c.content);
    test::CaptureStderr err;
    EXPECT_FALSE(load_checkpoint_file(path).has_value()) << c.content;
    const std::string text = err.text();
    if (c.warned) {
      EXPECT_EQ(text.rfind("[CHECKPOINT PARSE WARNING] Invalid incomplete_session.json: ", 0), 0u) << text;
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    } else {
      EXPECT_EQ(text, "") << c.content;
    }
    EXPECT_TRUE(fs::exists(path));  // the file stays
  }
  // A file we wrote with a byte that is not UTF-8 in a name reads back through its escape.
  test::write_file(path, "{\"snapshot\": {\"dst_root\": \"/x\\udcff\"}}");
  const auto loaded = load_checkpoint_file(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->at("snapshot").at("dst_root"), "/x\xFF");
}

TEST(SessionCheckpoint, MissingFileAndUnreadableFile) {
  test::TempDir dir;
  test::CaptureStderr err;
  EXPECT_FALSE(load_checkpoint_file((dir / CHECKPOINT_FILE_NAME).string()).has_value());
  clear_checkpoint_file((dir / CHECKPOINT_FILE_NAME).string());  // nothing to clear: nothing said
  fs::create_directory(dir / CHECKPOINT_FILE_NAME);                // a folder cannot be read as a file
  EXPECT_FALSE(load_checkpoint_file((dir / CHECKPOINT_FILE_NAME).string()).has_value());
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("[CHECKPOINT READ I/O WARNING] Cannot read incomplete_session.json: ", 0), 0u) << text;
}

TEST(SessionCheckpoint, ClearRemovesTheFileAndAFailedSaveKeepsThePreviousOne) {
  test::TempDir dir;
  const std::string path = (dir / CHECKPOINT_FILE_NAME).string();
  const JsonValue record = checkpoint_record(resumed_snapshot(""), "phase1", {}, "", "running", "t", fake_wrap);
  ASSERT_TRUE(save_checkpoint_file(path, record));
  const std::string before = test::read_file(path);
  // A target folder that is a file: the write fails with an OS error, reported, never raised.
  test::write_file(dir / "blocker", "x");
  {
    test::CaptureStderr err;
    EXPECT_FALSE(save_checkpoint_file((dir / "blocker" / CHECKPOINT_FILE_NAME).string(), record));
    EXPECT_EQ(err.text().rfind("[CHECKPOINT I/O WARNING] Cannot save incomplete_session.json: ", 0), 0u);
  }
  EXPECT_EQ(test::read_file(path), before);
  clear_checkpoint_file(path);
  EXPECT_FALSE(fs::exists(path));
}

// The lab batch keeps the checkpoint's bytes and puts them back: a regular file's bytes as they
// are, nothing for a missing file or for anything else under the name (a link is never read).
TEST(SessionCheckpoint, ItsBytesAreKeptAndPutBackAsTheyAre) {
  kestrix::test::TempDir tmp;
  const std::string path = (tmp / "incomplete_session.json").string();
  EXPECT_EQ(checkpoint_file_bytes(path), std::nullopt);
  EXPECT_EQ(checkpoint_file_bytes(""), std::nullopt);
  const std::string bytes = "{\"snapshot\": {}}\n\xFF";
  put_back_checkpoint_file(path, bytes);
  EXPECT_EQ(checkpoint_file_bytes(path), std::optional<std::string>(bytes));
  kestrix::test::write_file(tmp / "other.json", "{}");
  fs::remove(path);
  fs::create_symlink(tmp / "other.json", path);
  EXPECT_EQ(checkpoint_file_bytes(path), std::nullopt);
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_EQ(checkpoint_file_bytes(path), std::nullopt);
  EXPECT_THROW(put_back_checkpoint_file(path, bytes), kestrix::OSError);
}

// The checkpoint is read like the log folder's other files: one that another user owns, that
// others may write, or that is a link is refused with the read warning, and so is a folder that
// others may write. Nothing of it reaches a resume.
TEST(SessionCheckpoint, ACheckpointOthersCouldHaveWrittenIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& file)> plant;
    const char* expect_why;
  };
  const std::string genuine = "{\"manifest_file\": \"/tmp/planted.jsonl\", \"snapshot\": {\"dst_root\": \"/x\"}}";
  const std::vector<Case> cases = {
      {"another user's", [](const fs::path&, const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); },
       "is owned by another user (uid 65534)"},
      {"writable by others", [](const fs::path&, const fs::path& f) { ::chmod(f.c_str(), 0666); },
       "can be written by other users (mode 0666)"},
      {"writable by the group", [](const fs::path&, const fs::path& f) { ::chmod(f.c_str(), 0620); },
       "can be written by other users (mode 0620)"},
      {"a link to a file of this user",
       [](const fs::path& d, const fs::path& f) {
         fs::rename(f, d / "elsewhere.json");
         fs::create_symlink(d / "elsewhere.json", f);
       },
       "is a link, not a regular file"},
      {"in a folder others may write", [](const fs::path& d, const fs::path&) { ::chmod(d.c_str(), 0777); },
       "can be written by other users (mode 0777)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's" && ::geteuid() != 0) continue;  // chown needs root
    test::TempDir tmp;
    const fs::path dir = tmp / "logs";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0700);
    const fs::path file = dir / CHECKPOINT_FILE_NAME;
    test::write_file(file, genuine);
    ::chmod(file.c_str(), 0600);
    ASSERT_TRUE(load_checkpoint_file(file.string()).has_value());  // the genuine one reads
    c.plant(dir, file);
    test::CaptureStderr err;
    EXPECT_FALSE(load_checkpoint_file(file.string()).has_value());
    const std::string text = err.text();
    EXPECT_EQ(text.rfind("[CHECKPOINT READ I/O WARNING] Cannot read incomplete_session.json: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.expect_why), std::string::npos) << text;
  }
}
