#pragma once
// The inputs of one photo ingest run and its entry point, without the records of the indexing
// (the application object's headers name their own hygiene record; they include only this).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/ingest/photo_ingest/pair_key.hpp"
#include "kestrix/ingest/photo_ingest/photo_ingest_host.hpp"
#include "kestrix/ingest/run_journal/already_processed.hpp"

namespace kestrix {
class DocumentAnswerStore;
class SQLiteCatalogEngine;
struct VideoProbeInfo;
}

namespace kestrix::photo_ingest {

// The run's inputs, as the ingest worker passes them.
struct PhotoIngestParams {
  SQLiteCatalogEngine* catalog_db = nullptr;
  // From the run's snapshot.
  bool include_photos = true;
  bool include_videos = true;
  std::string prefix_photo = "photo";
  std::string prefix_video = "video";
  // Plain absolute paths in scan order.
  std::vector<std::string> collected;
  std::string dst_root;
  std::string collection_folder;
  std::string duplicate_folder;
  std::string hygiene_folder;
  bool copy_only = false;
  bool dry_run = false;
  std::string prof = "photos";
  int struct_idx = 0;
  // Normalised source path (run_journal::source_key) -> committed destination ("" when unknown).
  run_journal::AlreadyProcessedMap already_processed_srcs;
  // Built with build_resumed_parent_by_stem from the same committed files.
  std::map<PairKey, std::string> resumed_parent_by_stem;
  // A run that resumes an interrupted one: a source already journalled whose copy in the library
  // is identical, byte for byte, is removed in a moving run (the last step of its move) instead
  // of staying beside its copy; a copy the interrupted run renamed but did not journal is found
  // and journalled instead of being made again.
  bool finish_interrupted_moves = false;
  // Any run that is not a dry run: a copy a killed run renamed into the library without its line
  // is found and journalled as the file's copy instead of being made a second time (a declined
  // resume leaves such copies for the next plain run).
  bool adopt_unjournalled_copies = false;
  // The run's own manifest and, on a resume, the interrupted run's (the library's history folder
  // holds the copies of earlier batches). Files they journal into the library without a catalog
  // row get their rows before the walk.
  std::vector<std::string> run_manifests;
  // The folders holding the primaries of run manifests (the per-user log folder): the larger of a
  // batch's copy there and of its mirror in the history folder is read.
  std::vector<std::string> journal_folders;
  // The run's store of document answers (a run whose document pass follows), or null: the
  // inspection then works out the detector's answer where its picture is at hand, and every file
  // the walk commits with such an answer is recorded with the bytes it hashed (must outlive the
  // run).
  DocumentAnswerStore* document_answers = nullptr;
  // Called on the run's thread with the library path of every file the walk placed in the dated
  // folders (its copy committed and catalogued) and of every clip that followed it there; may be
  // empty. It must return quickly (the caller starts work on the file elsewhere).
  std::function<void(const std::string& placed_copy)> on_library_copy;
};

// (files quarantined by hygiene, cancelled by the user).
using PhotoIngestResult = std::pair<std::int64_t, bool>;

// Seams of a run (photo_ingest_seams.hpp); null means the real system.
struct PhotoIngestSeams;

// Runs one photo ingest (PhotoIngestRun) on the calling thread.
PhotoIngestResult run_photo_ingest(PhotoIngestHost& host, PhotoIngestParams params,
                                   const std::shared_ptr<const PhotoIngestSeams>& seams = nullptr);

// The fast hygiene check (fast_hygiene.hpp) as the pair (junk, reason code).
std::pair<bool, std::string> fast_hygiene_pair(const std::string& fpath, const VideoProbeInfo* vinfo);

}  // namespace kestrix::photo_ingest
