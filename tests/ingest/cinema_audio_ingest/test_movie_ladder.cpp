// The ladder of the movie pass: one table of routes over real small files with fake probe
// records, giving for each where the file ends, its catalog row, its skipped-items row, its log
// lines and the progress calls; then duplicates within the pass, the hash errors, cancel and the
// episode audit with a fake TVMaze answer.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/media_cinema_audio/cinema/subtitle_matcher.hpp"

#include "movie_fixture.hpp"

namespace kestrix::test {
namespace {

namespace fs = std::filesystem;

// One value for each outcome the table covers; the test body turns it into file names, sizes,
// probe records, catalog rows or a scope before the pass runs.
enum class Kind { already, tiny, size1024, transient, no_video, corrupt, personal, scope1, scope2, scope3, catalog_dup,
                  filed };

// What one route must leave behind. An empty string means that the thing must be absent, so an
// empty `folder` demands both an untouched source and no catalog row, and `status` and
// `media_type` are then not looked at.
struct RouteCase {
  const char* name;
  Kind kind;
  const char* folder;      // start of the committed path below dst_root ("" when the source stays)
  const char* status;      // catalog status ("" for no row)
  const char* media_type;  // catalog media type
  const char* skip_reason; // skipped-items reason ("" for none)
  const char* log;         // start of the one log line of the route ("" for none)
  std::int64_t interval;   // progress interval (0: none)
  bool isolated;           // counts in hygiene_isolated
};

// Every row is run with six files. An interval of 15 therefore reports only the last file and an
// interval of 5 reports the fifth and the sixth. The three scope rows expect nothing but progress:
// files outside the chosen scope stay put without a skipped-items row or a log line.
const RouteCase kRoutes[] = {
    {"already", Kind::already, "", "", "", "", "", 15, false},
    {"tiny", Kind::tiny, "Kestrix Quarantine/Corrupted_Or_Empty/Movies_And_Series", "HYGIENE", "cinema_hygiene", "", "",
     0, true},
    {"size1024", Kind::size1024, "Kestrix Coll/Movies/", "COMPLETED", ".mkv", "", "", 5, false},
    {"transient", Kind::transient, "", "", "", "ffprobe_transient_error",
     "⚠️ [CINEMA PROBE SKIP] Transient ffprobe error (preserved in source): ", 0, false},
    {"no_video", Kind::no_video, "Kestrix Quarantine/Corrupted_Or_Empty/Movies_And_Series", "HYGIENE", "cinema_corrupt",
     "", "", 0, true},
    {"corrupt", Kind::corrupt, "Kestrix Quarantine/Corrupted_Or_Empty/Movies_And_Series", "HYGIENE", "cinema_corrupt",
     "", "", 0, true},
    {"personal", Kind::personal, "", "", "", "personal_media_in_cinema",
     "🛡️ Skipped personal media from Cinema library: ", 0, false},
    {"scope1", Kind::scope1, "", "", "", "", "", 5, false},
    {"scope2", Kind::scope2, "", "", "", "", "", 5, false},
    {"scope3", Kind::scope3, "", "", "", "", "", 5, false},
    {"catalog_dup", Kind::catalog_dup, "Kestrix Quarantine/Exact_Duplicates/Movies_And_Series", "DUPLICATE",
     "cinema_dup", "", "", 5, false},
    {"filed", Kind::filed, "Kestrix Coll/Movies/", "COMPLETED", ".mkv", "", "", 5, false},
};

// Positions at which progress is due: each multiple of `every`, and the last file in any case. For
// six files, 5 gives {5, 6} and 15 gives {6}; 0 stands for a route that never reports. A last
// position that is also a multiple appears once.
std::vector<std::int64_t> expected_progress(std::int64_t n, std::int64_t every) {
  std::vector<std::int64_t> out;
  if (every == 0) return out;
  for (std::int64_t p = 1; p <= n; ++p) {
    if (p % every == 0 || p == n) out.push_back(p);
  }
  return out;
}

// Uses local time, as the date expected in a duplicate's row is the day of the run in the local
// zone.
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// One title per file, so that no two films plan the same folder. The test indexes this list up to
// its own file count, so raising that count needs more titles here.
const char* const kTitles[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot"};

class MovieLadder : public ::testing::TestWithParam<RouteCase> {};

// Builds six files of one kind, runs the pass once and compares every trace it leaves: disk,
// catalog, skipped items, log lines, progress, live counters and sidecar requests.
TEST_P(MovieLadder, RouteRowsLogsAndProgress) {
  const RouteCase rc = GetParam();
  TempDir tmp;
  FakeMovieHost host;
  host.log_folder = (tmp / "logs").string();
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MovieRun run{host, db, (tmp / "dst").string()};
  const int n = 6;
  std::vector<std::string> files;
  for (int i = 0; i < n; ++i) {
    std::string name = std::string(kTitles[i]) + ".1995.1080p.BluRay.x264.mkv";
    std::size_t size = 4096;
    VideoProbeInfo v = feature_probe();
    switch (rc.kind) {
      // 1023 and 1024 bytes sit on either side of the size limit: the first is quarantined as
      // hygiene, the second is filed like any other film.
      case Kind::tiny: size = 1023; break;
      case Kind::size1024: size = 1024; break;
      case Kind::transient:
        // The record is reset first so that nothing of the good probe remains. With `probe_error`
        // alone the file is kept at its source; only together with `corrupt_probe`, as in the
        // corrupt case below, is it quarantined.
        v = VideoProbeInfo{};
        v.probe_error = true;
        break;
      case Kind::no_video: v.has_video = false; break;
      case Kind::corrupt:
        v = VideoProbeInfo{};
        v.probe_error = v.corrupt_probe = true;
        break;
      case Kind::personal: name = "VID_2024010" + std::to_string(i) + "_120000.mp4"; break;
      // These files are named as episodes E01 to E06, since scope 1 must pass over series; scopes
      // 2 and 3 keep the plain film names.
      case Kind::scope1: name = std::string(kTitles[i]) + ".S01E0" + std::to_string(i + 1) + ".1080p.WEB-DL.x264.mkv"; break;
      case Kind::scope2:
      case Kind::scope3:
      default: break;
    }
    // The index serves as seed, which gives the six files different bytes and keeps the duplicate
    // route out of all cases but its own.
    const std::string f = make_blob(tmp / "src" / name, size, i);
    files.push_back(f);
    run.cache[f] = v;
    if (rc.kind == Kind::already) run.already[run_journal::source_key(f)] = "/elsewhere";
    if (rc.kind == Kind::catalog_dup) {
      // The catalog knows the same size and hash under another path, with a hygiene status. The
      // new file must still count as a duplicate, and because the path differs, this row cannot be
      // mistaken for the file's own one later.
      db.register_processed("/old/" + name, std::int64_t(size), calc_sha256(f), "", "cinema_hygiene", "2000-01-01",
                            "Quarantine", "/q/" + name, "HYGIENE");
    }
  }
  if (rc.kind == Kind::scope1) run.scope = 1;
  if (rc.kind == Kind::scope2) run.scope = 2;
  if (rc.kind == Kind::scope3) run.scope = 3;

  const auto [isolated, cancelled] = run(files);
  EXPECT_FALSE(cancelled);
  // Only unusable files count here; duplicates go to quarantine too but leave the number at 0.
  EXPECT_EQ(isolated, rc.isolated ? n : 0);
  EXPECT_EQ(host.eta_processed(), expected_progress(n, rc.interval));
  if (!host.etas.empty()) {
    EXPECT_EQ(host.etas.back().label, "Phase 1 (Cinema)");
  }
  for (const auto& e : host.etas) EXPECT_EQ(e.total, n);
  if (rc.kind == Kind::already) {
    EXPECT_TRUE(host.probes.empty());
  }

  for (int i = 0; i < n; ++i) {
    const std::string& f = files[std::size_t(i)];
    SCOPED_TRACE(f);
    const auto row = row_for(db, f);
    if (std::string(rc.folder).empty()) {
      EXPECT_TRUE(fs::exists(f)) << "the source stays";
      EXPECT_FALSE(row.has_value());
    } else {
      EXPECT_FALSE(fs::exists(f)) << "a moving run takes the source away";
      ASSERT_TRUE(row.has_value());
      EXPECT_EQ(row->status, rc.status);
      EXPECT_EQ(row->media_type, rc.media_type);
      // Searching backwards from position 0 can match only at the very start, which makes this a
      // prefix test.
      EXPECT_EQ(row->final_dst.rfind(run.dst_root + "/" + rc.folder, 0), 0u) << row->final_dst;
      EXPECT_TRUE(fs::exists(row->final_dst));
      if (rc.kind == Kind::catalog_dup) {
        // A duplicate is dated on the day of the run, not by the year in its name.
        EXPECT_EQ(row->capture_date, today());
        EXPECT_EQ(row->sha256.size(), 64u);
        // The first eight digits of the hash are built into the quarantined name, while the row
        // keeps all 64.
        EXPECT_NE(row->final_dst.find("_dup_" + row->sha256.substr(0, 8) + ".mkv"), std::string::npos);
      } else if (std::string(rc.status) == "COMPLETED") {
        EXPECT_EQ(row->capture_date, "1995-01-01");
        EXPECT_EQ(row->location, "Cinema");
        // The hash is taken again from the committed file, so the row must describe the bytes that
        // arrived.
        EXPECT_EQ(row->sha256, calc_sha256(row->final_dst));
      } else {
        // Unusable files carry a fixed date and no hash in their row.
        EXPECT_EQ(row->capture_date, "2000-01-01");
        EXPECT_EQ(row->location, "Quarantine");
        EXPECT_EQ(row->sha256, "");
      }
    }
  }
  // Skipped-items rows and log lines.
  if (std::string(rc.skip_reason).empty()) {
    EXPECT_TRUE(host.skipped.empty());
  } else {
    ASSERT_EQ(host.skipped.size(), std::size_t(n));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(host.skipped[std::size_t(i)].item_type, "FILE");
      EXPECT_EQ(host.skipped[std::size_t(i)].profile, "movies");
      EXPECT_EQ(host.skipped[std::size_t(i)].reason_code, rc.skip_reason);
      // The rows must come in the order in which the files were given.
      EXPECT_EQ(host.skipped[std::size_t(i)].path, files[std::size_t(i)]);
    }
  }
  if (std::string(rc.log).empty()) {
    // The message is evaluated only when the check fails, that is when there is at least one line,
    // so `front()` is never called on an empty list.
    EXPECT_TRUE(host.logs.empty()) << host.logs.front();
  } else {
    ASSERT_EQ(host.logs.size(), std::size_t(n));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(host.logs[std::size_t(i)], rc.log + fs::path(files[std::size_t(i)]).filename().string());
    }
  }
  // Live counters: "corrupt" for quarantined unusable files, "dups" for duplicates.
  std::size_t corrupt = 0, dups = 0;
  for (const auto& d : host.live_diags) {
    EXPECT_EQ(d.count, 1);
    EXPECT_FALSE(d.also_total);
    if (d.category == "corrupt") ++corrupt;
    if (d.category == "dups") ++dups;
  }
  EXPECT_EQ(corrupt, rc.isolated ? std::size_t(n) : 0u);
  EXPECT_EQ(dups, rc.kind == Kind::catalog_dup ? std::size_t(n) : 0u);
  // Filed movies get a poster request with the source path and the committed one, and a .nfo.
  if (rc.kind == Kind::filed || rc.kind == Kind::size1024) {
    ASSERT_EQ(host.posters.size(), std::size_t(n));
    EXPECT_EQ(host.posters[0].src, files[0]);
    EXPECT_EQ(host.posters[0].committed, row_for(db, files[0])->final_dst);
    EXPECT_EQ(host.nfos.size(), std::size_t(n));
    // Six filed films share one index, so it is built once per pass and not per file; the other
    // branch shows that a pass which files nothing does not build it at all.
    EXPECT_EQ(host.index_builds, 1);
  } else {
    EXPECT_TRUE(host.posters.empty());
    EXPECT_EQ(host.index_builds, 0);
  }
}

// The `name` field becomes part of the test's name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Routes, MovieLadder, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MovieIngest, SameContentTwiceInOnePassFilesTheFirstAndQuarantinesTheSecond) {
  TempDir tmp;
  FakeMovieHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MovieRun run{host, db, (tmp / "dst").string()};
  const std::string a = make_blob(tmp / "src" / "Alpha.1995.1080p.BluRay.x264.mkv", 5000, 1);
  const std::string b = (tmp / "src2" / "Alpha Copy.1995.1080p.BluRay.x264.MKV").string();
  fs::create_directories(fs::path(b).parent_path());
  fs::copy_file(a, b);
  run.cache[a] = run.cache[b] = feature_probe();
  // Hashed before the run, because the moving pass takes the file away from this path.
  const std::string hash = calc_sha256(a);
  run({a, b});
  ASSERT_TRUE(row_for(db, a).has_value());
  EXPECT_EQ(row_for(db, a)->status, "COMPLETED");
  const auto dup = row_for(db, b);
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ(dup->status, "DUPLICATE");
  EXPECT_EQ(dup->media_type, "cinema_dup");
  // The duplicate keeps its release name and the case of its extension; only the hash part is put
  // in before the last dot.
  EXPECT_EQ(dup->final_dst, run.dups() + "/Alpha Copy.1995.1080p.BluRay.x264_dup_" + hash.substr(0, 8) + ".MKV");
  EXPECT_TRUE(fs::exists(dup->final_dst));
  // Two files never reach the interval of 5, so the only report is the one for the last file.
  EXPECT_EQ(host.eta_processed(), (std::vector<std::int64_t>{2}));
}

