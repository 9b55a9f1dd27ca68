/*
 * Helpers write media files below a temporary source folder and file a scripted record under each
 * file's full path. A test passes the returned paths to params, runs them with run_ingest, then
 * compares the catalog rows and the files on disk. The seams read the record maps only when the
 * run calls them, so a test may still change a record after writing its file, as long as it does
 * so before the run.
 */
#pragma once
// A photo ingest over real files with scripted indexing records: each photo's inspection record
// (date, verdict, place, camera) and each video's probe record are set by the test, so the
// per-file stages run on known facts. The transfers, the catalog (a file in the temporary
// folder) and the disk are real.

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/ingest/photo_ingest/photo_ingest_run.hpp"
#include "kestrix/ingest/transfer/capture_date.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "scripted_host.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

namespace fs = std::filesystem;
using photo_ingest::IndexingCalls;
using photo_ingest::PhotoIngestParams;
using photo_ingest::PhotoIngestResult;
using photo_ingest::PhotoIngestRun;
using photo_ingest::PhotoIngestSeams;

// Fields stand in the column order of the SELECT in rows(), which fills them by position, so a new
// field has to be added at the same place in both.
struct CatalogRow {
  std::string file_path, media_type, capture_date, location, final_dst, status, camera_model, sha256;
};

inline MediaDateTime may_first(int hour = 10) { return transfer::make_media_datetime(2024, 5, 1, hour, 0, 0); }

class PhotoLoopTest : public ::testing::Test {
 protected:
  // The catalog lies beside the source and destination folders, not inside them, so its database
  // never shows up in a file listing of either.
  void SetUp() override {
    catalog = std::make_unique<SQLiteCatalogEngine>((tmp / "catalog" / "catalog.db").string());
  }

  std::string src(const std::string& rel) const { return (tmp / "src" / rel).string(); }
  fs::path dst() const { return tmp / "dst"; }
  fs::path lib() const { return tmp / "dst" / "Kestrix Photos"; }
  fs::path dups() const { return fs::path(get_quarantine_dir(dst().string(), Q_EXACT_DUPLICATES, "photos")); }
  fs::path hygiene() const { return fs::path(get_quarantine_dir(dst().string(), Q_PHASE1_HYGIENE, "photos")); }

  // A photo file with distinct bytes and its scripted inspection record.
  std::string photo(const std::string& rel, MediaDateTime date = may_first(), const std::string& location = "General",
                    HygieneVerdict verdict = {}, const std::string& bytes = "") {
    const std::string p = src(rel);
    // The default contents include the relative path, so two photos differ unless a test gives
    // both the same bytes to make exact duplicates; "a.jpg" gets 15 + 5 + 1500 = 1520 bytes. Empty
    // `bytes` selects this default and cannot make an empty file.
    put(p, bytes.empty() ? "photo bytes of " + rel + std::string(1500, 'p') : bytes);
    PhotoInspection rec;
    rec.date = date;
    rec.location = location;
    rec.hygiene = std::move(verdict);
    rec.camera_model = "Canon EOS 80D";
    // Lookups compare the whole string, so the ingest has to be given the path exactly as returned
    // here.
    photos[p] = rec;
    return p;
  }
  // A video file and its scripted probe record (a sound 10 s clip unless changed).
  std::string video(const std::string& rel, MediaDateTime date = may_first(), const std::string& bytes = "") {
    const std::string p = src(rel);
    put(p, bytes.empty() ? "video bytes of " + rel + std::string(1500, 'v') : bytes);
    VideoProbeInfo v;
    v.has_video = true;
    v.width = 1920;
    v.height = 1080;
    v.duration = 10.0;
    v.bitrate = 8000000;
    videos[p] = v;
    video_dates[p] = date;
    return p;
  }
  // Writes a file without any record; asking inspect_photo about it would throw.
  std::string companion(const std::string& rel, const std::string& bytes) {
    const std::string p = src(rel);
    put(p, bytes);
    return p;
  }
  static void put(const std::string& p, const std::string& bytes) {
    fs::create_directories(fs::path(p).parent_path());
    // The temporary stream closes at the end of this statement, so the contents are written out
    // before a run starts.
    std::ofstream(p, std::ios::binary) << bytes;
  }

