#pragma once
// The sidecars a filed movie, episode or music video gets beside it: the poster of its title or
// series folder (found, taken back from an earlier photos run, or grabbed from the video) and its
// media-centre .nfo document. A class of static operations without state; the movie ingest calls
// them on its worker thread, one video at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/media_cinema_audio/audio/manifest_image_index.hpp"
#include "kestrix/media_cinema_audio/cinema/cinema_naming.hpp"
#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_sidecar_host.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"

namespace kestrix {

class CinemaMetadataAndPosterEngine {
 public:
  CinemaMetadataAndPosterEngine() = delete;

  using NameSet = std::set<std::string, std::less<>>;

  // Lower-case file stems that always mark a cover image: movie, poster, fanart, capa, cover,
  // banner, show, folder, front.
  static const NameSet COVER_STEMS;

  // The images that past runs journalled, by the folder they were taken from, read from the run
  // manifests ("manifest_*.jsonl") in the private log folder `log_dir`: the 40 names that sort
  // last, newest first, each through the one journal reader (only the lines this computer wrote,
  // while the batch's record exists; the reader's line bound). Only lines that name the bytes they
  // put in place ("size" and "sha256") count; lines whose source is no image (IMAGE_EXTS), whose
  // destination lies under "Exact_Duplicates", or whose destination an earlier (newer) line
  // already gave, are left out. Problems go to standard error ("[POSTER INDEX
  // I/O|READ|PARSE|TRUST WARNING]"); a manifest with a READ, PARSE or TRUST warning gives nothing.
  // Always returns an index, possibly empty; a missing folder gives an empty one silently.
  // Nothing is written.
  static ManifestImageIndex build_past_image_manifest_index(const std::string& log_dir);

  // Whether an image stem names the cover of a video (all three arguments lower-cased): a stem of
  // COVER_STEMS; the video's stem itself, or a stem holding it when it has at least 5 characters;
  // or a stem that, reduced to a-z and 0-9, equals or holds the title reduced alike when that has
  // at least 4 characters.
  static bool _is_matching_cover_stem(std::string_view img_stem_low, std::string_view vid_stem_low,
                                      std::string_view clean_title_low);

  // Grabs one frame of the video with ffmpeg (seek 1.00 s for a duration of 8 s or less, else the
  // larger of 2.00 s and 15 % of it; JPEG on the tool's standard output; 8 s, then the tool's
  // group is killed) and writes it atomically to `dst_poster_jpg` when it is at least 512 bytes.
  // True when the file was written. Failures give false; a tool that cannot be started or a
  // write that fails adds one "[POSTER EXTRACT (I/O) WARNING]" line on standard error.
  static bool _extract_poster_frame_at_pct(const std::string& video_path, double duration,
                                           const std::string& dst_poster_jpg);

  // Gives `target_cinema_dir` (the movie's folder or the series' root folder) a poster, trying in
  // order: a "poster.<image ext>" already there (not in a dry run); a matching cover beside the
  // source video, transferred as "poster<ext>"; a matching image an earlier run took out of the
  // source folder (through `manifest_index`), transferred back the same way, after which the
  // photo folders it leaves empty are removed (two levels at most, never one whose name begins
  // with "kestrix"); and, when `generate_frame_fallback` is set and the run is no dry run and no
  // "poster.jpg" exists, a frame grabbed from the video, journalled as "generated_poster".
  // The frame is read from `video_src_path`; when that file is gone (a moving run committed it
  // already) and `video_committed_path` is given, from the committed file. The covers are still
  // looked for by the source's folder. Returns the poster's path (in a dry run the path it would
  // have), or nullopt when none was found, transferred or made.
  static std::optional<std::string> recover_or_generate_poster(
      CinemaSidecarHost& app, const std::string& video_src_path, const std::string& target_cinema_dir,
      const CinemaMeta& meta, const VideoProbeInfo& vinfo, const ManifestImageIndex& manifest_index, bool copy_only,
      bool dry_run, bool generate_frame_fallback = true, const std::string& video_committed_path = {});

  // Writes "<video stem>.nfo" beside the committed video unless an entry of that name exists,
  // through a synced staging file and a rename that never replaces a file (three attempts), and
  // journals it as "generated_nfo". The .nfo's plain path when it exists after the call (written
  // now, there before, or created by someone else meanwhile: then it is kept and not journalled);
  // nullopt in a dry run, for an empty path and after an I/O failure (one
  // "[NFO WRITE I/O WARNING]" line on standard error, no staging file left, nothing journalled).
  static std::optional<std::string> write_nfo_sidecar_atomic(CinemaSidecarHost& app,
                                                             const std::string& video_dst_path,
                                                             const CinemaMeta& meta, const VideoProbeInfo& vinfo,
                                                             bool dry_run = false);
};

// Most manifests the past-image index reads.
inline constexpr std::size_t PAST_IMAGE_MANIFEST_LIMIT = 40;
// Longest wait for the frame grab, and the least output taken as a frame.
inline constexpr std::chrono::milliseconds POSTER_FRAME_TIMEOUT{8000};
inline constexpr std::size_t POSTER_FRAME_MIN_BYTES = 512;
// Most bytes of the frame grab's output kept in memory; a tool that writes more is stopped.
inline constexpr std::size_t POSTER_FRAME_MAX_BYTES = std::size_t{64} << 20;

// The .nfo document of a video, exactly as written: UTF-8, two-space indents, CR LF line ends.
std::string cinema_nfo_document(const CinemaMeta& meta, const VideoProbeInfo& vinfo);
// The path of a video's .nfo: its last extension (none for a leading full stop) replaced.
std::string nfo_path_for(std::string_view video_path);
// The seek point of the frame grab for a duration, in seconds.
double poster_seek_seconds(double duration);

}  // namespace kestrix
