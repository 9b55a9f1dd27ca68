// The source scan and the two questions the ingest worker puts to the person, as operations of
// the pipeline feature class. The scan is engine code (ingest/scan, run by orchestration/); the
// questions are the window's.

#include <memory>

#include "kestrix/app_main_mixins/pipeline_ingest/pipeline_ingest_mixin.hpp"
#include "kestrix/app_main_mixins/shared/app_run_controls.hpp"
#include "kestrix/app_main_mixins/shared/live_diagnostics.hpp"
#include "kestrix/app_main_mixins/shared/ui_question.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/tk/tcl_error.hpp"

namespace kestrix {

// Forwards the source scan to the engine and asks the person two questions on behalf of the ingest
// worker. Both questions pass ask_on_interface_thread a context, a fallback answer and a lambda
// that opens the dialog. The lambda first checks the window and the cancel event, then settles the
// shared slot by answering or giving up. The yes/no dialog returns its answer directly, while the
// folder choice arrives through a callback.
bool PipelineIngestMixin::_main_window_exists() {
  if (interp().dying()) return false;
  try {
    return interp().eval("winfo", "exists", ".") == "1";
  } catch (const tk::TclError&) {
    return false;  // the root window is gone: Tk refuses its commands
  }
}

SourceScanResult PipelineIngestMixin::_scan_phase1_sources(const std::vector<std::string>& src_dirs_snap,
                                                           const std::string& prof, const ExtSet& target_exts,
                                                           bool dry_run, const std::string& lang) {
  return orchestration::scan_phase1_sources(_app_run_window, src_dirs_snap, prof, target_exts, dry_run, lang);
}

bool PipelineIngestMixin::_prompt_downloads_exec_authorization(const std::string& folder_path,
                                                               const std::string& lang) {
  const UiQuestionContext ctx{interp(), _cancel_event, _closing_in_progress};
  // folder_path and lang are captured as copies, so the lambda does not depend on the caller's
  // references.
  return ask_on_interface_thread<bool>(ctx, false, [this, folder_path, lang](const std::shared_ptr<UiAnswerSlot<bool>>& slot) {
    // Checked when the lambda runs, since the window can go or the run be cancelled after the
    // question was asked.
    if (!_main_window_exists() || _cancel_event.is_set()) {
      slot->give_up();
      return;
    }
    bool yes = false;
    try {
      const std::string title = t_text(lang, "downloads_exec_title");
      // Trailing slashes are cut first, so /in/Tools/ shows as Tools.
      _set_status_line(
          "\u23F8 " + title + ": " + std::string(path_file_name(path_without_trailing_slashes(folder_path))),
          t_cfg.at("warning"));
      const std::string message = t_text(lang, "downloads_exec_msg", {{"path", clean_display_path(folder_path)}});
      yes = _get_window_dialogs().ask_yes_no_warning(".", title, message);
    } catch (const tk::TclError&) {
      // A Tk failure counts as a refusal: the slot is answered with false.
      yes = false;
    }
    slot->answer(yes);
  });
}

std::set<std::string> PipelineIngestMixin::_prompt_deferred_exec_audio_folders(
    const std::vector<DeferredExecutableFolder>& deferred_list, const std::string& lang) {
  // Comes before the empty check, so a call from the wrong thread is refused even with nothing to
  // ask.
  ui_question_detail::refuse_on_interface_thread(interp());
  if (deferred_list.empty()) return {};
  std::vector<DeferredFolderRow> rows;
  rows.reserve(deferred_list.size());
  // A row carries the number of audio files, not their paths: twelve files give 12.
  for (const auto& d : deferred_list) rows.push_back({d.folder, d.trigger, static_cast<long long>(d.audio_files.size())});
  using Keys = std::set<std::string>;
  const UiQuestionContext ctx{interp(), _cancel_event, _closing_in_progress};
  return ask_on_interface_thread<Keys>(ctx, Keys{}, [this, rows, lang](const std::shared_ptr<UiAnswerSlot<Keys>>& slot) {
    if (!_main_window_exists() || _cancel_event.is_set()) {
      slot->give_up();
      return;
    }
    try {
      _set_status_line(t_text(lang, "def_exec_title"), t_cfg.at("warning"));
      DeferredFoldersRequest request;
      request.parent = ".";
      request.rows = rows;
      request.theme = t_cfg;
      request.lang = lang;
      // The callback holds its own reference to the slot, which keeps it alive until the selection
      // arrives.
      request.on_done = [slot](std::vector<std::string> sel_paths) {
        Keys keys;
        // The result holds comparison keys, not the paths as selected, so callers must look
        // folders up by folder_comparison_key. Paths with equal keys merge into one entry.
        for (const std::string& p : sel_paths) keys.insert(folder_comparison_key(p));
        slot->answer(std::move(keys));
      };
      _get_window_dialogs().open_deferred_folders(std::move(request));
    } catch (const tk::TclError&) {
      slot->give_up();
    }
  });
}

}  // namespace kestrix
