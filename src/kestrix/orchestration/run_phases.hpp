#pragma once
// The phases of a run as the run's steps call them: the scan and the profile's processor of
// Phase 1, the document pass of Phase 2, the similarity detection and the clone isolation of
// Phase 3. `EnginePhases` calls the engines themselves (photo_ingest, cinema_audio_ingest,
// document_pass, similarity_detection, similarity_decisions) with hosts made over what the window
// gives a run (`RunWindow`); the tests of the steps give a recording stand-in.
//
// The functions below are the same calls for one phase alone, for a window that starts one pass
// outside a run (the lab batch, the review's decisions, the tests of the application).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/curation/similarity_decisions/similarity_decisions.hpp"
#include "kestrix/curation/similarity_detection/similarity_cluster.hpp"
#include "kestrix/orchestration/run_host.hpp"
#include "kestrix/orchestration/run_window.hpp"

namespace kestrix::orchestration {

class RunPhases {
 public:
  virtual ~RunPhases() = default;

  // ---- Phase 1 ----
  virtual SourceScanResult scan_sources(const std::vector<std::string>& src_dirs, const std::string& prof,
                                        const ExtSet& target_exts, bool dry_run, const std::string& lang) = 0;
  // The probe step before the processors; the cache it hands them.
  virtual VideoProbeCache probe_media(const std::vector<std::string>& collected,
                                      const std::vector<std::string>& src_dirs, const std::string& prof,
                                      SQLiteCatalogEngine& catalog_db) = 0;
  virtual ProcessorAnswer process_photos(SQLiteCatalogEngine& catalog_db, const std::vector<std::string>& collected,
                                         const std::string& dst_root, const std::string& collection_folder,
                                         const std::string& duplicate_folder, const std::string& hygiene_folder,
                                         bool copy_only, bool dry_run, const std::string& prof, int struct_idx,
                                         const AlreadyProcessed& already, const ResumedParents& parents) = 0;
  virtual ProcessorAnswer process_movies(SQLiteCatalogEngine& catalog_db, const std::vector<std::string>& collected,
                                         const VideoProbeCache& cache, const std::string& dst_root,
                                         const std::string& collection_folder, const std::string& duplicate_folder,
                                         bool copy_only, bool dry_run, const std::string& prof, int scope_idx,
                                         const AlreadyProcessed& already) = 0;
  virtual ProcessorAnswer process_music(SQLiteCatalogEngine& catalog_db, const std::vector<std::string>& collected,
                                        std::vector<DeferredExecutableFolder>& deferred, const std::string& dst_root,
                                        const std::string& collection_folder, const std::string& duplicate_folder,
                                        bool copy_only, bool dry_run, const std::string& prof, int scope_idx,
                                        const AlreadyProcessed& already) = 0;

  // ---- Phases 2 and 3 ----
  // The document pass; the number of documents moved.
  virtual int run_documents(const std::string& collection_folder, const std::string& dst_root) = 0;
  // True when the document pass stopped on a cancel.
  virtual bool phase2_cancelled() = 0;
  // The similarity detection; the phases keep the clusters found and give their number.
  virtual std::size_t detect_clusters(const std::string& collection_folder) = 0;
  // Isolates the re-compressed clones of the kept clusters; the number of clusters left.
  virtual std::size_t isolate_recompressed_clones(const std::string& dst_root) = 0;
  // The clusters kept.
  virtual const std::vector<SimilarityCluster>& clusters() const = 0;
  // Forgets the clusters found (a cancelled phase keeps none).
  virtual void drop_clusters() = 0;
  // The wait between a finished ingest and its chained follow-up.
  virtual void chain_pause() = 0;
};

// The phases of one run over the engines, with the run's settings.
class EnginePhases : public RunPhases {
 public:
  // `window` outlives the phases.
  EnginePhases(RunWindow& window, RunSettings settings) : window_(window), settings_(std::move(settings)) {}

