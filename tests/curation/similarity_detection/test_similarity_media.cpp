// The detection on real files made here: libvips photos, ffmpeg test videos and tones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "curation/measured_heif.hpp"
#include "fake_similarity.hpp"
#include "kestrix/curation/similarity_detection/photo_grouping.hpp"
#include "kestrix/curation/similarity_detection/similarity_detection.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/platform/spawn.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/signature_similarity.hpp"
#include "photo_scenes.hpp"
#include "support/scoped_tool_time_limit.hpp"

using namespace kestrix;
using namespace kestrix::similarity;
namespace fs = std::filesystem;

namespace {

// ASSERT needs a function that returns void, and on failure it leaves this helper while the caller
// goes on. -nostdin keeps ffmpeg off the terminal, -y overwrites, and -v error leaves r.err short
// enough to print when the run fails.
void ffmpeg(const std::vector<std::string>& args) {
  const char* path = std::getenv("PATH");
  const auto tool = platform::find_executable_on_path("ffmpeg", path ? path : "/usr/bin:/bin");
  ASSERT_TRUE(tool) << "ffmpeg is not installed (scripts/install-deps installs it)";
  std::vector<std::string> argv = {*tool, "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions options;
  options.timeout = test::PATIENT_TOOL_TIME_LIMIT;
  const platform::RunResult r = platform::run(argv, options);
  // Asked first, so a slow machine is reported as such and not as a failed conversion.
  ASSERT_FALSE(r.timed_out) << "ffmpeg did not finish within its time-out";
  ASSERT_TRUE(r.status && r.status->success()) << r.err;
}

// The clusters as sets of file names.
std::vector<std::vector<std::string>> named(const std::vector<SimilarityCluster>& clusters) {
  // Sorted inside each cluster and then across clusters, so a comparison depends on which files
  // belong together and not on ids or order.
  std::vector<std::vector<std::string>> out;
  for (const auto& c : clusters) {
    std::vector<std::string> n;
    for (const auto& p : c.items) n.push_back(fs::path(p).filename().string());
    std::sort(n.begin(), n.end());
    out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(SimilarityMedia, PlantedPhotoCopiesClusterAndTheIndexMatchesTheReference) {
  initialize_image_library("test");
  test::TempDir dst;
  const fs::path coll = dst.path() / "Kestrix media";
  const test::PlantedScenes scenes = test::make_planted_scenes(coll / "2023", 40);
  auto services = std::make_shared<SimilarityServices>(*SimilarityServices::real());
  // Drawn scenes could be taken for documents and left out of the clustering, so that test is
  // switched off. The services are a copy, which leaves the ones real() hands out unchanged.
  services->is_document = [](const std::string&) { return false; };
  test::FakeSimilarityHost host;
  const auto clusters = detect_similar_clusters(coll.string(), host, services);
  // The front file finds the cluster, every other copy must be in it, and the equal size below
  // rules out strangers. The cluster count after the loop then shows that nothing outside the
  // planted groups was joined.
  for (const auto& planted : scenes.planted) {
    const auto holder = std::find_if(clusters.begin(), clusters.end(), [&](const SimilarityCluster& c) {
      return std::find(c.items.begin(), c.items.end(), planted.front()) != c.items.end();
    });
    ASSERT_NE(holder, clusters.end()) << planted.front();
    for (const auto& p : planted) {
      const auto a = compute_image_signature(planted.front());
      const auto b = compute_image_signature(p);
      EXPECT_NE(std::find(holder->items.begin(), holder->items.end(), p), holder->items.end())
          << p << " " << are_image_signatures_similar(*a, *b).second << " " << a->w << "x" << a->h << " " << b->w << "x"
          << b->h << " " << int(a->thumb_2x2[0]) << "/" << int(b->thumb_2x2[0]);
    }
    EXPECT_EQ(holder->items.size(), planted.size()) << planted.front();
  }
  EXPECT_EQ(clusters.size(), scenes.planted.size());

  PhotoSignatures sigs;
  for (const auto& f : scenes.files) sigs.emplace_back(f, *compute_image_signature(f));
  // The index is there to save comparisons and must not change the result, so the same signatures
  // are grouped a second time with the brute_force pass. The lambda is the cancel test, here never
  // cancelling.
  EXPECT_EQ(group_photo_signatures(sigs, [] { return false; }),
            group_photo_signatures(sigs, [] { return false; }, BandPass::brute_force));
}

TEST(SimilarityMedia, VideosClusterByFramesAcrossResolutionsAndByCinemaKey) {
  test::ScopedToolTimeLimit patient;
  test::TempDir dst;
  const fs::path coll = dst.path() / "Kestrix media";
  fs::create_directories(coll / "home");
  fs::create_directories(coll / "movies");
  // One test pattern in two sizes: the pair has to match by its frames although the resolutions
  // differ.
  ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=6:size=1280x720:rate=10", "-pix_fmt", "yuv420p",
          (coll / "home" / "holiday_hd.mp4").string()});
  ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=6:size=640x360:rate=10", "-pix_fmt", "yuv420p",
          (coll / "home" / "holiday_sd.mp4").string()});
  // mandelbrot runs without end, so -t cuts it at 6 s. It and the colour bars look nothing alike,
  // so the title and year in the two file names are what ties them together.
  ffmpeg({"-f", "lavfi", "-i", "mandelbrot=size=640x360:rate=10", "-t", "6", "-pix_fmt", "yuv420p",
          (coll / "movies" / "Dune.2021.1080p.BluRay.mp4").string()});
  ffmpeg({"-f", "lavfi", "-i", "smptebars=duration=6:size=640x360:rate=10", "-pix_fmt", "yuv420p",
          (coll / "movies" / "Dune.2021.720p.WEB.mp4").string()});
  ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=10", "-pix_fmt", "yuv420p",
          (coll / "home" / "short.mp4").string()});

  const VideoProbeInfo short_info = get_video_info_ffprobe((coll / "home" / "short.mp4").string());
  // A precondition of the zero count further down: a clip longer than 2.0 s would rightly be
  // fingerprinted. The tiny margin allows for rounding in the reported duration.
  EXPECT_LE(short_info.duration, 2.0 + 1e-9);

  auto services = std::make_shared<SimilarityServices>(*SimilarityServices::real());
  // Only the two movie files count as commercial here.
  services->is_commercial = [](const std::string& p, const VideoProbeInfo&) { return p.find("Dune") != std::string::npos; };
  std::atomic<int> short_fingerprints{0};
  // Copied before the member is replaced, or the wrapper would call itself. The counter is atomic
  // because worker threads may call the wrapper at the same time.
  auto real_fp = services->video_fingerprint;
  services->video_fingerprint = [real_fp, &short_fingerprints](const std::string& p, double d) {
    if (p.find("short") != std::string::npos) ++short_fingerprints;
    return real_fp(p, d);
  };
  test::FakeSimilarityHost host;
  const auto clusters = detect_similar_clusters(coll.string(), host, services);
  EXPECT_EQ(named(clusters), (std::vector<std::vector<std::string>>{
                                 {"Dune.2021.1080p.BluRay.mp4", "Dune.2021.720p.WEB.mp4"},
                                 {"holiday_hd.mp4", "holiday_sd.mp4"}}));
  EXPECT_EQ(short_fingerprints.load(), 0);

  // Without the cinema test the two movies' pictures keep them apart.
  services->is_commercial = [](const std::string&, const VideoProbeInfo&) { return false; };
  EXPECT_EQ(named(detect_similar_clusters(coll.string(), host, services)),
            (std::vector<std::vector<std::string>>{{"holiday_hd.mp4", "holiday_sd.mp4"}}));
}

