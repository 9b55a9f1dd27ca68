/*
 * Finds near-duplicate media in a collection folder and in a few output folders beside it, and
 * returns them as clusters. The folders are walked first, then photos, videos and audio are
 * handled one phase after another, each measuring its files on a thread pool of its own and
 * grouping the results on the calling thread. The phases append to one shared cluster list whose
 * size supplies the numbers in generated ids, so their order shows in those ids. A file whose
 * measuring fails drops out alone, whereas a cancel in any phase makes the whole result empty.
 */
#include "kestrix/curation/similarity_detection/similarity_detection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "kestrix/curation/similarity_detection/media_grouping.hpp"
#include "kestrix/curation/similarity_detection/photo_grouping.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/decode_budget.hpp"
#include "kestrix/picture/whole_decode_order.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/platform/thread_pool.hpp"

namespace kestrix::similarity {

namespace {

namespace fs = std::filesystem;

std::string join(const std::string& folder, std::string_view name) {
  return platform::join_walk_path(folder, std::string(name));
}

// The lower-case extension from the last dot; dots that open the name begin none.
std::string lower_extension(std::string_view name) {
  // For ".jpg" start is 1 and the last dot is at 0, so there is no extension; "..a.JPG" has start
  // 2 and its last dot at 3, which gives ".jpg".
  std::size_t start = 0;
  while (start < name.size() && name[start] == '.') ++start;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < start) return {};
  return unicode_lower(name.substr(dot));
}

// The error_code overload reports a failed query as false instead of throwing, so a folder that
// cannot be queried is handled like a missing one.
bool path_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}


// What decoding the whole picture at `path` holds (0 when its header cannot be read: the
// measures then fail on their own and report it).
std::size_t whole_decode_memory(const std::string& path) {
  try {
    return ImageFile::open(win_extended_path(path)).decode_memory();
  } catch (const std::exception&) {
    return 0;
  }
}

// ---------------------------------------------------------------- the pool of one phase

template <class R>
struct PhasePool {
  explicit PhasePool(std::size_t workers, const std::string& name)
      : pool(std::make_unique<platform::ThreadPool>(workers, name)),
        batch(std::make_unique<platform::TaskBatch<R>>(*pool)) {}
  // The batch was built on a reference to the pool, so it has to go before the pool is closed.
  ~PhasePool() {
    batch.reset();
    pool->close(true);
  }
  // Must stay declared before batch: members are initialised in declaration order, and batch's
  // initialiser dereferences this pointer.
  std::unique_ptr<platform::ThreadPool> pool;
  std::unique_ptr<platform::TaskBatch<R>> batch;
};

struct PoolSetup {
  unsigned workers = 2;
  std::string thread_name;
  std::string io_tag;     // with its opening quote, e.g. "[LSH WORKER I/O ERROR] '"
  std::string other_tag;  // the same for any other error
  // Used as a divisor in run_phase_pool, so it must not be 0.
  std::size_t interval = 1;
  std::string label;
  bool spread_whole_decodes = false;  // start the HEIF photos spread among the other files
};

// The order for phases that do not spread their files: the task submitted n-th works on file n.
std::vector<std::size_t> identity_order(std::size_t n) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  return order;
}


