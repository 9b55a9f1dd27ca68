#pragma once
// What the per-file steps of a photo ingest run learn about the file they handle, and where a file
// filed outside the dated folders goes.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "kestrix/ingest/photo_ingest/pair_key.hpp"
#include "kestrix/ingest/transfer/capture_date.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/hygiene_verdict.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/photo_inspector.hpp"

namespace kestrix::photo_ingest {

// What the per-file stages learn about the file they handle.
struct FileFacts {
  MediaDateTime dt{};
  std::string fpath;
  std::string ext;                            // lower case, with its dot
  const VideoProbeInfo* vid_probe = nullptr;  // the indexing pass's probe record (videos)
  PairKey pair_key;
  std::int64_t sz = 0;
  std::string pre;       // MD5 of the first 8 KiB
  std::string file_sha;  // whole-file SHA-256, or the head-and-tail hash (copies over 150 MiB)
  bool sha_is_whole = true;
  // The status of the file the hash was read from (hash_as_read; st_ino 0 when that cannot be
  // told): a step that removes the source compares with it.
  struct stat hashed_state {};
  std::optional<PhotoInspection> cached_photo;
  // The fast hygiene verdict of a file without an inspection record, when worked out ahead.
  std::optional<HygieneVerdict> verdict;
  std::string existing_orig;  // the stored copy an exact duplicate matched ("" for none)
  bool promoted_from_unknown = false;
};

// The verification hash of the file at `w_path` (its whole SHA-256, or with `whole` false its
// head-and-tail hash) and the status of the file those bytes were read from, taken from the
// descriptor they were read through: st_ino 0 when that cannot be told (the file was written while
// it was read, or it could not be opened as a regular file), so that no step takes the file for
// the one that was hashed.
void hash_as_read(const std::string& w_path, bool whole, std::string& sha, struct stat& state);

// A file filed outside the dated folders, and what its catalog row and counts say once it is.
struct SetAside {
  std::string target;  // the name asked for (the transfer numbers it when taken)
  std::string folder;  // the target's folder, where its companions go too
  // The catalog row's type, place and status columns; a "HYGIENE" row counts among the
  // quarantined.
  std::string type;
  std::string place;
  std::string status;
  std::string diag_category;  // its live-diagnostics key
  // Only for a duplicate: its companions take its stem with this tail ("_dup_" and the hash's
  // start). Other companions keep their own names, and other files' document answers go into
  // the run's store.
  std::optional<std::string> companion_tail;
};

}  // namespace kestrix::photo_ingest
