#pragma once
// The steps of one run, each on the calling worker thread: the ingest worker (Phase 1) with its
// body and finalisation, and the continuous worker of Phases 2 and 3. Every run ends by queuing
// exactly one end-of-run screen: finished, cancelled or failed; an error never ends with the
// screen of a success (nor with the shutdown that follows one).

#include <functional>
#include <string>
#include <vector>

#include "kestrix/orchestration/run_host.hpp"
#include "kestrix/orchestration/run_phases.hpp"
#include "kestrix/orchestration/run_records.hpp"

namespace kestrix::orchestration {

// Called by the finalisation of a normal (not cancelled, not dry) ingest, on the ingest thread;
// it starts what follows. An error it raises ends the run as failed.
using ChainedCallback = std::function<void()>;

// The extensions the ingest scan takes for the profile: photos take their sidecars ".xmp" and
// ".aae" plus the photo and video sets the include options allow; movies the video set; every
// other profile the audio set.
ExtSet phase1_target_exts(const RunSettings& settings);
// "phase2" when Phase 2 is selected and the profile is photos, else "phase3".
std::string next_phase_after_phase1(const RunSettings& settings);
// The phase names of a stored list (text entries only); empty for none.
std::vector<std::string> phase_list(const std::optional<JsonValue>& value);

// The error text of a run of which `files` files did not reach the library as asked and `rows`
// catalog rows were not written, in the interface language `lang`; "" when there is none of either.
std::string run_failures_text(std::int64_t files, std::int64_t rows, const std::string& lang = "English");

// The ingest worker: collection, manifest, skipped-items report, buckets and catalog, then the
// body. A failure anywhere is the log line "❌ [PHASE 1 FATAL ERROR] " + error and the error
// screen; the running checkpoint then stays for a resume. The catalog is closed in every case.
void worker_phase1(RunHost& host, RunRecords& records, RunPhases& phases, const ChainedCallback& chained_callback);

struct Phase1Context {
  SQLiteCatalogEngine* catalog_db = nullptr;
  std::string dst_root;
  bool copy_only = false;
  bool dry_run = false;
  std::string prof;
  std::vector<std::string> src_dirs_snap;
  std::string coll_name;
  std::string collection_folder;
  std::string duplicate_folder;
  std::string hygiene_folder;
};

// A resumed run's tiles: each file its interrupted part filed (a line of the run's manifest whose
// file is there) that the resumed scan no longer finds in `collected` is counted as the scan
// counted it, and under the tile of the set-aside folder it went to. Lines whose source lies
// outside the run's source folders are not the ingest's and count nothing.
void count_files_filed_before_resume(RunHost& host, RunRecords& records, const Phase1Context& ctx,
                                     const std::vector<std::string>& collected);

// The ingest sequence: checkpoint, already-done map, scan, probe step, the profile's processor,
// then the finalisation. Raises what its steps raise.
void run_phase1_body(RunHost& host, RunRecords& records, RunPhases& phases, const Phase1Context& ctx,
                     const ChainedCallback& chained_callback);

// Flushes, sums up and closes the catalog, writes the collection report, releases the working
// sets and ends Phase 1 as cancelled, finished, dry run or chained (after the chain pause).
// A failure of the flush, the summary or the chained callback raises to the worker.
void finalize_phase1_cleanup(RunHost& host, RunRecords& records, RunPhases& phases, const Phase1Context& ctx,
                             std::int64_t hygiene_isolated, bool cancelled_by_user,
                             std::vector<std::string> completed_phases, std::vector<std::string>& collected,
                             VideoProbeCache& cinema_vinfo_cache, const ChainedCallback& chained_callback);

// The continuous worker: Phase 2 (photos), Phase 3 with the clone isolation, the clusters kept
// for review, the checkpoint before each phase, the report refresh, one end-of-run screen.
void worker_continuous_pipeline(RunHost& host, RunRecords& records, RunPhases& phases);

}  // namespace kestrix::orchestration
