/*
 * Turns the survey's totals and samples into a duration, a free-space verdict and the texts that
 * show them. run_preflight_measurements drives the rest: the benchmark comes first because its
 * speed sets the chunk size and the number of probe threads, then come the space check, the timed
 * probes and the time model. A stop travels as a PreflightStopped exception, tested between the
 * steps and while probes run. Each measurement goes through MeasureServices when a function is set
 * there and is taken for real otherwise.
 */
#include "kestrix/ingest/preflight/preflight_measure.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/progress/live_eta.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/progress/throughput.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"
#include "kestrix/platform/thread_pool.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/photo_inspector.hpp"

namespace kestrix::preflight {

namespace {

// Bounds how long pooled_count waits on one unfinished task before it looks at the stop event
// again.
constexpr auto STOP_POLL = std::chrono::milliseconds(50);

// The epoch of steady_clock is arbitrary, so only the difference of two readings means anything;
// wall-clock changes do not disturb it.
double default_perf_counter() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Failure is thrown rather than returned because every number could be a valid device;
// check_free_space catches it.
std::uint64_t default_volume_id(const std::string& path) {
  struct stat st {};
  if (::stat(win_extended_path(path).c_str(), &st) != 0) {
    throw std::system_error(errno, std::generic_category(), path);
  }
  return static_cast<std::uint64_t>(st.st_dev);
}

// Any stat failure counts as absent, so a dangling link or a folder that may not be searched reads
// as missing.
bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(win_extended_path(path).c_str(), &st) == 0;
}

double perf(const MeasureServices& s) { return s.perf_counter ? s.perf_counter() : default_perf_counter(); }

unsigned logical_processors(const MeasureServices& s) {
  return s.hardware_concurrency ? s.hardware_concurrency() : std::thread::hardware_concurrency();
}

void check_stop(const platform::Event& stop) {
  if (stop.is_set()) throw PreflightStopped{};
}

// Runs `probe` on each path on a pool of `workers` threads and counts the results in input order
// once every task has ended. A set stop drops what is queued and ends the measurement.
std::size_t pooled_count(const std::vector<std::string>& paths, unsigned workers, const std::string& name,
                         const std::function<void(const std::string&)>& probe, const platform::Event& stop) {
  platform::ThreadPool pool(workers, name);
  // Declared after the pool, so the batch is destroyed first. The tasks own a copy of their path
  // but hold `probe` by reference, which ties them to the caller's function object.
  platform::TaskBatch<void> batch(pool);
  for (const std::string& p : paths) batch.submit([&probe, p] { probe(p); });
  for (std::size_t i = 0; i < batch.size(); ++i) {
    for (;;) {
      if (stop.is_set()) {
        pool.cancel();
        // Tasks already running still use the caller's `probe`, so they must end before the
        // exception unwinds it.
        batch.wait_all();
        throw PreflightStopped{};
      }
      // Waits in slices of STOP_POLL rather than without limit, so a slow probe cannot hide a
      // stop.
      if (batch.at(i).wait_for(STOP_POLL)) break;
    }
  }
  // Results are collected only after every task has ended. The loop skips nothing, so a count that
  // is returned equals the number of paths.
  std::size_t count = 0;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    batch.get(i);
    ++count;
  }
  return count;
}

// Probes run one after another on the calling thread. A stop takes effect only between two probes,
// and an exception from a probe ends the count and goes to the caller.
std::size_t sequential_count(const std::vector<std::string>& paths,
                             const std::function<void(const std::string&)>& probe, const platform::Event& stop) {
  std::size_t count = 0;
  for (const std::string& p : paths) {
    check_stop(stop);
    probe(p);
    ++count;
  }
  return count;
}

// The length is clamped, so 3 samples with n = 6 give all 3 instead of reading past the end.
std::vector<std::string> first_n(const std::vector<std::string>& v, std::size_t n) {
  return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size()))};
}

}  // namespace

std::int64_t adaptive_chunk_size(double speed_mbs) {
  return speed_mbs >= FAST_DISK_MBS ? FAST_CHUNK_BYTES : SLOW_CHUNK_BYTES;
}

