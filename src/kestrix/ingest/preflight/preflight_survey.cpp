/*
 * Walks every source on the calling thread and fills the survey's counters and its bounded sample
 * lists, which the measurements read afterwards. Each folder is pruned of unwanted subfolders
 * first, then its files pass the archive, extension, cloud and stat tests in turn, and only those
 * that pass them all are counted and offered to the reservoirs. The host gets the live counters
 * and a throttled progress text along the way.
 */
#include "kestrix/ingest/preflight/preflight_survey.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix::preflight {

// A fixed multiplicative hash stands in for a random number, so the same files in the same order
// give the same samples. For seen_n = 3 the low 32 bits are 3668339987, and modulo 3 that gives
// slot 2. Zero returns early because it cannot be a divisor.
std::uint64_t reservoir_slot(std::uint64_t seen_n) {
  if (seen_n == 0) return 0;
  const std::uint64_t hashed = (seen_n * 2654435761ULL) & 0xFFFFFFFFULL;
  return hashed % seen_n;
}

// `seen_n` must already include `item`. With a cap of 3 the first three are kept; the fourth gets
// slot 0 and replaces the first. A slot at or beyond the cap drops the item, so the list never
// outgrows it.
void _reservoir_add(std::vector<std::string>& bucket, const std::string& item, std::uint64_t seen_n, std::size_t cap) {
  if (bucket.size() < cap) {
    bucket.push_back(item);
    return;
  }
  const std::uint64_t slot = reservoir_slot(seen_n);
  if (slot < cap) bucket[static_cast<std::size_t>(slot)] = item;
}

// Any profile other than "photos" and "movies" is treated as audio. Photos with both kinds
// switched off give an empty set, and the survey then counts no media file.
ExtSet target_exts_for(const std::string& profile, bool include_photos, bool include_videos) {
  ExtSet out;
  if (profile == "photos") {
    if (include_photos) out.insert(IMAGE_EXTS.begin(), IMAGE_EXTS.end());
    if (include_videos) out.insert(VIDEO_EXTS.begin(), VIDEO_EXTS.end());
  } else if (profile == "movies") {
    out = VIDEO_EXTS;
  } else {
    out = AUDIO_EXTS;
  }
  return out;
}

std::string group_thousands(std::int64_t n) {
  const bool negative = n < 0;
  // Negated as unsigned, because the smallest 64-bit value has no positive counterpart and
  // negating it as signed would overflow.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: 1234567 has 6 left at index 1 and
    // 3 left at index 4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return negative ? "-" + out : out;
}

std::string survey_progress_text(const std::string& msg_calc_bg, std::int64_t file_count, std::int64_t total_bytes) {
  return fmt::format("{} ({} | {:.1f} GB)", msg_calc_bg, group_thousands(file_count),
                     static_cast<double>(total_bytes) / 1073741824.0);
}

namespace {

bool starts_with_dot(const std::string& name) { return !name.empty() && name.front() == '.'; }

// The text of an operating-system error as a log line gives it.
std::string os_error_text(int err, const std::string& path) {
  return fmt::format("[Errno {}] {}: '{}'", err, std::generic_category().message(err), path);
}

}  // namespace