TEST(SimilarityMedia, OneToneInTwoFormatsClustersButALiveVersionNever) {
  test::ScopedToolTimeLimit patient;
  test::TempDir dst;
  const fs::path coll = dst.path() / "Kestrix media";
  fs::create_directories(coll / "music");
  // The source tones stay outside the collection, so 4 audio files are found and not 6.
  const std::string wav = (dst.path() / "tone.wav").string();
  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=40", wav});
  // Neither artist nor title agrees between these two, so the match has to come from the sound.
  ffmpeg({"-i", wav, "-c:a", "libmp3lame", "-b:a", "192k", "-metadata", "artist=Band One", "-metadata", "title=Morning",
          (coll / "music" / "morning.mp3").string()});
  ffmpeg({"-i", wav, "-c:a", "flac", "-metadata", "artist=Someone Else", "-metadata", "title=Track 7",
          (coll / "music" / "track07.flac").string()});
  const std::string wav2 = (dst.path() / "tone2.wav").string();
  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=660:duration=30", wav2});
  // Here the sound, length and bit rate are the same, and the word Live in one title has to keep
  // the pair apart.
  ffmpeg({"-i", wav2, "-c:a", "libmp3lame", "-b:a", "128k", "-metadata", "title=Song", (coll / "music" / "a.mp3").string()});
  ffmpeg({"-i", wav2, "-c:a", "libmp3lame", "-b:a", "128k", "-metadata", "title=Song (Live)",
          (coll / "music" / "b.mp3").string()});
  test::FakeSimilarityHost host;
  const auto clusters = detect_similar_clusters(coll.string(), host, SimilarityServices::real());
  EXPECT_EQ(named(clusters), (std::vector<std::vector<std::string>>{{"morning.mp3", "track07.flac"}}));
  EXPECT_TRUE(host.logged("Phase 3: Parallel Acoustic & Metadata Audit for 4 audio files..."));
}

