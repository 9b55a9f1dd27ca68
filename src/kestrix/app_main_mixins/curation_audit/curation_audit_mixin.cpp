#include "kestrix/app_main_mixins/curation_audit/curation_audit_mixin.hpp"

namespace kestrix {

ExecutionSnapshot CurationAuditMixin::_resolve_worker_snapshot(const std::optional<ExecutionSnapshot>& snap) {
  return snap ? *snap : ExecutionSnapshot{};
}
int CurationAuditMixin::_run_documents_logic(const std::string&, const std::string&,
                                             const std::optional<ExecutionSnapshot>&) {
  return 0;
}
std::vector<SimilarityCluster> CurationAuditMixin::_detect_similar_clusters_concurrent(const std::string&) {
  return {};
}
std::vector<SimilarityCluster> CurationAuditMixin::_auto_isolate_recompressed_clones_phase3(
    const std::vector<SimilarityCluster>& clusters, const std::string&, const std::optional<ExecutionSnapshot>&) {
  return clusters;
}
void CurationAuditMixin::_apply_similar_decisions(const std::vector<ClusterDecision>&, const std::string&,
                                                  const std::optional<ExecutionSnapshot>&) {}
void CurationAuditMixin::_revert_manifest_to_original_state(const std::string&, const std::string&) {}
void CurationAuditMixin::_schedule_system_shutdown() {}

}  // namespace kestrix