// Runs `task` for every file and gives the results in input order (none for a failed task), or
// nullopt on cancel. Completed tasks are handled in completion order: pause and cancel are asked
// before each, progress after every `interval` and the last.
template <class R, class Task>
std::optional<std::vector<std::optional<R>>> run_phase_pool(SimilarityHost& host, const std::vector<std::string>& files,
                                                            const PoolSetup& setup, double start_time, Task task) {
  // One slot per input file; a slot left empty marks a task that threw.
  std::vector<std::optional<R>> results(files.size());
  auto exec = std::make_shared<PhasePool<R>>(setup.workers, setup.thread_name);
  // Each task holds its own path and what the task object captured (services by shared pointer).
  const std::vector<std::size_t> order =
      setup.spread_whole_decodes ? spread_whole_decode_photos(files) : identity_order(files.size());
  // The path is copied into the task because a cancelled run returns while tasks may still be
  // running, and the caller's file list can be gone before they end.
  for (const std::size_t i : order) exec->batch->submit([task, fp = files[i]] { return task(fp); });
  bool cancelled = false;
  try {
    std::size_t handled = 0;
    while (std::optional<std::size_t> started = exec->batch->next_completed()) {
      // The batch numbers tasks by submission, so the number is mapped back to the file's place:
      // with order {2, 0, 1}, task 0 fills results[2]. Without this a spread start order would
      // give signatures to the wrong photos.
      const std::size_t index = order[*started];
      // Asked before the finished task is read, so on cancel that result and the earlier ones are
      // all given up.
      if (host.check_pause_or_cancel()) {
        cancelled = true;
        exec->batch->cancel();
        exec->pool->cancel();
        break;
      }
      try {
        // An exception that surfaces here costs one file: it is logged, the slot stays empty and
        // the loop goes on.
        results[index].emplace(exec->batch->get(*started));
      } catch (const std::exception& e) {
        std::cerr << (is_os_error(e) ? setup.io_tag : setup.other_tag) << path_file_name(files[index]) << "': "
                  << e.what() << "\n";
      }
      // Failed tasks count as well, otherwise the last progress report at files.size() would not
      // be reached.
      ++handled;
      // With an interval of 25 and 60 files, progress is reported at 25, 50 and 60.
      if (handled % setup.interval == 0 || handled == files.size()) {
        host.update_pipeline_ui_eta(static_cast<std::int64_t>(handled), static_cast<std::int64_t>(files.size()),
                                    start_time, setup.label);
      }
    }
  } catch (...) {
    exec.reset();  // waits for every submitted task, joins the threads
    throw;
  }
  if (cancelled) {
    // Running tasks finish on their own; the host joins their threads later.
    host.retire_pool(std::move(exec));
    return std::nullopt;
  }
  // This is the last owner of the pool, so its workers are finished before the caller starts to
  // group the results.
  exec.reset();
  return results;
}

// ---------------------------------------------------------------- the walks

struct MediaLists {
  // Images from the collection and from the side folders share this list; the two sets below tell
  // which walk a path came from.
  std::vector<std::string> image_files;
  std::unordered_set<std::string> clean_image_set;
  // Filled by every side-folder walk, so it holds messenger images as well as quarantined ones.
  std::unordered_set<std::string> quarantine_lowres_imgs;
  std::vector<std::string> video_files;
  std::vector<std::string> audio_files;
};

// The names are kept in lower case because walk_collection lowers each folder name before the
// lookup; an entry with a capital would not match.
const std::set<std::string, std::less<>>& pruned_output_names() {
  static const std::set<std::string, std::less<>> names{"kestrix documents", "kestrix messengers", "kestrix history",
                                                        "kestrix quarantine"};
  return names;
}

void walk_collection(const std::string& long_folder, MediaLists& lists) {
  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    auto& subs = folder.subfolders();
    // The erase works on the walker's own list through the reference, which is how these folders
    // are kept out of the walk.
    subs.erase(std::remove_if(subs.begin(), subs.end(),
                              [](const platform::DirEntry& e) {
                                return pruned_output_names().count(unicode_lower(e.name)) != 0;
                              }),
               subs.end());
    // The walk runs on the extended path, but paths are stored in plain form: the sets, the
    // signature index and the groups all match photos by comparing these strings, so one photo
    // must have one spelling.
    const std::string plain = clean_display_path(folder.path());
    for (const platform::DirEntry& f : folder.files()) {
      const std::string ext = lower_extension(f.name);
      const std::string path = join(plain, f.name);
      // The classes are tried in this order, so an extension listed in more than one of them
      // counts for the first; a file in none of them is ignored.
      if (IMAGE_EXTS.count(ext) != 0) {
        lists.image_files.push_back(path);
        lists.clean_image_set.insert(path);
      } else if (VIDEO_EXTS.count(ext) != 0) {
        lists.video_files.push_back(path);
      } else if (AUDIO_EXTS.count(ext) != 0) {
        lists.audio_files.push_back(path);
      }
    }
    return platform::WalkAction::proceed;
  };
  visitor.on_error = [](const std::string&, std::error_code) {};  // an unlistable folder is skipped
  platform::WalkOptions options;
  // The listing order becomes the input order of the photo grouping, which decides which matches
  // are joined first when a group nears its size cap. Sorting keeps the outcome repeatable.
  options.sorted = true;
  platform::walk_directory(long_folder, visitor, options);
}