// Zero is what hardware_concurrency reports when it cannot tell, so both the worker count and the
// time model go through this replacement.
unsigned cpu_count_or_default(unsigned logical) { return logical == 0 ? 6u : logical; }

// On a fast disk 12 processors give 8 workers, 2 give 4, and an unreported count gives 6. The
// result is never below 2, which measure_indexing relies on to pool the videos of the photos
// profile.
unsigned probe_workers_for(double speed_mbs, unsigned logical) {
  if (speed_mbs < FAST_DISK_MBS) return 2;
  return std::max(4u, std::min(cpu_count_or_default(logical), 8u));
}

// Climbs one parent at a time: for /mnt/a/b/c with only /mnt/a present it tries c, then b, and
// returns /mnt/a. This lets a destination that is yet to be created be measured through the folder
// above it.
std::string nearest_existing_ancestor(const std::string& path) {
  std::string check_p = clean_display_path(win_extended_path(clean_display_path(path)));
  while (!check_p.empty() && !path_exists(check_p)) {
    const std::string parent(path_parent(check_p, check_p));
    // A root is its own parent, so without this test a missing root would loop forever. That root
    // is then returned although it does not exist, and the caller's query may fail on it.
    if (parent == check_p) break;
    check_p = parent;
  }
  return check_p;
}

SpaceCheck check_free_space(const std::string& dst, const std::vector<std::string>& valid_sources,
                            std::int64_t total_bytes, bool copy_only, const MeasureServices& services) {
  SpaceCheck out;
  // Without a destination the defaults stand: 999 GB free, same drive, no warning.
  if (dst.empty()) return out;
  const platform::VolumeSpaceProvider& space =
      services.volume_space != nullptr ? *services.volume_space : platform::system_volume_space();
  auto volume_id = [&](const std::string& p) {
    return services.volume_id ? services.volume_id(p) : default_volume_id(p);
  };
  try {
    const std::string check_p = nearest_existing_ancestor(dst);
    const std::uint64_t free = space.query(win_extended_path(check_p)).free_bytes;
    // Stored before the volumes are compared, so a failure there still leaves the free figure for
    // the label.
    out.free_gb = static_cast<double>(free) / BYTES_PER_GB;
    // Same volume: the device of the nearest existing folder of every source is the destination's.
    const std::uint64_t dst_volume = volume_id(check_p);
    // Gathered in a local and stored only once every source has been resolved; an exception
    // halfway keeps the default of true. An empty source list also gives true.
    bool same = true;
    for (const std::string& src : valid_sources) {
      if (volume_id(nearest_existing_ancestor(src)) != dst_volume) same = false;
    }
    out.same_dst_drive = same;
    const bool needs_room = copy_only || !out.same_dst_drive;
    // With 50 GB free and 35 GB of sources, a copy leaves 15 GB, below the 20 GB limit, and warns;
    // a move within the volume leaves 50 GB and does not. Subtracting as doubles lets the rest go
    // negative, where unsigned bytes would wrap to a huge value.
    const double residual = needs_room ? static_cast<double>(free) - static_cast<double>(total_bytes)
                                       : static_cast<double>(free);
    out.warn_space = residual / BYTES_PER_GB < LEAST_FREE_GB;
  } catch (const std::system_error& e) {
    // Both handlers end the failure here, so the estimate goes on with whatever `out` holds.
    write_stderr_line("[PREFLIGHT DISK SPACE WARNING] Cannot query '" + dst + "': " + e.what());
  } catch (const OSError& e) {
    write_stderr_line("[PREFLIGHT DISK SPACE WARNING] Cannot query '" + dst + "': " + e.what());
  }
  return out;
}

std::string Phases::tags() const {
  std::string out;
  auto add = [&out](bool on, const char* tag) {
    if (!on) return;
    if (!out.empty()) out += "+";
    out += tag;
  };
  add(run_p1, "P1");
  add(run_p2, "P2");
  add(run_p3, "P3");
  return out;
}

