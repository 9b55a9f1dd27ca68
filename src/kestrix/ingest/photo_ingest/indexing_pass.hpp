#pragma once
// The indexing of one photo ingest run: its set-up (disk tier, copy chunk size, worker count, GPS
// need, balanced queue) and the parallel single-open indexing, in which every main file is dated
// once on a pool (photos inspected once, videos probed once), the results consumed in completion
// order, then sorted by date. The pass fills the run's dated files and the records the walk takes
// from it; its tasks only read files and return records, and every map is touched by the run's
// thread alone.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/ingest/photo_ingest/indexing_setup.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_host.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_params.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_seams.hpp"

namespace kestrix::photo_ingest {

class CompanionPairing;

class IndexingPass {
 public:
  // The pass indexes the main files of `pairing` (whose companions stay at their source when
  // their file cannot be indexed) into `dated_files`, `video_probes` and `inspections`.
  IndexingPass(PhotoIngestHost& host, const PhotoIngestParams& params, const PhotoIngestSeams& seams,
               CompanionPairing& pairing, std::vector<std::pair<MediaDateTime, std::string>>& dated_files,
               std::map<std::string, VideoProbeInfo>& video_probes,
               std::map<std::string, PhotoInspection>& inspections);
  IndexingPass(const IndexingPass&) = delete;
  IndexingPass& operator=(const IndexingPass&) = delete;

  // The disk tier, the copy chunk size, the worker count, the GPS need and the balanced queue.
  void set_up();
  // Indexes the queue; `on_inspected`, when set, is told of each photo's record as it comes in
  // (before it joins the records). The dated files end oldest first.
  void index(const std::function<void(const std::string& path, const MediaDateTime& date,
                                      const PhotoInspection& inspection)>& on_inspected);

  double measured_mbs = 0.0;
  bool is_fast_ssd = false;
  int probe_workers = SLOW_DISK_WORKERS;
  std::string tier_label;
  bool need_gps = false;
  std::int64_t tot_main = 0;
  std::vector<std::string> indexed_queue;
  bool cancelled_probe = false;

 private:
  const platform::Clock& clock() const;

  PhotoIngestHost& host_;
  const PhotoIngestParams& params_;
  const PhotoIngestSeams& seams_;
  CompanionPairing& pairing_;
  std::vector<std::pair<MediaDateTime, std::string>>& dated_files_;
  std::map<std::string, VideoProbeInfo>& video_probes_;
  std::map<std::string, PhotoInspection>& inspections_;
};

}  // namespace kestrix::photo_ingest
