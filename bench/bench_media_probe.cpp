// The video probe against the bare tool run it is built on: get_video_info_ffprobe on a 1080p
// clip with container tags and two audio tracks, next to the same ffprobe argument vector run as
// a plain child (start, read all output, wait) with nothing parsed. The difference is the cost of
// the probe's own work: the run discipline, the UTF-8 pass, the JSON parse and the record.
//
// The clip is made once with the installed ffmpeg in a temporary folder, unless
// KESTRIX_BENCH_PROBE_CLIP names one already made (so that the peak RSS that /usr/bin/time -v
// reports is not the encoder's). Run each case alone for its peak RSS, e.g.
//   KESTRIX_BENCH_PROBE_CLIP=clip.mkv /usr/bin/time -v build/bench/kestrix_bench --benchmark_filter=VideoProbe
//   KESTRIX_BENCH_PROBE_CLIP=clip.mkv /usr/bin/time -v build/bench/kestrix_bench --benchmark_filter=BareFfprobe
// (Arguments of the clip: those of the ffmpeg call in clip() below.)

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/io_atomic/files/external_tools.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"
#include "kestrix/platform/spawn.hpp"

namespace {

namespace fs = std::filesystem;

struct Clip {
  fs::path dir;
  std::string path;
  bool ok = false;
  ~Clip() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

const Clip& clip() {
  static const Clip c = [] {
    Clip out;
    if (const char* given = std::getenv("KESTRIX_BENCH_PROBE_CLIP"); given != nullptr && *given != '\0') {
      out.path = given;
      out.ok = fs::exists(out.path);
      return out;
    }
    std::string tmpl = (fs::temp_directory_path() / "kestrix-bench-probe-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return out;
    out.dir = tmpl;
    out.path = (out.dir / "Holiday Film 1080p.mkv").string();
    const std::vector<std::string> argv = {
        kestrix::FFMPEG_BIN(), "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:duration=10:rate=25",
        "-f", "lavfi", "-i", "sine=frequency=440:duration=10", "-f", "lavfi", "-i", "sine=frequency=660:duration=10", "-map", "0",
        "-map", "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-metadata",
        "title=Holiday Film", "-metadata", "comment=Summer", "-metadata", "show=Family Trips", "-metadata", "season_number=2",
        "-metadata", "episode_sort=7", "-metadata", "creation_time=2021-07-01T10:00:00Z", "-metadata:s:a:0", "language=eng",
        "-metadata:s:a:1", "language=por", out.path};
    kestrix::platform::RunOptions options;
    options.timeout = std::chrono::milliseconds(300000);
    const auto r = kestrix::platform::run(argv, options);
    out.ok = !r.timed_out && r.status && r.status->success();
    return out;
  }();
  return c;
}

std::vector<std::string> probe_argv(const std::string& path) {
  return {kestrix::FFPROBE_BIN(), "-v", "error", "-show_entries", std::string(kestrix::VIDEO_PROBE_ENTRIES), "-of", "json",
          kestrix::win_external_bin_path(path)};
}

void VideoProbe_get_video_info_ffprobe(benchmark::State& state) {
  if (!clip().ok) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  for (auto _ : state) {
    kestrix::VideoProbeInfo info = kestrix::get_video_info_ffprobe(clip().path);
    if (info.probe_error || info.audio_streams != 2) state.SkipWithError("probe failed");
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(VideoProbe_get_video_info_ffprobe)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BareFfprobe_same_argv_as_a_child(benchmark::State& state) {
  if (!clip().ok) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  const std::vector<std::string> argv = probe_argv(clip().path);
  for (auto _ : state) {
    kestrix::platform::Process child = kestrix::platform::spawn(argv);
    kestrix::platform::CommunicateResult r = child.communicate();
    if (!r.status || !r.status->success() || r.out.empty()) state.SkipWithError("ffprobe failed");
    benchmark::DoNotOptimize(r.out);
  }
}
BENCHMARK(BareFfprobe_same_argv_as_a_child)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
