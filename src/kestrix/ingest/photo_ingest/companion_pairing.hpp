#pragma once
// The collected files of one photo ingest run sorted into the main files it files and the
// companions that follow them: sidecars (".xmp", ".aae") and Live-Photo clips (".mov" up to
// 45 MiB beside a photo) join their photo by pair key; sidecars without a photo or video go to
// "Orphan_Sidecars". Companions follow their file wherever it goes, a file that stays in its
// source keeps its companions beside it, and the leftover pass files what no main file took.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kestrix/ingest/photo_ingest/pair_key.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_host.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_params.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_seams.hpp"

namespace kestrix::photo_ingest {

class EarlierRuns;

class CompanionPairing {
 public:
  CompanionPairing(PhotoIngestHost& host, const PhotoIngestParams& params, const PhotoIngestSeams& seams,
                   EarlierRuns& earlier_runs);
  CompanionPairing(const CompanionPairing&) = delete;
  CompanionPairing& operator=(const CompanionPairing&) = delete;

  // Sorts the collected files into main_files and the companion maps; a sidecar without a photo
  // or video goes to the orphans now (unless an earlier run committed it).
  void pair();
  // Whether the folder of `sidecar_fp` holds a photo or video of the sidecar's stem (one listing
  // of each folder a run).
  bool has_real_media_sibling_on_disk(const std::string& sidecar_fp, const PairKey& key);
  // The clips, then the sidecars, of `key`, which leave the maps.
  std::vector<std::string> take_clips(const PairKey& key);
  std::vector<std::string> take_sidecars(const PairKey& key);
  // The clips and then the sidecars of `key` leave the maps and go into `folder`, each under the
  // name `name_for` gives it (from its own path); `clip_placed`, when given, is told where each
  // clip went.
  void move_companions(const PairKey& key, const std::string& folder,
                       const std::function<std::string(const std::string&)>& name_for,
                       const std::function<void(const std::string&)>& clip_placed = {});
  // The companions of `key` stay in their source folder (their main file was not committed).
  void keep_at_source(const PairKey& key) { failed_pair_keys.insert(key); }
  // The leftover companions (skipped after a cancel): they join a photo an earlier run
  // committed, or go to "Orphan_Sidecars".
  void place_leftovers();

  // The main files, in the order they were collected.
  std::vector<std::string> main_files;
  std::map<PairKey, std::vector<std::string>> sidecar_map;
  std::map<PairKey, std::vector<std::string>> live_mov_map;
  // The groups of the two maps in the order they were first recorded (the leftover pass's order).
  std::vector<PairKey> sidecar_order;
  std::vector<PairKey> live_mov_order;
  std::map<PairKey, std::set<std::string>> files_by_folder;
  // The include options leave photos or videos out: a sidecar may still have its file on disk.
  bool check_disk_media = false;
  std::map<std::string, std::set<std::string>> dir_media_stems_cache;
  // Pair keys whose main file was not committed: their companions stay in their source folder.
  std::set<PairKey> failed_pair_keys;

 private:
  PhotoIngestHost& host_;
  const PhotoIngestParams& params_;
  const PhotoIngestSeams& seams_;
  EarlierRuns& earlier_runs_;
};

}  // namespace kestrix::photo_ingest
