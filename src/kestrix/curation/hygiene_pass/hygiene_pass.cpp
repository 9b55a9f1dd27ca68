/*
 * Judges the files of a collection by extension, size and probe results and moves the rejects into
 * quarantine buckets. run_hygiene_pass lists the tree once, then loops over that listing; each
 * reject goes through its local move helper to move_hygiene_with_sidecars, which takes the
 * companions along. Both work on one CuratedMoves object, which gathers the moves and emptied
 * folders until close ends a real run. A listed file may be gone when its turn comes, because an
 * earlier photo took it along as its clip, so existence is tested again for each file.
 */
#include "kestrix/curation/hygiene_pass/hygiene_pass.hpp"

#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "kestrix/curation/document_pass/collection_walk.hpp"
#include "kestrix/curation/document_pass/curation_closing.hpp"
#include "kestrix/curation/document_pass/document_pass.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::curation {

namespace {

// Uses lstat, so a link whose target is gone still counts as present; reading its size then
// throws, and the pass logs that file and goes on.
bool entry_exists(const std::string& plain) {
  struct stat st {};
  return ::lstat(win_extended_path(plain).c_str(), &st) == 0;
}

// Follows links: the size is that of the target. Throws instead of returning 0, which the pass
// would take for a tiny junk file.
std::int64_t file_size_or_throw(const std::string& plain) {
  struct stat st {};
  if (::stat(win_extended_path(plain).c_str(), &st) != 0) throw OSError(errno, "Cannot read the size");
  return static_cast<std::int64_t>(st.st_size);
}

// Floors rather than truncates, so times before 1970 keep their day: 1969-12-31 23:00 stays on the
// 31st, where rounding toward zero would give 1970-01-01.
std::chrono::year_month_day ymd_of(MediaDateTime dt) {
  return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(dt)};
}

}  // namespace

bool move_hygiene_with_sidecars(CurationPassHost& host, CuratedMoves& moves, bool is_dry, const std::string& src_f,
                                const std::string& dst_f) {
  const auto [ok_h, actual_h] = host.safe_transfer_file(src_f, dst_f, /*copy_only=*/false, is_dry);
  if (!ok_h) return false;
  // Recorded before any companion is tried, so trouble with a companion cannot lose the record of
  // the main move.
  moves.moved(src_f, actual_h);
  const std::string s_dir(path_parent(clean_display_path(src_f)));
  moves.emptied_dirs.insert(s_dir);
  const std::string s_name(path_file_name(path_without_trailing_slashes(src_f)));
  const SplitExt s_split = splitext(s_name);
  const bool is_photo = IMAGE_EXTS.contains(file_extension(s_name));
  const std::string h_dir_out(path_parent(actual_h));
  // Taken from the path the transfer reports, not from dst_f: if IMG_1.jpg was committed as
  // IMG_1_2.jpg, its .aae must become IMG_1_2.aae to stay paired.
  const std::string h_stem_out = splitext(path_file_name(path_without_trailing_slashes(actual_h))).root;
  std::vector<std::string_view> comp_exts = {".aae", ".xmp"};
  // Only a photo takes a .mov along; beside a video, a .mov of the same stem is a recording of its
  // own and is judged separately.
  if (is_photo) comp_exts.push_back(".mov");
  for (const std::string_view sc_e : comp_exts) {
    const std::optional<std::string> sc_cand = find_companion_ignoring_case(s_dir, s_split.root + std::string(sc_e));
    if (!sc_cand) continue;
    if (sc_e == ".mov") {
      std::int64_t sz = 0;
      try {
        sz = file_size_or_throw(*sc_cand);
      } catch (const OSError&) {
        // A clip whose size cannot be read stays where it is; the remaining companions and the
        // result are unaffected.
        continue;
      }
      if (sz > COMPANION_MOV_MAX_BYTES) continue;
    }
    // The target gets the lower-case extension of the list, so IMG_1.AAE arrives with .aae. A
    // failed companion transfer is not reported to the caller.
    const auto [ok_sc, actual_sc] =
        host.safe_transfer_file(*sc_cand, join_path(h_dir_out, h_stem_out + std::string(sc_e)), false, is_dry);
    if (ok_sc && !actual_sc.empty()) moves.moved(*sc_cand, actual_sc);
  }
  return true;
}

