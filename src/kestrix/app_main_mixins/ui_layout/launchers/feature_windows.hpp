#pragma once
// How the main window's launchers make the feature windows: one callable per window, each given
// the values the launcher read at the moment of opening and answering the Tk path of the window
// it made. The real windows are the default; a test puts recorders here to see what a launcher
// handed over without a window being built.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/host_contract/host_records.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/curator_host.hpp"
#include "kestrix/undo_engine/rollback_revert_worker.hpp"

namespace kestrix {

class HostText;
struct HostDisplayState;
struct HostRunState;
struct HostRunRecords;
class HostDialogs;
class HostRun;

// The parts of the main window each feature window reaches (the curator's: CuratorHost).
struct RollbackWindowHost {
  HostText& text;           // the interpreter
  HostDialogs& dialogs;     // the message boxes
  HostRunState& run_state;  // the thread registry
  HostRun& run;             // the run journal, detached after a revert
};
struct DedupWindowHost {
  HostText& text;           // the interpreter, the hand-off
  HostDialogs& dialogs;
  HostRunState& run_state;  // the thread registry
  HostRunRecords& records;  // the private log folder
};
struct UpdateCheckWindowHost {
  HostText& text;             // the interpreter, the hand-off
  HostDialogs& dialogs;
  HostRunState& run_state;    // the thread registry
  HostDisplayState& display;  // the palette when the request names none
};
struct ClusterReviewWindowHost {
  HostText& text;           // the interpreter
  HostDialogs& dialogs;
  HostRunState& run_state;  // the thread registry
};

struct CuratorOpenRequest {
  std::string dst_root;
  std::string log_dir;
  const Palette* theme_cfg = nullptr;
  std::string initial_source = "both";
  std::function<void(int)> on_restore_callback;
  std::string lang;
};

struct RollbackOpenRequest {
  std::string log_dir;
  const Palette* theme_cfg = nullptr;
  // After a revert ended, with its figures; empty in read-only mode.
  std::function<void(const undo::RevertOutcome&)> on_complete_callback;
  bool readonly_mode = false;
  std::string lang;
  std::vector<std::string> extra_log_dirs;
};

struct DedupOpenRequest {
  std::string initial_theme;  // the main window's theme name
  std::string lang;
};

struct UpdateCheckOpenRequest {
  const Palette* theme_cfg = nullptr;
  std::string lang;
};

// The cluster review window's arguments. The window works on the very records of `clusters` and
// hands its decisions back through `on_finish_callback` on the interface thread right after its
// own destroy (never on a thread of its own); `on_auto_isolate_clones` runs on the window's
// clone-isolation thread while it is open.
struct ClusterReviewOpenRequest {
  std::vector<std::shared_ptr<SimilarityCluster>> clusters;
  const Palette* theme_cfg = nullptr;
  std::function<void(std::vector<ClusterDecision>)> on_finish_callback;
  bool initial_open_eyes = false;
  std::function<void(bool)> on_open_eyes_changed;
  std::string lang;
  std::function<void(std::vector<ClusterDecision>, std::vector<SimilarityCluster>)> on_auto_isolate_clones;
};

struct FeatureWindowFactory {
  std::function<std::string(CuratorHost, CuratorOpenRequest)> open_curator;
  std::function<std::string(RollbackWindowHost, RollbackOpenRequest)> open_rollback_history;
  std::function<std::string(DedupWindowHost, DedupOpenRequest)> open_dedup;
  std::function<std::string(UpdateCheckWindowHost, UpdateCheckOpenRequest)> open_update_checker;
  // The cluster review window (ClusterSimilarityModal).
  std::function<std::string(ClusterReviewWindowHost, ClusterReviewOpenRequest)> open_cluster_review;
};

// The real windows: the curator, the rollback history, the duplicate finder and the update
// checker and the cluster review window.
FeatureWindowFactory real_feature_windows();

// Fills every empty entry of `f` with the real window's.
void fill_real_feature_windows(FeatureWindowFactory& f);

}  // namespace kestrix
