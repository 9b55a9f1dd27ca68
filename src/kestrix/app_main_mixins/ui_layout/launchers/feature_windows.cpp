/*
 * Connects the launchers' requests to the real feature windows. Each opener takes a narrow bundle
 * of host parts and a request by value, moves the request into the window's own argument struct,
 * adds the services that window needs, and opens it. The answer is the new window's Tk path,
 * obtained through path_of. fill_real_feature_windows puts these openers into the factory entries
 * that are still empty, which is how replacements set beforehand survive.
 */
#include "kestrix/app_main_mixins/ui_layout/launchers/feature_windows.hpp"

#include <stdexcept>
#include <utility>

// The curator's header comes first: it uses the name `Status`, which an X11 header of the
// duplicate finder's defines as a macro.
#include "kestrix/ui_modals/media_viewer_curator/curator_window/document_curator_modal.hpp"
#include "kestrix/ui_modals/history_similarity/rollback_history/rollback_history_modal.hpp"
#include "kestrix/ui_modals/history_similarity/cluster_review/cluster_similarity_modal.hpp"
#include "kestrix/host_contract/host_protocol.hpp"
#include "kestrix/updater/window/update_check_modal.hpp"
#include "kestrix/dedup_tool/dedup_window/dedup_window.hpp"

namespace kestrix {

namespace {

// The windows are handed back as weak pointers, so opening one here does not keep it alive. If the
// window is already gone when the pointer is locked, the path is empty, and callers have to expect
// that.
template <class W>
std::string path_of(const std::weak_ptr<W>& weak) {
  const auto w = weak.lock();
  return w ? w->path() : std::string();
}

std::string open_curator(CuratorHost app, CuratorOpenRequest r) {
  CuratorArgs a;
  a.dst_root = std::move(r.dst_root);
  a.log_dir = std::move(r.log_dir);
  a.theme_cfg = r.theme_cfg;
  a.initial_source = std::move(r.initial_source);
  a.on_restore_callback = std::move(r.on_restore_callback);
  a.lang = std::move(r.lang);
  return path_of(DocumentCuratorModal::open(app, std::move(a)));
}

std::string open_rollback_history(RollbackWindowHost app, RollbackOpenRequest r) {
  RollbackHistoryArgs a;
  a.parent = ".";
  a.master.emplace(RollbackMaster{.dialogs = app.dialogs, .run_state = app.run_state, .run = app.run});
  a.log_dir = std::move(r.log_dir);
  a.theme_cfg = r.theme_cfg;
  a.on_complete_callback = std::move(r.on_complete_callback);
  a.readonly_mode = r.readonly_mode;
  a.lang = std::move(r.lang);
  a.extra_log_dirs = std::move(r.extra_log_dirs);
  return path_of(RollbackHistoryModal::open(app.text.interp(), std::move(a)));
}

std::string open_dedup(DedupWindowHost app, DedupOpenRequest r) {
  dedup::DedupWindowServices s;
  s.registry = &app.run_state._thread_registry;
  // The capture binds to the HostText that `app.text` refers to, not to `app`, which is a by-value
  // parameter and ends when this function returns. The HostText therefore has to outlive every use
  // of `post`. Work passed to `post` goes through safe_update_ui instead of being run directly.
  s.post = [&text = app.text](std::function<void()> fn) { text.safe_update_ui(std::move(fn)); };
  s.dialogs = &app.dialogs._get_window_dialogs();
  s.private_log_dir = app.records.log_dir;
  return path_of(dedup::KestrixDedupModal::open(app.text.interp(), ".", r.initial_theme, r.lang, std::move(s)));
}

std::string open_update_checker(UpdateCheckWindowHost app, UpdateCheckOpenRequest r) {
  UpdateCheckServices s;
  s.registry = &app.run_state._thread_registry;
  // Captures the host's text object by reference for the same reason as in open_dedup.
  s.post = [&text = app.text](std::function<void()> fn) { text.safe_update_ui(std::move(fn)); };
  s.dialogs = &app.dialogs._get_window_dialogs();
  // Both branches name an existing palette, so the reference binds without a copy. This is the
  // only opener that replaces a null palette; the curator, rollback and cluster review openers
  // pass the pointer on as it came.
  const Palette& theme = r.theme_cfg != nullptr ? *r.theme_cfg : app.display.t_cfg;
  return path_of(UpdateCheckModal::open(app.text.interp(), ".", theme, r.lang, std::move(s)));
}

std::string open_cluster_review(ClusterReviewWindowHost app, ClusterReviewOpenRequest r) {
  ClusterReviewArgs a;
  a.parent = ".";
  // Moves the vector of shared pointers, not the clusters, so the window gets the same records
  // that the caller may still hold.
  a.clusters = std::move(r.clusters);
  a.theme_cfg = r.theme_cfg;
  a.on_finish_callback = std::move(r.on_finish_callback);
  a.initial_open_eyes = r.initial_open_eyes;
  a.on_open_eyes_changed = std::move(r.on_open_eyes_changed);
  a.lang = std::move(r.lang);
  a.on_auto_isolate_clones = std::move(r.on_auto_isolate_clones);
  a.registry = &app.run_state._thread_registry;
  a.dialogs = &app.dialogs._get_window_dialogs();
  return path_of(ClusterSimilarityModal::open(app.text.interp(), std::move(a)));
}

}  // namespace

// Each entry is tested on its own: a factory with just open_dedup preset keeps that one and
// receives the other four. A second call changes nothing.
void fill_real_feature_windows(FeatureWindowFactory& f) {
  if (!f.open_curator) f.open_curator = open_curator;
  if (!f.open_rollback_history) f.open_rollback_history = open_rollback_history;
  if (!f.open_dedup) f.open_dedup = open_dedup;
  if (!f.open_update_checker) f.open_update_checker = open_update_checker;
  if (!f.open_cluster_review) f.open_cluster_review = open_cluster_review;
}

FeatureWindowFactory real_feature_windows() {
  // Starts with all entries empty, so every one of them receives the real opener.
  FeatureWindowFactory f;
  fill_real_feature_windows(f);
  return f;
}

}  // namespace kestrix
