/*
 * Keeps the curation buttons, the status line under them and the shared set of unlocked views in
 * step. The keyed unlock and lock translate the caller's key through curation_key, change the set,
 * then the button, then the status line. Work that needs the disk goes through env.lowres_probes:
 * the look runs on a thread of the runner, and its result comes back through env.safe_update_ui
 * before a widget is touched.
 */
#include "kestrix/app_main_mixins/ui_layout/controllers/curation_controller.hpp"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "kestrix/app_main_mixins/ui_layout/controllers/curation_unlock.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/source_folders.hpp"
#include "kestrix/text/cjk_text.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/tk/text_fit.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"

namespace kestrix::controllers {

namespace {

}  // namespace

std::string curation_status_text(ControllerEnv& env, std::string_view key) {
  return keep_cjk_blanks(env.text(std::string(key)));
}

namespace {

// The status under the curation buttons, its lines broken by the shared line breaker.
void set_curation_status(ControllerEnv& env, const std::string& label, std::string_view key, std::string_view colour) {
  env.tk(label, "configure", "-fg", std::string(colour));
  tk::set_wrapped_text(env.tk, label, curation_status_text(env, key));
}

// The button is looked up on each call and configured only when button_exists accepts it, so
// callers need no check of their own for an absent widget.
void set_state(ControllerEnv& env, std::string_view button, const char* state) {
  RoundedButton* b = env.button_of(button);
  if (env.button_exists(b)) b->config({{"state", state}});
}

}  // namespace

void show_curation_status(ControllerEnv& env) {
  const std::string label = env.path_of("lbl_curation_status");
  if (!env.window_exists(label)) return;
  // An absent set counts as empty and gives the locked text.
  const bool ready = env.unlocked_curations != nullptr && !env.unlocked_curations->empty();
  const Palette palette = env.palette();
  set_curation_status(env, label, ready ? "curation_ready_msg" : "curation_locked_msg",
                      palette.at(ready ? "success" : "text_body"));
}

void enable_curation_button(ControllerEnv& env, std::string_view which) {
  if (env.get_bool("var_dry_run")) return;
  // Phase 1, under either of its names, also starts the low-quality probe; its own unlock below
  // does not wait for the result. A destination of blanks only is trimmed to nothing and starts no
  // probe.
  if (which == "phase1" || which == "hygiene") {
    RoundedButton* lowres = env.button_of("btn_curate_lowres");
    const std::string dst(trim_ascii(env.get_text("var_dst")));
    if (env.button_exists(lowres) && !dst.empty() && env.lowres_probes != nullptr && env.safe_update_ui) {
      // The probe keeps a copy of the environment: the application object outlives it, because
      // the runner that owns the thread waits for it before the window goes.
      env.lowres_probes->start(dst, [env_copy = env]() mutable { unlock_lowres(env_copy); }, env.safe_update_ui);
    }
  }
  const CurationKey* key = curation_key(which);
  if (key == nullptr) return;
  // The set holds canonical keys: "hygiene" and "phase1" both leave the one entry "phase1", so
  // locking under either name removes it.
  if (env.unlocked_curations) env.unlocked_curations->insert(std::string(key->canonical));
  set_state(env, key->button, "normal");
  const std::string label = env.path_of("lbl_curation_status");
  if (env.window_exists(label)) {
    set_curation_status(env, label, "curation_ready_msg", env.palette().at("success"));
  }
}

void lock_curation_button(ControllerEnv& env, std::string_view which) {
  const CurationKey* key = curation_key(which);
  if (key == nullptr) return;
  if (env.unlocked_curations) env.unlocked_curations->erase(std::string(key->canonical));
  set_state(env, key->button, "disabled");
  // Comes after the erase because it reads the set. With phase1 and phase2 open, locking phase1
  // keeps the ready text; locking phase2 as well brings the locked one.
  show_curation_status(env);
}

void unlock_lowres(ControllerEnv& env) {
  if (env.closing()) return;
  if (env.unlocked_curations) env.unlocked_curations->insert(std::string(CURATION_LOW_RES));
  set_state(env, "btn_curate_lowres", "normal");
}

void follow_library_after_rollback(ControllerEnv& env) {
  if (env.unlocked_curations == nullptr) return;
  std::vector<std::string> views;
  // Phase 3 is left out and keeps its state: curation_view_folders has no folders for it, so a
  // look would report it as empty.
  for (std::string_view view : {CURATION_PHASE1, CURATION_LOW_RES, CURATION_PHASE2}) {
    if (env.unlocked_curations->count(std::string(view)) != 0) views.emplace_back(view);
  }
  if (views.empty()) return;
  const std::string dst(trim_ascii(env.get_text("var_dst")));
  // No look is possible without all three, so the views are locked unchecked.
  if (dst.empty() || env.lowres_probes == nullptr || !env.safe_update_ui) {
    for (const std::string& view : views) lock_curation_button(env, view);
    return;
  }
  // The look keeps a copy of the environment, as the low-quality probe does.
  env.lowres_probes->start_look(
      [env_copy = env, views, dst](const std::atomic<bool>* stop) mutable -> std::function<void()> {
        std::vector<std::string> emptied;
        for (const std::string& view : views) {
          // A stop request also gives false here, so a stopped look may list views that do hold
          // files. The runner does not hand that step over, because its gate is closed by then.
          if (!curation_view_has_files(view, dst, stop)) emptied.push_back(view);
        }
        // An empty function tells the runner that there is nothing to hand over.
        if (emptied.empty()) return {};
        return [env_copy, emptied]() mutable {
          if (env_copy.closing()) return;
          for (const std::string& view : emptied) lock_curation_button(env_copy, view);
        };
      },
      env.safe_update_ui);
}

void reset_curation_buttons(ControllerEnv& env) {
  if (env.unlocked_curations) env.unlocked_curations->clear();
  // Walks the buttons rather than CURATION_KEYS, which names some of them twice.
  for (std::string_view button : CURATION_BUTTONS) set_state(env, button, "disabled");
  const std::string label = env.path_of("lbl_curation_status");
  if (env.window_exists(label)) {
    set_curation_status(env, label, "curation_locked_msg", env.palette().at("text_body"));
  }
}

}  // namespace kestrix::controllers
