// The movie pass end to end over real clips made with the installed ffmpeg and probed for real:
// the cinema tree, subtitles beside the videos and in "Subs/", posters, .nfo files, a suffixed
// commit, and the episode audit; then hostile release names and a dry run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "movie_fixture.hpp"
#include "support/capture_stderr.hpp"
#include "support/tls_test_server.hpp"

namespace kestrix::test {
namespace {

namespace fs = std::filesystem;

// A static test-card clip of `seconds` at one frame a second; `tag` makes its bytes unique.
void make_clip(const fs::path& p, int seconds, const std::string& tag) {
  // ffmpeg does not create missing folders, so the parent has to exist before the command runs.
  fs::create_directories(p.parent_path());
  // One tiny frame a second keeps even a clip of forty minutes small and quick to encode. Path and
  // tag stand in single quotes for the shell, so spaces and parentheses pass through, but neither
  // may itself hold a single quote. Clips of equal length must get different tags, or the pass
  // would see the same content twice and file the later one as a duplicate.
  const std::string cmd = fmt::format(
      "ffmpeg -nostdin -v error -y -f lavfi -i 'smptebars=s=160x90:r=1:d={}' -c:v mpeg4 -q:v 5 -g 600 "
      "-metadata comment='{}' '{}'",
      seconds, tag, p.string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Direct children of `dir` whose name starts with `prefix`, in no particular order. A missing
// folder gives an empty list, so a check for "no poster here" also holds when the folder was never
// made.
std::vector<fs::path> entries_named(const fs::path& dir, std::string_view prefix) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  return out;
}

const std::string kSrt = "1\n00:00:01,000 --> 00:00:02,000\nHello\n";

// Runs one moving pass over a film, three episodes and a music video, then follows each source
// through its catalog row to the committed path and looks for the sidecars around that path on
// disk.
TEST(MovieFiling, RealClipsLandInTheCinemaTreeWithTheirSidecars) {
  TempDir tmp;
  FakeMovieHost host;
  host.real_sidecars = true;
  host.log_folder = (tmp / "logs").string();
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MovieRun run{host, db, (tmp / "dst").string()};
  const fs::path src = tmp / "src";
  const std::string movie = (src / "Heat.1995.1080p.BluRay.x264.mkv").string();
  make_clip(movie, 2410, "heat");
  write_file(src / "Heat.1995.1080p.BluRay.x264.srt", kSrt);
  std::vector<std::string> eps;
  // Episode 3 is left out on purpose: the audit at the end must name exactly this gap.
  for (int e : {1, 2, 4}) {
    const fs::path p = src / "Night Watch" / fmt::format("Night.Watch.S01E{:02d}.1080p.WEB-DL.x264.mkv", e);
    make_clip(p, 400, fmt::format("ep{}", e));
    eps.push_back(p.string());
  }
  fs::create_directories(src / "Night Watch" / "Subs");
  // Only episode 2 gets a subtitle, and it lies in "Subs/" instead of beside the video, so finding
  // it next to the committed episode proves that the subfolder was searched.
  write_file(src / "Night Watch" / "Subs" / "Night.Watch.S01E02.1080p.WEB-DL.x264.srt", kSrt);
  const std::string clip = (src / "Artist - Song (Official Video).mkv").string();
  make_clip(clip, 200, "mv");

  // An entry already at the movie's planned place: the commit takes a suffixed name.
  const VideoProbeInfo heat_probe = get_video_info_ffprobe(movie);
  // Folder and stem come from the same parser and a real probe of the clip, so the test occupies
  // the very name the pass will plan without spelling the naming scheme out here.
  const CinemaMeta heat_meta = parse_cinema_metadata(movie, &heat_probe);
  const fs::path movie_dir = fs::path(run.collection()) / "Movies" / heat_meta.folder_name;
  fs::create_directories(movie_dir);
  // The bytes differ from the clip's and no catalog row exists for this file, so the clash is one
  // of names only and must end in a suffix, not in the duplicates folder.
  write_file(movie_dir / (heat_meta.canonical_stem + ".mkv"), "someone else's file");

  // Only the videos are handed over; the pass has to discover the subtitles by itself.
  std::vector<std::string> collected{movie};
  collected.insert(collected.end(), eps.begin(), eps.end());
  collected.push_back(clip);
  const auto [isolated, cancelled] = run(collected);
  EXPECT_EQ(isolated, 0);
  EXPECT_FALSE(cancelled);
  for (const auto& f : collected) EXPECT_FALSE(fs::exists(f)) << f;

  // The movie: suffixed commit, the subtitle after the committed stem, one poster, the .nfo.
  const auto mrow = row_for(db, movie);
  ASSERT_TRUE(mrow.has_value());
  EXPECT_EQ(mrow->status, "COMPLETED");
  // The release name gives a year and no day, so the row is dated the first of January of that
  // year.
  EXPECT_EQ(mrow->capture_date, "1995-01-01");
  const fs::path committed = mrow->final_dst;
  EXPECT_EQ(committed.parent_path(), movie_dir);
  EXPECT_EQ(committed.filename().string(), heat_meta.canonical_stem + "_001.mkv");
  EXPECT_EQ(test::read_file(movie_dir / (heat_meta.canonical_stem + ".mkv")), "someone else's file");
  const std::string committed_stem = committed.stem().string();
  // The prefix includes the "_001" of the committed name, so a sidecar named after the unsuffixed
  // stem would not be found here. Matching by prefix leaves room for a language part between stem
  // and extension.
  const auto subs = entries_named(movie_dir, committed_stem);
  bool has_srt = false, has_nfo = false;
  for (const auto& p : subs) {
    if (p.extension() == ".srt") has_srt = true;
    if (p.extension() == ".nfo") has_nfo = true;
  }
  EXPECT_TRUE(has_srt) << "subtitle renamed after " << committed_stem;
  EXPECT_TRUE(has_nfo);
  EXPECT_FALSE(fs::exists(src / "Heat.1995.1080p.BluRay.x264.srt"));
  // A moving run: the frame is grabbed from the committed file.
  EXPECT_EQ(entries_named(movie_dir, "poster").size(), 1u);
  EXPECT_TRUE(fs::exists(movie_dir / "poster.jpg"));

  // The series: Series / folder / Season 01, one poster in the series folder, subtitles from Subs/.
  const auto erow = row_for(db, eps[1]);
  ASSERT_TRUE(erow.has_value());
  const fs::path season_dir = fs::path(erow->final_dst).parent_path();
  EXPECT_EQ(season_dir.filename(), "Season 01");
  const fs::path series_dir = season_dir.parent_path();
  EXPECT_EQ(series_dir.parent_path(), fs::path(run.collection()) / "Series");
  // All three episodes must share one season folder, although only the second one's folder was
  // checked by name.
  for (const auto& e : eps) EXPECT_EQ(fs::path(row_for(db, e)->final_dst).parent_path(), season_dir);
  EXPECT_EQ(entries_named(series_dir, "poster").size(), 1u);
  // The poster belongs to the whole series, so a season folder must not get one of its own.
  EXPECT_TRUE(entries_named(season_dir, "poster").empty());
  const std::string ep2_stem = fs::path(erow->final_dst).stem().string();
  bool ep2_srt = false;
  for (const auto& p : entries_named(season_dir, ep2_stem)) ep2_srt = ep2_srt || p.extension() == ".srt";
  EXPECT_TRUE(ep2_srt);
  for (const auto& e : eps) EXPECT_TRUE(fs::exists(nfo_path_for(row_for(db, e)->final_dst))) << e;

  // The music video: flat "Music Videos", a .nfo, no poster.
  const auto vrow = row_for(db, clip);
  ASSERT_TRUE(vrow.has_value());
  const fs::path mv_dir = fs::path(run.collection()) / "Music Videos";
  EXPECT_EQ(fs::path(vrow->final_dst).parent_path(), mv_dir);
  // Every music video shares this one flat folder, so a file called "poster" could not be tied to
  // any single video.
  EXPECT_TRUE(entries_named(mv_dir, "poster").empty());
  EXPECT_TRUE(fs::exists(nfo_path_for(vrow->final_dst)));

  // The audit of the season.
  const auto lines = host.logs_with("[SERIES EPISODE AUDIT]");
  ASSERT_EQ(lines.size(), 1u);
  // The searched text begins at the quote that closes the title, so the title's exact spelling is
  // not fixed here. Episodes 1, 2 and 4 were filed, which leaves only E03 below the highest one.
  EXPECT_NE(lines[0].find("' Season 01: missing E03"), std::string::npos) << lines[0];
}

TEST(MovieFiling, HostileReleaseNamesLandInsideTheCollectionUnderCleanedNames) {
  TempDir tmp;
  FakeMovieHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MovieRun run{host, db, (tmp / "dst").string()};
  const char* names[] = {"<script>alert(1)<script>.1999.1080p.BluRay.x264.mkv", "...1999.1080p.BluRay.x264.mkv",
                         "..  .. .1999.1080p.BluRay.x264.mkv", "CON.2001.1080p.BluRay.x264.mkv",
                         "con .2002.1080p.BluRay.x264.mkv"};
  std::vector<std::string> files;
  // Each file gets its own seed and so its own bytes; equal content would send the later names to
  // the duplicates folder instead of the collection.
  int seed = 0;
  for (const char* n : names) {
    files.push_back(make_blob(tmp / "src" / n, 4096, ++seed));
    // The blobs are no real videos, so a ready probe record has to stand in the cache for them to
    // pass as feature films.
    run.cache[files.back()] = feature_probe();
  }
  run(files);
  // Both sides are resolved the same way, so a symbolic link in the temporary path cannot make the
  // prefix test fail.
  const fs::path coll = fs::weakly_canonical(run.collection());
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    const auto row = row_for(db, f);
    ASSERT_TRUE(row.has_value());
    const fs::path dst = fs::weakly_canonical(row->final_dst);
    // The added slash matters: without it a sibling folder whose name merely begins like the
    // collection's would pass as being inside it.
    EXPECT_EQ(dst.string().rfind(coll.string() + "/", 0), 0u) << dst;
    EXPECT_TRUE(fs::exists(dst));
    // The path is taken as the row spells it, because the canonical form would already have folded
    // away any "." or ".." part.
    for (const auto& part : fs::path(row->final_dst).lexically_relative(run.collection())) {
      const std::string s = part.string();
      EXPECT_NE(s, "..");
      EXPECT_NE(s, ".");
      EXPECT_EQ(s.find('<'), std::string::npos) << s;
      EXPECT_EQ(s.find('>'), std::string::npos) << s;
      // Windows reserves CON whatever extension follows, so the part before the first dot is
      // compared, in upper case: "con.mkv" would fail here, while "CON (2001)" is a different name
      // and passes.
      std::string up = s.substr(0, s.find('.'));
      for (auto& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_NE(up, "CON") << s;
    }
  }
}

TEST(MovieFiling, ADryRunMovesNothingAndRowsOnlyTheGivenCatalog) {
  TempDir tmp;
  FakeMovieHost host;
  SQLiteCatalogEngine db(SQLiteCatalogEngine::MEMORY_PATH);
  MovieRun run{host, db, (tmp / "dst").string()};
  run.dry_run = true;
  const std::string a = make_blob(tmp / "src" / "Alpha.1995.1080p.BluRay.x264.mkv", 5000, 1);
  const std::string b = (tmp / "src" / "Alpha.Again.1995.1080p.BluRay.x264.mkv").string();
  // A byte copy under another title, so that the dry run must recognise a duplicate although the
  // first file was never moved.
  fs::copy_file(a, b);
  const std::string tiny = make_blob(tmp / "src" / "Tiny.1995.1080p.BluRay.x264.mkv", 10, 2);
  write_file(tmp / "src" / "Alpha.1995.1080p.BluRay.x264.srt", kSrt);
  run.cache[a] = run.cache[b] = run.cache[tiny] = feature_probe();
  run({a, b, tiny});
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_TRUE(fs::exists(tiny));
  EXPECT_TRUE(fs::exists(tmp / "src" / "Alpha.1995.1080p.BluRay.x264.srt"));
  // Not even the destination root may be created; the planned outcomes show up only as rows in the
  // catalog passed in.
  EXPECT_FALSE(fs::exists(run.dst_root));
  EXPECT_EQ(row_for(db, a)->status, "COMPLETED");
  EXPECT_EQ(row_for(db, b)->status, "DUPLICATE");
  EXPECT_EQ(row_for(db, tiny)->status, "HYGIENE");
  for (const auto& t : host.transfers) EXPECT_TRUE(t.dry_run);
  ASSERT_FALSE(host.nfos.empty());
  ASSERT_FALSE(host.posters.empty());
  EXPECT_TRUE(host.posters[0].dry_run);
}

}  // namespace
TEST(MovieFiling, OnlineLookupsEndAtOnceOnTheRunsCancel) {
  // Both services keep every request waiting; the run has been cancelled meanwhile.
  for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy"}) ::unsetenv(v);
  TempDir dir;
  auto [cert, key] = make_self_signed_cert(dir.path());
  // The server takes the request and then never sends headers, so a lookup that ignored the cancel
  // would sit waiting for its answer.
  TlsTestServer server(cert, key, [](const SeenRequest&) {
    CannedResponse r;
    r.stall_before_headers = true;
    return r;
  });
  const std::string base = "https://127.0.0.1:" + std::to_string(server.port());
  OnlineCinemaAssistEngine::ScopedEndpointsForTests endpoints(OnlineServiceEndpoints{base, base, cert});
  // An answer cached by an earlier test would let the lookup return without a request, and would
  // also spoil the size check at the end.
  OnlineCinemaAssistEngine::_clear_tvmaze_cache_for_tests();
  FakeMovieHost host;
  host.cancelled = true;
  const std::string video = (dir.path() / "Film (2001).mkv").string();
  write_file(video, "video bytes");
  CinemaMeta meta;
  meta.media_kind = "movie";
  meta.title = "Film";
  CaptureStderr err;
  // The qualified name bypasses the fake's override and runs the real lookup of the base class.
  // The result is dereferenced, so a cancelled lookup has to give an empty map and not a null one.
  EXPECT_TRUE(host.MovieIngestHost::get_tvmaze_season_episodes("Some Show")->empty());
  EXPECT_EQ(host.MovieIngestHost::download_missing_subtitle_opt_in(video, meta, "key", "English", false), std::nullopt);
  EXPECT_EQ(err.text(), "") << "a cancelled lookup is no trouble to report";
  EXPECT_TRUE(host.sidecar_manifest.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "Film (2001).en.srt"));
  // The empty answer of a cancelled lookup must not be cached, or later lookups would take the
  // show to have no episodes.
  EXPECT_EQ(OnlineCinemaAssistEngine::_tvmaze_cache_size_for_tests(), 0u);
}

}  // namespace kestrix::test
