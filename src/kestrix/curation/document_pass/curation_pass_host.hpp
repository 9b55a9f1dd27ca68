#pragma once
// What the curation passes (documents, hygiene) need of the application object, and nothing
// more: the run controls, the verified transfer, capture dates, the collection's catalog and the
// quick photo verdict. The application forwards each call to its host contract; tests give fakes.
// The detectors and probes default to the real ones so a test host overrides only what it must.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/ingest/run_controls/run_controls.hpp"
#include "kestrix/ingest/transfer/capture_date.hpp"
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/catalog/catalog_status_sync.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"

namespace kestrix::curation {

// The ingest's quick photo verdict: (junk, reason code such as "low_res_or_no_exif").
using PhotoHygieneVerdict = std::pair<bool, std::string>;

// The settings of the run that the passes read.
struct CurationPassSettings {
  bool dry_run = false;
  std::string profile = "photos";
  std::string coll_suffix = "media";
  std::string client_name;
  std::string prefix_photo = "photo";
  int struct_idx = 0;
};

// At most this many threads test the document pass's files at once, as for the photos of the
// similarity pass.
inline constexpr unsigned DOCUMENT_TEST_WORKER_CAP = 6;

class CurationPassHost : public virtual RunControls {
 public:
  // The verified move or copy of one file (never replaces; journals itself).
  virtual TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                            bool dry_run) = 0;
  // The capture date-time of a file.
  virtual MediaDateTime extract_date_robust(const std::string& path) = 0;
  // This collection's own catalog path (which may not exist).
  virtual std::string resolve_existing_catalog_db(const std::string& dst_root, const std::string& coll_name,
                                                  const std::string& client_name) = 0;
  // The ingest's quick junk test of one photo.
  virtual PhotoHygieneVerdict check_fast_hygiene_photos(const std::string& path) = 0;

  // Detectors and probes (the real ones by default).
  // Called on the document pass's pool threads, up to document_test_workers() at once.
  virtual bool is_document_or_screenshot(const std::string& path);
  // The threads the document pass tests its files on (by default the processor count, 2 to 6).
  virtual unsigned document_test_workers() const;
  virtual VideoProbeInfo probe_video(const std::string& path);
  virtual AudioProbeInfo probe_audio(const std::string& path);
  virtual bool is_promo_video(const std::string& path, const VideoProbeInfo& vinfo);
  virtual bool is_audio_voice_note(const std::string& path, const AudioProbeInfo& ainfo);
  // Options of the catalog syncs of the moves (tests shorten the busy time-out).
  virtual CatalogStatusSyncOptions catalog_sync_options() const { return {}; }
  // The manifests of the run the pass belongs to (its own; on a resume, the interrupted run's
  // that it goes on with), private copies in the per-user log folder: the pass brings the catalog
  // in line with their curation moves before it moves anything. None by default.
  virtual std::vector<std::string> run_manifests() { return {}; }
  // Wall-clock seconds (the start time of the progress line).
  virtual double wall_clock_seconds() const;
};

}  // namespace kestrix::curation
