/*
 * Works out the folder and name of one media file from its profile and layout index, asking the
 * supplied services for dates, places and tags. Photos choose the folder first, create it, and
 * only then pick a name, because a new name depends on what the folder holds; they return early.
 * The other profiles settle folder and name together and share the creation step at the end. In a
 * dry run both creation steps are skipped and the path is still returned.
 */
#include "kestrix/ingest/transfer/media_destination.hpp"

#include <fmt/format.h>

#include "kestrix/ingest/transfer/chrono_names.hpp"
#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/ingest/transfer/place.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/media_cinema_audio/audio/audio_artwork_engine.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/ascii_text.hpp"

namespace kestrix::transfer {

namespace {

// A name kept within one component: its stem cut, its extension kept.
std::string fit_name(std::string_view name) {
  // The extension is split off first so that only the stem can be shortened.
  std::string_view ext = name_extension(name);
  return fit_component(name.substr(0, name.size() - ext.size()), "", ext);
}

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out = out.empty() ? std::string(p) : join_path(out, p);
  return out;
}

// Never below a library root that is gone (the host's, while a run is under way).
void create_folder(const TransferHost& host, const std::string& target_dir) {
  // The two special codes below are handled only when the host gives a root; without one they end
  // in the general error.
  const std::optional<LibraryRoot> root = host.library_root();
  const int err = make_folders(win_extended_path(target_dir), root);
  if (err == LIBRARY_ROOT_GONE && root) throw OSError(err, library_gone_text(*root));
  // A folder whose link leads out of the library is not made here: the transfer refuses it,
  // names it once and keeps the file at its source as a skipped item.
  if (err == LIBRARY_FOLDER_LINK_OUT && root) return;
  if (err != 0) throw OSError(err, "Cannot create the folder '" + target_dir + "'");
}

}  // namespace

// Built once and shared, so the reference stays valid as a default argument. The date lookup
// passes no probe record, so a video without a date in its name is dated through its own ffprobe
// run.
const DestinationServices& default_destination_services() {
  static const DestinationServices services{
      [](const std::string& p) { return _extract_date_robust(p); },
      [](const std::string& p) { return _extract_location(p); },
      [](const std::string& p) { return get_video_info_ffprobe(p); },
      [](const std::string& p, const VideoProbeInfo& v) { return parse_cinema_metadata(p, &v); },
      [](const std::string& p) { return get_audio_info_ffprobe(p); },
      [](const AudioProbeInfo& a) { return AudioArtworkAndBookEngine::resolve_effective_artist(a); },
      [](const AudioProbeInfo& a) { return AudioArtworkAndBookEngine::format_disc_track_prefix(a); },
      [](const std::string& p, const AudioProbeInfo& a) { return AudioArtworkAndBookEngine::is_audiobook_item(p, a); }};
  return services;
}

