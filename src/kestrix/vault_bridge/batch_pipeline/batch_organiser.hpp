#pragma once
// The organising step of a lab batch: the main window's own organiser runs once per profile the contract asks
// for, from 02_decrypted_plain into 03_organized_output, launched on the main window's interface
// thread and awaited on a start and a done event; the document pass after the photos run; the
// organiser's catalog files removed from the output; one forensic record per organised file.
//
// A launch that the interface thread takes up only after the batch stopped waiting for it does
// nothing: the batch may already be shredding the staging it would read.

#include <string>
#include <utility>
#include <vector>

#include "kestrix/vault_bridge/batch_pipeline/batch_context.hpp"

namespace kestrix::vault_bridge {

inline constexpr const char* NO_ORGANISED_FILES_MESSAGE =
    "Nenhum arquivo organizado foi gerado pelo motor. Abortando para preservar 01_Enviado_Cliente intacto na nuvem.";

struct RunPlanEntry {
  std::string prof_name;
  long long s_idx = 0;
  bool run_p2 = false;
  bool run_p3 = false;
  bool operator==(const RunPlanEntry&) const = default;
};

// The run plan of the contract settings.
std::vector<RunPlanEntry> build_run_plan(const BatchContext& ctx);
// The organiser run of one plan entry.
OrganiserRun organiser_run_for(const BatchContext& ctx, const RunPlanEntry& entry);
// (category, action) of an organised file by its relative path.
std::pair<std::string, std::string> classify_organised(const std::string& rel_dst);

// One organiser run and its document pass.
void run_organiser_profile(BatchContext& ctx, const RunPlanEntry& entry);
// Removes every "*.db", "*.db-wal" and "*.db-shm" below 03_organized_output; throws when one
// cannot be removed or is still there.
void remove_catalog_files(BatchContext& ctx);
// The whole stage.
void step_organise(BatchContext& ctx);

}  // namespace kestrix::vault_bridge