TEST(SimilarityMedia, AHeifPhotoTheIngestSignedIsSignedWithoutADecodeUntilItsBytesChange) {
  // The ingest measured the photo; its library copy, under a name with a capture time (the
  // source's has none), takes the signature the file itself gives.
  test::TempDir dir;
  const test::MeasuredHeif photo = test::measured_heif(dir.path());
  const fs::path library = photo.commit_copy(dir.path() / "IMG_20190704_101010.HEIC");
  const auto store = photo.store;
  const std::shared_ptr<const SimilarityServices> services = SimilarityServices::real(store);

  // Signed before the counter is read, so this decode is not in the difference taken below.
  const std::optional<ImageSignature> from_file = compute_image_signature(library.string());
  ASSERT_TRUE(from_file.has_value());
  ASSERT_TRUE(from_file->capture_ts.has_value());
  // The counter belongs to the thread, so _compute_non_doc_sig is called directly: on a worker
  // thread its decodes would be counted elsewhere.
  std::uint64_t before = image_decodes_on_this_thread();
  const NonDocSig known = _compute_non_doc_sig(*services, library.string());
  // No decode at all means the record in the store was used; the equality below shows that it
  // gives what the library copy itself gives, capture time included.
  EXPECT_EQ(image_decodes_on_this_thread() - before, 0u);
  ASSERT_TRUE(std::holds_alternative<ImageSignature>(known));
  EXPECT_EQ(std::get<ImageSignature>(known), *from_file);

  // Rewritten after the commit: signed from the file again, the document test and the signature
  // from one decode of it.
  test::write_file(library, photo.bytes);
  before = image_decodes_on_this_thread();
  const NonDocSig again = _compute_non_doc_sig(*services, library.string());
  // One decode serves both steps; two would mean the picture was decoded for each of them. The
  // signature equals the earlier one, so it is the decode count that shows the stored record was
  // not used.
  EXPECT_EQ(image_decodes_on_this_thread() - before, 1u);
  ASSERT_TRUE(std::holds_alternative<ImageSignature>(again));
  EXPECT_EQ(std::get<ImageSignature>(again), *from_file);
}
