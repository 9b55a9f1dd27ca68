// A photo ingest without a window, in a process of its own.
//
//   photo_ingest_driver run --src DIR --dst DIR --manifest FILE [--catalog FILE] [--copy]
//                           [--layout N] [--resume] [--delay-ms N]
//     Scans DIR with the ingest's own source scan and files it into DIR/"Kestrix Photos" (the
//     duplicates and quarantine folders beside it), with a catalog file (default
//     DST/catalog/catalog.db) and a run manifest at FILE (one synced line per committed action).
//     --resume builds the already-processed map from the catalog and every manifest given with
//     --resume-manifest FILE (repeatable), as a resumed run does (finishing interrupted moves);
//     without it the map holds the catalog's files whose destination still exists. Files that
//     these manifests, FILE or the manifests in DST/"Kestrix History" journal into the library
//     without a catalog row get their rows first. --delay-ms
//     waits before each file (so a test can kill the process halfway). --workers N sets the
//     pool's size (1: every transfer whole, one after the other); --one-by-one keeps the pool
//     for the indexing but every transfer whole, one after the other. --hold-at STEP with
//     --hold-after N stops the grouped commit for good at STEP ("staged" or "journalled") once
//     N manifest lines are written, after creating FILE.held (so a test can kill it there).
//     --mirror also writes each line, after FILE, to the copy of the same name in
//     DST/"Kestrix History" (as the application's journal does); FILE's folder stands for the
//     per-user log folder of every run's primary. --kill-after-change N kills the process with
//     SIGKILL right after the N-th change it makes to the disk through the file-system seam (exit
//     code 0 when the run makes fewer). Prints "filed <files in the library>" at the end. A library
//     another run holds (its lock, as the application's journal takes it) refuses the run at once:
//     exit code 1, its line on standard error, no file changed.
//
//   photo_ingest_driver generate --dir DIR --count N [--size WxH] [--exposure-tags]
//     Makes N camera-like JPEGs with EXIF camera, date and GPS position in folders of 100, whose
//     names repeat from folder to folder (IMG_0001.JPG in every folder); IMG_0001 to IMG_0010 of
//     every folder share one date with their namesakes. --exposure-tags adds the exposure time,
//     aperture, ISO and focal length a camera writes.

#include <exiv2/exiv2.hpp>
#include <fmt/format.h>
#include <vips/vips8>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/ingest/run_journal/journal_appender.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_run.hpp"
#include "kestrix/ingest/run_journal/already_processed.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/ingest/run_journal/run_manifest.hpp"
#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/ingest/scan/source_scan.hpp"
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/geocoder/geo_location_engine.hpp"
#include "kestrix/picture/exiv2_messages.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "support/fake_run_controls.hpp"
#include "support/kill_sweep.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrix;

