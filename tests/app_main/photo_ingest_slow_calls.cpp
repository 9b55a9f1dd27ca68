#include "photo_ingest_slow_calls.hpp"

#include <chrono>
#include <thread>

#include "kestrix/ingest/photo_ingest/photo_ingest_run.hpp"

namespace kestrix::test {

std::shared_ptr<const photo_ingest::PhotoIngestSeams> make_slow_photo_seams(std::shared_ptr<SlowIndexingCounters> counters,
                                                                            int delay_ms) {
  auto calls = std::make_shared<photo_ingest::IndexingCalls>();
  calls->inspect_photo = [counters, delay_ms](const std::string&, bool) {
    ++counters->started;
    ++counters->in_flight;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    --counters->in_flight;
    return PhotoInspection{};
  };
  calls->probe_video = [](const std::string&) { return VideoProbeInfo{}; };
  calls->date_video = [](const std::string&, const VideoProbeInfo*) { return MediaDateTime{}; };
  auto seams = std::make_shared<photo_ingest::PhotoIngestSeams>();
  seams->calls = calls;
  seams->logical_processors = [] { return 4u; };
  return seams;
}

std::shared_ptr<const photo_ingest::PhotoIngestSeams> make_gated_photo_seams(std::shared_ptr<SlowIndexingCounters> counters,
                                                                             std::shared_ptr<IndexingGate> gate) {
  auto calls = std::make_shared<photo_ingest::IndexingCalls>();
  calls->inspect_photo = [counters, gate](const std::string&, bool) {
    ++counters->started;
    ++counters->in_flight;
    gate->pass();
    --counters->in_flight;
    return PhotoInspection{};
  };
  calls->probe_video = [](const std::string&) { return VideoProbeInfo{}; };
  calls->date_video = [](const std::string&, const VideoProbeInfo*) { return MediaDateTime{}; };
  auto seams = std::make_shared<photo_ingest::PhotoIngestSeams>();
  seams->calls = calls;
  seams->logical_processors = [] { return 4u; };
  return seams;
}

std::shared_ptr<const photo_ingest::PhotoIngestSeams> make_dated_photo_seams() {
  return make_photo_seams_dated_by_minute([](const std::string&) { return 0; });
}

std::shared_ptr<const photo_ingest::PhotoIngestSeams> make_photo_seams_dated_by_minute(std::function<int(const std::string&)> minute_of) {
  auto calls = std::make_shared<photo_ingest::IndexingCalls>();
  calls->inspect_photo = [minute_of](const std::string& path, bool) {
    PhotoInspection rec;
    rec.date = transfer::make_media_datetime(2024, 5, 1, 10, minute_of(path));
    rec.camera_model = "Canon EOS 80D";
    return rec;
  };
  calls->probe_video = [](const std::string&) { return VideoProbeInfo{}; };
  calls->date_video = [](const std::string&, const VideoProbeInfo*) { return transfer::make_media_datetime(2024, 5, 1); };
  auto seams = std::make_shared<photo_ingest::PhotoIngestSeams>();
  seams->calls = calls;
  seams->logical_processors = [] { return 4u; };
  return seams;
}

std::shared_ptr<const photo_ingest::PhotoIngestSeams> make_dated_photo_seams(std::function<void(const char*)> hook) {
  auto seams = std::make_shared<photo_ingest::PhotoIngestSeams>(*make_dated_photo_seams());
  seams->commit_hook = std::move(hook);
  return seams;
}

}  // namespace kestrix::test
