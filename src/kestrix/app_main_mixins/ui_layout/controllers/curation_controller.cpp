#include "kestrix/app_main_mixins/ui_layout/controllers/curation_controller.hpp"

#include "kestrix/app_main_mixins/ui_layout/controllers/curation_unlock.hpp"
#include "kestrix/app_main_mixins/ui_layout/controllers/source_folders.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"

namespace kestrix::controllers {

namespace {

void set_state(ControllerEnv& env, std::string_view button, const char* state) {
  RoundedButton* b = env.button_of(button);
  if (env.button_exists(b)) b->config({{"state", state}});
}

}  // namespace

void show_curation_status(ControllerEnv& env) {
  const std::string label = env.path_of("lbl_curation_status");
  if (!env.window_exists(label)) return;
  const bool ready = env.unlocked_curations != nullptr && !env.unlocked_curations->empty();
  const Palette palette = env.palette();
  env.tk(label, "configure", "-text", env.text(ready ? "curation_ready_msg" : "curation_locked_msg"), "-fg",
         std::string(palette.at(ready ? "success" : "text_body")));
}

void enable_curation_button(ControllerEnv& env, std::string_view which) {
  if (env.get_bool("var_dry_run")) return;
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
  if (env.unlocked_curations) env.unlocked_curations->insert(std::string(key->canonical));
  set_state(env, key->button, "normal");
  const std::string label = env.path_of("lbl_curation_status");
  if (env.window_exists(label)) {
    env.tk(label, "configure", "-text", env.text("curation_ready_msg"), "-fg",
           std::string(env.palette().at("success")));
  }
}

void lock_curation_button(ControllerEnv& env, std::string_view which) {
  const CurationKey* key = curation_key(which);
  if (key == nullptr) return;
  if (env.unlocked_curations) env.unlocked_curations->erase(std::string(key->canonical));
  set_state(env, key->button, "disabled");
  show_curation_status(env);
}

void unlock_lowres(ControllerEnv& env) {
  if (env.closing()) return;
  if (env.unlocked_curations) env.unlocked_curations->insert(std::string(CURATION_LOW_RES));
  set_state(env, "btn_curate_lowres", "normal");
}

void reset_curation_buttons(ControllerEnv& env) {
  if (env.unlocked_curations) env.unlocked_curations->clear();
  for (std::string_view button : CURATION_BUTTONS) set_state(env, button, "disabled");
  const std::string label = env.path_of("lbl_curation_status");
  if (env.window_exists(label)) {
    env.tk(label, "configure", "-text", env.text("curation_locked_msg"), "-fg",
           std::string(env.palette().at("text_body")));
  }
}

}  // namespace kestrix::controllers
