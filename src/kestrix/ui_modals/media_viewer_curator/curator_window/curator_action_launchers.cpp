// The curator window's isolation launcher and its result step. The worker runs on a thread the
// application object owns (its thread registry), so the application's orderly close asks it to
// stop before its next item and joins it; closing the curator does not wait for it.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/host_contract/host_protocol.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/runtime_logging/crash_report.hpp"
#include "kestrix/curator/curator_actions/curator_action_inputs.hpp"
#include "kestrix/curator/curator_actions/curator_isolate.hpp"
#include "kestrix/curator/curator_actions/curator_time_shift.hpp"
#include "kestrix/curator/curator_actions/library_action_host.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/document_curator_modal.hpp"

namespace kestrix {

namespace {

// Base folder for curator_path_key. Falls back to "/" when getcwd fails, for example because the
// current folder was removed or its path does not fit the buffer.
std::string process_cwd() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string("/");
}

// Sends an error that ended a worker to the crash report (or the window's replacement).
void report_error(const std::function<void(std::exception_ptr)>& report, std::exception_ptr error) {
  // A null pointer means that the worker left no exception, so there is nothing to send.
  if (!error) return;
  // Nothing may escape from here: the call stands outside the worker's own try block, and an
  // exception would skip the hand-over that brings the window's controls back.
  try {
    if (report) {
      report(error);
    } else {
      write_crash_report(error);
    }
  } catch (...) {
    std::cerr << "[CURATOR ACTION ERROR] the error could not be reported\n";
  }
}

// Runs an action's worker: anything it throws becomes the result's error (with its exception, for
// the crash report), logged under `log_tag` when there is one; then the error is reported.
template <class Result, class Work>
void run_action_worker(Result& result, const std::function<void(std::exception_ptr)>& report, const char* log_tag,
                       Work&& work) {
  try {
    // The assignment happens only when the work returns. If it throws, `result` keeps what the
    // launcher put in beforehand, such as the dry-run flag, and its lists stay as they were.
    result = work();
  } catch (const std::exception& e) {
    result.error = e.what();
    result.error_ptr = std::current_exception();
    if (log_tag != nullptr) std::cerr << log_tag << e.what() << "\n";
  } catch (...) {
    result.error = "unknown error";
    result.error_ptr = std::current_exception();
    if (log_tag != nullptr) std::cerr << log_tag << "unknown error\n";
  }
  // Also covers an exception that the work caught itself and returned in `error_ptr`.
  report_error(report, result.error_ptr);
}

// True only when the journal names a primary manifest and that file exists on disk. A name whose
// file has gone counts as not open, so the launchers then start a new manifest.
bool manifest_open(HostRun& run) {
  struct stat st {};
  const std::optional<std::string> current = run._run_journal().primary();
  return current && !current->empty() && ::stat(win_extended_path(*current).c_str(), &st) == 0;
}

}  // namespace

// Sets the flag that the three launchers test first, then the look of the controls. Each launcher
// switches it on before its thread starts; the matching finish step switches it off, or the
// launcher does when no thread could be started.
void DocumentCuratorModal::set_action_controls(bool running) {
  _action_running = running;
  const char* state = running ? "disabled" : "normal";
  const char* cursor = running ? "watch" : "hand2";
  for (const std::string* b : {&btn_to_docs, &btn_to_lowres, &btn_to_hygiene, &btn_shift_time, &btn_restore}) {
    // A button may never have been built (empty path) or may already be destroyed; configuring it
    // would then be a Tcl error.
    if (b->empty() || tk_.eval("winfo", "exists", *b) != "1") continue;
    tk_(*b, "configure", "-state", state, "-cursor", cursor);
  }
  if (!combo_session.empty() && tk_.eval("winfo", "exists", combo_session) == "1") {
    // Returns to "readonly" and not "normal", so that the user can pick a session but not type
    // into the box.
    tk_(combo_session, "configure", "-state", running ? "disabled" : "readonly");
  }
}

