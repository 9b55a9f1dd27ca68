/*
 * Builds fake indexing seams for photo ingest tests, so that inspecting a photo or probing a video
 * returns canned records without opening the file. One family blocks inside photo inspection, by a
 * sleep or a gate, and counts calls in shared counters; the other returns at once with fixed or
 * path-derived dates. Both report four logical processors, whatever the host has.
 */
#include "photo_ingest_slow_calls.hpp"

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "kestrix/ingest/photo_ingest/photo_ingest_run.hpp"

namespace kestrix::test {

namespace {

// Seams whose every file's indexing counts itself in `counters` around `wait`; four workers.
std::shared_ptr<const photo_ingest::PhotoIngestSeams> counted_photo_seams(std::shared_ptr<SlowIndexingCounters> counters,
                                                                          std::function<void()> wait) {
  auto calls = std::make_shared<photo_ingest::IndexingCalls>();
  // The lambda shares ownership of the counters, so they live as long as the seams do. Only photos
  // are counted and delayed; the video calls below return at once.
  calls->inspect_photo = [counters, wait = std::move(wait)](const std::string&, bool) {
    // Counted before the wait, so a test can see a file as started while it is still blocked;
    // `started` never drops, while `in_flight` falls back once the wait ends.
    ++counters->started;
    ++counters->in_flight;
    wait();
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

}  // namespace

std::shared_ptr<const photo_ingest::PhotoIngestSeams> make_slow_photo_seams(std::shared_ptr<SlowIndexingCounters> counters,
                                                                            int delay_ms) {
  return counted_photo_seams(std::move(counters),
                             [delay_ms] { std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms)); });
}

std::shared_ptr<const photo_ingest::PhotoIngestSeams> make_gated_photo_seams(std::shared_ptr<SlowIndexingCounters> counters,
                                                                             std::shared_ptr<IndexingGate> gate) {
  return counted_photo_seams(std::move(counters), [gate = std::move(gate)] { gate->pass(); });
}

std::shared_ptr<const photo_ingest::PhotoIngestSeams> make_dated_photo_seams() {
  return make_photo_seams_dated_by_minute([](const std::string&) { return 0; });
}

std::shared_ptr<const photo_ingest::PhotoIngestSeams> make_photo_seams_dated_by_minute(std::function<int(const std::string&)> minute_of) {
  auto calls = std::make_shared<photo_ingest::IndexingCalls>();
  // Runs on the thread that indexes the photo, so `minute_of` must tolerate concurrent calls. A
  // result of 7 dates the photo 10:07.
  calls->inspect_photo = [minute_of](const std::string& path, bool) {
    PhotoInspection rec;
    rec.date = transfer::make_media_datetime(2024, 5, 1, 10, minute_of(path));
    rec.camera_model = "Canon EOS 80D";
    return rec;
  };
  calls->probe_video = [](const std::string&) { return VideoProbeInfo{}; };
  // Videos share one date; `minute_of` is not consulted for them.
  calls->date_video = [](const std::string&, const VideoProbeInfo*) { return transfer::make_media_datetime(2024, 5, 1); };
  auto seams = std::make_shared<photo_ingest::PhotoIngestSeams>();
  seams->calls = calls;
  seams->logical_processors = [] { return 4u; };
  return seams;
}

std::shared_ptr<const photo_ingest::PhotoIngestSeams> make_dated_photo_seams(std::function<void(const char*)> hook) {
  // The base seams are const, so the hook goes on a copy, which still shares the same `calls`
  // object.
  auto seams = std::make_shared<photo_ingest::PhotoIngestSeams>(*make_dated_photo_seams());
  seams->commit_hook = std::move(hook);
  return seams;
}

}  // namespace kestrix::test
