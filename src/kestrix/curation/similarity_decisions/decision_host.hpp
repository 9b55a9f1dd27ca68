#pragma once
// What applying similarity decisions needs of the application object beyond the curation
// passes' host: the run journal and the library destination of a rescued file.

#include <cstdint>
#include <string>

#include "kestrix/curation/document_pass/curation_pass_host.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"

namespace kestrix::similarity_decisions {

class DecisionHost : public curation::CurationPassHost {
 public:
  // True when the host journals into a run manifest now.
  virtual bool has_open_manifest() = 0;
  // Starts a run manifest of `dst_root` (a real run's).
  virtual void start_new_manifest(const std::string& dst_root) = 0;
  // The run journal of the application, which start_new_manifest makes current. The host only
  // hands it over: the engine appends its lines.
  virtual run_journal::RunJournal& journal() = 0;
  // One run-manifest line, through journal() (nothing in a dry run).
  virtual void log_manifest_entry(const std::string& original_src, const std::string& final_dst,
                                  const std::string& action, bool dry_run);
  // Where the ingest files `fpath` in the collection "Kestrix " + `coll_suffix` (folders made
  // unless `dry_run`).
  virtual std::string compute_media_destination_for_file(const std::string& fpath, const std::string& prof,
                                                         const std::string& coll_suffix, int struct_idx,
                                                         const std::string& dst_root, bool dry_run) = 0;
  // The place label of a file.
  virtual std::string extract_location(const std::string& path) = 0;
  // The content hash a rescued file's row records: the whole SHA-256 up to 157286400 bytes, the
  // head-and-tail hash above; "" when the file cannot be read.
  virtual std::string file_digest(const std::string& path, std::int64_t size);
};

}  // namespace kestrix::similarity_decisions