// Adds only images, since videos and audio in these folders take no part. A folder that is missing
// or is itself a link adds nothing.
void walk_side_folder(const std::string& plain_folder, MediaLists& lists) {
  if (!path_exists(win_extended_path(plain_folder)) || is_folder_link(plain_folder)) return;
  bool failed = false;
  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    // The error callback can only set the flag, so the stop takes effect at the next folder
    // visited; images listed before the error stay in the list.
    if (failed) return platform::WalkAction::stop;  // an error ends this folder's walk
    const std::string plain = clean_display_path(folder.path());
    auto& subs = folder.subfolders();
    subs.erase(std::remove_if(subs.begin(), subs.end(),
                              [&](const platform::DirEntry& e) { return is_folder_link(join(plain, e.name)); }),
               subs.end());
    for (const platform::DirEntry& f : folder.files()) {
      if (IMAGE_EXTS.count(lower_extension(f.name)) == 0) continue;
      const std::string path = join(plain, f.name);
      // The insert result guards the list, so a path met a second time in the side folders is not
      // measured twice.
      if (lists.quarantine_lowres_imgs.insert(path).second) lists.image_files.push_back(path);
    }
    return platform::WalkAction::proceed;
  };
  visitor.on_error = [&](const std::string&, std::error_code) { failed = true; };
  platform::WalkOptions options;
  options.sorted = true;
  // A volume mounted on a folder below is searched like any folder; links are never entered.
  options.cross_mounts = true;
  platform::walk_directory(win_extended_path(plain_folder), visitor, options);
}

// ---------------------------------------------------------------- photos

using Day = std::chrono::sys_days;

Day local_day_of(double ts) {
  // Rounding down matters for times before 1970: -0.5 becomes -1, the last second of the day
  // before, where a plain cast would give 0 and the next day.
  const std::tm tm = local_tm(static_cast<std::time_t>(std::floor(ts))).value_or(std::tm{});
  // std::tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 is January
  // 2024.
  return Day(std::chrono::year(tm.tm_year + 1900) / std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)) /
             std::chrono::day(static_cast<unsigned>(tm.tm_mday)));
}

// True for 1 January of 2000 or any earlier year, such as 1970-01-01; 1 January 2001 and 2 January
// 1980 count as real days.
bool is_fallback_day(Day d) {
  const std::chrono::year_month_day ymd(d);
  return ymd.month() == std::chrono::January && ymd.day() == std::chrono::day(1) && ymd.year() <= std::chrono::year(2000);
}

struct PhotoDate {
  Day day;
  // True when the day comes from the capture time in the photo's signature, false when
  // extract_date supplied it.
  bool from_capture = false;
};

// Keeps references to the host, the lists and the cluster list, which must outlive it. An object
// serves one run, because the signatures gathered in its members are not cleared.
class PhotoPhase {
 public:
  PhotoPhase(SimilarityHost& host, const std::shared_ptr<const SimilarityServices>& services, MediaLists& lists,
             std::vector<SimilarityCluster>& clusters_out)
      : host_(host), services_(services), lists_(lists), clusters_out_(clusters_out) {}