// Asks for confirmation, copies everything the worker needs into a snapshot, and starts the
// thread. The snapshot matters because the worker runs beside the interface thread and must not
// read widgets, settings or the window's lists.
void DocumentCuratorModal::_execute_isolate_from_library(const std::string& target_kind) {
  if (_action_running) return;  // one action at a time
  WindowDialogs& dialogs = app.dialogs._get_window_dialogs();
  if (selected_files.empty()) {
    dialogs.show_info(path_, text("msg_warning"), text("cur_warn_none"));
    return;
  }
  const std::string prof_snap = app.settings.var_profile.get();
  CuratorIsolateSnapshot snap;
  snap.target_kind = target_kind;
  snap.library_root = dst_root;
  // Any kind other than "docs" and "low_res" falls through to the Phase1_Hygiene folder; "low_res"
  // and that fallback share the catalogue status HYGIENE.
  if (target_kind == "docs") {
    snap.dest_dir = docs_dir;
    snap.dest_label = "Kestrix Documents";
    snap.db_status = "DOCUMENT";
  } else if (target_kind == "low_res") {
    snap.dest_dir = get_quarantine_dir(dst_root, "Low_Resolution_Or_No_EXIF", prof_snap);
    snap.dest_label = "Low_Resolution_Or_No_EXIF";
    snap.db_status = "HYGIENE";
  } else {
    snap.dest_dir = get_quarantine_dir(dst_root, "Phase1_Hygiene", prof_snap);
    snap.dest_label = "Phase1_Hygiene";
    snap.db_status = "HYGIENE";
  }
  const std::string question =
      t_drawn(lang, "cur_confirm_isolate",
             {{"n", static_cast<long long>(selected_files.size())}, {"dest", snap.dest_label}});
  if (!dialogs.ask_yes_no(path_, text("msg_info"), question)) return;

  // Only after the confirmation, so that a "no" leaves the controls untouched.
  set_action_controls(true);
  snap.files_to_move = curator_selection_order(selected_files);
  snap.dry_run_snap = app.settings.var_dry_run.get();
  const std::string suffix_clean = sanitize_clean_name(trim_ascii(app.settings.var_coll_suffix.get()), "media");
  // A cleaned suffix of Trip gives the folder "Kestrix Trip" below dst_root. Only this launcher
  // adds the collection folder to the protected roots; restore and time shift pass the list
  // without it.
  const std::string coll_root = join_path(dst_root, "Kestrix " + suffix_clean);
  snap.db_p_snap = _resolve_catalog_db_path();
  snap.term_photo = app.text.t("prefix_photo");
  snap.term_video = app.text.t("prefix_video");
  snap.protected_roots = {coll_root, quarantine_dir, docs_dir, messengers_dir, join_path(dst_root, "Kestrix History"),
                          dst_root};
  // A dry run starts no manifest. A real run reuses one that is still open, so several actions in
  // a row can share it, and it is in place before the worker begins.
  if (!snap.dry_run_snap) {
    if (!manifest_open(app.run)) app.run._start_new_manifest(snap.dry_run_snap, dst_root);
  }

  HostRun& host_run = app.run;
  HostText& host_text = app.text;
  // The thread gets a weak reference in place of `this`, so the curator can be closed while the
  // worker runs. The run and text objects are captured by reference and must therefore outlive the
  // thread.
  std::weak_ptr<DocumentCuratorModal> token = weak_self_;
  std::function<void(int)> on_restore = on_restore_callback;
  std::function<void(std::exception_ptr)> report = report_worker_error;
  auto body = [&host_run, &host_text, token, on_restore, report, snap](const platform::Event& stop) {
    CuratorIsolateResult result;
    // Filled in before the work starts, so the closing message still has its folder label if the
    // worker throws.
    result.dry_run = snap.dry_run_snap;
    result.dest_label = snap.dest_label;
    run_action_worker(result, report, "[CURATOR ISOLATE ERROR] ", [&] {
      const std::unique_ptr<LibraryActionHost> host = host_run._library_action_host(stop);
      return curator_isolate_worker(snap, *host);
    });
    // The hand-over always happens, so the controls come back even after an error.
    host_text.safe_update_ui([token, on_restore, result = std::move(result)] {
      const int moved = static_cast<int>(result.moved_pairs.size());
      // Runs before the window is tested, so the listener learns of moved files even when the
      // curator was closed meanwhile. A dry run or an empty result is not announced.
      if (on_restore && moved > 0 && !result.dry_run) on_restore(moved);
      auto w = token.lock();
      // The object can outlive its Tk window, so a successful lock is not enough. Holding `w` also
      // keeps the object alive while the finish step shows its message boxes.
      if (!w || !w->window_.alive() || !w->winfo_exists()) return;
      w->_finish_isolate_ui(result);
    });
  };
  // When start() returns false no thread will post a hand-over, so the controls have to be
  // released here.
  if (!app.run_state._thread_registry.start("curator_action", "CuratorIsolate", body)) set_action_controls(false);
}