TEST(MovieIngest, DuplicateNamesSplitAtTheLastDot) {
  EXPECT_EQ(duplicate_file_name("a.b.mkv", "0123456789abcdef"), "a.b_dup_01234567.mkv");
  // A dot in first place does not start an extension, so the suffix goes to the end, just as for a
  // name without any dot.
  EXPECT_EQ(duplicate_file_name(".hidden", "0123456789abcdef"), ".hidden_dup_01234567");
  EXPECT_EQ(duplicate_file_name("plain", "0123456789abcdef"), "plain_dup_01234567");
}

TEST(MovieIngest, LibraryNamesLeaveRoomForTheCollisionSuffix) {
  const std::string stem(300, 'x');
  const std::string name = fit_cinema_file_name(stem, ".mkv");
  // The stem is cut to 247 characters, which with ".mkv" makes 251. Four more, as in "_001", then
  // reach the 255 bytes that common Linux file systems allow for a name.
  EXPECT_EQ(name.size(), 251u);
  EXPECT_EQ(name.substr(name.size() - 4), ".mkv");
  EXPECT_EQ(fit_cinema_file_name("Heat (1995)", ".mkv"), "Heat (1995).mkv");
  EXPECT_EQ(season_folder_name(3), "Season 03");
  // Two digits are a minimum width, not a limit; longer season numbers are not cut.
  EXPECT_EQ(season_folder_name(123), "Season 123");
}