Phases phases_for(const PreflightSettings& snap) {
  Phases p;
  p.run_p1 = snap.exec_p1;
  p.run_p2 = snap.batch_p2 && snap.profile == "photos";
  p.run_p3 = snap.batch_p3;
  // Also reached when a batch was asked for but does not apply: P2 alone with the music profile
  // leaves all three off and is estimated as P1.
  if (!p.run_p1 && !p.run_p2 && !p.run_p3) p.run_p1 = true;
  return p;
}

std::string eta_text(double total_sec, const Phases& phases) {
  return format_eta_duration(total_sec) + " (" + phases.tags() + ")";
}

std::string index_detail(std::optional<double> photo, std::optional<double> video, std::optional<double> audio) {
  std::vector<std::string> parts;
  if (photo) parts.push_back(fmt::format("Photo ~{:.0f}ms", *photo * 1000.0));
  if (video) parts.push_back(fmt::format("Video ~{:.0f}ms", *video * 1000.0));
  if (audio) parts.push_back(fmt::format("Audio ~{:.0f}ms", *audio * 1000.0));
  if (parts.empty()) return "";
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : ", ") + part;
  return " (" + joined + ")";
}

std::string log_entry_text(const PreflightSurvey& survey, double speed_mbs, const PipelineEtaEstimate& eta,
                           const Phases& phases, std::optional<double> photo, std::optional<double> video,
                           std::optional<double> audio) {
  std::string prof_upper = survey.prof;
  for (char& c : prof_upper) {
    // Only ASCII letters are changed, so the bytes of a multi-byte UTF-8 character stay intact and
    // the locale plays no part.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::string cloud_note =
      survey.cloud_skipped_pf > 0 ? " | \u2601\uFE0F Skipped cloud-only: " + group_thousands(survey.cloud_skipped_pf) : "";
  const std::string archive_note =
      survey.archive_files_pf > 0
          ? " | \U0001F4E6 Ignored archives (.zip/.rar/.7z): " + group_thousands(survey.archive_files_pf)
          : "";
  std::string extra;
  // A phase is named only when it is switched on and the model gave it time, so a zero duration
  // adds no text.
  if (phases.run_p2 && eta.p2_sec > 0) extra += " | P2 Docs: ~" + format_eta_duration(eta.p2_sec);
  if (phases.run_p3 && eta.p3_sec > 0) extra += " | P3 Similars: ~" + format_eta_duration(eta.p3_sec);
  const double size_gb = static_cast<double>(survey.total_bytes) / BYTES_PER_GB;
  return fmt::format("\U0001F4CA Benchmark & ETA [{}]: {} files ({:.2f} GB) | Read: {:.1f} MB/s (sustained ~{:.0f} MB/s, "
                     "scale {:.2f}x){}{}\n   \u21B3 P1 Indexing: ~{}{} | P1 Hash/Transfer: ~{}{} | Total: ~{}",
                     prof_upper, group_thousands(survey.file_count), size_gb, speed_mbs, eta.effective_io_mbs,
                     eta.scale_factor, cloud_note, archive_note, format_eta_duration(eta.p1_index_sec),
                     index_detail(photo, video, audio), format_eta_duration(eta.p1_io_commit_sec), extra,
                     eta_text(eta.total_sec, phases));
}

LabelText result_label(const PreflightResult& r, const std::function<std::string(std::string_view, const I18nArgs&)>& t) {
  LabelText out;
  out.text = t("space_info", {{"files", r.file_count},
                              {"size_gb", r.size_gb},
                              {"speed_mbs", r.speed_mbs},
                              {"eta", r.eta_str},
                              {"free_gb", r.free_gb}});
  // A space warning outranks the archive warning. With too little room and 3 archives both lines
  // appear but the colour stays "btn_danger_bg"; with enough room the archives turn it to
  // "warning".
  out.colour_key = r.warn_space ? "btn_danger_bg" : "success";
  if (r.warn_space) out.text += "\n\U0001F6A8 " + t("space_warn", {});
  if (r.archive_files_pf > 0) {
    out.text += "\n" + t("scan_archive_warn", {{"n", r.archive_files_pf}});
    if (!r.warn_space) out.colour_key = "warning";
  } else if (r.prof != "movies" && r.prof != "photos") {
    // This line is added without a change of colour, so an audio profile without archives still
    // shows "success" when there is room.
    out.text += "\n" + t("pf_audio_archive_warn", {});
  }
  return out;
}

// The three blocks are independent: an ordinary exception in one is written to stderr and leaves
// that time empty, and the next block still runs.
IndexTimes measure_indexing(const PreflightSurvey& survey, unsigned probe_workers, const MeasureServices& services,
                            const platform::Event& stop) {
  IndexTimes out;
  // What the probes return is dropped, since only the time they take is wanted.
  const auto inspect = [&services](const std::string& p, bool gps) {
    if (services.inspect_photo) {
      services.inspect_photo(p, gps);
    } else {
      (void)inspect_photo_single_open(p, gps);
    }
  };
  const std::function<void(const std::string&)> probe_video = [&services](const std::string& p) {
    if (services.probe_video) {
      services.probe_video(p);
    } else {
      (void)get_video_info_ffprobe(p);
    }
  };
  const std::function<void(const std::string&)> probe_audio = [&services](const std::string& p) {
    if (services.probe_audio) {
      services.probe_audio(p);
    } else {
      (void)get_audio_info_ffprobe(p);
    }
  };

  check_stop(stop);
  if (survey.prof == "photos" && !survey.img_samples.empty()) {
    try {
      // GPS extraction is part of the timed work only for these two values of struct_idx.
      const bool need_gps = survey.snap.struct_idx == 2 || survey.snap.struct_idx == 3;
      const auto batch = first_n(survey.img_samples, PHOTO_BATCH);
      // Read before the pool exists, so the cost of starting its threads is included in the time.
      const double t0 = perf(services);
      const std::function<void(const std::string&)> one = [&inspect, need_gps](const std::string& p) {
        inspect(p, need_gps);
      };
      const std::size_t count = pooled_count(batch, probe_workers, "PreflightPhotoIdx", one, stop);
      const double elapsed = perf(services) - t0;
      // Elapsed time is shared over the files, not measured per probe: 20 photos in 0.5 s on
      // several threads give 0.025 s each. Fewer than 3 files or 5 ms in all leaves the figure
      // empty as too small a basis.
      if (count >= 3 && elapsed > 0.005) out.photo = elapsed / static_cast<double>(count);
    } catch (const std::exception& e) {
      write_stderr_line(std::string("[BENCHMARK PHOTO IDX WARNING] ") + e.what());
    }
  }

  check_stop(stop);
  if (!survey.vid_samples.empty()) {
    try {
      const auto batch = first_n(survey.vid_samples, VIDEO_BATCH);
      // Outside the photos profile the videos are probed one by one, so the figure is then the
      // plain mean time of a probe.
      const unsigned workers = survey.prof == "photos" ? probe_workers : 1u;
      const double t0 = perf(services);
      std::size_t count = 0;
      if (workers > 1) {
        // No more threads than clips are started. The batch is not empty here, so the pool gets at
        // least one.
        const unsigned n = std::min<unsigned>(workers, static_cast<unsigned>(batch.size()));
        count = pooled_count(batch, n, "PreflightVideoIdx", probe_video, stop);
      } else {
        count = sequential_count(batch, probe_video, stop);
      }
      const double elapsed = perf(services) - t0;
      // One clip is enough here, but the total must exceed 10 ms: 6 clips in 1.5 s give 0.25 s
      // each.
      if (count >= 1 && elapsed > 0.01) out.video = elapsed / static_cast<double>(count);
    } catch (const std::exception& e) {
      write_stderr_line(std::string("[BENCHMARK VIDEO IDX WARNING] ") + e.what());
    }
  }

  check_stop(stop);
  if (survey.prof == "music" && !survey.aud_samples.empty()) {
    try {
      const auto batch = first_n(survey.aud_samples, AUDIO_BATCH);
      const double t0 = perf(services);
      // Audio is probed sequentially whatever the disk speed, so probe_workers has no effect on
      // it.
      const std::size_t count = sequential_count(batch, probe_audio, stop);
      const double elapsed = perf(services) - t0;
      if (count >= 1 && elapsed > 0.01) out.audio = elapsed / static_cast<double>(count);
    } catch (const std::exception& e) {
      write_stderr_line(std::string("[BENCHMARK AUDIO IDX WARNING] ") + e.what());
    }
  }
  return out;
}

void run_preflight_measurements(const PreflightSurvey& survey, PreflightHost& host, const MeasureServices& services,
                                const platform::Event& stop) {
  check_stop(stop);
  const double speed_mbs = services.disk_benchmark ? services.disk_benchmark(survey.io_samples, BENCHMARK_MAX_BYTES)
                                                   : run_disk_cpu_microbenchmark(survey.io_samples, BENCHMARK_MAX_BYTES);
  // The speed and the chunk size reach the host at once, so a stop during a later step leaves them
  // set although no result follows.
  host.set_measured_speed_mbs(speed_mbs);
  host.set_adaptive_chunk_size(adaptive_chunk_size(speed_mbs));
  const unsigned logical = logical_processors(services);
  const unsigned probe_workers = probe_workers_for(speed_mbs, logical);
  const double size_gb = static_cast<double>(survey.total_bytes) / BYTES_PER_GB;

  check_stop(stop);
  const SpaceCheck space =
      check_free_space(survey.dst, survey.valid_sources, survey.total_bytes, survey.snap.copy_only, services);

  const IndexTimes idx = measure_indexing(survey, probe_workers, services, stop);
  // The last look at the stop event: once past it, the log entry and the result are delivered even
  // if a stop arrives meanwhile.
  check_stop(stop);

  // The same phases feed the model and the tags after the duration, so the text names exactly what
  // was counted.
  const Phases phases = phases_for(survey.snap);
  PipelineEtaInputs in;
  in.total_bytes = survey.total_bytes;
  in.img_count = survey.img_count;
  in.vid_count = survey.vid_count;
  in.aud_count = survey.aud_count;
  in.speed_mbs = speed_mbs;
  in.profile = survey.prof;
  in.run_p1 = phases.run_p1;
  in.run_p2 = phases.run_p2;
  in.run_p3 = phases.run_p3;
  in.copy_only = survey.snap.copy_only;
  // Stays true when there is no destination or the query failed, so the model then assumes a
  // single volume.
  in.same_dst_drive = space.same_dst_drive;
  // An empty value is passed on as it is, telling the model that the kind was not measured.
  in.measured_sec_per_photo_idx = idx.photo;
  in.measured_sec_per_vid_idx = idx.video;
  in.measured_sec_per_aud_idx = idx.audio;
  in.cpu_count = static_cast<int>(cpu_count_or_default(logical));
  const PipelineEtaEstimate eta = estimate_realistic_pipeline_eta(in);

  PreflightResult result;
  result.file_count = survey.file_count;
  result.size_gb = size_gb;
  result.speed_mbs = speed_mbs;
  result.eta_str = eta_text(eta.total_sec, phases);
  result.free_gb = space.free_gb;
  result.warn_space = space.warn_space;
  result.archive_files_pf = survey.archive_files_pf;
  result.prof = survey.prof;

  host.set_scan_archive_count(survey.archive_files_pf);
  host.append_log(log_entry_text(survey, speed_mbs, eta, phases, idx.photo, idx.video, idx.audio));
  // Follows the same choice as result_label, so the log and the label carry the same archive
  // notice.
  if (survey.archive_files_pf > 0) {
    host.append_log(host.t("scan_archive_warn", {{"n", survey.archive_files_pf}}));
  } else if (survey.prof != "movies" && survey.prof != "photos") {
    host.append_log(host.t("pf_audio_archive_warn"));
  }
  // The result lives on this stack frame, so a host that queues it needs a copy of its own.
  host.show_result(result);
}

}  // namespace kestrix::preflight
