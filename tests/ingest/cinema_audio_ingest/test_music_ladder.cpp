// The decision ladder of the music pass: one table of routes over real small files with fake
// probe records, giving for each the rung that takes the file, where it goes, its catalog row and
// the progress interval; then the frame: resume skips, the size pre-check, cancel and the
// deferred-folder step.

#include <gtest/gtest.h>

#include <filesystem>

#include "kestrix/vision_hygiene/hygiene_routing/messenger_origin.hpp"
#include "music_fixture.hpp"

namespace kestrix::test {
namespace {

namespace fs = std::filesystem;

// What kind of file a route row builds.
enum class Kind { tiny, corrupt_probe, messenger, voice, short_audio, scope_skip, duplicate, filed, resume };

struct RouteCase {
  const char* name;
  Kind kind;
  const char* folder;      // start of the destination below dst_root ("" for none)
  const char* status;      // catalog status ("" for no row)
  const char* media_type;  // catalog media type
  std::int64_t interval;   // progress interval (0: none)
  bool isolated;           // counts in hygiene_isolated
};

const RouteCase kRoutes[] = {
    {"tiny", Kind::tiny, "Kestrix Quarantine/Corrupted_Or_Empty/Music_And_Audio", "HYGIENE", "audio_hygiene", 0, true},
    {"corrupt_probe", Kind::corrupt_probe, "Kestrix Quarantine/Corrupted_Or_Empty/Music_And_Audio", "HYGIENE",
     "audio_corrupt", 0, true},
    {"messenger", Kind::messenger, "Kestrix Messengers/WhatsApp/WhatsApp Audio", "MESSENGER", ".mp3", 15, false},
    {"voice", Kind::voice, "Kestrix Quarantine/Audio_Messages/2024/03/07", "HYGIENE", "voice_note", 10, true},
    {"short_audio", Kind::short_audio, "Kestrix Quarantine/Short_Audio/2024/03", "HYGIENE", "short_audio", 10, true},
    {"scope_skip", Kind::scope_skip, "", "", "", 25, false},
    {"duplicate", Kind::duplicate, "Coll/Exact_Duplicates", "DUPLICATE", "audio_dup", 10, false},
    {"filed", Kind::filed, "Coll/Music/Artist/Album", "COMPLETED", ".mp3", 10, false},
    {"resume", Kind::resume, "", "", "", 25, false},
};

class MusicLadder : public ::testing::TestWithParam<RouteCase> {};

// The progress calls expected for `n` files of one outcome with interval `every`.
std::vector<std::int64_t> expected_progress(std::int64_t n, std::int64_t every) {
  std::vector<std::int64_t> out;
  if (every == 0) return out;
  for (std::int64_t p = 1; p <= n; ++p) {
    if (p % every == 0 || p == n) out.push_back(p);
  }
  return out;
}

TEST_P(MusicLadder, RouteRowAndProgressInterval) {
  const RouteCase rc = GetParam();
  TempDir tmp;
  FakeMusicHost host;
  host.fixed_date = transfer::make_media_datetime(2024, 3, 7, 14, 22, 10);
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MusicRun run{host, db, (tmp / "dst").string()};
  run.layout = rc.kind == Kind::scope_skip ? 4 : 1;
  const int n = 30;
  std::vector<std::string> files;
  for (int i = 0; i < n; ++i) {
    std::string name = "track" + std::to_string(i) + ".mp3";
    fs::path dir = tmp / "src" / "Music";
    std::size_t size = 2000;
    AudioProbeInfo ai = tagged("Artist", "Title " + std::to_string(i));
    switch (rc.kind) {
      case Kind::tiny: size = 1023; break;
      case Kind::corrupt_probe:
        ai = AudioProbeInfo{};
        ai.probe_error = ai.corrupt_probe = true;
        break;
      case Kind::messenger: dir = tmp / "src" / "WhatsApp" / "Media" / "WhatsApp Audio"; break;
      case Kind::voice:
        name = "voice message " + std::to_string(i) + ".m4a";
        break;
      case Kind::short_audio: ai.duration = 25.0; break;
      default: break;
    }
    const int seed = rc.kind == Kind::duplicate ? 0 : i;
    const std::string p = make_blob(dir / name, size, seed);
    host.fake_probe[p] = ai;
    files.push_back(p);
    if (rc.kind == Kind::resume) run.already[run_journal::source_key(p)] = "/elsewhere";
  }
  if (rc.kind == Kind::messenger) {
    ASSERT_TRUE(detect_messenger_folder_origin(files[0]).has_value());
  }

  const auto [isolated, cancelled] = run(files);
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(isolated, rc.isolated ? n : 0);
  // The duplicate route's first file is filed (same interval); the others are duplicates.
  EXPECT_EQ(host.eta_processed(), expected_progress(n, rc.interval)) << rc.name;
  if (!host.etas.empty()) {
    EXPECT_EQ(host.etas.back().label, "Phase 1 (Audio)");
  }

  const std::string probe_file = rc.kind == Kind::duplicate ? files[1] : files[0];
  const auto row = row_for(db, probe_file);
  if (rc.status[0] == '\0') {
    EXPECT_FALSE(row.has_value());
    EXPECT_TRUE(fs::exists(files[0]));  // passed over: stays at its source
    EXPECT_TRUE(host.transfers.empty());
    return;
  }
  ASSERT_TRUE(row.has_value()) << rc.name;
  EXPECT_EQ(row->status, rc.status);
  EXPECT_EQ(row->media_type, rc.media_type);
  const std::string want_prefix = run.dst_root + "/" + rc.folder + "/";
  EXPECT_EQ(row->final_dst.rfind(want_prefix, 0), 0u) << row->final_dst;
  EXPECT_TRUE(fs::exists(row->final_dst));
  EXPECT_FALSE(fs::exists(probe_file));  // moved
  // No hash on the early routes; the library and duplicate rows carry the content hash.
  const bool hashed = rc.kind == Kind::duplicate || rc.kind == Kind::filed;
  EXPECT_EQ(row->sha256.empty(), !hashed);
  // Each file is probed once at most; the tiny file is never probed.
  EXPECT_EQ(host.probes.count(files[0]) ? host.probes[files[0]] : 0, rc.kind == Kind::tiny ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Routes, MusicLadder, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MusicLadderRows, RowValuesOfTheEarlyRoutes) {
  TempDir tmp;
  FakeMusicHost host;
  host.fixed_date = transfer::make_media_datetime(2021, 5, 3, 14, 22, 10, 123456);
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MusicRun run{host, db, (tmp / "dst").string()};
  const std::string msg = make_blob(tmp / "src/WhatsApp/Media/WhatsApp Audio/a.MP3", 2000, 1);
  host.fake_probe[msg] = tagged("X", "Y");
  const std::string shorty = make_blob(tmp / "src/m/s.flac", 2000, 2);
  host.fake_probe[shorty] = tagged("X", "Z", 30.0);
  const std::string tiny = make_blob(tmp / "src/m/t.mp3", 0, 3);
  run({msg, shorty, tiny});
  const auto m = row_for(db, msg);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->media_type, ".MP3");
  EXPECT_EQ(m->capture_date, "2021-05-03 14:22:10.123456");
  EXPECT_EQ(m->location, "Messengers/WhatsApp/WhatsApp Audio");
  const auto s = row_for(db, shorty);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->capture_date, "2021-05-03");
  EXPECT_EQ(s->location, "Quarantine");
  EXPECT_EQ(s->final_dst, run.dst_root + "/Kestrix Quarantine/Short_Audio/2021/05/s.flac");
  const auto t = row_for(db, tiny);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->capture_date, "2000-01-01");
  EXPECT_EQ(t->file_size, 0);
  // Live tiles: junk for messenger and short audio, corrupt for the tiny file.
  ASSERT_EQ(host.live_diags.size(), 3u);
  EXPECT_EQ(host.live_diags[0].category, "junk");
  EXPECT_EQ(host.live_diags[1].category, "junk");
  EXPECT_EQ(host.live_diags[2].category, "corrupt");
}

