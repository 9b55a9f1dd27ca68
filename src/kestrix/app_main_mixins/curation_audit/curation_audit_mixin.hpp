#pragma once
// Document pass, similarity detection and decisions, session revert, integrity audit and
// shutdown, library restructuring. Stand-ins that change nothing until their subsystems land.

#include "kestrix/host_contract/host_protocol.hpp"

namespace kestrix {

class CurationAuditMixin : public virtual KestrixHostProtocol {
 public:
  ExecutionSnapshot _resolve_worker_snapshot(const std::optional<ExecutionSnapshot>& snap) override;
  int _run_documents_logic(const std::string& collection_folder, const std::string& dst_root,
                           const std::optional<ExecutionSnapshot>& snap) override;
  std::vector<SimilarityCluster> _detect_similar_clusters_concurrent(const std::string& collection_folder) override;
  std::vector<SimilarityCluster> _auto_isolate_recompressed_clones_phase3(
      const std::vector<SimilarityCluster>& clusters, const std::string& dst_root,
      const std::optional<ExecutionSnapshot>& snap) override;
  void _apply_similar_decisions(const std::vector<ClusterDecision>& clusters, const std::string& dst_root,
                                const std::optional<ExecutionSnapshot>& snap) override;
  void _revert_manifest_to_original_state(const std::string& manifest_path, const std::string& dst_root) override;
  void _schedule_system_shutdown() override;
};

}  // namespace kestrix