  // False on cancel.
  bool run() {
    PoolSetup setup;
    setup.workers = phase_worker_count(host_.hardware_concurrency(), PHOTO_WORKER_CAP);
    setup.thread_name = "SimPhotos";
    setup.io_tag = "[LSH WORKER I/O ERROR] '";
    setup.other_tag = "[LSH WORKER ERROR] '";
    setup.interval = 25;
    setup.label = "Phase 3 (Photos LSH)";
    // Changes only the order in which tasks start; results still come back in the order of
    // image_files.
    setup.spread_whole_decodes = true;
    host_.append_log(fmt::format("Phase 3: Global 256-bit LSH indexing for {} images ({} threads)...",
                                 lists_.image_files.size(), setup.workers));
    const double start = wall_seconds();
    // The lambda captures this local shared pointer rather than the object: after a cancel,
    // running tasks can outlive the PhotoPhase, and a captured this would dangle.
    auto services = services_;
    auto results = run_phase_pool<NonDocSig>(host_, lists_.image_files, setup, start,
                                             [services](const std::string& fp) { return _compute_non_doc_sig(*services, fp); });
    if (!results) return false;
    std::size_t skipped_doc_count = 0;
    for (std::size_t i = 0; i < results->size(); ++i) {
      auto& r = (*results)[i];
      if (!r) continue;
      // A worker gives the document marker, a signature or nothing. The last is skipped without
      // being counted here, so the logged number covers documents alone.
      if (std::holds_alternative<std::string>(*r) && std::get<std::string>(*r) == DOC_SKIP_MARKER) {
        ++skipped_doc_count;
      } else if (std::holds_alternative<ImageSignature>(*r)) {
        // The size is read before the append, so it is the slot the signature is about to take.
        // Slots differ from places in image_files once a file is skipped: if the first image is a
        // document, the second gets slot 0.
        sig_index_.emplace(lists_.image_files[i], sigs_.size());
        sigs_.emplace_back(lists_.image_files[i], std::move(std::get<ImageSignature>(*r)));
      }
    }
    results.reset();
    if (skipped_doc_count > 0) {
      host_.append_log(fmt::format("Phase 3: Excluded {} document/receipt/screen image(s) from similarity clustering.",
                                   skipped_doc_count));
    }
    SimilarityHost& host = host_;
    // Only cancel is asked during this grouping, whereas the video and audio groupings call
    // check_pause_or_cancel.
    auto groups = group_photo_signatures(sigs_, [&host] { return host.cancel_is_set(); });
    if (!groups) return false;
    assemble(*groups);
    return true;
  }

 private:
  // Prefers the capture time already read with the signature and calls extract_date only when
  // there is no signature or it has no capture time. Both ways return a value, so the callers'
  // test for an empty result does not fire.
  std::optional<PhotoDate> date_of(const std::string& path) const {
    auto it = sig_index_.find(path);
    if (it != sig_index_.end()) {
      const auto& ts = sigs_[it->second].second.capture_ts;
      if (ts) return PhotoDate{local_day_of(*ts), true};
    }
    const MediaDateTime dt = services_->extract_date(path);
    const auto local_days = std::chrono::floor<std::chrono::days>(dt);
    // The day count is carried over unchanged, with no time-zone shift, so a photo dated 23:30
    // stays on its own calendar day.
    return PhotoDate{Day(local_days.time_since_epoch()), false};
  }

  // Turns the photo groups into clusters, then counts side-folder photos that have no counterpart
  // in the collection but fall near one of its dates. That count goes only to the log and makes no
  // cluster.
  void assemble(const std::vector<std::vector<std::string>>& groups) {
    std::set<Day> clean_event_days;
    for (const std::string& path : lists_.image_files) {
      if (lists_.clean_image_set.count(path) == 0) continue;
      const std::optional<PhotoDate> d = date_of(path);
      // A 1 January date is distrusted only when it came from extract_date; a capture time on such
      // a day still counts as an event.
      if (!d || (!d->from_capture && is_fallback_day(d->day))) continue;
      // Each day is widened on both sides here so that the later check is a plain lookup: a
      // collection photo of 14 June adds 13, 14 and 15 June, so a side-folder photo of 15 June
      // matches and one of 16 June does not.
      clean_event_days.insert(d->day - std::chrono::days(1));
      clean_event_days.insert(d->day);
      clean_event_days.insert(d->day + std::chrono::days(1));
    }
    std::unordered_set<std::string> matched_quarantine_imgs;
    for (const auto& group : groups) {
      const bool has_clean = std::any_of(group.begin(), group.end(),
                                         [&](const std::string& p) { return lists_.clean_image_set.count(p) != 0; });
      // A group made up of side-folder photos alone gives no cluster, and its members stay
      // eligible for the event count below.
      if (!has_clean) continue;
      for (const std::string& p : group) {
        // Photos clustered with a collection photo are remembered so that the event count does not
        // report them as unique.
        if (lists_.quarantine_lowres_imgs.count(p) != 0) matched_quarantine_imgs.insert(p);
      }
      SimilarityCluster c;
      // The number is the size of the list shared by all phases, so it does not restart per media
      // type: after img_0 to img_2 the first video cluster is vid_3.
      c.cluster_id = "img_" + std::to_string(clusters_out_.size());
      c.media_type = "image";
      c.items = group;
      c.reason = PHOTO_REASON;
      clusters_out_.push_back(std::move(c));
    }
    if (!lists_.quarantine_lowres_imgs.empty() && !clean_event_days.empty()) {
      std::size_t event_unique_cnt = 0;
      for (const std::string& path : lists_.image_files) {
        if (lists_.quarantine_lowres_imgs.count(path) == 0 || matched_quarantine_imgs.count(path) != 0) continue;
        const std::optional<PhotoDate> d = date_of(path);
        // Stricter than the test for collection photos: a fallback day is refused here even when
        // it came from a capture time.
        if (!d || is_fallback_day(d->day)) continue;
        if (clean_event_days.count(d->day) != 0) ++event_unique_cnt;
      }
      if (event_unique_cnt > 0) {
        host_.append_log(fmt::format(
            "\U0001F4C5 Event Cross-Reference: {} unique Low-Res/Messenger photo(s) match event dates (+/- 1 day) in "
            "your library. Open Curator -> 'Event-Matched Low-Res' to review & restore.",
            event_unique_cnt));
      }
    }
  }

