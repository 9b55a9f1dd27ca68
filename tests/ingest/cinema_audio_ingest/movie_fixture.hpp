/*
 * Lets a test run the movie pass and then inspect what it asked for. One object serves as ingest,
 * sidecar and subtitle host and as run controls, so the requests of a run gather in one place. A
 * test first fills the seams, such as fake_probe, tvmaze and fail_transfer, then calls a MovieRun,
 * which passes its fields to process_phase1_movies, and finally reads the lists and counters.
 * Nothing here resets them, so a second run on the same host adds to the first one's records.
 * MovieRun holds the host and the catalog by reference, and both must outlive it.
 */
#pragma once
// A recording host for the movie pass: real verified transfers into a temporary tree (with a seam
// that fails chosen transfers), fake probe records per file where a test gives them, the shared
// fake run controls, and every sidecar request kept for inspection.
// With `real_sidecars` the poster, .nfo and download services run for real; TVMaze answers come
// from `tvmaze` (never the network).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/ingest/cinema_audio_ingest/movie_ingest.hpp"
#include "music_fixture.hpp"

namespace kestrix::test {

// The arguments of one poster request, noted before any service runs, so an entry does not mean
// that a poster was made.
struct PosterCall {
  std::string src, dir, committed;
  bool copy_only = false, dry_run = false, frame_fallback = false;
};

class FakeMovieHost : public MovieIngestHost,
                      public CinemaSidecarHost,
                      public SubtitleDownloadHost,
                      public FakeRunControls {
 public:
  // The sidecars and the subtitle download log into the same list as the run.
  void append_log(const std::string& text) override { FakeRunControls::append_log(text); }
  std::string log_dir() override { return log_folder; }
  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    const std::string& known_sha256, bool dry_run,
                                    const std::string& profile) override {
    TransferCall call{src, dst, copy_only, known_sha256, dry_run, false, ""};
    // The seam is tested for being set first, as calling an empty std::function throws. A chosen
    // transfer fails without touching the disk but is still recorded, with ok left false.
    if (fail_transfer && fail_transfer(src, dst)) {
      transfers.push_back(call);
      return {false, ""};
    }
    // The call is recorded only after the real transfer, so that its entry carries the outcome.
    auto r = transfer::safe_transfer_file(thost, src, dst, copy_only, known_sha256, dry_run, profile);
    call.ok = r.first;
    call.actual = r.second;
    transfers.push_back(call);
    return r;
  }
  CinemaSidecarHost& sidecar_host() override { return *this; }
  SubtitleDownloadHost& subtitle_download_host() override { return *this; }
  // The sidecars' shorter form goes through the full one with no known hash, so their transfers
  // land in the same list and can be made to fail the same way.
  std::pair<bool, std::string> safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                                  bool dry_run) override {
    return safe_transfer_file(src, dst, copy_only, "", dry_run, "movies");
  }
  void _log_manifest_entry(const std::string& src, const std::string& dst, const std::string& action,
                           std::optional<bool>) override {
    // The dry-run flag is not looked at: lines of a dry run are kept here too.
    sidecar_manifest.push_back(src + " -> " + dst + " : " + action);
  }

  VideoProbeInfo probe_video(const std::string& filepath) override {
    // Counted before the lookup, so faked and real probes both count and a test can tell whether a
    // file was probed twice.
    ++probes[filepath];
    auto it = fake_probe.find(filepath);
    if (it != fake_probe.end()) return it->second;
    return MovieIngestHost::probe_video(filepath);
  }
  ManifestImageIndex build_past_image_manifest_index(const std::string& dir) override {
    ++index_builds;
    return MovieIngestHost::build_past_image_manifest_index(dir);
  }
  std::optional<std::string> recover_or_generate_poster(const std::string& src, const std::string& dir,
                                                        const CinemaMeta& meta, const VideoProbeInfo& vinfo,
                                                        const ManifestImageIndex& index, bool copy_only, bool dry_run,
                                                        bool frame_fallback, const std::string& committed) override {
    posters.push_back({src, dir, committed, copy_only, dry_run, frame_fallback});
    // Without real sidecars the request is only noted and the pass is told that there is no
    // poster.
    if (!real_sidecars) return std::nullopt;
    return MovieIngestHost::recover_or_generate_poster(src, dir, meta, vinfo, index, copy_only, dry_run,
                                                       frame_fallback, committed);
  }
  std::optional<std::string> write_nfo_sidecar_atomic(const std::string& dst, const CinemaMeta& meta,
                                                      const VideoProbeInfo& vinfo, bool dry_run) override {
    nfos.push_back(dst);
    if (!real_sidecars) return std::nullopt;
    return MovieIngestHost::write_nfo_sidecar_atomic(dst, meta, vinfo, dry_run);
  }
  std::optional<std::string> download_missing_subtitle_opt_in(const std::string& dst, const CinemaMeta&,
                                                              const std::string& api_key, const std::string& ui_lang,
                                                              bool) override {
    downloads.push_back(dst + " | " + api_key + " | " + ui_lang);
    return std::nullopt;
  }
  std::shared_ptr<const SeasonEpisodeMap> get_tvmaze_season_episodes(const std::string& title) override {
    tvmaze_calls.push_back(title);
    auto it = tvmaze.find(title);
    // An unknown title yields an empty map, not a null pointer, so the result can be dereferenced
    // either way.
    if (it == tvmaze.end()) return std::make_shared<SeasonEpisodeMap>();
    return std::make_shared<SeasonEpisodeMap>(it->second);
  }

  std::vector<std::string> logs_with(std::string_view needle) const {
    std::vector<std::string> out;
    for (const auto& l : logs) {
      if (l.find(needle) != std::string::npos) out.push_back(l);
    }
    return out;
  }

  QuietTransferHost thost;
  std::string log_folder;
  bool real_sidecars = false;
  std::vector<TransferCall> transfers;
  // Keyed by the exact path string the pass hands to probe_video; another spelling of the same
  // path misses the entry and goes to the real probe.
  std::map<std::string, VideoProbeInfo> fake_probe;
  std::map<std::string, int> probes;
  std::map<std::string, SeasonEpisodeMap> tvmaze;
  std::vector<std::string> tvmaze_calls;
  std::vector<PosterCall> posters;
  std::vector<std::string> nfos, downloads;
  // Receives source and destination; returning true makes that transfer fail.
  std::function<bool(const std::string&, const std::string&)> fail_transfer;
  int index_builds = 0;
  std::vector<std::string> sidecar_manifest;
};

