#pragma once
// The per-file steps of one photo ingest run, for a file of the walk: the commercial-cinema skip,
// then inside one guarded block the identity (size, pre-hash, hash), exact duplicates to the
// duplicates folder, the hygiene and messenger routing, and the dated placement and commit, each
// file's catalog row and counts once it is committed, and its companions after it. A file that
// stays in its source keeps its companions beside it.

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "kestrix/ingest/photo_ingest/file_facts.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_host.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_params.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_seams.hpp"

namespace kestrix::photo_ingest {

class CompanionPairing;

class FileFiling {
 public:
  // The steps take a photo's inspection record from `inspections` (once) and send the companions
  // of each file through `pairing`.
  FileFiling(PhotoIngestHost& host, const PhotoIngestParams& params, const PhotoIngestSeams& seams,
             CompanionPairing& pairing, std::map<std::string, PhotoInspection>& inspections);
  FileFiling(const FileFiling&) = delete;
  FileFiling& operator=(const FileFiling&) = delete;

  // The folder numbering starts again and the name prefixes are taken from the run's settings.
  void set_up();
  // One file of the walk, inside the guarded block: identity, exact duplicate, routing, placement.
  void process_file(FileFacts& f);
  // The stages after the identity.
  void process_identified(FileFacts& f);
  // The file's fast hygiene verdict (its inspection record's, or worked out now).
  HygieneVerdict hygiene_verdict(const FileFacts& f);
  // Whether a video is commercial cinema (the indexing's probe record `probe`, or null).
  bool is_commercial(const std::string& path, const VideoProbeInfo* probe) const;
  // True (the file stays in its source, reported) for a commercial movie, episode or clip.
  bool skip_commercial_cinema(const std::string& fpath, const std::string& ext, const VideoProbeInfo* vid_probe);
  void identify_file(FileFacts& f);
  // Where the file goes instead of the dated placement (an exact duplicate, a messenger's file, a
  // quarantined one), or nullopt when it is placed. An exact duplicate whose stored copy sits in
  // an "Unknown" place folder while this one has a place is placed (f.promoted_from_unknown).
  std::optional<SetAside> plan_set_aside(FileFacts& f);
  // The catalog's copy of `f` (is_exact_duplicate, quarantined copies too): a row counts only
  // when its destination is a library file holding f's bytes, so a row planted or left on the
  // library drive sets no file aside.
  std::pair<bool, std::optional<std::string>> catalogued_copy(const FileFacts& f);
  // Where the routing files `f` (a messenger's file, a quarantined one), or nullopt.
  std::optional<SetAside> routing(const FileFacts& f);
  // Where an exact duplicate of a stored file goes.
  SetAside duplicate_set_aside(const FileFacts& f) const;
  // The place of `f`, an exact duplicate of `stored_copy`, when `f` takes the place of that copy
  // (the stored copy sits in an "Unknown" place folder while `f` has a place); else nullopt.
  std::optional<std::string> place_replacing_unknown_copy(const FileFacts& f, const std::string& stored_copy);
  // After a set-aside file is committed at `actual_dst`: its catalog row, the counts, companions.
  void finish_set_aside(const FileFacts& f, const SetAside& aside, const std::string& actual_dst);
  void place_and_commit(FileFacts& f);
  // The placement's name for the file (folder listed once a run, numbered, probed); `place` gets
  // the place folder used.
  std::string plan_placement(const FileFacts& f, std::string& place);
  // The folder the placement files `f` in; `place` gets the place folder used.
  std::string placement_dir(const FileFacts& f, std::string& place);
  // After the file is committed at `actual_dst`: the place upgrade, the COMPLETED row, companions.
  void finish_placement(const FileFacts& f, const std::string& place, const std::string& actual_dst);
  // The log line of a file whose guarded block failed; its companions stay with it.
  void report_file_error(const FileFacts& f, const std::exception* e);

  // Files quarantined by hygiene (the run's result).
  std::int64_t hygiene_isolated = 0;
  // The highest number given in each dated folder (listed once a run).
  std::map<std::string, std::int64_t> folder_counters;
  std::string prefix_photo_str;
  std::string prefix_video_str;

 private:
  // The inspection's document answer of a committed file goes into the run's store when the bytes
  // hashed are the bytes inspected (the file's status did not change in between).
  void remember_document_answer(const FileFacts& f, const std::string& actual_dst);
  // The earlier copy in an "Unknown" folder leaves the library for the duplicates folder.
  void upgrade_unknown_copy(const FileFacts& f, const std::string& place, const std::string& actual_dst);
  // The place of the file the stages handle: its inspection record's, else the seams' location,
  // except that a video whose indexing probe read it takes the place of that record (probing it
  // again would give the same label).
  std::string file_place(const FileFacts& f) const;

  PhotoIngestHost& host_;
  const PhotoIngestParams& params_;
  const PhotoIngestSeams& seams_;
  CompanionPairing& pairing_;
  std::map<std::string, PhotoInspection>& inspections_;
};

}  // namespace kestrix::photo_ingest