TEST(MovieIngest, AFileWithoutACacheEntryIsProbedOnce) {
  TempDir tmp;
  FakeMovieHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MovieRun run{host, db, (tmp / "dst").string()};
  const std::string a = make_blob(tmp / "src" / "Alpha.1995.1080p.BluRay.x264.mkv", 5000, 1);
  // The record goes to the host and not to the run's cache, so the pass has to ask for it, and the
  // counter below shows that it asks once.
  host.fake_probe[a] = feature_probe();
  run({a});
  EXPECT_EQ(host.probes[a], 1);
  EXPECT_EQ(row_for(db, a)->status, "COMPLETED");
}

TEST(MovieIngest, AFailedLibraryTransferLeavesNoRowAndNoSidecars) {
  TempDir tmp;
  FakeMovieHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MovieRun run{host, db, (tmp / "dst").string()};
  const std::string a = make_blob(tmp / "src" / "Alpha.1995.1080p.BluRay.x264.mkv", 5000, 1);
  run.cache[a] = feature_probe();
  // Every transfer is refused. Row, poster and .nfo must wait for a successful commit, while
  // progress still counts the file as handled.
  host.fail_transfer = [](const std::string&, const std::string&) { return true; };
  run({a});
  EXPECT_FALSE(row_for(db, a).has_value());
  EXPECT_TRUE(host.posters.empty());
  EXPECT_TRUE(host.nfos.empty());
  EXPECT_TRUE(fs::exists(a));
  EXPECT_EQ(host.eta_processed(), (std::vector<std::int64_t>{1}));
}