// A probe record of a healthy commercial feature film.
inline VideoProbeInfo feature_probe(double duration = 6000.0) {
  // Only these fields are set and the rest keep their defaults. The default duration of 6000
  // seconds is 100 minutes; a test after a shorter item passes its own.
  VideoProbeInfo v;
  v.duration = duration;
  v.width = 1920;
  v.height = 1080;
  v.has_video = true;
  v.audio_streams = 1;
  v.video_codec = "H.264";
  return v;
}

// The pass with the common arguments of the tests.
struct MovieRun {
  MovieRun(FakeMovieHost& h, SQLiteCatalogEngine& d, std::string root) : host(h), db(d), dst_root(std::move(root)) {}
  FakeMovieHost& host;
  SQLiteCatalogEngine& db;
  std::string dst_root;
  MoviePassSettings settings;
  int scope = 0;
  bool copy_only = false;
  bool dry_run = false;
  std::map<std::string, std::string> already;
  std::map<std::string, VideoProbeInfo> cache;

  std::string collection() const { return dst_root + "/Kestrix Coll"; }
  // With a root of "/t" this is "/t/Kestrix Quarantine/Exact_Duplicates/Movies_And_Series", beside
  // the collection and not inside it.
  std::string dups() const { return dst_root + "/Kestrix Quarantine/Exact_Duplicates/Movies_And_Series"; }
  MoviePassResult operator()(const std::vector<std::string>& collected) {
    // The fields are read at the moment of the call, so a test may change settings, scope or flags
    // between two runs of the same object. The journals argument is left at its default.
    return process_phase1_movies(host, db, settings, collected, cache, dst_root, collection(), dups(), copy_only,
                                 dry_run, "movies", scope, already);
  }
};

}  // namespace kestrix::test