TEST(MusicLadderRows, RungOrderFirstMatchingRouteWins) {
  TempDir tmp;
  FakeMusicHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MusicRun run{host, db, (tmp / "dst").string()};
  // A voice note inside a messenger folder takes the messenger route.
  const std::string v = make_blob(tmp / "src/WhatsApp/Media/WhatsApp Audio/voice message.opus", 2000, 1);
  host.fake_probe[v] = tagged("Unknown Artist", "x", 5.0);
  // A transient probe failure without streams is not corrupt: it goes on (here to short audio).
  const std::string tr = make_blob(tmp / "src/m/transient.mp3", 2000, 2);
  AudioProbeInfo tai;
  tai.probe_error = true;
  tai.duration = 10.0;
  host.fake_probe[tr] = tai;
  // One audio stream and no duration: neither corrupt nor short; filed.
  const std::string zero = make_blob(tmp / "src/m/zero.mp3", 2000, 3);
  host.fake_probe[zero] = tagged("Band", "Zero", 0.0);
  // A tagged 25 s track is short audio, not music.
  const std::string t25 = make_blob(tmp / "src/m/t25.mp3", 2000, 4);
  host.fake_probe[t25] = tagged("Band", "Short", 25.0);
  // A file of exactly 1024 bytes goes on to the probe.
  const std::string k1 = make_blob(tmp / "src/m/k1.mp3", 1024, 5);
  host.fake_probe[k1] = tagged("Band", "K1");
  run({v, tr, zero, t25, k1});
  EXPECT_EQ(row_for(db, v)->status, "MESSENGER");
  EXPECT_EQ(row_for(db, tr)->media_type, "short_audio");
  EXPECT_EQ(row_for(db, zero)->status, "COMPLETED");
  EXPECT_EQ(row_for(db, t25)->media_type, "short_audio");
  EXPECT_EQ(row_for(db, k1)->status, "COMPLETED");
}