  PhotoIngestParams params(std::vector<std::string> collected, int layout = 0, bool copy_only = false,
                           bool dry_run = false) {
    PhotoIngestParams p;
    // Only borrowed: the fixture keeps ownership and has to outlive the run.
    p.catalog_db = catalog.get();
    p.collected = std::move(collected);
    p.dst_root = dst().string();
    p.collection_folder = lib().string();
    p.duplicate_folder = dups().string();
    p.hygiene_folder = hygiene().string();
    p.copy_only = copy_only;
    p.dry_run = dry_run;
    p.struct_idx = layout;
    return p;
  }

  // The callbacks capture the fixture by pointer and must not be used after it is gone. They
  // search with find, which inserts nothing, so lookups leave the maps unchanged.
  PhotoIngestSeams seams() {
    auto calls = std::make_shared<IndexingCalls>();
    calls->inspect_photo = [this](const std::string& path, bool) {
      auto it = photos.find(path);
      // A photo needs its record, whereas the video lookups below fall back to defaults.
      if (it == photos.end()) throw std::runtime_error("no scripted record for " + path);
      return it->second;
    };
    calls->probe_video = [this](const std::string& path) {
      auto it = videos.find(path);
      // Without a record the probe is a default-constructed one, not the sound clip that video()
      // scripts.
      return it == videos.end() ? VideoProbeInfo{} : it->second;
    };
    calls->date_video = [this](const std::string& path, const VideoProbeInfo*) {
      auto it = video_dates.find(path);
      return it == video_dates.end() ? may_first() : it->second;
    };
    PhotoIngestSeams s;
    s.calls = calls;
    // A fixed count keeps the run independent of the test machine.
    s.logical_processors = [] { return 4u; };
    // Case-sensitive, and matched against the whole path, so a folder name counts too.
    s.is_commercial = [](const std::string& p) { return p.find("Matrix") != std::string::npos; };
    s.extract_location = [this](const std::string& p) {
      auto it = video_places.find(p);
      return it == video_places.end() ? std::string("General") : it->second;
    };
    s.fast_hygiene = [this](const std::string& p, const VideoProbeInfo*) {
      auto it = video_verdicts.find(p);
      return it == video_verdicts.end() ? HygieneVerdict{} : it->second;
    };
    return s;
  }

  PhotoIngestResult run_ingest(PhotoIngestParams p) {
    PhotoIngestRun run(host, std::move(p), seams());
    return run.run();
  }

  std::vector<CatalogRow> rows() {
    // Flushed before the query so that rows still pending are read as well.
    catalog->flush_pending();
    std::vector<CatalogRow> out;
    // Declared before the statement, so the lock is released only after the statement is
    // destroyed.
    auto lock = catalog->locked_connection();
    SQLite::Statement q(*lock.conn(),
                        "SELECT file_path, media_type, capture_date, location, final_dst, status, "
                        "IFNULL(camera_model, ''), IFNULL(sha256, '') FROM catalog ORDER BY id");
    while (q.executeStep()) {
      out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                     q.getColumn(3).getString(), q.getColumn(4).getString(), q.getColumn(5).getString(),
                     q.getColumn(6).getString(), q.getColumn(7).getString()});
    }
    return out;
  }
  // The pointer leads into cached_rows, which the next call replaces; copy the row to keep it
  // across lookups. With several rows for one path the lowest id wins, and with none the result is
  // null.
  const CatalogRow* row_of(const std::string& file_path) {
    cached_rows = rows();
    for (const auto& r : cached_rows)
      if (r.file_path == file_path) return &r;
    return nullptr;
  }

  // Every regular file below `dir`, relative to it, sorted.
  static std::vector<std::string> files_below(const fs::path& dir) {
    std::vector<std::string> out;
    // A folder that was never created lists as empty, the same as one without files.
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
    // Directory iteration has no specified order, so sorting makes the list comparable.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declared first and so destroyed last, after the catalog that keeps its database in this
  // folder.
  TempDir tmp;
  ScriptedIngestHost host;
  std::unique_ptr<SQLiteCatalogEngine> catalog;
  std::map<std::string, PhotoInspection> photos;
  std::map<std::string, VideoProbeInfo> videos;
  std::map<std::string, MediaDateTime> video_dates;
  // Tests fill this map and video_verdicts directly, by full path; video() leaves both alone.
  std::map<std::string, std::string> video_places;
  std::map<std::string, HygieneVerdict> video_verdicts;
  std::vector<CatalogRow> cached_rows;
};

}  // namespace kestrix::test
