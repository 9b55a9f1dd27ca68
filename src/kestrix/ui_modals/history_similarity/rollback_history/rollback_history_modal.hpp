#pragma once
// The rollback history window: the batch manifests of past runs, newest first, and the revert of
// the newest batch of a destination behind a small progress window that holds the input grab.
// Opened read-only it is the audit history. The window itself is not modal: no grab, no
// transient, no focus taken; the main window stays usable.
//
// The window owns its C++ object: open() hands back a weak reference that expires once the
// window is gone. The revert runs on a thread of the application's registry and reaches the
// window only through posts to the interface thread, each of which tests that the window (and
// its progress window) still exists. Every other operation runs on the interface thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/platform/thread_registry.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/tk/owned_toplevel.hpp"
#include "kestrix/ui_modals/history_similarity/rollback_history/model/batch_discovery.hpp"
#include "kestrix/undo_engine/rollback_revert_worker.hpp"

namespace kestrix {

class HostDialogs;
struct HostRunState;
class HostRun;
class WindowDialogs;

// The parts of the main window the rollback window reaches.
struct RollbackMaster {
  HostDialogs& dialogs;     // the message boxes, unless the arguments name others
  HostRunState& run_state;  // the thread registry, unless the arguments name another
  HostRun& run;             // the run journal, detached after a revert
};

// The revert loop the window starts: the undo engine's worker unless a test puts another here.
using RevertWorkerFn = std::function<void(const undo::RevertContext&, const std::shared_ptr<undo::RevertSink>&)>;

struct RollbackHistoryArgs {
  std::string parent = ".";              // the main window: placement and master
  std::optional<RollbackMaster> master;  // its journal is detached after a revert (may be none)
  std::string log_dir;
  const Palette* theme_cfg = nullptr;
  // After a revert ended, on the interface thread, with its figures.
  std::function<void(const undo::RevertOutcome&)> on_complete_callback;
  bool readonly_mode = false;
  std::string lang = "English";
  std::optional<std::vector<std::string>> extra_log_dirs;
  WindowDialogs* dialogs = nullptr;               // default: the master's
  platform::ThreadRegistry* registry = nullptr;   // default: the master's
  RevertWorkerFn worker;                          // default: undo::_worker_thread
};

class RollbackHistoryModal {
 public:
  // Builds, places and fills the window (discovery runs inside). Throws what a step throws; the
  // window is then removed again.
  static std::weak_ptr<RollbackHistoryModal> open(tk::Interp& tk, RollbackHistoryArgs args);

  ~RollbackHistoryModal();
  RollbackHistoryModal(const RollbackHistoryModal&) = delete;
  RollbackHistoryModal& operator=(const RollbackHistoryModal&) = delete;

  const std::string& path() const { return path_; }
  bool winfo_exists() const;

  // State shared by the window's operations.
  std::string lang;
  bool readonly_mode = false;
  const Palette* t_cfg = nullptr;
  std::string log_dir;
  std::vector<std::string> extra_log_dirs;
  std::function<void(const undo::RevertOutcome&)> on_complete_callback;
  bool is_reverting = false;
  std::vector<rollback::BatchHistoryRow> manifest_list;
  std::string tree;
  std::string lbl_info;
  std::string btn_execute;  // "" in read-only mode
  std::string btn_logs;
  std::string btn_close;

  // The progress window of the running revert ("" when none) and its widgets.
  std::string prog_win;
  std::string prog_lbl_info;
  std::string pbar;

  void _setup_geometry(const std::string& parent);
  void _build_ui();
  // The least size at which the header, a few rows of the list and the bottom bar with its buttons
  // and status line show whole: from what they ask for, again whenever a wrapped text changes the
  // header's or the bar's height.
  void _update_minimum_size();
  void _discover_manifests();
  void _on_modal_close();
  // Runs `fn` on the interface thread; dropped when the interpreter no longer takes posts.
  void _safe_ui_call(std::function<void()> fn);
  bool _is_latest_for_destination(long long item_idx) const;
  void _on_tree_select_lifo();
  void _open_best_logs_dir();
  void _execute_selected_rollback();

  // The revert's steps on the interface thread (the progress window's sink).
  void _close_prog_win();
  void _update_p(double c_pct, int c_idx, int c_tot);
  void _abort_io(const std::string& msg_err);
  void _abort_parse(const std::string& msg_err);
  void _finish_revert(const undo::RevertOutcome& outcome);

  // The list position of the first selected row, or -1.
  long long selected_index() const;

 private:
  class Sink;

  explicit RollbackHistoryModal(tk::Interp& tk);
  void construct(RollbackHistoryArgs args);
  void build_progress_window();
  void abort_revert(const std::string& text);
  std::string command(std::function<void()> fn);
  std::string text(const char* key, const I18nArgs& kwargs = {}) const;
  // `key` with the number of listed batches as `total`, in the singular for one batch.
  std::string count_text(const char* key) const;
  std::string colour(const char* key) const;

  tk::Interp& tk_;
  std::string path_;
  std::string parent_;
  std::optional<RollbackMaster> master_;
  WindowDialogs* dialogs_ = nullptr;
  platform::ThreadRegistry* registry_ = nullptr;
  RevertWorkerFn worker_;
  rollback::BatchHistoryRow revert_row_;  // the row of the running revert, as it was at its start
  bool prog_grabbed_ = false;
  std::weak_ptr<RollbackHistoryModal> weak_self_;
  tk::OwnedToplevel window_;  // last: its commands go right after the destructor's body
};

}  // namespace kestrix