class DriverHost final : public photo_ingest::PhotoIngestHost,
                         public test::SilentRunControls,
                         public transfer::TransferHost,
                         public ScanHost {
 public:
  DriverHost(std::string manifest, int delay_ms) : manifest_(std::move(manifest)), delay_ms_(delay_ms) {}
  // The copy of the manifest in the destination's history folder, written after the primary.
  std::optional<std::string> mirror;

  // ---- photo ingest and scan
  void append_log(const std::string& text) override {
    // Only trouble, recoveries and the indexing's figures are worth a line here.
    if (text.find("✖") != std::string::npos || text.find("⚠️") != std::string::npos ||
        text.find("♻️") != std::string::npos || text.find("🧹") != std::string::npos ||
        text.find("📇") != std::string::npos ||
        text.rfind("✔ Phase 1", 0) == 0) {
      std::lock_guard<std::mutex> l(m_);
      std::cerr << text << "\n";
    }
  }
  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    const std::string& known_sha256, std::optional<bool> dry_run,
                                    const std::string& profile) override {
    return transfer::safe_transfer_file(*this, src, dst, copy_only, known_sha256, dry_run, profile);
  }
  void record_skipped_item(const std::string&, const std::string&, const std::string&, const std::string&,
                           const std::string&, bool) override {}
  bool check_pause_or_cancel() override {
    if (delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
    return false;
  }
  double pause_total_sec() const override { return 0.0; }
  double last_measured_speed_mbs() const override { return mbs_; }
  void set_last_measured_speed_mbs(double mbs) override { mbs_ = mbs; }
  void set_adaptive_io_chunk_size(std::int64_t bytes) override { chunk_ = bytes; }
  void show_progress_value(double) override {}
  void show_status_warning(const std::string&) override {}
  void retire_pool(std::shared_ptr<void> keeper) override { keepers_.push_back(std::move(keeper)); }

  // ---- transfer
  void log(const std::string& text) override { append_log(text); }
  // The run's journal: its manifest, and the mirror when there is one (set_journal_files).
  run_journal::RunJournal& journal() override { return journal_; }
  void set_journal_files() { journal_.set_files(manifest_.empty() ? std::nullopt : std::optional(manifest_), mirror); }
  void manifest_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                      std::optional<bool> dry_run) override {
    run_journal::JournalAppender(journal()).append_unplaced(original_src, final_dst, action, dry_run.value_or(false));
  }
  void skipped_item(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                    std::optional<bool>) override {}
  void manifest_entries(const std::vector<transfer::JournalEntry>& entries, std::optional<bool> dry_run) override {
    if (dry_run.value_or(false) || manifest_.empty() || entries.empty()) return;
    std::lock_guard<std::mutex> l(m_);
    run_journal::JournalAppender(journal_).append_group(entries, false);
    lines_written_ += entries.size();
  }
  std::size_t lines_written() {
    std::lock_guard<std::mutex> l(m_);
    return lines_written_;
  }
  transfer::TransferHost* staged_transfer_host() override { return one_by_one ? nullptr : this; }
  bool one_by_one = false;
  std::mutex& dest_lock() override { return dest_lock_; }
  std::int64_t chunk_size() const override { return chunk_; }
  bool dry_run_setting() const override { return false; }
  std::string profile_setting() const override { return "photos"; }
  std::string translate(std::string_view key) const override {
    return key == "prefix_video" ? "video" : key == "prefix_photo" ? "photo" : std::string(key);
  }

  // ---- scan
  void record_accepted_file(const std::string&, const std::string&, std::int64_t) override {}
  void show_scan_status(const std::string&) override {}
  bool ask_downloads_authorization(const std::string&, const std::string&) override { return false; }

 private:
  std::string manifest_;
  int delay_ms_;
  double mbs_ = 500.0;
  std::int64_t chunk_ = 4194304;
  std::size_t lines_written_ = 0;
  std::mutex m_, dest_lock_;
  std::vector<std::shared_ptr<void>> keepers_;
  run_journal::RunJournal journal_;
};

std::string arg_value(int& i, int argc, char** argv) {
  if (i + 1 >= argc) throw std::invalid_argument(std::string("missing value after ") + argv[i]);
  return argv[++i];
}

