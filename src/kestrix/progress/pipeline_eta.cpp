#include "kestrix/progress/pipeline_eta.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix {

namespace {

double bounded(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

// Indexing seconds per item: a measured value above zero, raised to its floor, else the default.
double per_item(const std::optional<double>& measured, double floor, double fallback) {
  if (measured && *measured > 0.0) return std::max(floor, *measured);
  return fallback;
}

}  // namespace

PipelineEtaEstimate estimate_realistic_pipeline_eta(const PipelineEtaInputs& in) {
  if (in.speed_mbs && std::isnan(*in.speed_mbs)) throw InvalidArgumentError("speed_mbs is not a number");

  const auto img = static_cast<double>(in.img_count);
  const auto vid = static_cast<double>(in.vid_count);
  const auto aud = static_cast<double>(in.aud_count);

  // Normalised inputs.
  const std::int64_t n_files = std::max<std::int64_t>(0, in.img_count + in.vid_count + in.aud_count);
  const double size_gb = std::max(0.0, static_cast<double>(in.total_bytes) / 1073741824.0);
  const double raw_mbs = bounded((in.speed_mbs && *in.speed_mbs != 0.0) ? *in.speed_mbs : 32.0, 8.0, 400.0);
  const bool is_ssd = raw_mbs >= 90.0;
  int os_cpus = static_cast<int>(std::thread::hardware_concurrency());
  const int cpus = std::max(2, (in.cpu_count && *in.cpu_count != 0) ? *in.cpu_count : (os_cpus != 0 ? os_cpus : 6));
  const double cpu_factor = bounded(cpus / 6.0, 0.55, 2.0);
  const double scale_factor =
      n_files <= 2000 ? 1.0 : std::min(1.4, 1.0 + 0.14 * std::log10(static_cast<double>(n_files) / 2000.0));

  // Sustained throughput.
  double sustained_ratio = 0.0;
  if (size_gb >= 80.0) {
    sustained_ratio = is_ssd ? 0.68 : 0.82;
  } else if (size_gb >= 20.0) {
    sustained_ratio = is_ssd ? 0.78 : 0.88;
  } else {
    sustained_ratio = is_ssd ? 0.9 : 0.94;
  }
  const double capped_raw_mbs = std::min(raw_mbs, is_ssd ? 240.0 : 110.0);
  const double effective_io_mbs = std::max(8.0, capped_raw_mbs * sustained_ratio);
  const double effective_bytes_per_sec = effective_io_mbs * 1024.0 * 1024.0;

  const bool moving_same_drive = !in.copy_only && in.same_dst_drive;

  PipelineEtaEstimate out;
  out.effective_io_mbs = effective_io_mbs;
  out.scale_factor = scale_factor;

  // Ingest.
  if (in.run_p1 && n_files > 0) {
    const double sec_per_photo =
        per_item(in.measured_sec_per_photo_idx, is_ssd ? 0.006 : 0.016, is_ssd ? 0.015 / bounded(cpu_factor, 0.7, 1.4) : 0.036);
    const double vid_default =
        in.profile == "movies" ? (is_ssd ? 0.145 : 0.26) : (is_ssd ? 0.09 : 0.2);
    const double sec_per_vid = per_item(in.measured_sec_per_vid_idx, is_ssd ? 0.045 : 0.12, vid_default);
    const double sec_per_aud = per_item(in.measured_sec_per_aud_idx, is_ssd ? 0.03 : 0.075, is_ssd ? 0.065 : 0.13);

    const double raw_index_sec = img * sec_per_photo + vid * sec_per_vid + aud * sec_per_aud;
    out.p1_index_sec = raw_index_sec * scale_factor;

    const double io_multiplier = moving_same_drive ? 1.2 : 2.45;
    const double io_sec =
        in.total_bytes > 0 ? (static_cast<double>(in.total_bytes) / effective_bytes_per_sec) * io_multiplier : 0.0;
    const double per_file_commit_sec = (is_ssd ? 0.0085 : 0.02) * (moving_same_drive ? 1.0 : 1.25);
    const double commit_sec = static_cast<double>(n_files) * per_file_commit_sec * scale_factor;
    out.p1_io_commit_sec = io_sec + commit_sec;
  }

  // Document pass (photos only).
  if (in.run_p2 && in.profile == "photos" && in.img_count > 0) {
    const double p2_per_img = (is_ssd ? 0.032 : 0.045) / cpu_factor;
    out.p2_sec = img * p2_per_img * std::min(1.25, scale_factor);
  }

  // Similarity detection.
  if (in.run_p3 && n_files > 0) {
    const double p3_img_sec = in.img_count > 0 ? img * (0.026 / cpu_factor) : 0.0;
    const double p3_vid_sec = in.vid_count > 0 ? vid * (0.34 / cpu_factor) : 0.0;
    const double p3_aud_sec = in.aud_count > 0 ? aud * (0.2 / cpu_factor) : 0.0;
    out.p3_sec = (p3_img_sec + p3_vid_sec + p3_aud_sec) * std::min(1.25, scale_factor);
  }

  // Totals.
  out.p1_total_sec = out.p1_index_sec + out.p1_io_commit_sec;
  out.total_sec = out.p1_total_sec + out.p2_sec + out.p3_sec;
  return out;
}

}  // namespace kestrix
