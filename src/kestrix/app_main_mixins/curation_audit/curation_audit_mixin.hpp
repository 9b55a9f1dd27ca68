#pragma once
// Document pass, hygiene pass, similarity detection and decisions, session revert, integrity
// audit and shutdown, library restructuring. Each pass is an engine of its own folder
// (document_pass/, hygiene_pass/, similarity_detection/, ...) behind a narrow host that this
// class forwards to the host contract.

#include <memory>
#include <string>

#include "kestrix/curation/integrity_audit/bitrot_audit.hpp"
#include "kestrix/curation/restructure/restructure_engine.hpp"
#include "kestrix/curation/similarity_decisions/similarity_decisions.hpp"
#include "kestrix/host_contract/host_protocol.hpp"
#include "kestrix/platform/system_shutdown.hpp"
#include "kestrix/ui_modals/restructure_modal/restructure_window_host.hpp"

namespace kestrix {

class CurationAuditMixin : public virtual KestrixHostProtocol {
 public:
  // The snapshot a pass started from a window works on: `snap` when given, else the settings read
  // afresh (interface thread) or the last snapshot published.
  ExecutionSnapshot _resolve_worker_snapshot(const std::optional<ExecutionSnapshot>& snap = std::nullopt);
  int _run_documents_logic(const std::string& collection_folder, const std::string& dst_root,
                           const std::optional<ExecutionSnapshot>& snap) override;
  std::vector<SimilarityCluster> _detect_similar_clusters_concurrent(
      const std::string& collection_folder, std::shared_ptr<const DocumentAnswerStore> known_answers,
      std::shared_ptr<similarity::VideoRecordKeeper> kept_videos = nullptr);
  std::vector<SimilarityCluster> _auto_isolate_recompressed_clones_phase3(
      const std::vector<SimilarityCluster>& clusters, const std::string& dst_root,
      const std::optional<ExecutionSnapshot>& snap = std::nullopt);
  void _apply_similar_decisions(const std::vector<ClusterDecision>& clusters, const std::string& dst_root,
                                const std::optional<ExecutionSnapshot>& snap) override;
  // The same, telling what it moved; with `progress`, the moves show on the progress line.
  similarity_decisions::DecisionSummary _apply_similar_decisions_summary(
      const std::vector<ClusterDecision>& clusters, const std::string& dst_root,
      const std::optional<ExecutionSnapshot>& snap,
      const similarity_decisions::DecisionProgress* progress = nullptr);

  // Session revert: starts the undo of an interrupted run's manifest on the run's worker and
  // returns at once (interface thread). Ignored while something is processing.
  void _revert_manifest_to_original_state(const std::string& manifest_path, const std::string& dst_root) override;
  // The revert's end step (interface thread).
  // `library_refused`: the revert was refused before any change (its library held by another run),
  // so the interrupted run stays to be reverted or resumed later.
  void _done_rev(int reverted, int errors, bool library_refused = false);

  // Integrity audit: the audit button's action (interface thread).
  void _start_bitrot_integrity_audit() override;
  // The audit's end step (interface thread).
  void _finish_bitrot_ui(const integrity_audit::BitrotAuditResult& result);

  // Shutdown after a run: schedules it and opens the notice whose button and close box call it
  // off (interface thread).
  void _schedule_system_shutdown() override;
  // Calls the shutdown off for the notice `notice`; the notice stays when that fails.
  void _abort_shutdown(const std::string& notice);
  // The service that powers the machine off; tests give a fake.
  void _set_system_shutdown(std::unique_ptr<platform::SystemShutdown> shutdown) { _system_shutdown = std::move(shutdown); }
  platform::SystemShutdown& _system_shutdown_service();

  // Library restructuring: re-files the collection folder `collection_dir` into layout
  // `target_struct_idx` (see restructure_engine.hpp), journalled into a new run manifest kept
  // under "restructure" among the journal's phase manifests. Runs on the calling thread (the restructure
  // window's worker); `progress_cb` and `cancel_check` are called there.
  // Opens the restructure window over the main window; refused silently while something is
  // processing or the similarity review window is open (interface thread).
  void _open_restructure_folders_modal() override;
  restructure::RestructureResult restructure_library_folders(const std::string& collection_dir,
                                                             long long target_struct_idx, bool dry_run = false,
                                                             const std::string& db_path = "",
                                                             const restructure::ProgressCallback& progress_cb = {},
                                                             const restructure::CancelCheck& cancel_check = {});

 private:
  std::unique_ptr<platform::SystemShutdown> _system_shutdown;
  // The restructure window's view of this object (made at the first opening).
  std::unique_ptr<RestructureWindowHost> _restructure_window_host;
  int _shutdown_notice_count = 0;
};

}  // namespace kestrix
