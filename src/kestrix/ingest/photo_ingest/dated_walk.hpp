#pragma once
// The per-file walk of one photo ingest run over the dated files, oldest first, with its progress
// and the early copies: one by one on the run's thread, or with the reading, dating and verified
// copies on a pool and the commits in order, in groups (photo_ingest_pipeline.cpp), when the host
// can stage its transfers. The walk decides nothing of a file itself: it hands each file to the
// run's per-file steps (FileFiling), and is what the pooled walk sees of the run (PooledWalkRun).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/ingest/photo_ingest/file_facts.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_host.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_params.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_seams.hpp"
#include "kestrix/ingest/photo_ingest/pooled_walk_run.hpp"
#include "kestrix/ingest/transfer/transfer_host.hpp"

namespace kestrix::photo_ingest {

class CompanionPairing;
class FileFiling;
class IndexingPass;

class EarlyStager;
// Stops and removes the early copies (photo_ingest_pipeline.cpp).
struct EarlyStagerDeleter {
  void operator()(EarlyStager* stager) const;
};

// The pooled walk sees the run through PooledWalkRun alone.
class DatedWalk : private PooledWalkRun {
 public:
  // The walk goes over `dated_files` with the records of `video_probes` and `inspections`, with
  // the worker count and disk tier `indexing` found.
  DatedWalk(PhotoIngestHost& host, const PhotoIngestParams& params, const PhotoIngestSeams& seams,
            const IndexingPass& indexing, FileFiling& filing, CompanionPairing& pairing,
            const std::vector<std::pair<MediaDateTime, std::string>>& dated_files,
            const std::map<std::string, VideoProbeInfo>& video_probes,
            std::map<std::string, PhotoInspection>& inspections);
  DatedWalk(const DatedWalk&) = delete;
  DatedWalk& operator=(const DatedWalk&) = delete;

  // The file count, the start time and a cancel asked before the walk.
  void set_up();
  // Walks the dated files, oldest first (on a pool when the host can stage its transfers and the
  // run has more than one worker; a dry run touches nothing and stays on this thread).
  void walk();
  // The same walk with the reading, dating and verified copies on a pool and the commits in
  // order, in groups (photo_ingest_pipeline.cpp).
  void walk_in_parallel(transfer::TransferHost& th, int workers);
  // When the walk will stage its copies on a pool: verified copies of the photos it will file
  // are started while the indexing still runs, each into a staging file in the folder its date
  // and place give it; the walk commits them under the names it chooses in dated order, and
  // discards those it files otherwise (photo_ingest_pipeline.cpp).
  void start_early_staging();
  bool copies_early() const { return early_stager_ != nullptr; }
  void stage_early(const std::string& path, const MediaDateTime& date, const PhotoInspection& inspection);
  // Stops the early copies and removes those the walk did not take.
  void release_early_copies();

  std::int64_t total = 0;
  std::int64_t processed = 0;
  double start_time = 0.0;
  bool cancelled_by_user = false;

 private:
  // One more file done, the progress refreshed every few files.
  void count_and_refresh();

  // ---- What the pooled walk asks of the run (pooled_walk_run.hpp) ----
  const std::vector<std::pair<MediaDateTime, std::string>>& files_to_walk() const override { return dated_files_; }
  const VideoProbeInfo* video_probe(const std::string& path) const override;
  std::optional<PhotoInspection> take_inspection(const std::string& path) override;
  const PhotoIngestParams& params() const override { return params_; }
  const PhotoIngestSeams& seams() const override { return seams_; }
  EarlyStager* early_stager() override { return early_stager_.get(); }
  bool cancelled() override;
  void count_file() override { count_and_refresh(); }
  void count_file_without_refresh() override { ++processed; }
  void log(const std::string& line) override;
  bool is_commercial(const std::string& path, const VideoProbeInfo* probe) const override;
  bool skip_commercial_cinema(const FileFacts& f) override;
  std::optional<SetAside> plan_set_aside(FileFacts& f) override;
  SetAside duplicate_set_aside(const FileFacts& f) const override;
  bool has_catalogued_copy(const FileFacts& f) override;
  bool replaces_unknown_copy(const FileFacts& f, const std::string& stored_copy) override;
  std::string placement_dir(const FileFacts& f, std::string& place) override;
  std::string plan_placement(const FileFacts& f, std::string& place) override;
  void place_and_commit(FileFacts& f) override;
  void finish_set_aside(const FileFacts& f, const SetAside& aside, const std::string& actual_dst) override;
  void finish_placement(const FileFacts& f, const std::string& place, const std::string& actual_dst) override;
  void file_one_by_one(FileFacts& f) override;
  void report_file_error(const FileFacts& f, const std::exception* e) override;
  void keep_companions_at_source(const PairKey& key) override;

  PhotoIngestHost& host_;
  const PhotoIngestParams& params_;
  const PhotoIngestSeams& seams_;
  const IndexingPass& indexing_;
  FileFiling& filing_;
  CompanionPairing& pairing_;
  const std::vector<std::pair<MediaDateTime, std::string>>& dated_files_;
  const std::map<std::string, VideoProbeInfo>& video_probes_;
  std::map<std::string, PhotoInspection>& inspections_;
  std::unique_ptr<EarlyStager, EarlyStagerDeleter> early_stager_;
};

}  // namespace kestrix::photo_ingest
