// The indexing of one photo ingest run (indexing_pass.hpp).

#include "kestrix/ingest/photo_ingest/indexing_pass.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/ingest/photo_ingest/companion_pairing.hpp"
#include "kestrix/ingest/photo_ingest/dated_placement.hpp"
#include "kestrix/ingest/transfer/place.hpp"
#include "kestrix/picture/exiv2_messages.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/whole_decode_order.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/thread_pool.hpp"
#include "kestrix/progress/balanced_order.hpp"
#include "kestrix/progress/live_eta.hpp"
#include "kestrix/progress/throughput.hpp"

namespace kestrix::photo_ingest {

namespace fs = std::filesystem;

namespace {

// The order in which the indexing starts work on `queue`: the largest files first, so that the
// pass does not end on one worker still inspecting a big photo while the others wait; the HEIF
// photos, whose whole decodes fit the decode budget only a few at a time, spread evenly among the
// first half of the others. A file whose size cannot be read counts as empty (its inspection
// reports it). The results never depend on this order.
std::vector<std::size_t> indexing_start_order(const std::vector<std::string>& queue) {
  std::vector<std::uintmax_t> sizes(queue.size(), 0);
  std::vector<std::size_t> heavy;
  std::vector<std::size_t> light;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(win_extended_path(queue[i]), ec);
    if (!ec) sizes[i] = size;
    (is_whole_decode_photo(queue[i]) ? heavy : light).push_back(i);
  }
  std::stable_sort(light.begin(), light.end(), [&sizes](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  // The heavy ones and the first half of the others, spread as spread_whole_decode_photos does.
  const std::size_t front = heavy.empty() ? 0 : (light.size() + 1) / 2;
  std::vector<std::size_t> mixed(heavy);
  mixed.insert(mixed.end(), light.begin(), light.begin() + static_cast<std::ptrdiff_t>(front));
  std::vector<std::string> mixed_paths;
  mixed_paths.reserve(mixed.size());
  for (const std::size_t i : mixed) mixed_paths.push_back(queue[i]);
  std::vector<std::size_t> order;
  order.reserve(queue.size());
  for (const std::size_t k : spread_whole_decode_photos(mixed_paths)) order.push_back(mixed[k]);
  order.insert(order.end(), light.begin() + static_cast<std::ptrdiff_t>(front), light.end());
  return order;
}

// The pools and the tasks of one indexing pass. The photos are inspected on `pool`; the videos
// are probed on `probes`, whose threads spend their time waiting on the probe's child process
// (started, at low priority, by the one launcher thread of the spawn layer): so an indexing
// thread never sits idle behind a video while photos are queued. The batch goes first (waiting
// for its running tasks), then the pools (joining their threads).
struct IndexingPool {
  explicit IndexingPool(std::size_t workers)
      : pool(std::make_unique<platform::ThreadPool>(workers, "PhotoIndex")),
        probes(std::make_unique<platform::ThreadPool>(workers, "VideoProbe")),
        batch(std::make_unique<platform::TaskBatch<IndexedItem>>(*pool)) {}
  ~IndexingPool() {
    batch.reset();
    pool->close(true);
    probes->close(true);
  }
  void cancel() {
    batch->cancel();
    pool->cancel();
    probes->cancel();
  }
  std::unique_ptr<platform::ThreadPool> pool;
  std::unique_ptr<platform::ThreadPool> probes;
  std::unique_ptr<platform::TaskBatch<IndexedItem>> batch;
};

bool is_video_path(const std::string& path) { return VIDEO_EXTS.count(lower_ext(path)) != 0; }

// One file's indexing, on a pool thread: probe and date a video, or inspect a photo once.
IndexedItem probe_and_date_item(const IndexingCalls& calls, const std::string& fp_item, bool need_gps) {
  const std::string ext = lower_ext(fp_item);
  IndexedItem item;
  item.path = fp_item;
  if (VIDEO_EXTS.count(ext) != 0) {
    item.vinfo = calls.probe_video(fp_item);
    item.date = calls.date_video(fp_item, &*item.vinfo);
    return item;
  }
  item.inspection = calls.inspect_photo(fp_item, need_gps);
  item.date = item.inspection->date;
  return item;
}

}  // namespace

IndexingCalls IndexingCalls::real(bool document_answers, bool similarity_records) {
  // The picture library and the EXIF library start once, here, before any pool thread uses them.
  initialize_image_library();
  prepare_exiv2();
  IndexingCalls calls;
  calls.inspect_photo = [document_answers, similarity_records](const std::string& path, bool gps) {
    return inspect_photo_single_open(path, gps, default_document_vision_tests(), document_answers, similarity_records);
  };
  calls.probe_video = [](const std::string& path) { return get_video_info_ffprobe(path); };
  calls.date_video = [](const std::string& path, const VideoProbeInfo* vinfo) {
    return transfer::_extract_date_robust(path, vinfo);
  };
  return calls;
}

std::string PhotoIngestSeams::location_of(const std::string& path) const {
  return extract_location ? extract_location(path) : transfer::_extract_location(path);
}

IndexingPass::IndexingPass(PhotoIngestHost& host, const PhotoIngestParams& params, const PhotoIngestSeams& seams,
                           CompanionPairing& pairing, std::vector<std::pair<MediaDateTime, std::string>>& dated_files,
                           std::map<std::string, VideoProbeInfo>& video_probes,
                           std::map<std::string, PhotoInspection>& inspections)
    : host_(host), params_(params), seams_(seams), pairing_(pairing), dated_files_(dated_files),
      video_probes_(video_probes), inspections_(inspections) {}

const platform::Clock& IndexingPass::clock() const {
  return seams_.clock != nullptr ? *seams_.clock : platform::steady_clock();
}

void IndexingPass::set_up() {
  measured_mbs = std::max(0.0, host_.last_measured_speed_mbs());
  if (measured_mbs <= 0.0 && !pairing_.main_files.empty()) {
    std::vector<std::string> sample(pairing_.main_files.begin(),
                                    pairing_.main_files.begin() + std::min(pairing_.main_files.size(), BENCHMARK_SAMPLE_FILES));
    measured_mbs = seams_.measure_disk ? seams_.measure_disk(sample, BENCHMARK_MAX_BYTES)
                                       : run_disk_cpu_microbenchmark(sample, BENCHMARK_MAX_BYTES);
    host_.set_last_measured_speed_mbs(measured_mbs);
  }
  is_fast_ssd = is_fast_disk(measured_mbs);
  host_.set_adaptive_io_chunk_size(chunk_size_for(is_fast_ssd));
  const unsigned cpus = seams_.logical_processors ? seams_.logical_processors() : std::thread::hardware_concurrency();
  probe_workers = seams_.probe_workers_override ? std::max(1, *seams_.probe_workers_override)
                                                : probe_worker_count(is_fast_ssd, cpus);
  tier_label = photo_ingest::tier_label(is_fast_ssd, measured_mbs);
  // Only the layouts with place folders read the photos' GPS; the others file every photo under
  // the general place.
  need_gps = layout_uses_place(params_.struct_idx);
  video_probes_.clear();
  inspections_.clear();
  dated_files_.clear();
  tot_main = static_cast<std::int64_t>(pairing_.main_files.size());
  indexed_queue = interleave_media_for_balanced_indexing(pairing_.main_files, VIDEO_EXTS);
  host_.append_log(indexing_setup_line(tot_main, probe_workers, tier_label));
}

void IndexingPass::index(const std::function<void(const std::string& path, const MediaDateTime& date,
                                                 const PhotoInspection& inspection)>& on_inspected) {
  LiveEtaTracker idx_eta_tracker(
      tot_main, [this] { return host_.pause_total_sec(); }, INDEX_WARMUP_SEC, INDEX_WARMUP_ITEMS, clock());
  double probe_last_ui = 0.0;
  cancelled_probe = false;
  // The order of each of dated_files_ among them: those already there first, in their order, then
  // the indexed ones by their place in indexed_queue.
  std::vector<std::size_t> queue_places(dated_files_.size());
  for (std::size_t i = 0; i < queue_places.size(); ++i) queue_places[i] = i;
  const std::size_t first_place = queue_places.size();

  if (!indexed_queue.empty()) {
    auto probe_exec = std::make_shared<IndexingPool>(static_cast<std::size_t>(probe_workers));
    // The tasks hold what they use: the calls and their own path, nothing of this run.
    const std::shared_ptr<const IndexingCalls> calls = seams_.calls;
    const bool gps = need_gps;
    // `order` maps a task back to its file.
    const std::vector<std::size_t> order = indexing_start_order(indexed_queue);
    for (const std::size_t i : order) {
      auto task = [calls, fp = indexed_queue[i], gps] { return probe_and_date_item(*calls, fp, gps); };
      if (is_video_path(indexed_queue[i])) {
        probe_exec->batch->submit_on(*probe_exec->probes, std::move(task));
      } else {
        probe_exec->batch->submit(std::move(task));
      }
    }

    try {
      std::int64_t done_idx = 0;
      while (std::optional<std::size_t> index = probe_exec->batch->next_completed()) {
        ++done_idx;
        if (host_.check_pause_or_cancel()) {
          cancelled_probe = true;
          probe_exec->cancel();
          break;
        }
        try {
          IndexedItem item = probe_exec->batch->get(*index);
          if (item.vinfo) video_probes_.insert_or_assign(item.path, std::move(*item.vinfo));
          if (item.inspection) {
            if (on_inspected) on_inspected(item.path, item.date, *item.inspection);
            inspections_.insert_or_assign(item.path, std::move(*item.inspection));
          }
          dated_files_.emplace_back(item.date, std::move(item.path));
          queue_places.push_back(first_place + order[*index]);
        } catch (const std::exception& e) {
          std::cerr << "[PHASE 1 PRE-PROBE WARNING] " << e.what() << "\n";
          // The file stays in its source; so do its companions.
          pairing_.keep_at_source(photo_pair_key(indexed_queue[order[*index]]));
        }
        const double now = clock().now();
        if (done_idx == tot_main || now - probe_last_ui >= INDEX_UI_INTERVAL_SEC) {
          probe_last_ui = now;
          const EtaUpdate figures = idx_eta_tracker.update(done_idx);
          host_.show_progress_value(figures.percent);
          host_.show_status_warning(indexing_status_line(done_idx, tot_main, figures));
        }
      }
    } catch (...) {
      // The pool is shut down (its tasks finished, its threads joined) before the error goes on.
      probe_exec.reset();
      throw;
    }
    if (cancelled_probe) {
      // Running tasks finish in the background; the host joins their threads later.
      host_.retire_pool(std::move(probe_exec));
    } else {
      probe_exec.reset();
    }
  }

  const double idx_elapsed = idx_eta_tracker.active_elapsed();
  // A cancelled indexing is not complete: it says nothing of the kind.
  if (!cancelled_probe && !dated_files_.empty() && idx_elapsed > INDEX_MIN_ELAPSED_SEC) {
    host_.append_log(indexing_complete_line(static_cast<std::int64_t>(dated_files_.size()), idx_elapsed));
  }
  host_.show_progress_value(0.0);
  // Oldest first; files of the same time in the order of the queue (so in the same order on every
  // run, whichever finished its indexing first, whatever order the work started in).
  std::vector<std::size_t> by_date(dated_files_.size());
  for (std::size_t i = 0; i < by_date.size(); ++i) by_date[i] = i;
  std::sort(by_date.begin(), by_date.end(), [this, &queue_places](std::size_t a, std::size_t b) {
    if (dated_files_[a].first != dated_files_[b].first) return dated_files_[a].first < dated_files_[b].first;
    return queue_places[a] < queue_places[b];
  });
  std::vector<std::pair<MediaDateTime, std::string>> sorted;
  sorted.reserve(dated_files_.size());
  for (const std::size_t i : by_date) sorted.push_back(std::move(dated_files_[i]));
  dated_files_ = std::move(sorted);
}

}  // namespace kestrix::photo_ingest