int run_command(int argc, char** argv) {
  std::string src, dst, manifest, catalog_path;
  std::vector<std::string> resume_manifests;
  bool copy_only = false, resume = false, one_by_one = false, mirror = false;
  int layout = 0, delay_ms = 0, workers = 0, hold_after = 0, kill_after_change = 0;
  std::string hold_at;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--src") src = arg_value(i, argc, argv);
    else if (a == "--dst") dst = arg_value(i, argc, argv);
    else if (a == "--manifest") manifest = arg_value(i, argc, argv);
    else if (a == "--catalog") catalog_path = arg_value(i, argc, argv);
    else if (a == "--resume-manifest") resume_manifests.push_back(arg_value(i, argc, argv));
    else if (a == "--copy") copy_only = true;
    else if (a == "--one-by-one") one_by_one = true;
    else if (a == "--mirror") mirror = true;
    else if (a == "--resume") resume = true;
    else if (a == "--layout") layout = std::stoi(arg_value(i, argc, argv));
    else if (a == "--delay-ms") delay_ms = std::stoi(arg_value(i, argc, argv));
    else if (a == "--workers") workers = std::stoi(arg_value(i, argc, argv));
    else if (a == "--hold-at") hold_at = arg_value(i, argc, argv);
    else if (a == "--hold-after") hold_after = std::stoi(arg_value(i, argc, argv));
    else if (a == "--kill-after-change") kill_after_change = std::stoi(arg_value(i, argc, argv));
    else throw std::invalid_argument("unknown argument " + a);
  }
  if (src.empty() || dst.empty()) throw std::invalid_argument("--src and --dst are required");
  // As the application's journal does when it starts, before its key, its record, the catalog or
  // anything of the library is made: a library another run holds refuses this run (the line on
  // standard error).
  const LibraryLock library = run_journal::hold_library_for_run(clean_display_path(dst));
  // As a run's journal does before its first change (and before the kill sweep counts changes):
  // the key of the lines' proof and the record of the folders the run reads, beside its manifest.
  if (!manifest.empty() && !fs::exists(source_record_path(manifest))) {
    JournalKey::read_or_create(std::string(path_parent(clean_display_path(manifest))));
    write_source_record(source_record_path(manifest), path_file_name(clean_display_path(manifest)),
                        describe_source_folders({src, dst}));
  }
  ScopedFileSystemOps kill_seam(test::kill_sweep::kill_after_change(real_file_system_ops(), kill_after_change));
  src = clean_display_path(src);
  dst = clean_display_path(dst);
  if (catalog_path.empty()) catalog_path = join_path(join_path(dst, "catalog"), "catalog.db");
  if (layout == 2 || layout == 3) GeoLocationEngine::_load_database();

  DriverHost host(manifest, delay_ms);
  host.one_by_one = one_by_one;
  if (mirror && !manifest.empty()) {
    fs::create_directories(get_history_dir(dst));
    host.mirror = join_path(get_history_dir(dst), std::string(path_file_name(manifest)));
  }
  host.set_journal_files();
  SQLiteCatalogEngine catalog(catalog_path);

  ExtSet targets = {".xmp", ".aae"};
  targets.insert(IMAGE_EXTS.begin(), IMAGE_EXTS.end());
  targets.insert(VIDEO_EXTS.begin(), VIDEO_EXTS.end());
  SourceScanResult scanned = scan_phase1_sources(host, {src}, "photos", targets, false, "English");

  photo_ingest::PhotoIngestParams params;
  params.catalog_db = &catalog;
  params.collected = std::move(scanned.collected);
  params.dst_root = dst;
  params.collection_folder = join_path(dst, "Kestrix Photos");
  params.duplicate_folder = get_quarantine_dir(dst, Q_EXACT_DUPLICATES, "photos");
  params.hygiene_folder = get_quarantine_dir(dst, Q_PHASE1_HYGIENE, "photos");
  params.copy_only = copy_only;
  params.struct_idx = layout;
  if (resume) {
    params.already_processed_srcs = run_journal::collect_already_processed_sources(catalog, "", false);
    for (const std::string& m : resume_manifests) {
      for (auto& [k, v] : run_journal::collect_already_processed_sources(catalog, m, false)) {
        params.already_processed_srcs.insert_or_assign(k, v);
      }
    }
  } else {
    params.already_processed_srcs = run_journal::collect_already_processed_sources(catalog, "", true);
  }
  params.resumed_parent_by_stem = photo_ingest::build_resumed_parent_by_stem(params.already_processed_srcs);
  params.finish_interrupted_moves = resume;
  params.adopt_unjournalled_copies = true;
  // As the application's run: its own manifest and the one it resumes (the history folder of the
  // destination, DST/"Kestrix History", holds the earlier batches').
  params.run_manifests = resume_manifests;
  params.run_manifests.push_back(manifest);
  // The manifests' own folder stands for the per-user log folder of the primaries.
  if (!manifest.empty()) params.journal_folders.push_back(std::string(path_parent(clean_display_path(manifest))));

  auto seams = std::make_shared<photo_ingest::PhotoIngestSeams>();
  if (workers > 0) seams->probe_workers_override = workers;
  if (!hold_at.empty()) {
    seams->commit_hook = [&host, hold_at, hold_after, manifest](const char* step) {
      if (hold_at != step || host.lines_written() < static_cast<std::size_t>(hold_after)) return;
      std::ofstream(manifest + ".held") << step << "\n";
      std::this_thread::sleep_for(std::chrono::minutes(10));
    };
  }

  const std::size_t collected = params.collected.size();
  const auto started = std::chrono::steady_clock::now();
  const photo_ingest::PhotoIngestResult result = photo_ingest::run_photo_ingest(host, std::move(params), seams);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  catalog.close();

  std::size_t in_library = 0;
  const fs::path lib = fs::path(dst) / "Kestrix Photos";
  if (fs::exists(lib)) {
    for (const auto& e : fs::recursive_directory_iterator(lib))
      if (e.is_regular_file()) ++in_library;
  }
  std::cout << "collected " << collected << "\n"
            << "quarantined " << result.first << "\n"
            << "filed " << in_library << "\n"
            << fmt::format("seconds {:.3f}", seconds) << "\n";
  return 0;
}