// Takes the moved files out of the list, the selection and the thumbnail cache, then redraws and
// reports. The controls come back first, before any message box waits for the user.
void DocumentCuratorModal::_finish_isolate_ui(const CuratorIsolateResult& result) {
  set_action_controls(false);
  if (!result.dry_run && !result.moved_pairs.empty()) {
    // Both sides of the comparison are keyed against the same current folder, so the match does
    // not rest on the raw spelling of the paths.
    const std::string cwd = process_cwd();
    std::set<std::string> moved;
    for (const auto& [old_path, new_path] : result.moved_pairs) moved.insert(curator_path_key(old_path, cwd));
    std::vector<std::string> kept;
    for (const std::string& item : file_list) {
      if (moved.count(curator_path_key(item, cwd)) == 0) kept.push_back(item);
    }
    file_list = std::move(kept);
    // Walks a copy, because erasing from the selection would invalidate the loop's iterator;
    // `item` also has to stay valid for the cache search after the erase.
    for (const std::string& item : std::set<std::string>(selected_files)) {
      if (moved.count(curator_path_key(item, cwd)) == 0) continue;
      selected_files.erase(item);
      for (auto it = thumb_cache.begin(); it != thumb_cache.end(); ++it) {
        // The cache is matched by the exact string, not by key. The loop must stop after erase(),
        // which invalidates the iterator.
        if (it->first == item) {
          thumb_cache.erase(it);
          break;
        }
      }
    }
  }
  _update_counter_label();
  _update_scroll_region();
  render_visible_grid();
  // After an error two boxes appear in turn: the error, then the number of files moved. If the
  // worker threw, that number is 0, since its own result never arrived.
  if (result.error) app.dialogs._get_window_dialogs().show_error(path_, text("msg_error"), *result.error);
  app.dialogs._get_window_dialogs().show_info(
      path_, text("msg_info"),
      t_drawn(lang, "cur_done_isolate",
             {{"n", static_cast<long long>(result.moved_pairs.size())}, {"dest", result.dest_label}}));
}

// Follows the same course as the isolation launcher: guard, question, snapshot, manifest, thread.
// The differences are the folder-structure choice in the snapshot and the catalogue opener handed
// to the worker.
void DocumentCuratorModal::_execute_smart_restore() {
  if (_action_running) return;  // one action at a time
  WindowDialogs& dialogs = app.dialogs._get_window_dialogs();
  if (selected_files.empty()) {
    dialogs.show_info(path_, text("msg_warning"), text("cur_warn_none"));
    return;
  }
  const std::string question =
      t_drawn(lang, "cur_confirm_restore", {{"n", static_cast<long long>(selected_files.size())}});
  if (!dialogs.ask_yes_no(path_, text("msg_info"), question)) return;
  // Library items are already where an ingest puts them.
  if (current_view_key() == "catalog_all") return;

  set_action_controls(true);
  CuratorRestoreSnapshot snap;
  snap.files_to_restore = curator_selection_order(selected_files);
  snap.dry_run_snap = app.settings.var_dry_run.get();
  snap.suffix_clean = sanitize_clean_name(trim_ascii(app.settings.var_coll_suffix.get()), "media");
  snap.prof_snap = app.settings.var_profile.get();
  snap.struct_idx_snap = 0;
  try {
    // No choice and a negative index both become 0: an empty value gives 0, -1 gives 0, and 2
    // stays 2. A throwing lookup also ends at 0, so the restore goes ahead with the first
    // structure.
    snap.struct_idx_snap = std::max(0, app.struct_choice._struct_choice().value_or(0));
  } catch (const std::exception&) {
    snap.struct_idx_snap = 0;
  }
  snap.dst_root_snap = dst_root;
  snap.db_p_snap = _resolve_catalog_db_path();
  snap.protected_roots = {quarantine_dir, docs_dir, messengers_dir, join_path(dst_root, "Kestrix History"), dst_root};
  if (!snap.dry_run_snap && !manifest_open(app.run)) app.run._start_new_manifest(snap.dry_run_snap, snap.dst_root_snap);

  HostRun& host_run = app.run;
  HostText& host_text = app.text;
  std::weak_ptr<DocumentCuratorModal> token = weak_self_;
  std::function<void(int)> on_restore = on_restore_callback;
  std::function<void(std::exception_ptr)> report = report_worker_error;
  // Copied on the interface thread, like the callbacks, so the worker does not reach into the
  // window for it.
  CuratorRestoreCatalogOpener opener = restore_catalog_opener_for_test;
  auto body = [&host_run, &host_text, token, on_restore, report, opener, snap](const platform::Event& stop) {
    CuratorRestoreResult result;
    result.dry_run = snap.dry_run_snap;
    run_action_worker(result, report, nullptr, [&] {
      const std::unique_ptr<LibraryActionHost> host = host_run._library_action_host(stop);
      return curator_restore_worker(snap, *host, opener);
    });
    // The hand-over always happens, so the controls come back even after an error.
    host_text.safe_update_ui([token, on_restore, result = std::move(result)] {
      const int restored = static_cast<int>(result.restored_paths.size());
      // As with isolation, the listener is told before the window is tested, so a closed curator
      // does not swallow the news.
      if (on_restore && restored > 0 && !result.dry_run) on_restore(restored);
      auto w = token.lock();
      if (!w || !w->window_.alive() || !w->winfo_exists()) return;
      w->_finish_restore_ui(result);
    });
  };
  if (!app.run_state._thread_registry.start("curator_action", "CuratorRestore", body)) set_action_controls(false);
}