void run_preflight_survey(PreflightSurvey& survey, PreflightHost& host, const SurveyServices& services,
                          const platform::Event& stop) {
  const platform::Clock& clock = services.monotonic != nullptr ? *services.monotonic : platform::steady_clock();
  auto is_cloud_only = [&](const std::string& fp) {
    return services.is_cloud_only ? services.is_cloud_only(fp) : is_cloud_only_placeholder(fp);
  };
  auto is_link_dir = [&](const std::string& p) {
    return services.is_link_dir ? services.is_link_dir(p) : is_reparse_or_symlink_dir(p);
  };

  // The counters are cleared here, on the worker, before anything is recorded; only the repaint
  // goes to the interface thread.
  host.clear_live_diag();
  host.request_live_diag_repaint();
  const std::string msg_calc_bg = host.t("msg_calc_bg");
  host.show_progress(msg_calc_bg, host.colour("warning"));

  survey.prof = survey.snap.profile;
  survey.dst = survey.snap.dst_root;
  // Starting from now makes the first progress text wait a full interval, so the plain message
  // shown above stays up until then.
  double last_progress = clock.now();
  survey.target_exts = target_exts_for(survey.prof, survey.snap.include_photos, survey.snap.include_videos);

  for (const std::string& source : survey.valid_sources) {
    if (stop.is_set()) throw PreflightStopped{};
    platform::WalkVisitor visitor;
    visitor.on_error = [](const std::string&, std::error_code) {};  // passed over silently
    visitor.before = [&](platform::WalkFolder& folder) {
      // This only ends the walk; the tests before each source and after the loop turn the stop
      // into PreflightStopped. Files within one folder are not interrupted.
      if (stop.is_set()) return platform::WalkAction::stop;
      // The walk starts from the extended form of the path, so it is brought back to the display
      // form that the samples store.
      const std::string root = clean_display_path(folder.path());
      auto& subs = folder.subfolders();
      // Erasing from the walker's own list keeps it from descending. Linked folders go too, which
      // avoids cycles and counting a tree twice.
      std::erase_if(subs, [&](const platform::DirEntry& e) {
        return is_toxic_dir_name(ascii_lower(e.name)) || starts_with_dot(e.name) || e.is_link ||
               is_link_dir(join_path(root, e.name));
      });
      for (const platform::DirEntry& f : folder.files()) {
        const std::string ext_low = file_extension(f.name);
        // Tested before the profile's extensions, so archives are counted under every profile but
        // add nothing to the file and byte totals.
        if (ARCHIVE_EXTS.count(ext_low) != 0) {
          ++survey.archive_files_pf;
          continue;
        }
        if (survey.target_exts.count(ext_low) == 0) continue;
        const std::string fp = join_path(root, f.name);
        // Placeholders leave before the stat and the sampling, so the later benchmark and probes
        // never open them.
        if (is_cloud_only(fp)) {
          ++survey.cloud_skipped_pf;
          continue;
        }
        // The size of the file, or of a link's target.
        struct stat st {};
        if (::stat(win_extended_path(fp).c_str(), &st) != 0) {
          // Saved at once, since building the message could overwrite errno.
          const int err = errno;
          write_stderr_line("[PREFLIGHT SCAN I/O WARNING] Cannot stat '" + f.name + "': " + os_error_text(err, fp));
          continue;
        }
        const std::int64_t size = static_cast<std::int64_t>(st.st_size);
        survey.total_bytes += size;
        ++survey.file_count;
        host.record_live_diag(host.classify_live_diag(f.name, ext_low, size), size, 1, true);
        if (IMAGE_EXTS.count(ext_low) != 0) {
          // Raised before the call because the reservoir expects a position that includes this
          // file.
          ++survey.img_count;
          _reservoir_add(survey.img_samples, fp, static_cast<std::uint64_t>(survey.img_count), IMG_SAMPLE_CAP);
        } else if (VIDEO_EXTS.count(ext_low) != 0) {
          ++survey.vid_count;
          _reservoir_add(survey.vid_samples, fp, static_cast<std::uint64_t>(survey.vid_count), VID_SAMPLE_CAP);
        } else if (AUDIO_EXTS.count(ext_low) != 0) {
          ++survey.aud_count;
          _reservoir_add(survey.aud_samples, fp, static_cast<std::uint64_t>(survey.aud_count), AUD_SAMPLE_CAP);
        }
        // This list mixes all kinds and therefore uses the overall file count as its position.
        _reservoir_add(survey.io_samples, fp, static_cast<std::uint64_t>(survey.file_count), IO_SAMPLE_CAP);
        const double now = clock.now();
        // Reached only after a counted file, so a long stretch of other files brings no new text.
        if (now - last_progress >= PROGRESS_INTERVAL_SEC) {
          last_progress = now;
          host.show_progress(survey_progress_text(msg_calc_bg, survey.file_count, survey.total_bytes),
                             host.colour("warning"));
        }
      }
      return platform::WalkAction::proceed;
    };
    (void)platform::walk_directory(win_extended_path(source), visitor);
  }
  // Catches a stop that ended the walk of the last source, which would otherwise pass for a
  // complete survey.
  if (stop.is_set()) throw PreflightStopped{};
}

}  // namespace kestrix::preflight