int run_hygiene_pass(CurationPassHost& host, const std::string& collection_folder, const std::string& dst_root,
                     const CurationPassSettings& settings) {
  const std::string& profile = settings.profile;
  const bool is_dry = settings.dry_run;
  const bool photos_profile = profile == "photos";
  const std::string hygiene_dir = get_quarantine_dir(dst_root, "Phase1_Hygiene", profile);
  int count = 0;
  if (!entry_exists(collection_folder)) return 0;

  const std::vector<std::string> files_to_check = list_collection_files(collection_folder);
  if (!is_dry) {
    reconcile_before_pass(host, dst_root, settings, {join_path(dst_root, QUARANTINE_ROOT_NAME)}, files_to_check);
  }
  const auto tot = static_cast<std::int64_t>(files_to_check.size());
  const double start_time = host.wall_clock_seconds();
  CuratedMoves moves(host, dst_root, settings, "HYGIENE", "HYGIENE", false);
  // Counts a file only when its own transfer succeeded; a refused transfer leaves the count as it
  // was.
  auto move = [&](const std::string& src, const std::string& dir, const std::string& name) {
    if (move_hygiene_with_sidecars(host, moves, is_dry, src, join_path(dir, name))) ++count;
  };

  for (std::int64_t idx = 0; idx < tot; ++idx) {
    // Leaves only the loop: the close call below still runs in a real run, so the moves made so
    // far are finished properly.
    if (host.check_pause_or_cancel()) break;
    const std::string& fp = files_to_check[static_cast<std::size_t>(idx)];
    const std::string fname(path_file_name(path_without_trailing_slashes(fp)));
    try {
      const std::string ext = file_extension(fname);
      // Sidecars are not judged alone; they move only with their main file.
      if (ext != ".xmp" && ext != ".aae" && entry_exists(fp)) {
        const std::int64_t size = file_size_or_throw(fp);
        // Comes before the type tests, so it applies to every other extension too: 1023 bytes
        // moves, 1024 is judged further.
        if (size < HYGIENE_TINY_FILE_BYTES) {
          move(fp, hygiene_dir, fname);
        } else if ((ext == ".heic" || ext == ".heif") && size > HYGIENE_HEIC_KEEP_ABOVE_BYTES) {
          // A large HEIC/HEIF is a phone photo: kept without decoding.
        } else if (IMAGE_EXTS.contains(ext)) {
          const auto [is_bad, bad_reason] = host.check_fast_hygiene_photos(fp);
          if (is_bad) {
            if (bad_reason == "low_res_or_no_exif") {
              move(fp, get_quarantine_dir(dst_root, "Low_Resolution_Or_No_EXIF", profile), fname);
            } else {
              move(fp, hygiene_dir, fname);
            }
          }
        } else if (VIDEO_EXTS.contains(ext)) {
          const VideoProbeInfo vinfo = host.probe_video(fp);
          // A negative or NaN length becomes 0, which the tests below read as unknown, not as
          // short.
          const double dur = vinfo.duration > 0.0 ? vinfo.duration : 0.0;
          const bool bad_dims = vinfo.width <= 0 || vinfo.height <= 0;
          const bool is_promo_vid = photos_profile && host.is_promo_video(fp, vinfo);
          const bool short_clip = photos_profile && dur > 0.0 && dur <= HYGIENE_SHORT_VIDEO_SECONDS;
          // A probe error keeps the video, since missing dimensions then prove nothing. In the
          // photos profile a clip of 3.0 s moves and one of 3.1 s stays.
          if (!vinfo.probe_error && (!vinfo.has_video || bad_dims || short_clip || is_promo_vid)) {
            move(fp, hygiene_dir, fname);
          }
        } else if (AUDIO_EXTS.contains(ext)) {
          const AudioProbeInfo ainfo = host.probe_audio(fp);
          // Asked before the stream and length tests, so a voice note goes to its dated bucket
          // even when it is also short.
          if (host.is_audio_voice_note(fp, ainfo)) {
            const auto ymd = ymd_of(host.extract_date_robust(fp));
            const int y = static_cast<int>(ymd.year());
            const unsigned m = static_cast<unsigned>(ymd.month());
            const unsigned d = static_cast<unsigned>(ymd.day());
            const std::string bucket =
                get_quarantine_dir(dst_root, "Audio_Messages", "", fmt::format("{}/{:02}/{:02}", y, m, d));
            // The listing position keeps names of the same day apart: index 2 dated 2021-03-05
            // becomes audio_2021_03_05_000003 plus its extension, in 2021/03/05.
            move(fp, bucket, fmt::format("audio_{}_{:02}_{:02}_{:06}{}", y, m, d, idx + 1, ext));
          } else {
            const double dur = ainfo.duration > 0.0 ? ainfo.duration : 0.0;
            if (!ainfo.probe_error && ainfo.audio_streams == 0 && dur <= 0.0) {
              move(fp, hygiene_dir, fname);
            } else if (dur > 0.0 && dur <= HYGIENE_SHORT_AUDIO_SECONDS) {
              const auto ymd = ymd_of(host.extract_date_robust(fp));
              const std::string bucket = get_quarantine_dir(
                  dst_root, "Short_Audio", "",
                  fmt::format("{}/{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month())));
              move(fp, bucket, fname);
            }
          }
        }
      }
    } catch (const std::exception& e) {
      // One file's failure is logged and the loop goes on with the next.
      log_pass_file_failure(host, "HYGIENE", fname, e);
    }
    show_pass_progress(host, idx, tot, 15, start_time, HYGIENE_PROGRESS_LABEL);
  }

  if (!is_dry) moves.close(collection_folder);
  return count;
}

}  // namespace kestrix::curation