// Unlike the isolation step, this one compares plain strings. The worker has to return each path
// exactly as it is spelled in `file_list`, or the item stays in the grid.
void DocumentCuratorModal::_finish_restore_ui(const CuratorRestoreResult& result) {
  set_action_controls(false);
  if (!result.dry_run) {
    for (const std::string& p : result.restored_paths) {
      // Removes the first match only; a path that is no longer listed is passed over.
      if (auto it = std::find(file_list.begin(), file_list.end(), p); it != file_list.end()) file_list.erase(it);
      selected_files.erase(p);
      for (auto it = thumb_cache.begin(); it != thumb_cache.end(); ++it) {
        if (it->first == p) {
          thumb_cache.erase(it);
          break;
        }
      }
      // Forgets an earlier thumbnail failure too, so no state about the path outlives its place in
      // the list.
      _failed_thumbs.erase(p);
    }
  }
  _update_counter_label();
  _update_scroll_region();
  render_visible_grid();
  WindowDialogs& dialogs = app.dialogs._get_window_dialogs();
  if (result.error) {
    dialogs.show_error(path_, text("msg_error"), *result.error);
  }
  dialogs.show_info(path_, text("msg_info"),
                    t_drawn(lang, "cur_done_restore", {{"n", static_cast<long long>(result.restored_paths.size())}}));
  // Closes the curator once a real restore has left it empty. The window is tested again because
  // the user may have closed it while the message boxes were open.
  if (!result.dry_run && file_list.empty() && window_.alive() && winfo_exists()) _close_cleanly();
}

// Checks the hours before asking, then snapshots and starts the worker like the other launchers.
// Its hand-over differs: the listener is called from the finish step while the window lives, and
// directly from the hand-over when it is gone.
void DocumentCuratorModal::_execute_batch_time_shift() {
  if (_action_running) return;  // one action at a time
  WindowDialogs& dialogs = app.dialogs._get_window_dialogs();
  if (selected_files.empty()) {
    dialogs.show_info(path_, text("msg_warning"), text("cur_warn_none"));
    return;
  }
  int delta_hours = 0;
  try {
    // A missing variable or text that cannot be parsed becomes 0, and curator_shift_hours_valid
    // then decides whether to go on.
    delta_hours = var_shift_hours.empty() ? 0 : curator_parse_shift_hours(tk_.get_var(var_shift_hours));
  } catch (const std::exception&) {
    delta_hours = 0;
  }
  if (!curator_shift_hours_valid(delta_hours)) {
    dialogs.show_warning(path_, text("msg_warning"), text("cur_shift_invalid"));
    return;
  }
  const std::string question = t_drawn(lang, "cur_confirm_shift",
                                      {{"n", static_cast<long long>(selected_files.size())},
                                       {"h", curator_signed_hours(delta_hours)}});
  if (!dialogs.ask_yes_no(path_, text("msg_info"), question)) return;

  set_action_controls(true);
  CuratorShiftSnapshot snap;
  snap.delta_hours = delta_hours;
  snap.files_to_shift = curator_selection_order(selected_files);
  snap.dry_run_snap = app.settings.var_dry_run.get();
  snap.write_exif_snap = false;
  if (!var_write_exif_shift.empty()) {
    try {
      const std::string v = tk_.get_var(var_write_exif_shift);
      // The variable arrives as text: empty, "0" and "false" mean off, and anything else, such as
      // "1", means on. If it cannot be read, the option stays off, so file metadata is not chosen
      // for writing by accident.
      snap.write_exif_snap = !v.empty() && v != "0" && v != "false";
    } catch (const std::exception&) {
      snap.write_exif_snap = false;
    }
  }
  snap.prefix_photo_snap = app.text.t("prefix_photo");
  snap.prefix_video_snap = app.text.t("prefix_video");
  snap.db_p_shift = _resolve_catalog_db_path();
  snap.dst_root = dst_root;
  snap.protected_roots = {quarantine_dir, docs_dir, messengers_dir, join_path(dst_root, "Kestrix History"), dst_root};
  if (!snap.dry_run_snap && !manifest_open(app.run)) app.run._start_new_manifest(snap.dry_run_snap, dst_root);

  HostRun& host_run = app.run;
  HostText& host_text = app.text;
  std::weak_ptr<DocumentCuratorModal> token = weak_self_;
  std::function<void(int)> on_restore = on_restore_callback;
  std::function<void(std::exception_ptr)> report = report_worker_error;
  auto body = [&host_run, &host_text, token, on_restore, report, snap](const platform::Event& stop) {
    CuratorShiftResult result;
    // Kept if the worker throws, so the closing message still names the hours that were asked for.
    result.delta_hours = snap.delta_hours;
    result.dry_run = snap.dry_run_snap;
    run_action_worker(result, report, nullptr, [&] {
      const std::unique_ptr<LibraryActionHost> host = host_run._library_action_host(stop);
      return curator_time_shift_worker(snap, *host);
    });
    // The hand-over always happens, so the controls come back even after an error.
    host_text.safe_update_ui([token, on_restore, result = std::move(result)] {
      auto w = token.lock();
      if (!w || !w->window_.alive() || !w->winfo_exists()) {
        // The finish step makes this call itself under the same conditions, so calling it here
        // only for a closed window gives one notification and not two.
        if (on_restore && !result.dry_run && !result.updated_map.empty()) on_restore(result.shifted_count);
        return;
      }
      w->_finish_shift_ui(result);
    });
  };
  if (!app.run_state._thread_registry.start("curator_action", "CuratorTimeShift", body)) set_action_controls(false);
}