  SourceScanResult scan_sources(const std::vector<std::string>& src_dirs, const std::string& prof,
                                const ExtSet& target_exts, bool dry_run, const std::string& lang) override;
  VideoProbeCache probe_media(const std::vector<std::string>& collected, const std::vector<std::string>& src_dirs,
                              const std::string& prof, SQLiteCatalogEngine& catalog_db) override;
  ProcessorAnswer process_photos(SQLiteCatalogEngine& catalog_db, const std::vector<std::string>& collected,
                                 const std::string& dst_root, const std::string& collection_folder,
                                 const std::string& duplicate_folder, const std::string& hygiene_folder,
                                 bool copy_only, bool dry_run, const std::string& prof, int struct_idx,
                                 const AlreadyProcessed& already, const ResumedParents& parents) override;
  ProcessorAnswer process_movies(SQLiteCatalogEngine& catalog_db, const std::vector<std::string>& collected,
                                 const VideoProbeCache& cache, const std::string& dst_root,
                                 const std::string& collection_folder, const std::string& duplicate_folder,
                                 bool copy_only, bool dry_run, const std::string& prof, int scope_idx,
                                 const AlreadyProcessed& already) override;
  ProcessorAnswer process_music(SQLiteCatalogEngine& catalog_db, const std::vector<std::string>& collected,
                                std::vector<DeferredExecutableFolder>& deferred, const std::string& dst_root,
                                const std::string& collection_folder, const std::string& duplicate_folder,
                                bool copy_only, bool dry_run, const std::string& prof, int scope_idx,
                                const AlreadyProcessed& already) override;
  int run_documents(const std::string& collection_folder, const std::string& dst_root) override;
  bool phase2_cancelled() override { return phase2_cancelled_; }
  std::size_t detect_clusters(const std::string& collection_folder) override;
  std::size_t isolate_recompressed_clones(const std::string& dst_root) override;
  const std::vector<SimilarityCluster>& clusters() const override { return clusters_; }
  void drop_clusters() override { std::vector<SimilarityCluster>().swap(clusters_); }
  void chain_pause() override { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

 protected:
  RunWindow& window_;
  const RunSettings settings_;

 private:
  bool phase2_cancelled_ = false;
  std::vector<SimilarityCluster> clusters_;
};

// ---- One phase alone, over `window`, with `settings` ----
SourceScanResult scan_phase1_sources(RunWindow& window, const std::vector<std::string>& src_dirs_snap,
                                     const std::string& prof, const ExtSet& target_exts, bool dry_run,
                                     const std::string& lang);
ProcessorAnswer process_phase1_photos(RunWindow& window, const RunSettings& settings, SQLiteCatalogEngine& catalog_db,
                                      const std::vector<std::string>& collected, const std::string& dst_root,
                                      const std::string& collection_folder, const std::string& duplicate_folder,
                                      const std::string& hygiene_folder, bool copy_only, bool dry_run,
                                      const std::string& prof, int struct_idx, const AlreadyProcessed& already,
                                      const ResumedParents& parents);
ProcessorAnswer process_phase1_movies(RunWindow& window, const RunSettings& settings, SQLiteCatalogEngine& catalog_db,
                                      const std::vector<std::string>& collected, const VideoProbeCache& cache,
                                      const std::string& dst_root, const std::string& collection_folder,
                                      const std::string& duplicate_folder, bool copy_only, bool dry_run,
                                      const std::string& prof, int scope_idx, const AlreadyProcessed& already);
ProcessorAnswer process_phase1_music(RunWindow& window, const RunSettings& settings, SQLiteCatalogEngine& catalog_db,
                                     const std::vector<std::string>& collected,
                                     std::vector<DeferredExecutableFolder>& deferred, const std::string& dst_root,
                                     const std::string& collection_folder, const std::string& duplicate_folder,
                                     bool copy_only, bool dry_run, const std::string& prof, int scope_idx,
                                     const AlreadyProcessed& already);
// The document pass: (documents moved, stopped on a cancel).
std::pair<int, bool> run_documents_phase(RunWindow& window, const RunSettings& settings,
                                         const std::string& collection_folder, const std::string& dst_root);
// `known_answers`: what this run's photo ingest measured of the library's pictures, or null;
// `kept_videos`: the records its photo ingest made of the library's videos, or null.
std::vector<SimilarityCluster> detect_similar_clusters_phase(RunWindow& window, const RunSettings& settings,
                                                             const std::string& collection_folder,
                                                             std::shared_ptr<const DocumentAnswerStore> known_answers,
                                                             std::shared_ptr<similarity::VideoRecordKeeper> kept_videos);
// The clusters left once the re-compressed clones of `clusters` are isolated.
std::vector<SimilarityCluster> isolate_recompressed_clones_phase(RunWindow& window, const RunSettings& settings,
                                                                 const std::vector<SimilarityCluster>& clusters,
                                                                 const std::string& dst_root);
// The decisions of the review (or of the clone isolation) applied; with `progress`, the moves
// show on the progress line.
similarity_decisions::DecisionSummary apply_similar_decisions_phase(
    RunWindow& window, const RunSettings& settings, const std::vector<ClusterDecision>& decisions,
    const std::string& dst_root, const similarity_decisions::DecisionProgress* progress = nullptr);

}  // namespace kestrix::orchestration