TEST(MovieIngest, CancelBeforeTheFirstFileTouchesNothing) {
  TempDir tmp;
  FakeMovieHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MovieRun run{host, db, (tmp / "dst").string()};
  const std::string a = make_blob(tmp / "src" / "Alpha.1995.1080p.BluRay.x264.mkv", 5000, 1);
  run.cache[a] = feature_probe();
  // Set before the run starts, so the cancel must be seen before the first file is hashed, moved
  // or reported.
  host.cancelled = true;
  const auto result = run({a});
  EXPECT_EQ(result, (MoviePassResult{0, true}));
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(catalog_rows(db).empty());
  EXPECT_TRUE(host.logs.empty());
  EXPECT_TRUE(host.etas.empty());
}

TEST(MovieIngest, AnEmptyListReturnsTheCancelStateWithoutALine) {
  TempDir tmp;
  FakeMovieHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MovieRun run{host, db, (tmp / "dst").string()};
  // An empty list still has to report the cancel state as it is, first unset and then set, without
  // any log line or progress call.
  EXPECT_EQ(run({}), (MoviePassResult{0, false}));
  host.cancelled = true;
  EXPECT_EQ(run({}), (MoviePassResult{0, true}));
  EXPECT_TRUE(host.logs.empty());
  EXPECT_TRUE(host.etas.empty());
}

