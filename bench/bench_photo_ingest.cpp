// The photo ingest's parallel single-open indexing over a generated folder of camera-like photos
// (2 to 4 megapixel JPEGs with EXIF date, camera and GPS position; place resolution on), with the
// fast-disk worker count (8) and with one worker, after one read of every file (warm cache).
//
// KESTRIX_BENCH_PHOTO_COUNT sets the number of photos (default 2000). KESTRIX_BENCH_PHOTO_DIR
// names a folder to keep them in between runs (made when missing); without it they go to the
// temporary folder and are removed at exit.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <exiv2/exiv2.hpp>
#include <vips/vips8>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kestrix/ingest/photo_ingest/photo_ingest_run.hpp"
#include "kestrix/geocoder/geo_location_engine.hpp"
#include "kestrix/picture/exiv2_messages.hpp"
#include "kestrix/picture/image_library.hpp"
#include "../tests/support/fake_run_controls.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrix;

// Builds the picture from coordinate ramps plus noise: band 0 of `xy` is the column, band 1 the
// row. `seed` raises only the red channel, so different seeds give different pictures.
std::string photo_jpeg_bytes(int w, int h, int seed) {
  vips::VImage xy = vips::VImage::xyz(w, h);
  vips::VImage grain = vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("sigma", 16)->set("mean", 0));
  // Without grain, red runs from 30 + seed at the top left to about 240 + seed at the bottom
  // right. Grain can push it past 255, where the cast to 8 bits clips it.
  vips::VImage r = xy[0] * (150.0 / w) + xy[1] * (60.0 / h) + 30 + seed + grain;
  vips::VImage g = xy[1] * (170.0 / h) + 40 + grain * 0.8;
  vips::VImage b = (xy[0] + xy[1]) * (120.0 / (w + h)) + 70 + grain * 0.6;
  vips::VImage rgb = vips::VImage::bandjoin({r, g, b})
                         .cast(VIPS_FORMAT_UCHAR)
                         .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  void* buf = nullptr;
  size_t len = 0;
  rgb.write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("Q", 88));
  // The encoder allocates the buffer with GLib, so the bytes are copied out before `g_free`
  // releases it.
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// Writes degrees, minutes and hundredths of a second as EXIF fractions, truncating the rest:
// 48.765625 gives "48/1 45/1 5625/100", or 48° 45' 56.25". The input must not be negative, as the
// fractions are unsigned; the hemisphere goes in a separate tag.
std::string rational_dms(double degrees) {
  const int d = static_cast<int>(degrees);
  const double m_full = (degrees - d) * 60.0;
  const int m = static_cast<int>(m_full);
  const int s100 = static_cast<int>((m_full - m) * 60.0 * 100.0);
  return fmt::format("{}/1 {}/1 {}/100", d, m, s100);
}