  SimilarityHost& host_;
  // Shared ownership lets worker tasks hold the services beyond the life of this object.
  std::shared_ptr<const SimilarityServices> services_;
  MediaLists& lists_;
  std::vector<SimilarityCluster>& clusters_out_;
  PhotoSignatures sigs_;
  std::unordered_map<std::string, std::size_t> sig_index_;
};

void append_chunked(const std::vector<std::vector<std::string>>& groups, const std::string& prefix,
                    const std::string& media_type, const std::string& reason,
                    std::vector<SimilarityCluster>& clusters_out) {
  for (const auto& group : groups) {
    // A group over the limit becomes several clusters, each with its own id because the list grows
    // between them.
    for (auto& chunk : cluster_chunks(group)) {
      SimilarityCluster c;
      c.cluster_id = prefix + std::to_string(clusters_out.size());
      c.media_type = media_type;
      c.items = std::move(chunk);
      c.reason = reason;
      clusters_out.push_back(std::move(c));
    }
  }
}

// ---------------------------------------------------------------- videos

std::optional<VideoRecord> process_single_video(const SimilarityServices& services, const std::string& vp) {
  try {
    // The record made while the run's photo ingest ran, when the file is as it was then: the
    // same probe and fingerprint of the same bytes.
    std::optional<KeptVideo> kept = services.kept_video ? services.kept_video(vp) : std::nullopt;
    // Only the probe is moved out of the kept record; its fingerprint is still intact when it is
    // read below.
    const VideoProbeInfo vinfo = kept ? std::move(kept->probe) : services.probe_video(vp);
    // NaN, infinite, zero and negative durations all become 0, which falls under the fingerprint
    // minimum or is passed on as no usable length.
    const double dur = std::isfinite(vinfo.duration) && vinfo.duration > 0.0 ? vinfo.duration : 0.0;
    VideoRecord rec;
    rec.path = vp;
    // A video at or below the minimum still gets a record, only without a fingerprint, so it can
    // take part through its cinema data.
    if (dur > VIDEO_FINGERPRINT_MIN_SEC) {
      rec.fingerprint = kept ? kept->fingerprint : services.video_fingerprint(vp, dur);
    }
    if (services.is_commercial(vp, vinfo)) rec.cinema = services.cinema_meta(vp, vinfo);
    return rec;
  } catch (const std::exception& e) {
    std::cerr << (is_os_error(e) ? "[VIDEO AUDIT I/O ERROR] '" : "[VIDEO AUDIT LOGIC ERROR] '") << path_file_name(vp)
              << "': " << e.what() << "\n";
    // Errors end here instead of reaching the pool, so the video is simply left out of the
    // grouping.
    return std::nullopt;
  }
}

