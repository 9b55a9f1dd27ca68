#pragma once
// What the similarity detection needs of the application object (the log pane, the run controls,
// the progress line and bar, a keeper for pools a cancel leaves running) and the services it calls
// on pool threads (signatures, probes, fingerprints, the cinema key, acoustic vectors, the edition
// detector, dates). Tests give fakes of both.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/ingest/run_controls/run_controls.hpp"
#include "kestrix/ingest/transfer/capture_date.hpp"
#include "kestrix/media_cinema_audio/audio/audiobook_duplicates.hpp"
#include "kestrix/media_cinema_audio/cinema/cinema_naming.hpp"
#include "kestrix/media_cinema_audio/probe/acoustic_vector.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"
#include "kestrix/media_cinema_audio/probe/video_fingerprint.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/image_signature.hpp"

namespace kestrix {
class DocumentAnswerStore;
}

namespace kestrix::similarity {

class VideoRecordKeeper;

class SimilarityHost : public virtual RunControls {
 public:
  // The main progress bar's value (0 to 100), handed to the interface thread.
  virtual void show_progress_value(double percent) = 0;
  // Takes over a pool after a cancel: `keeper` holds the pool and its tasks; dropping it waits for
  // the running tasks and joins the threads. The host drops it off the detection's thread and at
  // the latest when the application closes.
  virtual void retire_pool(std::shared_ptr<void> keeper) = 0;
  // The processor count the system reports (0 when it reports none).
  virtual unsigned hardware_concurrency() const = 0;
};

// What the video task takes of a video: its probe record and, for one over the fingerprint's
// shortest duration, its fingerprint.
struct KeptVideo {
  VideoProbeInfo probe;
  std::optional<VideoFingerprint> fingerprint;
};

// The services the phases call. Every member may be called from several pool threads at once; the
// tasks hold the services by shared pointer, so a task that outlives a cancelled detection still
// has them.
struct SimilarityServices {
  std::function<bool(const std::string&)> is_document;  // the similarity-skip document test
  std::function<std::optional<ImageSignature>(const std::string&)> compute_signature;
  // Both at once for a picture whose signature is not known, from one decode of it: whether it is
  // a document (is_document's answer) and, for one that is not, its signature (compute_signature's);
  // may be empty (then the two are asked one after the other).
  std::function<std::pair<bool, std::optional<ImageSignature>>(const std::string&)> document_then_signature;
  // The signature this run's photo ingest already made of a library picture, where it did (the
  // one compute_signature gives); may be empty.
  std::function<std::optional<ImageSignature>(const std::string&)> known_signature;
  std::function<VideoProbeInfo(const std::string&)> probe_video;
  std::function<std::optional<VideoFingerprint>(const std::string&, double)> video_fingerprint;
  // The probe record and fingerprint this run made of a library video while its photo ingest
  // still ran, where the file is as it was then (probe_video's and video_fingerprint's answers);
  // may be empty.
  std::function<std::optional<KeptVideo>(const std::string&)> kept_video;
  std::function<bool(const std::string&, const VideoProbeInfo&)> is_commercial;
  std::function<CinemaMeta(const std::string&, const VideoProbeInfo&)> cinema_meta;
  std::function<AudioProbeInfo(const std::string&)> probe_audio;
  std::function<std::optional<AcousticVector>(const std::string&, double)> acoustic_vector;
  std::function<std::vector<AudiobookEditionCluster>(const std::vector<AudiobookInputRecord>&)> audiobook_editions;
  // The fallback date of a photo without a capture time (never fails; 1 January 2000 when none).
  std::function<MediaDateTime(const std::string&)> extract_date;

  // The program's own services; with `known_answers` the document test and the signature take
  // what this run's photo ingest measured of a library picture instead of decoding it again, and
  // with `kept_videos` the video task takes the records made while the ingest ran.
  static std::shared_ptr<const SimilarityServices> real(
      std::shared_ptr<const DocumentAnswerStore> known_answers = nullptr,
      std::shared_ptr<VideoRecordKeeper> kept_videos = nullptr);
};

}  // namespace kestrix::similarity