class PhotoFolder {
 public:
  PhotoFolder() {
    initialize_image_library("kestrix_bench");
    prepare_exiv2();
    int count = 2000;
    // An empty variable counts as unset. `atoi` returns 0 for text that does not start with a
    // number, which leaves the folder without photos.
    if (const char* n = std::getenv("KESTRIX_BENCH_PHOTO_COUNT"); n != nullptr && *n != '\0') count = std::atoi(n);
    if (const char* given = std::getenv("KESTRIX_BENCH_PHOTO_DIR"); given != nullptr && *given != '\0') {
      // `owned_` stays false for a named folder, so the destructor leaves its photos for later
      // runs.
      dir_ = given;
    } else {
      dir_ = fs::temp_directory_path() / ("kestrix-bench-photos-" + std::to_string(::getpid()));
      owned_ = true;
    }
    fs::create_directories(dir_);
    const int sizes[3][2] = {{1920, 1080}, {2048, 1536}, {2304, 1728}};
    std::vector<std::string> bases;
    // Only three pictures are encoded, of about 2.1, 3.1 and 4.0 megapixels. Photos with the same
    // `i % 3` share their pixels and differ only in metadata.
    for (int i = 0; i < 3; ++i) bases.push_back(photo_jpeg_bytes(sizes[i][0], sizes[i][1], i * 7));
    for (int i = 0; i < count; ++i) {
      const fs::path p = dir_ / fmt::format("IMG_{:05d}.jpg", i);
      paths_.push_back(p.string());
      // A file already there is kept as it is, though its path is still listed. After a change to
      // the pictures or tags below, a kept folder must be emptied for the change to show.
      if (fs::exists(p)) continue;
      {
        // The inner block closes the stream, so the whole JPEG is on disk before Exiv2 opens it.
        std::ofstream out(p, std::ios::binary);
        out << bases[static_cast<std::size_t>(i % 3)];
      }
      auto image = Exiv2::ImageFactory::open(p.string());
      image->readMetadata();
      Exiv2::ExifData& ed = image->exifData();
      ed["Exif.Image.Make"] = "Canon";
      ed["Exif.Image.Model"] = i % 2 == 0 ? "Canon EOS 80D" : "Canon EOS R6";
      // Days stop at 28 so that the date exists in every month. Photo 100 gets "2012:05:17
      // 04:40:40"; the pattern repeats after 840 photos, so 0 and 840 share a time.
      ed["Exif.Photo.DateTimeOriginal"] =
          fmt::format("20{:02d}:{:02d}:{:02d} {:02d}:{:02d}:{:02d}", 10 + i % 14, 1 + i % 12, 1 + i % 28, i % 24,
                      i % 60, (i * 7) % 60);
      // Points spread over Europe and the Americas.
      const double lat = 35.0 + (i % 200) * 0.1;
      // Every third photo lies west, between 70 and 79.8 degrees; the others lie between 2 and
      // 16.85 degrees east. Latitudes run from 35 to 54.9 north.
      const double lon = (i % 3 == 0) ? -(70.0 + (i % 50) * 0.2) : 2.0 + (i % 100) * 0.15;
      ed["Exif.GPSInfo.GPSLatitudeRef"] = "N";
      // Assigning an empty value first fixes the tag's type as unsigned rational; `setValue` then
      // parses the three fractions into it.
      ed["Exif.GPSInfo.GPSLatitude"] = Exiv2::URationalValue();
      ed["Exif.GPSInfo.GPSLatitude"].setValue(rational_dms(lat));
      ed["Exif.GPSInfo.GPSLongitudeRef"] = lon < 0 ? "W" : "E";
      ed["Exif.GPSInfo.GPSLongitude"] = Exiv2::URationalValue();
      // The sign is dropped here because the W or E reference above already carries it.
      ed["Exif.GPSInfo.GPSLongitude"].setValue(rational_dms(lon < 0 ? -lon : lon));
      // The tag edits exist only in memory until this call writes them into the file.
      image->writeMetadata();
    }
    // Warm cache: every file read once before any measurement.
    for (const std::string& p : paths_) {
      std::ifstream in(p, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      benchmark::DoNotOptimize(bytes.data());
    }
    // Called during set-up so that its cost stays out of the measured loop.
    GeoLocationEngine::_load_database();
  }
  ~PhotoFolder() {
    if (owned_) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  fs::path dir_;
  bool owned_ = false;
  std::vector<std::string> paths_;
};

// One folder serves both worker counts, so the two cases index the same files.
const PhotoFolder& photo_folder() {
  static const PhotoFolder folder;
  return folder;
}

// A host that records nothing: the indexing pass needs only the run controls.
class QuietHost final : public photo_ingest::PhotoIngestHost, public test::SilentRunControls {
 public:
  TransferResult safe_transfer_file(const std::string&, const std::string& dst, bool, const std::string&,
                                    std::optional<bool>, const std::string&) override {
    return {true, dst};
  }
  double pause_total_sec() const override { return 0.0; }
  double last_measured_speed_mbs() const override { return 500.0; }
  void set_last_measured_speed_mbs(double) override {}
  void set_adaptive_io_chunk_size(std::int64_t) override {}
  void show_progress_value(double) override {}
  void show_status_warning(const std::string&) override {}
  void retire_pool(std::shared_ptr<void>) override {}
};

// The photo folder is fetched before the loop, so generating and pre-reading the files is not
// timed. Each iteration then builds a new host and run, so no metadata cached by an earlier one is
// reused.
void BM_PhotoIngestIndexing(benchmark::State& state) {
  const PhotoFolder& folder = photo_folder();
  const int workers = static_cast<int>(state.range(0));
  std::size_t indexed = 0;
  for (auto _ : state) {
    QuietHost host;
    photo_ingest::PhotoIngestParams params;
    params.collected = folder.paths();
    params.struct_idx = 2;  // year and place: GPS resolved
    photo_ingest::PhotoIngestSeams seams;
    seams.probe_workers_override = workers;
    photo_ingest::PhotoIngestRun run(host, std::move(params), seams);
    // These three steps are called directly, in this order, to stop after indexing; nothing is
    // transferred.
    run._pair_sidecars_and_live_photos();
    run._set_up_indexing();
    run._index_in_parallel();
    indexed = run.dated_files.size();
    benchmark::DoNotOptimize(run.photos_meta_cache.size());
  }
  state.counters["photos"] = static_cast<double>(indexed);
  // `kIsRate` divides the total by the elapsed time: 2,000 photos in 4 seconds show as 500 per
  // second.
  state.counters["photos_per_s"] =
      benchmark::Counter(static_cast<double>(indexed) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The argument is the worker count. Wall-clock time is used because the main thread's CPU time
// would leave out work done on other threads.
BENCHMARK(BM_PhotoIngestIndexing)->Arg(8)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
