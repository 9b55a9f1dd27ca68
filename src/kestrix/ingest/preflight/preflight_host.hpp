#pragma once
// What the pre-flight estimate needs of the application object: the run controls (the log pane,
// the live-diagnostics counters), the clearing and repaint of those counters, queued changes of
// the estimate label, translated texts and palette colours, the three figures later runs read, and
// the hand-over of the result to the interface thread. Every operation may be called from the
// estimate's worker thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrix/ingest/run_controls/run_controls.hpp"
#include "kestrix/constants_i18n/i18n_format.hpp"

namespace kestrix::preflight {

struct PreflightResult;

class PreflightHost : public virtual RunControls {
 public:
  // Sets every live-diagnostics counter to zero at once, under the counters' lock.
  virtual void clear_live_diag() = 0;
  // Queues a repaint of the live-diagnostics tiles.
  virtual void request_live_diag_repaint() = 0;
  // The live-diagnostics category of a counted file.
  virtual std::string classify_live_diag(std::string_view fname, std::string_view ext_low, std::int64_t size) = 0;

  // Queues a change of the estimate label's text and colour.
  virtual void show_progress(const std::string& text, const std::string& colour) = 0;
  // The text of a translation key in the interface language, its placeholders filled.
  virtual std::string t(std::string_view key, const I18nArgs& args = {}) = 0;
  // A colour of the active palette ("warning", "success", "btn_danger_bg").
  virtual std::string colour(std::string_view palette_key) = 0;

  // The figures later runs read.
  virtual void set_measured_speed_mbs(double mbs) = 0;
  virtual void set_adaptive_chunk_size(std::int64_t bytes) = 0;
  virtual void set_scan_archive_count(std::int64_t count) = 0;

  // Queues the result for the interface thread.
  virtual void show_result(const PreflightResult& result) = 0;
};

}  // namespace kestrix::preflight