// Returns false on cancel, whether it came while measuring or while grouping; nothing is added to
// clusters_out in that case.
bool video_phase(SimilarityHost& host, const std::shared_ptr<const SimilarityServices>& services,
                 const std::vector<std::string>& video_files, std::vector<SimilarityCluster>& clusters_out) {
  host.append_log(fmt::format("Phase 3: Analyzing {} videos (3-point visual + Cinema cross-resolution)...",
                              video_files.size()));
  PoolSetup setup;
  setup.workers = phase_worker_count(host.hardware_concurrency(), VIDEO_WORKER_CAP);
  setup.thread_name = "SimVideos";
  setup.io_tag = "[VIDEO FUTURE ERROR] '";
  setup.other_tag = "[VIDEO FUTURE ERROR] '";
  setup.interval = 5;
  setup.label = "Phase 3 (Videos)";
  const double start = wall_seconds();
  auto results = run_phase_pool<std::optional<VideoRecord>>(
      host, video_files, setup, start, [services](const std::string& vp) { return process_single_video(*services, vp); });
  if (!results) return false;
  std::vector<VideoRecord> video_records;
  for (auto& r : *results) {
    // Two levels can be empty: the outer one when the task threw, the inner one when
    // process_single_video caught an error and gave no record.
    if (r && *r) video_records.push_back(std::move(**r));
  }
  results.reset();
  auto groups = group_video_records(video_records, [&host] { return host.check_pause_or_cancel(); });
  if (!groups) return false;
  append_chunked(*groups, "vid_", "video", VIDEO_REASON, clusters_out);
  return true;
}

// ---------------------------------------------------------------- audio

std::optional<AudioRecord> process_single_audio(const SimilarityServices& services, const std::string& ap) {
  try {
    AudioProbeInfo ainfo = services.probe_audio(ap);
    const double dur_a = std::isfinite(ainfo.duration) && ainfo.duration > 0.0 ? ainfo.duration : 0.0;
    // Unlike a short video, a short or unmeasurable audio file gets no record at all, so it is
    // missing from the audiobook check as well.
    if (dur_a <= AUDIO_MIN_DURATION_SEC) return std::nullopt;
    AudioRecord rec;
    rec.path = ap;
    rec.vector = services.acoustic_vector(ap, dur_a);
    rec.info = std::move(ainfo);
    return rec;
  } catch (const std::exception& e) {
    std::cerr << (is_os_error(e) ? "[AUDIO AUDIT I/O ERROR] '" : "[AUDIO AUDIT LOGIC ERROR] '") << path_file_name(ap)
              << "': " << e.what() << "\n";
    return std::nullopt;
  }
}

// Uses one set of records twice: first for groups that sound alike, then for audiobook editions.
// The two results are not compared, so a file may appear in a cluster of each kind.
bool audio_phase(SimilarityHost& host, const std::shared_ptr<const SimilarityServices>& services,
                 const std::vector<std::string>& audio_files, std::vector<SimilarityCluster>& clusters_out) {
  host.append_log(fmt::format("Phase 3: Parallel Acoustic & Metadata Audit for {} audio files...", audio_files.size()));
  PoolSetup setup;
  setup.workers = phase_worker_count(host.hardware_concurrency(), AUDIO_WORKER_CAP);
  setup.thread_name = "SimAudio";
  setup.io_tag = "[AUDIO FUTURE ERROR] '";
  setup.other_tag = "[AUDIO FUTURE ERROR] '";
  setup.interval = 10;
  setup.label = "Phase 3 (Audio PCM)";
  const double start = wall_seconds();
  auto results = run_phase_pool<std::optional<AudioRecord>>(
      host, audio_files, setup, start, [services](const std::string& ap) { return process_single_audio(*services, ap); });
  if (!results) return false;
  std::vector<AudioRecord> audio_records;
  for (auto& r : *results) {
    if (r && *r) audio_records.push_back(std::move(**r));
  }
  results.reset();
  auto groups = group_audio_records(audio_records, [&host] { return host.check_pause_or_cancel(); });
  if (!groups) return false;
  append_chunked(*groups, "aud_", "audio", AUDIO_REASON, clusters_out);

  std::vector<AudiobookInputRecord> inputs;
  inputs.reserve(audio_records.size());
  for (const AudioRecord& r : audio_records) inputs.push_back(AudiobookInputRecord{r.path, r.info});
  const std::vector<AudiobookEditionCluster> editions = services->audiobook_editions(inputs);
  if (!editions.empty()) {
    host.append_log(fmt::format(
        "\U0001F4DA [Phase 3 Audiobooks] Detected {} duplicate audiobook edition group(s) (Single-File vs "
        "Multi-Chapter / Variant Folders).",
        editions.size()));
    // Edition groups keep the id they came with and are not cut into chunks, so their keep_set and
    // edition records still fit their items.
    for (const AudiobookEditionCluster& e : editions) clusters_out.push_back(similarity_cluster_from(e));
  }
  return true;
}

}  // namespace

