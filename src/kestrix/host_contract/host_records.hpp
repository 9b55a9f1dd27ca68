#pragma once
// The records that the host contract names in its signatures; records that an engine library
// defines are taken from it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/app_state/settings_record.hpp"  // for_each_run_option
#include "kestrix/curation/similarity_detection/similarity_cluster.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/progress/live_eta.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/cluster_decision.hpp"

namespace kestrix::similarity {
class VideoRecordKeeper;
}

namespace kestrix {

class DocumentAnswerStore;

// The run settings the window keeps in its variables, under the member names of SettingsValues,
// in the window's order: `visit(name, field...)` once per setting with that setting's field of
// each record (the values, or the window's variables, `SettingVars` of the host contract). The
// source list and the structure position are not variables and are not visited.
template <class Visit, class... Records>
void for_each_setting(Visit&& visit, Records&... records) {
  visit("dst", records.dst...);
  visit("client_name", records.client_name...);
  visit("profile", records.profile...);
  visit("coll_suffix", records.coll_suffix...);
  for_each_run_option(visit, records...);
  visit("opensub_api_key", records.opensub_api_key...);
  visit("exec_p1", records.exec_p1...);
  visit("exec_p2", records.exec_p2...);
  visit("exec_p3", records.exec_p3...);
}

// The run settings of the main window as plain values. The interface thread keeps a copy of them
// current (the settings mirror of the host contract), so that worker threads, which never read
// interface variables, can read what the window shows.
struct SettingsValues {
  std::vector<std::string> source_dirs;
  std::string dst;  // the destination field as typed (not trimmed)
  std::string client_name;
  std::string profile = "photos";
  std::string coll_suffix = "media";
  // The structure list's selected position as the list reports it (-1 when its text is none of
  // its entries; 0 when there is no list).
  int struct_idx = 0;
  bool copy_only = false;
  bool dry_run = false;
  bool shutdown = false;
  bool include_photos = true;
  bool include_videos = true;
  bool cinema_nfo_poster = true;
  bool cinema_online_assist = false;
  std::string opensub_api_key;  // plain, as typed
  bool exec_p1 = true;
  bool exec_p2 = true;
  bool exec_p3 = true;
};

// The settings of one run, frozen from the interface when the run starts: twenty typed entries
// and, after them, the entries callers add (`before_stats`, the resume markers `_is_resume`,
// `_completed_phases`, `_resume_manifest`, ...) in the order they were added. A default snapshot
// holds the values a worker uses when no snapshot was ever taken (profile "photos", no dry run,
// suffix "media", no client, structure 0, prefixes "photo" and "video").
struct ExecutionSnapshot {
  std::vector<std::string> source_dirs;
  std::string dst_root;
  std::string client_name;
  std::string profile = "photos";
  std::string coll_suffix = "media";
  int struct_idx = 0;
  bool copy_only = false;
  bool dry_run = false;
  bool shutdown = false;
  bool include_photos = true;
  bool include_videos = true;
  bool cinema_nfo_poster = true;
  bool cinema_online_assist = false;
  std::string opensub_api_key;  // plain text; wrapped only where it is stored
  bool exec_p1 = true;
  bool batch_p2 = true;
  bool batch_p3 = true;
  std::string lang = "English";
  std::string prefix_photo = "photo";
  std::string prefix_video = "video";
  // Entries added by callers, in order; always an object.
  JsonValue extras = JsonValue::object();
  // Not a setting: the document detector's answers the run's photo ingest worked out, for its
  // document pass (set by the run's workers for a run whose document pass follows; null
  // otherwise). Never stored, never compared.
  std::shared_ptr<DocumentAnswerStore> document_answers;
  // Not a setting either: the records of the library's videos that the run's similarity pass
  // takes, made while its photo ingest runs (a run whose similarity pass follows; null otherwise).
  std::shared_ptr<similarity::VideoRecordKeeper> video_records;

  // The twenty key names in their order.
  static const std::vector<std::string_view>& typed_keys();
  // True for one of the twenty key names.
  static bool is_typed_key(std::string_view key);

  // The added entry `key`, or nullptr.
  const JsonValue* extra(std::string_view key) const;
  // Adds or replaces an added entry (its first place is kept). A typed key is refused with
  // InvalidArgumentError: those are set through their fields.
  void set_extra(const std::string& key, JsonValue value);
  bool erase_extra(std::string_view key);

  // One object: the twenty keys in order, then the added entries.
  JsonValue to_json() const;
  // The snapshot a map describes: typed keys of the right JSON type are taken (booleans only from
  // booleans, the position only from an integer, raised to 0), others keep their defaults; every
  // other key becomes an added entry.
  static ExecutionSnapshot from_json(const JsonValue& map);
};

bool operator==(const ExecutionSnapshot& a, const ExecutionSnapshot& b);

// The twenty typed entries of a snapshot, in their stored order: `visit(key, field)` once per
// entry with that field of `snap` (the source list, a text, the structure position or a flag).
template <class Visit, class Snapshot>
void for_each_snapshot_entry(Visit&& visit, Snapshot& snap) {
  visit("source_dirs", snap.source_dirs);
  visit("dst_root", snap.dst_root);
  visit("client_name", snap.client_name);
  visit("profile", snap.profile);
  visit("coll_suffix", snap.coll_suffix);
  visit("struct_idx", snap.struct_idx);
  for_each_run_option(visit, snap);
  visit("opensub_api_key", snap.opensub_api_key);
  visit("exec_p1", snap.exec_p1);
  visit("batch_p2", snap.batch_p2);
  visit("batch_p3", snap.batch_p3);
  visit("lang", snap.lang);
  visit("prefix_photo", snap.prefix_photo);
  visit("prefix_video", snap.prefix_video);
}

// One group of near-duplicate media (SimilarityCluster, curation/similarity_detection/
// similarity_cluster.hpp, included above) and its record of an audiobook duplicate-edition group.

// A similarity cluster after review (ClusterDecision, vision_hygiene/similarity_lsh/
// cluster_decision.hpp, included above): the kept paths, rating sidecars, edition bundles.
// The per-collection catalog engine.
class SQLiteCatalogEngine;

// (success, committed destination path) of one verified transfer.
using TransferResult = std::pair<bool, std::string>;
// (flagged, reason code) of a hygiene test; the reason is empty when the file stays in place.
using HygieneVerdict = std::pair<bool, std::string>;
// A capture date and time of a media file: a local calendar date-time without a time zone (the
// transfer engine declares the same type).
using MediaDateTime = std::chrono::local_time<std::chrono::microseconds>;

}  // namespace kestrix
