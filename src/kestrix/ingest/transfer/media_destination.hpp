#pragma once
// Where one media file belongs in the library: the collection folder "Kestrix <suffix>" under
// the destination root, the dated, located, cinema or audio folder below it that the profile and
// the folder layout call for, and the file name it takes there. Unless the call is a dry run the
// folder is created. Nothing is moved and the path is not reserved: the verified transfer
// resolves a name taken by the time it commits.

#include <functional>
#include <string>

#include "kestrix/ingest/transfer/capture_date.hpp"
#include "kestrix/ingest/transfer/transfer_host.hpp"
#include "kestrix/media_cinema_audio/cinema/cinema_naming.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"

namespace kestrix::transfer {

// Every argument resolved (the application object fills left-out ones from the settings mirror).
struct DestinationRequest {
  std::string fpath;
  std::string prof = "photos";
  std::string suffix_clean;  // "" gives "media"
  int struct_idx = 0;        // -1 when no layout is selected
  std::string dst_root;      // must not be empty
  bool dry_run = false;
};

// What the destination asks of other subsystems; defaults are the real operations.
struct DestinationServices {
  std::function<MediaDateTime(const std::string& fpath)> capture_date;
  std::function<std::string(const std::string& fpath)> place;
  std::function<VideoProbeInfo(const std::string& fpath)> video_probe;
  std::function<CinemaMeta(const std::string& fpath, const VideoProbeInfo& vinfo)> cinema_meta;
  std::function<AudioProbeInfo(const std::string& fpath)> audio_probe;
  // The artist a track is filed under (never empty), its disc and track prefix, and whether it
  // is an audiobook item.
  std::function<std::string(const AudioProbeInfo&)> effective_artist;
  std::function<std::string(const AudioProbeInfo&)> disc_track_prefix;
  std::function<bool(const std::string& fpath, const AudioProbeInfo&)> is_audiobook;
};
const DestinationServices& default_destination_services();

// The full destination path (the chosen folder joined with the chosen name, in the form the root
// was given). The place becomes a folder only through sanitize_clean_name; composed names stay
// within 255 bytes (stem cut, extension kept). Throws InvalidArgumentError for an empty root
// (nothing made) and OSError when the folder cannot be created.
std::string compute_media_destination_for_file(const TransferHost& host, const DestinationRequest& request,
                                               const DestinationServices& services = default_destination_services());

}  // namespace kestrix::transfer
