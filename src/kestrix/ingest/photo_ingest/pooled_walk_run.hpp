#pragma once
// What the pooled walk (photo_ingest_pipeline.cpp) asks of the run it walks for. The walk reads
// the files ahead, decides them in dated order, stages their copies on a pool and commits them in
// groups; the rest stays the run's: the files and what the indexing learnt of them, where a file
// goes and under which name, what its row, counts and companions are once it is committed, and
// the one-by-one steps for the files the walk hands back.

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/ingest/photo_ingest/pair_key.hpp"
#include "kestrix/ingest/transfer/capture_date.hpp"

namespace kestrix {
struct PhotoInspection;
struct VideoProbeInfo;
}

namespace kestrix::photo_ingest {

class EarlyStager;
struct FileFacts;
struct PhotoIngestParams;
struct PhotoIngestSeams;
struct SetAside;

class PooledWalkRun {
 public:
  virtual ~PooledWalkRun() = default;

  // ---- The files and the run's inputs ----
  // The files to walk, oldest first.
  virtual const std::vector<std::pair<MediaDateTime, std::string>>& files_to_walk() const = 0;
  // The indexing's probe record of a video (lives as long as the run), or null.
  virtual const VideoProbeInfo* video_probe(const std::string& path) const = 0;
  // The indexing's inspection record of a photo, handed over once; none when there is none.
  virtual std::optional<PhotoInspection> take_inspection(const std::string& path) = 0;
  virtual const PhotoIngestParams& params() const = 0;
  virtual const PhotoIngestSeams& seams() const = 0;
  // The early copies started while the indexing ran, or null.
  virtual EarlyStager* early_stager() = 0;

  // ---- The walk's progress ----
  // True when the user cancelled (the run notes it): the walk stops deciding.
  virtual bool cancelled() = 0;
  // One more file done, with the progress refreshed as the serial walk refreshes it, or without.
  virtual void count_file() = 0;
  virtual void count_file_without_refresh() = 0;
  virtual void log(const std::string& line) = 0;

  // ---- The run's steps for one file ----
  // Whether a video is commercial cinema (the indexing's probe record `probe`, or null).
  virtual bool is_commercial(const std::string& path, const VideoProbeInfo* probe) const = 0;
  // True (the file stays in its source, reported) for a commercial movie, episode or clip.
  virtual bool skip_commercial_cinema(const FileFacts& f) = 0;
  // Where the file goes instead of the dated placement, or none (FileFiling::plan_set_aside).
  virtual std::optional<SetAside> plan_set_aside(FileFacts& f) = 0;
  // Where an exact duplicate of a stored file goes.
  virtual SetAside duplicate_set_aside(const FileFacts& f) const = 0;
  // Whether the catalog names a copy of `f` that the library holds (FileFiling::catalogued_copy).
  virtual bool has_catalogued_copy(const FileFacts& f) = 0;
  // Whether `f`, an exact duplicate of `stored_copy`, takes the place of that copy (it sits in an
  // "Unknown" place folder while `f` has a place).
  virtual bool replaces_unknown_copy(const FileFacts& f, const std::string& stored_copy) = 0;
  // The folder the placement files `f` in, and the name it gives it there; `place` gets the
  // place folder used.
  virtual std::string placement_dir(const FileFacts& f, std::string& place) = 0;
  virtual std::string plan_placement(const FileFacts& f, std::string& place) = 0;
  // The serial steps of a placement (the walk has committed everything decided before).
  virtual void place_and_commit(FileFacts& f) = 0;
  // After the file is committed at `actual_dst`: its row, the counts and its companions.
  virtual void finish_set_aside(const FileFacts& f, const SetAside& aside, const std::string& actual_dst) = 0;
  virtual void finish_placement(const FileFacts& f, const std::string& place, const std::string& actual_dst) = 0;
  // Files the file as the one-by-one walk would file it now (its identity known).
  virtual void file_one_by_one(FileFacts& f) = 0;
  // The log line of a file that failed; its companions stay with it.
  virtual void report_file_error(const FileFacts& f, const std::exception* e) = 0;
  // The companions of `key` stay in their source folder (their main file was not committed).
  virtual void keep_companions_at_source(const PairKey& key) = 0;
};

}  // namespace kestrix::photo_ingest