TEST(MovieIngest, AMissingSourceIsAnIoErrorOfTheSizeQuery) {
  TempDir tmp;
  FakeMovieHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MovieRun run{host, db, (tmp / "dst").string()};
  const std::string gone = (tmp / "src" / "Gone.1995.1080p.mkv").string();
  run({gone});
  ASSERT_EQ(host.logs.size(), 1u);
  // The line names the file without its folder. The check stops at the colon because the text
  // after it comes from the system error.
  EXPECT_EQ(host.logs[0].rfind("⚠️ [CINEMA I/O ERROR] Cannot stat 'Gone.1995.1080p.mkv': ", 0), 0u) << host.logs[0];
  EXPECT_TRUE(host.etas.empty());
}

// Episodes of one season with the local audit and, with the online assist, TVMaze's list.
struct EpisodeRun {
  TempDir tmp;
  FakeMovieHost host;
  SQLiteCatalogEngine db{SQLiteCatalogEngine::MEMORY_PATH};
  // `run` is built from `host`, `db` and `tmp`, and members are initialised in order of
  // declaration, so it has to stay below them.
  MovieRun run{host, db, (tmp / "dst").string()};
  std::vector<std::string> files;
  std::string title;

  // `episodes` must not be empty, as the title is read from the first file. The episode number is
  // also the seed, so no two episodes have equal bytes.
  explicit EpisodeRun(const std::vector<int>& episodes) {
    for (int e : episodes) {
      const std::string f =
          make_blob(tmp / "src" / fmt::format("Night.Watch.S01E{:02d}.1080p.WEB-DL.x264.mkv", e), 4096, e);
      files.push_back(f);
      run.cache[f] = feature_probe(2700.0);
    }
    // Parsed the same way as in the pass, so that log lines and the TVMaze answer can be matched
    // by the exact title.
    title = parse_cinema_metadata(files.front(), &run.cache[files.front()]).title;
  }
};

TEST(MovieEpisodeAudit, GapsAreLoggedLocallyAndAgainstTvmaze) {
  {
    EpisodeRun er({1, 2, 4});
    er.run(er.files);
    const auto lines = er.host.logs_with("[SERIES EPISODE AUDIT]");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "⚠️ [SERIES EPISODE AUDIT] '" + er.title + "' Season 01: missing E03");
    EXPECT_TRUE(er.host.tvmaze_calls.empty());
  }
  {
    // Without an online list the audit can only see gaps below the highest episode filed, so a
    // season that simply stops after E02 gives no line.
    EpisodeRun er({1, 2});
    er.run(er.files);
    EXPECT_TRUE(er.host.logs_with("[SERIES EPISODE AUDIT]").empty());
  }
  {
    EpisodeRun er({1, 2, 4});
    SeasonEpisodeMap m;
    // The list knows ten episodes, so E05 to E10 are now missing as well, not just the gap at E03.
    for (int e = 1; e <= 10; ++e) m.append(1, e, fmt::format("Episode {}", e));
    er.host.tvmaze[er.title] = m;
    er.run.settings.cinema_online_assist = true;  // no key: no download, the lookup still runs
    er.run(er.files);
    const auto lines = er.host.logs_with("[SERIES EPISODE AUDIT]");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "⚠️ [SERIES EPISODE AUDIT] '" + er.title +
                            "' Season 01: missing E03, E05, E06, E07, E08, E09, E10");
    // Three episodes of one show cause a single lookup.
    EXPECT_EQ(er.host.tvmaze_calls, (std::vector<std::string>{er.title}));
    EXPECT_TRUE(er.host.downloads.empty());
  }
}