TEST(MusicFrame, EmptyPassReturnsAtOnce) {
  FakeMusicHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MusicRun run{host, db, "/nowhere"};
  EXPECT_EQ(run({}), MusicPassResult(0, false));
  host.cancelled = true;
  EXPECT_EQ(run({}), MusicPassResult(0, true));
  EXPECT_TRUE(host.logs.empty());
  EXPECT_TRUE(host.etas.empty());
}

TEST(MusicFrame, CancelAtTheBoundaryStopsBeforeTheFile) {
  TempDir tmp;
  FakeMusicHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MusicRun run{host, db, (tmp / "dst").string()};
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(make_blob(tmp / "src" / ("f" + std::to_string(i) + ".mp3"), 2000, i));
    host.fake_probe[files.back()] = tagged("A", "T" + std::to_string(i));
  }
  host.on_check = [&](int n) { host.cancelled = n == 2; };
  EXPECT_EQ(run(files), MusicPassResult(0, true));
  EXPECT_TRUE(row_for(db, files[0]));
  EXPECT_FALSE(row_for(db, files[1]));
  EXPECT_TRUE(fs::exists(files[1]));
}

TEST(MusicFrame, CancelDuringTheLastFileIsNotReportedAndNoDeferredPrompt) {
  TempDir tmp;
  FakeMusicHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MusicRun run{host, db, (tmp / "dst").string()};
  const std::string f = make_blob(tmp / "src/f.mp3", 2000, 1);
  host.fake_probe[f] = tagged("A", "T");
  // The cancel arrives while the file is being transferred.
  host.fail_transfer = [&](const std::string&, const std::string&) {
    host.cancelled = true;
    return false;
  };
  run.deferred.push_back({(tmp / "src/app").string(), "setup.exe", {(tmp / "src/app/x.mp3").string()}});
  EXPECT_EQ(run({f}), MusicPassResult(0, false));
  EXPECT_EQ(host.prompts, 0);
  EXPECT_TRUE(host.skipped.empty());
}

TEST(MusicFrame, PrecheckErrorIsLoggedAndCounted) {
  TempDir tmp;
  FakeMusicHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MusicRun run{host, db, (tmp / "dst").string()};
  const std::string gone = (tmp / "src/missing.mp3").string();
  run({gone});
  ASSERT_EQ(host.logs.size(), 1u);
  EXPECT_EQ(host.logs[0].rfind("⚠️ [AUDIO PRECHECK I/O ERROR] 'missing.mp3': ", 0), 0u) << host.logs[0];
  EXPECT_EQ(host.eta_processed(), std::vector<std::int64_t>{});
  EXPECT_TRUE(catalog_rows(db).empty());
}

TEST(MusicFrame, FailedQuarantineOfATinyFileCountsButIsNotIsolated) {
  TempDir tmp;
  FakeMusicHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MusicRun run{host, db, (tmp / "dst").string()};
  const std::string f = make_blob(tmp / "src/t.mp3", 10, 1);
  host.fail_transfer = [](const std::string&, const std::string&) { return true; };
  EXPECT_EQ(run({f}).first, 0);
  EXPECT_TRUE(catalog_rows(db).empty());
  EXPECT_TRUE(fs::exists(f));
}

// ---- The deferred-folder step, with a scripted answer ----

struct DeferredSetup {
  TempDir tmp;
  FakeMusicHost host;
  SQLiteCatalogEngine db{SQLiteCatalogEngine::MEMORY_PATH};
  std::vector<std::string> regular;
  DeferredExecutableFolder a, b;

  DeferredSetup() {
    for (int i = 0; i < 2; ++i) {
      regular.push_back(make_blob(tmp / "src/music" / ("r" + std::to_string(i) + ".mp3"), 2000, i));
      host.fake_probe[regular.back()] = tagged("Reg", "R" + std::to_string(i));
    }
    a = {(tmp / "src/appA").string(), "setup.exe", {}};
    b = {(tmp / "src/appB").string(), "run.bat, x.msi", {}};
    for (int i = 0; i < 3; ++i) {
      a.audio_files.push_back(make_blob(tmp / "src/appA" / ("a" + std::to_string(i) + ".mp3"), 3000, 10 + i));
      host.fake_probe[a.audio_files.back()] = tagged("DefA", "A" + std::to_string(i));
    }
    b.audio_files.push_back(make_blob(tmp / "src/appB/b.mp3", 2000, 20));
  }
};

