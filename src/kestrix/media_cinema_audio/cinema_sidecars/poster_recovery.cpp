// The poster of a movie or series folder: found, paired from beside the source, taken back from
// an earlier photos run, or grabbed from the video.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kestrix/platform/file_info.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/cinema_sidecars/cinema_metadata_poster_engine.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// Levels of emptied photo folders removed after an image was taken back.
constexpr int EMPTIED_FOLDER_LEVELS = 2;
constexpr std::string_view PROTECTED_FOLDER_PREFIX = "kestrix";


bool is_folder(const std::string& w_path) {
  std::error_code ec;
  return fs::is_directory(w_path, ec);
}



// Only the ASCII letters a-z and the digits of a lower-cased text.
std::string ascii_alnum_only(std::string_view text) {
  std::string out;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

// The folder written without doubled or trailing separators and with its dot segments folded.
std::string lexically_normal_folder(const std::string& folder) {
  std::string normal = fs::path(folder).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// Removes the folder a taken-back image lay in when it is now empty, then its parent when that is
// empty too. A folder whose own name begins with "kestrix" (the collection folders and the
// output roots) always stays; any failure ends the removal silently.
void remove_emptied_folders(const std::string& noted_folder) {
  std::string folder = noted_folder;
  for (int level = 0; level < EMPTIED_FOLDER_LEVELS; ++level) {
    if (folder.empty()) return;
    folder = lexically_normal_folder(folder);
    if (unicode_lower(path_file_name(path_without_trailing_slashes(folder))).starts_with(PROTECTED_FOLDER_PREFIX))
      return;
    // rmdir removes only a folder that holds no entry at all (a hidden file keeps it).
    if (file_system_ops().rmdir(win_extended_path(folder)) != 0) return;
    folder = std::string(path_parent(folder));
  }
}

// The names of a folder in ascending order of their bytes (code-point order for UTF-8).
// Throws std::filesystem::filesystem_error when the folder cannot be listed.
std::vector<std::string> sorted_names(const std::string& w_folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(w_folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Source 1: the first "poster.<image ext>" (any case) the target folder lists.
std::optional<std::string> poster_in_target(const std::string& target_dir) {
  const std::string w_target = win_extended_path(target_dir);
  if (!is_folder(w_target)) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(w_target, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (unicode_lower(file_stem(name)) == "poster" && IMAGE_EXTS.contains(file_extension(name))) {
      return join_path(target_dir, name);
    }
  }
  // A folder that cannot be listed shows no poster; the other sources follow.
  return std::nullopt;
}

}  // namespace

const CinemaMetadataAndPosterEngine::NameSet CinemaMetadataAndPosterEngine::COVER_STEMS = {
    "movie", "poster", "fanart", "capa", "cover", "banner", "show", "folder", "front"};

bool CinemaMetadataAndPosterEngine::_is_matching_cover_stem(std::string_view img_stem_low,
                                                            std::string_view vid_stem_low,
                                                            std::string_view clean_title_low) {
  if (COVER_STEMS.contains(img_stem_low)) return true;
  if (img_stem_low == vid_stem_low) return true;
  if (code_point_count(vid_stem_low) >= 5 && img_stem_low.find(vid_stem_low) != std::string_view::npos) return true;
  const std::string title = ascii_alnum_only(clean_title_low);
  if (title.size() < 4) return false;
  return ascii_alnum_only(img_stem_low).find(title) != std::string::npos;
}

std::optional<std::string> CinemaMetadataAndPosterEngine::recover_or_generate_poster(
    CinemaSidecarHost& app, const std::string& video_src_path, const std::string& target_cinema_dir,
    const CinemaMeta& meta, const VideoProbeInfo& vinfo, const ManifestImageIndex& manifest_index, bool copy_only,
    bool dry_run, bool generate_frame_fallback, const std::string& video_committed_path) {
  const std::string src_plain = clean_display_path(video_src_path);
  const std::string src_folder(path_parent(src_plain));
  const std::string vid_stem = unicode_lower(file_stem(path_file_name(path_without_trailing_slashes(src_plain))));
  const std::string title = unicode_lower(meta.title);

  // A poster the target folder holds already.
  if (!dry_run) {
    if (auto found = poster_in_target(target_cinema_dir)) return found;
  }

  // A cover beside the source video.
  const std::string w_src_folder = win_extended_path(src_folder);
  if (is_folder(w_src_folder)) {
    try {
      for (const std::string& name : sorted_names(w_src_folder)) {
        const std::string ext = file_extension(name);
        if (!IMAGE_EXTS.contains(ext)) continue;
        if (!_is_matching_cover_stem(unicode_lower(file_stem(name)), vid_stem, title)) continue;
        auto [ok, committed] =
            app.safe_transfer_file(join_path(src_folder, name), join_path(target_cinema_dir, "poster" + ext),
                                   copy_only, dry_run);
        if (!ok) continue;
        app.append_log("🖼️ Paired local cover image as poster: " +
                       std::string(path_file_name(path_without_trailing_slashes(committed))));
        return committed;
      }
    } catch (const std::system_error& e) {
      write_stderr_line("[POSTER SOURCE SCAN WARNING] '" + src_folder + "': " + e.what());
    } catch (const OSError& e) {
      write_stderr_line("[POSTER SOURCE SCAN WARNING] '" + src_folder + "': " + e.what());
    }
  }

  // An image an earlier photos run took out of the source folder, while it holds the bytes that
  // run's line named: a file that differs is left where it is, with a line saying so.
  if (auto found = manifest_index.find(manifest_image_folder_key(src_folder)); found != manifest_index.end()) {
    for (const PastImage& image : found->second) {
      if (!_is_matching_cover_stem(image.stem, vid_stem, title)) continue;
      const std::string& library_path = image.stored;
      if (!past_image_may_be_taken_back(image, "[POSTER RECOVERY WARNING]")) continue;
      std::string why;
      std::string ext = file_extension(library_path);
      if (ext.empty()) ext = ".jpg";
      const std::string holder(path_parent(clean_display_path(library_path)));
      auto [ok, committed] =
          app.safe_transfer_file(library_path, join_path(target_cinema_dir, "poster" + ext), copy_only, dry_run);
      if (!ok) continue;
      if (!dry_run && check_past_image(image, committed, &why) != PastImageState::holds) {
        write_stderr_line("[POSTER RECOVERY WARNING] '" + library_path + "' changed while it was taken back to '" +
                          committed + "' (" + why + ")");
      }
      if (!dry_run && !copy_only) remove_emptied_folders(holder);
      app.append_log("🖼️ Recovered movie/series poster from previous Photos run: " +
                     std::string(path_file_name(path_without_trailing_slashes(library_path))) + " -> poster" + ext);
      return committed;
    }
  }

  // A frame grabbed from the video.
  if (!generate_frame_fallback || dry_run) return std::nullopt;
  const std::string poster = join_path(target_cinema_dir, "poster.jpg");
  if (platform::entry_present(win_extended_path(poster))) return std::nullopt;
  // A moving run has already taken the video from its source path: the committed file serves.
  std::string frame_source = video_src_path;
  if (!video_committed_path.empty() && !platform::entry_present(win_extended_path(video_src_path))) {
    frame_source = video_committed_path;
  }
  const double duration = vinfo.duration > 0.0 ? vinfo.duration : 0.0;
  if (!_extract_poster_frame_at_pct(frame_source, duration, poster)) return std::nullopt;
  app._log_manifest_entry(video_src_path, poster, "generated_poster", false);
  return poster;
}

}  // namespace kestrix