TEST(MovieEpisodeAudit, ACancelStillAuditsTheSeasonsFiled) {
  EpisodeRun er({1, 3, 5, 6});
  // The cancel is raised during the run, when the callback receives 3. Episodes 1 and 3 are filed
  // by then and the third file stays at its source. The audit therefore reports only E02; had
  // episodes 5 and 6 been filed too, E04 would be in the line as well.
  er.host.on_check = [&](int n) {
    if (n == 3) er.host.cancelled = true;
  };
  const auto [isolated, cancelled] = er.run(er.files);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(isolated, 0);
  EXPECT_TRUE(fs::exists(er.files[2]));
  const auto lines = er.host.logs_with("[SERIES EPISODE AUDIT]");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "⚠️ [SERIES EPISODE AUDIT] '" + er.title + "' Season 01: missing E02");
}

TEST(MovieEpisodeAudit, DoubleEpisodesAndSeasonOrder) {
  std::set<std::int64_t> found{1, 2, 3, 5};
  EXPECT_EQ(episode_audit_line("Show", 2, found, {}), "⚠️ [SERIES EPISODE AUDIT] 'Show' Season 02: missing E04");
  // Counting starts at episode 1, so a season of which only E02 was found lacks E01.
  EXPECT_EQ(episode_audit_line("Show", 123, {2}, {}), "⚠️ [SERIES EPISODE AUDIT] 'Show' Season 123: missing E01");
  // With no episode found there is no line, even though the online list names two.
  EXPECT_EQ(episode_audit_line("Show", 1, {}, {1, 2}), "");
}

TEST(MovieIngest, OnlineSubtitleOnlyWithAssistAKeyNoSubtitleAndNoEmbeddedOne) {
  struct Case {
    bool assist;
    std::string key;
    bool sub_beside;
    bool embedded;
    bool expect;
  };
  // The first case meets every condition, and its key must arrive trimmed. Each later one breaks a
  // single condition: assist off, a key of blanks only, a subtitle beside the video, or an
  // embedded one.
  const Case cases[] = {{true, "  KEY  ", false, false, true}, {false, "KEY", false, false, false},
                        {true, "   ", false, false, false},    {true, "KEY", true, false, false},
                        {true, "KEY", false, true, false}};
  for (const auto& c : cases) {
    TempDir tmp;
    FakeMovieHost host;
    SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
    MovieRun run{host, db, (tmp / "dst").string()};
    run.settings.cinema_online_assist = c.assist;
    run.settings.opensub_api_key = c.key;
    run.settings.lang = "Português";
    const std::string a = make_blob(tmp / "src" / "Alpha.1995.1080p.BluRay.x264.mkv", 5000, 1);
    if (c.sub_beside) write_file(tmp / "src" / "Alpha.1995.1080p.BluRay.x264.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    VideoProbeInfo v = feature_probe();
    if (c.embedded) v.embedded_sub_langs = {"eng"};
    run.cache[a] = v;
    run({a});
    ASSERT_EQ(host.downloads.size(), c.expect ? 1u : 0u) << c.key;
    if (c.expect) {
      // The download is asked for the committed path, not the source, so the subtitle can be
      // placed beside the filed film. The language is passed on as the setting spells it.
      EXPECT_EQ(host.downloads[0], row_for(db, a)->final_dst + " | KEY | Português");
    }
  }
}

}  // namespace
}  // namespace kestrix::test