// Cuts a group into consecutive runs of at most MAX_CLUSTER_ITEMS paths, keeping their order. An
// empty group gives no chunks.
std::vector<std::vector<std::string>> cluster_chunks(const std::vector<std::string>& group) {
  std::vector<std::vector<std::string>> out;
  for (std::size_t start = 0; start < group.size(); start += MAX_CLUSTER_ITEMS) {
    const std::size_t end = std::min(group.size(), start + MAX_CLUSTER_ITEMS);
    // A run of one path is dropped, as it has nothing to be compared with: were the limit 10, a
    // group of 21 would give two chunks of 10 and leave out the last path.
    if (end - start < 2) continue;
    out.emplace_back(group.begin() + static_cast<std::ptrdiff_t>(start), group.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

// Runs on the worker threads of the photo phase. Gives the marker for a document, the signature
// for a photo, and monostate when no signature could be made.
NonDocSig _compute_non_doc_sig(const SimilarityServices& services, const std::string& fp_item) {
  // A signature the photo ingest already made of the picture: then its document answers are
  // known as well, and nothing is decoded.
  std::optional<ImageSignature> sig = services.known_signature ? services.known_signature(fp_item) : std::nullopt;
  // Every measure reads the whole picture: the document test and the signature share one decode
  // of it, and the work counts once against the decode budget.
  if (!sig && services.document_then_signature) {
    // The hold is a named local so that the reservation lasts through the decode on the next line;
    // as a temporary it would be gone before the decode began. An unreadable header reserves 0.
    const DecodeMemoryBudget::Hold hold = picture_decode_budget().reserve(whole_decode_memory(fp_item));
    std::pair<bool, std::optional<ImageSignature>> both = services.document_then_signature(fp_item);
    // The document answer is looked at first, so a signature returned along with it is dropped.
    if (both.first) return std::string(DOC_SKIP_MARKER);
    if (!both.second) return std::monostate{};
    return std::move(*both.second);
  }
  // Reached with a known signature or when no combined service is set. A known signature does not
  // bypass the document test, it only spares the computing below.
  if (services.is_document(fp_item)) return std::string(DOC_SKIP_MARKER);
  if (!sig) sig = services.compute_signature(fp_item);
  if (!sig) return std::monostate{};
  return std::move(*sig);
}

// An empty result can mean a missing folder, no duplicates or a cancel; the caller has to ask the
// host to tell them apart.
std::vector<SimilarityCluster> detect_similar_clusters(const std::string& collection_folder, SimilarityHost& host,
                                                       std::shared_ptr<const SimilarityServices> services) {
  const std::string long_folder = win_extended_path(collection_folder);
  if (!path_exists(long_folder)) return {};

  MediaLists lists;
  walk_collection(long_folder, lists);
  // The side folders lie next to the collection, not in it: for /photos/Library the root is
  // /photos and the search goes to /photos/Kestrix Quarantine. Trailing slashes are removed first
  // so that the last part is the folder's own name.
  const std::string dst_root(path_parent(path_without_trailing_slashes(clean_display_path(long_folder))));
  // Walked after the collection, so collection photos come first in the input order that the photo
  // grouping uses.
  walk_side_folder(join(join(dst_root, "Kestrix Quarantine"), "Low_Resolution_Or_No_EXIF"), lists);
  walk_side_folder(join(join(dst_root, "Kestrix Quarantine"), "Hygiene_With_Faces"), lists);
  walk_side_folder(join(dst_root, "Kestrix Messengers"), lists);

  std::vector<SimilarityCluster> clusters_out;
  if (!lists.image_files.empty()) {
    PhotoPhase photos(host, services, lists, clusters_out);
    if (!photos.run()) return {};
  }
  if (!lists.video_files.empty()) {
    // A cancel here also throws away the photo clusters already found, so a caller never gets a
    // partial list.
    if (!video_phase(host, services, lists.video_files, clusters_out)) return {};
  }
  if (!lists.audio_files.empty()) {
    if (!audio_phase(host, services, lists.audio_files, clusters_out)) return {};
  }
  // Reached only when no phase was cancelled, including when the folders held no media.
  host.show_progress_value(100.0);
  return clusters_out;
}

}  // namespace kestrix::similarity
