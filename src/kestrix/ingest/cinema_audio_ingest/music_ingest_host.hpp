#pragma once
// What the music and audiobook ingest needs of the application object: the log pane, the run
// controls, the progress line, the live diagnostics, the skipped-items report, the deferred-folder
// question, the verified transfer, capture dates and the audio library's host. The probe, the
// quality score and the index of pictures journalled by past runs are seams with real defaults,
// so tests can hand in fake probe records over real files.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/ingest/run_controls/run_controls.hpp"
#include "kestrix/ingest/scan/source_scan.hpp"
#include "kestrix/ingest/transfer/capture_date.hpp"
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/files/replaced_bytes.hpp"
#include "kestrix/media_cinema_audio/audio/audio_library_host.hpp"
#include "kestrix/media_cinema_audio/audio/manifest_image_index.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"
#include "kestrix/media_cinema_audio/probe/quality_score.hpp"

namespace kestrix {

class MusicIngestHost : public virtual RunControls {
 public:
  virtual std::string classify_ext_for_live_diag(const std::string& fname, const std::string& ext_low,
                                                 std::int64_t file_size) = 0;
  // The folder keys (folder_comparison_key) of the deferred folders the person authorised; waits
  // for the answer; empty on cancel.
  virtual std::set<std::string> prompt_deferred_exec_audio_folders(
      const std::vector<DeferredExecutableFolder>& deferred_list, const std::string& lang) = 0;
  virtual TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                            const std::string& known_sha256, bool dry_run,
                                            const std::string& profile) = 0;
  virtual MediaDateTime extract_date_robust(const std::string& filepath) = 0;
  // The host the audio library's cover, booklet and OPF writers transfer and journal through.
  virtual AudioLibraryHost& audio_library_host() = 0;
  // Journals a tag write into the library file `final_dst` before it is made: the manifest line
  // that names the edited bytes the write puts there and holds `record` (what it replaces). True
  // once the line is durable; false when the run keeps no manifest or no copy of it took the line
  // (the write is then not made, so that the run stays revertable byte for byte).
  virtual bool journal_tag_write(const std::string& final_dst, const ReplacedBytes& record) = 0;

  // ---- Seams with real defaults ----
  virtual AudioProbeInfo probe_audio(const std::string& filepath) { return get_audio_info_ffprobe(filepath); }
  // Probes a file the pass will reach soon, on a helper thread, so that probe_audio finds its
  // record ready; writes nothing. Hosts whose probes keep no records leave it empty.
  virtual void prefetch_audio_probe(const std::string& /*filepath*/) {}
  virtual double quality_score(const std::string& filepath) { return calculate_multimedia_quality_score(filepath); }
  // The pictures journalled by past runs, by source folder (built once per pass).
  virtual ManifestImageIndex build_past_image_manifest_index() { return {}; }
};

}  // namespace kestrix