// Shifted files stay in the curator, but their paths may have changed. List entries are therefore
// replaced in place, while selection, thumbnails and tips stored under the old paths are dropped.
void DocumentCuratorModal::_finish_shift_ui(const CuratorShiftResult& result) {
  set_action_controls(false);
  if (!result.dry_run && !result.updated_map.empty()) {
    const std::string cwd = process_cwd();
    std::map<std::string, std::string> lookup;
    // Maps the old path's key to the new path; if two old paths share a key, the later one wins.
    for (const auto& [old_path, new_path] : result.updated_map) lookup[curator_path_key(old_path, cwd)] = new_path;
    for (std::string& item : file_list) {
      // With a.jpg renamed to b.jpg, the entry a.jpg becomes b.jpg at the same position; entries
      // without a match keep their text.
      if (auto it = lookup.find(curator_path_key(item, cwd)); it != lookup.end()) item = it->second;
    }
    // Iterates over a copy because the body erases from the selection. The old name is dropped,
    // not renamed, so shifted files end up unselected.
    for (const std::string& item : std::set<std::string>(selected_files)) {
      if (lookup.count(curator_path_key(item, cwd)) == 0) continue;
      selected_files.erase(item);
      for (auto it = thumb_cache.begin(); it != thumb_cache.end(); ++it) {
        if (it->first == item) {
          thumb_cache.erase(it);
          break;
        }
      }
      // The tip cache is changed only while this lock is held; it is released at the end of each
      // pass, before the facets are reloaded.
      std::lock_guard lock(state_->_meta_tip_lock);
      auto& tips = state_->_meta_tip_cache;
      tips.erase(std::remove_if(tips.begin(), tips.end(), [&](const auto& e) { return e.first == item; }), tips.end());
    }
    // The facets are read anew before the current view applies them, and the listener is told
    // after both, when the window already shows the new paths.
    _load_catalog_facets();
    if (!combo_session.empty()) _apply_active_view_facets(current_view_key());
    if (on_restore_callback) on_restore_callback(result.shifted_count);
  }
  _update_counter_label();
  render_visible_grid();
  WindowDialogs& dialogs = app.dialogs._get_window_dialogs();
  if (result.error) dialogs.show_error(path_, text("msg_error"), *result.error);
  // The hours come from the result, not from the entry field, which the user may have edited while
  // the worker ran.
  dialogs.show_info(path_, text("msg_info"),
                    t_drawn(lang, "cur_done_shift",
                           {{"n", static_cast<long long>(result.shifted_count)},
                            {"h", curator_signed_hours(result.delta_hours)}}));
}

}  // namespace kestrix