std::string compute_media_destination_for_file(const TransferHost& host, const DestinationRequest& request,
                                               const DestinationServices& services) {
  // Refused before anything is made: an empty root would put a library below the working folder.
  if (trim_ascii(request.dst_root).empty()) {
    throw InvalidArgumentError("The destination root folder is empty");
  }
  const std::string& fpath = request.fpath;
  // The suffix becomes part of a folder name, hence the cleaning; an empty one gives "Kestrix
  // media".
  const std::string eff_suffix =
      sanitize_clean_name(request.suffix_clean.empty() ? std::string("media") : request.suffix_clean, "media");
  const std::string collection_folder = join_path(request.dst_root, "Kestrix " + eff_suffix);

  // Asked for in every profile, though the movie and music paths do not use the result.
  const MediaDateTime dt = services.capture_date(fpath);
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(dt)};
  const std::string fname(path_file_name(path_without_trailing_slashes(fpath)));
  const std::string ext = file_extension(fpath);
  const std::string year_str = std::to_string(static_cast<int>(ymd.year()));
  const std::string month_str = fmt::format("{:02d}", static_cast<unsigned>(ymd.month()));
  const int idx = request.struct_idx;

  std::string target_dir;
  std::string out_name;
  if (request.prof == "photos") {
    // Layout 1 gives year and kind, 2 year and place, 3 year, month and place; any other index,
    // including 0 and -1, gives year and month. The place is looked up for 2 and 3 only.
    if (idx == 1) {
      target_dir = join({collection_folder, year_str, VIDEO_EXTS.count(ext) != 0 ? "Videos" : "Pictures"});
    } else if (idx == 2 || idx == 3) {
      // The label becomes a folder name only once cleaned ("", "." and ".." give "Unknown").
      const std::string place = sanitize_clean_name(services.place(fpath));
      target_dir = idx == 2 ? join({collection_folder, year_str, place})
                            : join({collection_folder, year_str, month_str, place});
    } else {
      target_dir = join({collection_folder, year_str, month_str});
    }
    // Must come before the name is chosen, since _next_chrono_filename lists this folder. In a dry
    // run the folder may not exist, and numbering then starts at 000001.
    if (!request.dry_run) create_folder(host, target_dir);
    // A name already in the chronological form is kept, so such a file is not renumbered.
    if (CHRONO_MEDIA_NAME_RE().match(fname)) {
      out_name = fname;
    } else {
      out_name = _next_chrono_filename(host, target_dir, dt, ext);
    }
    return join_path(target_dir, out_name);
  }

  if (request.prof == "movies") {
    const VideoProbeInfo vinfo = services.video_probe(fpath);
    const CinemaMeta meta = services.cinema_meta(fpath, vinfo);
    if (meta.media_kind == "series") {
      const std::string series_root_d = join({collection_folder, "Series", meta.folder_name});
      // An extra goes to "Extras" of the whole series, whatever its season; otherwise season 1
      // gives "Season 01".
      target_dir = meta.is_extra ? join_path(series_root_d, "Extras")
                                 : join_path(series_root_d, fmt::format("Season {:02d}", meta.season));
    } else if (meta.media_kind == "music_video") {
      target_dir = join_path(collection_folder, "Music Videos");
    } else {
      const std::string movie_root_d = join({collection_folder, "Movies", meta.folder_name});
      target_dir = meta.is_extra ? join_path(movie_root_d, "Extras") : movie_root_d;
    }
    // The source name is dropped, so two files with the same metadata and extension get the same
    // path here.
    out_name = fit_component(meta.canonical_stem, "", ext);
  } else if (request.prof == "music") {
    const AudioProbeInfo ainfo = services.audio_probe(fpath);
    // Kept uncleaned as well, because the audiobook branch falls back to it and cleans it with a
    // different default.
    const std::string eff_artist_raw = services.effective_artist(ainfo);
    const std::string artist =
        sanitize_clean_name(eff_artist_raw.empty() ? std::string(UNKNOWN_ARTIST) : eff_artist_raw);
    const std::string album = sanitize_clean_name(ainfo.album.empty() ? std::string(UNKNOWN_ALBUM) : ainfo.album);
    // Relies on the extension having as many bytes as the ending it stands for in the name.
    const std::string own_stem = fname.substr(0, fname.size() - ext.size());
    const std::string title = sanitize_clean_name(ainfo.title.empty() ? own_stem : ainfo.title);
    const std::string track_prefix = services.disc_track_prefix(ainfo);
    // Tested before the unknown-artist case, so an audiobook without an artist still lands under
    // "Audiobooks".
    if (idx == 4 || services.is_audiobook(fpath, ainfo)) {
      // The last choice is a temporary, so the whole expression yields a new string, and binding
      // it to the reference keeps it alive to the end of the block.
      const std::string& author_raw = !ainfo.author.empty() ? ainfo.author
                                      : !eff_artist_raw.empty() ? eff_artist_raw
                                                                : std::string("Unknown Author");
      const std::string& book_raw = !ainfo.book.empty() ? ainfo.book
                                    : !ainfo.album.empty() ? ainfo.album
                                                           : std::string("Unknown Book");
      const std::string author = sanitize_clean_name(author_raw, "Unknown Author");
      const std::string book = sanitize_clean_name(book_raw, "Unknown Book");
      target_dir = join({collection_folder, "Audiobooks", author, book});
      // Only a prefix that starts with "D" is put before the file's own name; the result is then
      // fitted, since the prefix makes it longer.
      out_name = (!track_prefix.empty() && track_prefix[0] == 'D') ? fit_name(track_prefix + fname) : fname;
    } else if (artist == UNKNOWN_ARTIST) {
      target_dir = join({collection_folder, "Music", "Unidentified"});
      out_name = fname;
    } else if (idx == 2) {
      // This layout has no album folder, so the album goes into the file name instead.
      target_dir = join({collection_folder, "Music", artist});
      out_name = fit_component(artist + " - " + album + " - " + title, "", ext);
    } else if (idx == 3) {
      target_dir = join({collection_folder, "Music", artist});
      out_name = fit_component(track_prefix + title, "", ext);
    } else {
      // The unknown-year placeholder is treated like an empty date, so it does not reach the
      // folder name: "1999" gives "Album (1999)", no year gives "Album".
      const std::string yr = ainfo.date == UNKNOWN_YEAR ? std::string() : ainfo.date;
      const std::string alb_dir = yr.empty() ? album : album + " (" + yr + ")";
      target_dir = join({collection_folder, "Music", artist, alb_dir});
      out_name = fit_component(track_prefix + title, "", ext);
    }
  } else {
    // Any other profile files by year and month and keeps the name as it is.
    target_dir = join({collection_folder, year_str, month_str});
    out_name = fname;
  }
  if (!request.dry_run) create_folder(host, target_dir);
  return join_path(target_dir, out_name);
}

}  // namespace kestrix::transfer