std::string photo_jpeg_bytes(int w, int h, int seed) {
  vips::VImage xy = vips::VImage::xyz(w, h);
  vips::VImage grain = vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("sigma", 16)->set("mean", 0));
  vips::VImage r = xy[0] * (150.0 / w) + xy[1] * (60.0 / h) + 30 + seed + grain;
  vips::VImage g = xy[1] * (170.0 / h) + 40 + grain * 0.8;
  vips::VImage b = (xy[0] + xy[1]) * (120.0 / (w + h)) + 70 + grain * 0.6;
  vips::VImage rgb = vips::VImage::bandjoin({r, g, b})
                         .cast(VIPS_FORMAT_UCHAR)
                         .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  void* buf = nullptr;
  size_t len = 0;
  rgb.write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("Q", 88));
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

std::string rational_dms(double degrees) {
  const int d = static_cast<int>(degrees);
  const double m_full = (degrees - d) * 60.0;
  const int m = static_cast<int>(m_full);
  const int s100 = static_cast<int>((m_full - m) * 60.0 * 100.0);
  return fmt::format("{}/1 {}/1 {}/100", d, m, s100);
}

int generate_command(int argc, char** argv) {
  std::string dir;
  int count = 2000;
  int w = 1920, h = 1080;
  bool exposure = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dir") dir = arg_value(i, argc, argv);
    else if (a == "--exposure-tags") exposure = true;
    else if (a == "--count") count = std::stoi(arg_value(i, argc, argv));
    else if (a == "--size") {
      const std::string v = arg_value(i, argc, argv);
      w = std::stoi(v.substr(0, v.find('x')));
      h = std::stoi(v.substr(v.find('x') + 1));
    } else throw std::invalid_argument("unknown argument " + a);
  }
  if (dir.empty()) throw std::invalid_argument("--dir is required");
  initialize_image_library("photo_ingest_driver");
  prepare_exiv2();
  // A few base pictures; each file gets its own bytes through its EXIF block.
  std::vector<std::string> bases;
  for (int i = 0; i < 3; ++i) bases.push_back(photo_jpeg_bytes(w, h, i * 7));
  for (int i = 0; i < count; ++i) {
    const fs::path folder = fs::path(dir) / fmt::format("card_{:03d}", i / 100);
    fs::create_directories(folder);
    const fs::path p = folder / fmt::format("IMG_{:04d}.JPG", 1 + i % 100);
    {
      std::ofstream out(p, std::ios::binary);
      out << bases[static_cast<std::size_t>(i % 3)];
    }
    auto image = Exiv2::ImageFactory::open(p.string());
    image->readMetadata();
    Exiv2::ExifData& ed = image->exifData();
    ed["Exif.Image.Make"] = "Canon";
    ed["Exif.Image.Model"] = i % 2 == 0 ? "Canon EOS 80D" : "Canon EOS R6";
    ed["Exif.Image.ImageDescription"] = fmt::format("generated photo {}", i);
    if (exposure) {
      // The exposure block every camera writes (the photos then count as camera photos).
      ed["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
      ed["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
      ed["Exif.Photo.ISOSpeedRatings"] = static_cast<std::uint16_t>(100 * (1 + i % 8));
      ed["Exif.Photo.FocalLength"] = Exiv2::URational(50, 1);
    }
    // The first ten names of every folder share their date with their namesakes elsewhere, so
    // tools that keep the camera's names meet collisions.
    const int d = i % 100 < 10 ? i % 100 : i;
    ed["Exif.Photo.DateTimeOriginal"] = fmt::format("20{:02d}:{:02d}:{:02d} {:02d}:{:02d}:{:02d}", 10 + d % 14,
                                                    1 + d % 12, 1 + d % 28, d % 24, d % 60, (d * 7) % 60);
    const double lat = 35.0 + (i % 200) * 0.1;
    const double lon = (i % 3 == 0) ? -(70.0 + (i % 50) * 0.2) : 2.0 + (i % 100) * 0.15;
    ed["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    ed["Exif.GPSInfo.GPSLatitude"] = Exiv2::URationalValue();
    ed["Exif.GPSInfo.GPSLatitude"].setValue(rational_dms(lat));
    ed["Exif.GPSInfo.GPSLongitudeRef"] = lon < 0 ? "W" : "E";
    ed["Exif.GPSInfo.GPSLongitude"] = Exiv2::URationalValue();
    ed["Exif.GPSInfo.GPSLongitude"].setValue(rational_dms(std::fabs(lon)));
    image->writeMetadata();
  }
  std::cout << "generated " << count << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 2 && std::string(argv[1]) == "run") return run_command(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "generate") return generate_command(argc, argv);
    std::cerr << "usage: photo_ingest_driver run|generate ...\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "photo_ingest_driver: " << e.what() << "\n";
    return 1;
  }
}
