#pragma once
// What a photo ingest run calls to index its files, and the seams through which tests and
// benchmarks stand in for the real system (the indexing calls, the clock, the disk measure, the
// cinema and hygiene tests, the steps of the grouped commit).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/ingest/transfer/capture_date.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"
#include "kestrix/platform/clock.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/hygiene_verdict.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/photo_inspector.hpp"

namespace kestrix::photo_ingest {

// The indexing result of one file: its date, its path, and the video's probe record or the photo's
// inspection record.
struct IndexedItem {
  MediaDateTime date{};
  std::string path;
  std::optional<VideoProbeInfo> vinfo;
  std::optional<PhotoInspection> inspection;
};

// What the indexing tasks call; each must be safe to run on several files at once.
struct IndexingCalls {
  std::function<PhotoInspection(const std::string& path, bool extract_gps)> inspect_photo;
  std::function<VideoProbeInfo(const std::string& path)> probe_video;
  std::function<MediaDateTime(const std::string& path, const VideoProbeInfo* vinfo)> date_video;
  // The calls of the real system: the single-open inspector, ffprobe, the robust date. With
  // `document_answers` the inspector also works out the document detector's answer.
  // `similarity_records`: with the answers, what the similarity pass takes of a HEIF photo too.
  static IndexingCalls real(bool document_answers = false, bool similarity_records = false);
};

// Seams of the run for tests and benchmarks; the defaults are the real ones.
struct PhotoIngestSeams {
  std::shared_ptr<const IndexingCalls> calls;                                        // IndexingCalls::real() when null
  const platform::Clock* clock = nullptr;                                            // the steady clock when null
  std::function<unsigned()> logical_processors;                                      // hardware_concurrency when empty
  std::function<double(const std::vector<std::string>&, std::int64_t)> measure_disk;  // the microbenchmark when empty
  std::function<bool(const std::string&)> is_commercial;                             // the cinema test (no probe record)
  // The worker count, when set, instead of the tier's (benchmarks compare pool sizes).
  std::optional<int> probe_workers_override;
  // The place of a file without an inspection record (videos): transfer::_extract_location when empty.
  std::function<std::string(const std::string&)> extract_location;
  // The place of a file without an inspection record: extract_location's, or the real one.
  std::string location_of(const std::string& path) const;
  // The fast hygiene check of a file without an inspection record: check_fast_hygiene_photos when empty.
  std::function<HygieneVerdict(const std::string&, const VideoProbeInfo*)> fast_hygiene;
  // Called by the grouped commit at its steps ("staged": every copy of the group is verified on
  // disk, nothing renamed yet; "renamed": the copies have their names, no line is written yet;
  // "journalled": the group's manifest lines are durable, no source removed yet), so tests can
  // stop the process there.
  std::function<void(const char* step)> commit_hook;
};

}  // namespace kestrix::photo_ingest