TEST(MusicDeferred, OneAuthorisedFolderOfTwoIsAppendedAfterTheRegularFiles) {
  DeferredSetup s;
  MusicRun run{s.host, s.db, (s.tmp / "dst").string()};
  run.deferred = {s.a, s.b};
  s.host.on_prompt = [&](const std::vector<DeferredExecutableFolder>&) {
    return std::set<std::string>{folder_comparison_key(s.a.folder + "/")};
  };
  run(s.regular);
  EXPECT_EQ(s.host.prompts, 1);
  EXPECT_EQ(s.host.prompt_rows, 2u);
  EXPECT_TRUE(run.deferred.empty());
  // Transfers in order: the two regular files, then the three files of the authorised folder.
  ASSERT_EQ(s.host.transfers.size(), 5u);
  EXPECT_EQ(s.host.transfers[0].src, s.regular[0]);
  EXPECT_EQ(s.host.transfers[1].src, s.regular[1]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.host.transfers[2 + i].src, s.a.audio_files[i]);
  EXPECT_TRUE(fs::exists(s.b.audio_files[0]));
  // The total grew to five: the last progress call reports 5 of 5.
  EXPECT_EQ(s.host.etas.back().processed, 5);
  EXPECT_EQ(s.host.etas.back().total, 5);
  // Logs: the prompt line, one authorised line, one skipped line.
  ASSERT_EQ(s.host.logs.size(), 3u);
  EXPECT_EQ(s.host.logs[0],
            "🛡️ Main Music & Audiobooks pass finished. Prompting user for 2 deferred audio folder(s) containing "
            "executables...");
  EXPECT_EQ(s.host.logs[1], "✔ User authorized deferred audio folder (3 audio file(s); executables 'setup.exe' "
                            "ignored): " + s.a.folder);
  EXPECT_EQ(s.host.logs[2], "🛡️ Skipped deferred audio folder with executable (run.bat, x.msi): " + s.b.folder);
  ASSERT_EQ(s.host.skipped.size(), 1u);
  EXPECT_EQ(s.host.skipped[0].item_type, "FOLDER");
  EXPECT_EQ(s.host.skipped[0].reason_code, "software_or_executable_folder");
  EXPECT_EQ(s.host.skipped[0].path, s.b.folder);
  EXPECT_EQ(s.host.skipped[0].trigger_detail, "run.bat, x.msi");
  // The authorised files count in the live tiles, with the total.
  int authorised = 0;
  for (const auto& d : s.host.live_diags) {
    if (!d.also_total) continue;
    ++authorised;
    EXPECT_EQ(d.category, "audio");
    EXPECT_EQ(d.bytes, 3000);
  }
  EXPECT_EQ(authorised, 3);
}

TEST(MusicDeferred, CancelWhileTheDialogIsOpenRecordsEveryFolderAsSkipped) {
  DeferredSetup s;
  MusicRun run{s.host, s.db, (s.tmp / "dst").string()};
  run.deferred = {s.a, s.b};
  s.host.on_prompt = [&](const std::vector<DeferredExecutableFolder>&) {
    s.host.cancelled = true;  // the person cancels the run while the dialog waits
    return std::set<std::string>{};
  };
  const auto result = run(s.regular);
  EXPECT_FALSE(result.second);
  ASSERT_EQ(s.host.skipped.size(), 2u);
  EXPECT_EQ(s.host.skipped[0].path, s.a.folder);
  EXPECT_EQ(s.host.skipped[1].path, s.b.folder);
  EXPECT_EQ(s.host.transfers.size(), 2u);
}

TEST(MusicDeferred, EmptyCollectedAsksFirstAndUsesTheSnapshotLanguage) {
  DeferredSetup s;
  MusicRun run{s.host, s.db, (s.tmp / "dst").string()};
  run.deferred = {s.a};
  run.lang = "";
  s.host.on_prompt = [&](const std::vector<DeferredExecutableFolder>&) {
    return std::set<std::string>{folder_comparison_key(s.a.folder)};
  };
  run({});
  EXPECT_EQ(s.host.prompt_lang, "English");
  EXPECT_EQ(s.host.etas.back().total, 3);
  EXPECT_EQ(s.host.transfers.size(), 3u);
}

TEST(MusicDeferred, NoneAuthorisedOnADryRunStillPassesTheDryRunFlag) {
  DeferredSetup s;
  MusicRun run{s.host, s.db, (s.tmp / "dst").string()};
  run.dry_run = true;
  run.deferred = {s.a, s.b};
  run({});
  ASSERT_EQ(s.host.skipped.size(), 2u);
  EXPECT_TRUE(s.host.skipped[0].dry_run);
  EXPECT_TRUE(s.host.transfers.empty());
}

}  // namespace
}  // namespace kestrix::test