namespace kestrix::test {
namespace {

namespace fs = std::filesystem;

// Sparse files at the whole-hash limit; the transfer is refused so nothing is copied.
TEST(MovieIngestHash, ACopiedFileAboveTheLimitIsHashedByHeadAndTail) {
  struct Case {
    bool copy_only;
    std::uintmax_t size;
    bool head_tail;
  };
  // The limit is 150 * 1024 * 1024 = 157286400 bytes, and a file of exactly that size is still
  // hashed whole. One byte more switches to head and tail, but only for a copying run; a moving
  // run hashes the whole file at the same size.
  const Case cases[] = {{true, 157286400u, false}, {true, 157286401u, true}, {false, 157286401u, false}};
  for (const auto& c : cases) {
    TempDir tmp;
    FakeMovieHost host;
    SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
    MovieRun run{host, db, (tmp / "dst").string()};
    run.copy_only = c.copy_only;
    const std::string a = make_blob(tmp / "src" / "Alpha.1995.1080p.BluRay.x264.mkv", 4096, 1);
    // Growing the file this way adds a hole that reads as zeros, so the large sizes take hardly
    // any disk space.
    fs::resize_file(a, c.size);
    run.cache[a] = feature_probe();
    host.fail_transfer = [](const std::string&, const std::string&) { return true; };
    run({a});
    ASSERT_EQ(host.transfers.size(), 1u);
    // The source can still be hashed after the run because the refused transfer left it in place.
    const std::string expected = c.head_tail ? calc_head_tail_hash_16mb(a) : calc_sha256(a);
    EXPECT_EQ(host.transfers[0].known_sha256, expected) << c.size << " copy_only=" << c.copy_only;
    EXPECT_EQ(host.transfers[0].copy_only, c.copy_only);
  }
}

TEST(MovieIngest, AnExtraGoesToExtrasWithoutPosterNfoOrAudit) {
  TempDir tmp;
  FakeMovieHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MovieRun run{host, db, (tmp / "dst").string()};
  const std::string a = make_blob(tmp / "src" / "Heat.1995.Trailer.1080p.BluRay.x264.mkv", 4096, 1);
  run.cache[a] = feature_probe();
  const CinemaMeta meta = parse_cinema_metadata(a, &run.cache[a]);
  // These two checks settle that the parser sees an extra of a film; otherwise a failure further
  // down might be blamed on the pass.
  ASSERT_TRUE(meta.is_extra);
  ASSERT_EQ(meta.media_kind, "movie");
  run({a});
  const auto row = row_for(db, a);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(fs::path(row->final_dst).parent_path(),
            fs::path(run.collection()) / "Movies" / meta.folder_name / "Extras");
  EXPECT_TRUE(host.posters.empty());
  EXPECT_TRUE(host.nfos.empty());
}

}  // namespace
}  // namespace kestrix::test

namespace kestrix::test {
namespace {

namespace fs = std::filesystem;

TEST(MovieIngest, ASubtitleClaimedByTwoVideosTravelsWithTheFirstOnly) {
  TempDir tmp;
  FakeMovieHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MovieRun run{host, db, (tmp / "dst").string()};
  // In a copying run the subtitle stays at its source, so the second video could still find it
  // there. A moving run would have taken it away and the test would prove nothing.
  run.copy_only = true;
  const std::string a = make_blob(tmp / "src" / "Alpha.1995.1080p.BluRay.x264.mkv", 4096, 1);
  // The same film in another release: different bytes keep it from being a duplicate, and the bare
  // "Alpha.srt" fits both names.
  const std::string b = make_blob(tmp / "src" / "Alpha.1995.720p.WEB-DL.x264.mkv", 4096, 2);
  const std::string sub = (tmp / "src" / "Alpha.srt").string();
  write_file(sub, "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
  run.cache[a] = run.cache[b] = feature_probe();
  // Both videos claim it.
  for (const auto& v : {a, b}) {
    // Makes sure that the conflict exists before the run, since a subtitle claimed by one video
    // only would pass the checks below without testing anything.
    const auto pairs = SubtitleMatcher::find_matching_subtitles(v, parse_cinema_metadata(v, &run.cache[v]).title, "x");
    ASSERT_EQ(pairs.size(), 1u) << v;
    ASSERT_EQ(pairs[0].first, sub);
  }
  run({a, b});
  std::vector<TransferCall> sub_moves;
  for (const auto& t : host.transfers) {
    if (t.src == sub) sub_moves.push_back(t);
  }
  ASSERT_EQ(sub_moves.size(), 1u);
  // The single copy goes to the folder of the video that came first in the list.
  EXPECT_EQ(fs::path(sub_moves[0].dst).parent_path(), fs::path(row_for(db, a)->final_dst).parent_path());
  EXPECT_TRUE(sub_moves[0].copy_only);
}

}  // namespace
}  // namespace kestrix::test
