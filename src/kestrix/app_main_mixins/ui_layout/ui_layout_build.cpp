// The order of the main-window build and the passes over its canvas-drawn controls.

#include "kestrix/app_main_mixins/ui_layout/ui_layout_build.hpp"

#include "kestrix/app_info.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_tk.hpp"

namespace kestrix {

// The cards attach to the columns in w, so build_body has to run before them. Within a column the
// cards are packed from the top, so the order of these calls is also their order on screen.
void build_main_window(LayoutEnv& env, MainWindowWidgets& w) {
  // The bottom bar is packed first so that it keeps its space longest when the window shrinks;
  // the header comes next and the body takes the rest.
  build_run_bar(env, w);
  build_header(env, w);
  build_body(env, w);

  build_card_dirs(env, w);
  build_card_profile(env, w);
  build_card_phase1(env, w);

  build_card_pipeline(env, w);
  build_card_live_diag(env, w);
  build_card_log(env, w);

  // Runs once the profile card exists, because its three buttons keep their default colours until
  // this call.
  LayoutEnv::call(env.calls._refresh_profile_buttons)();
  if (env.calls.append_log) {
    // Without a translator the bare key is logged in place of the text.
    const std::string line = env.t ? env.t("log_init", {{"version", std::string(APP_VERSION)}}) : "log_init";
    env.calls.append_log(line);
  }
}

namespace {

template <class W>
std::vector<std::shared_ptr<W>*> all_of(MainWindowWidgets& w);

// Addresses of the members, not copies, so that one list serves both the release and the getters.
// A button added to MainWindowWidgets must be added here too, or both passes skip it.
template <>
std::vector<std::shared_ptr<RoundedButton>*> all_of(MainWindowWidgets& w) {
  return {&w.btn_execute_org, &w.btn_pause_resume, &w.btn_cancel_exec, &w.btn_resume_cancelled, &w.btn_rollback,
          &w.btn_history, &w.btn_dedup, &w.btn_manual, &w.btn_updates, &w.btn_add_src, &w.btn_rem_src,
          &w.btn_brw_dst, &w.btn_calc, &w.btn_prof_photos, &w.btn_prof_movies, &w.btn_prof_music,
          &w.btn_curate_p1, &w.btn_curate_lowres, &w.btn_curate_p2, &w.btn_curate_p3, &w.btn_curator,
          &w.btn_restructure, &w.btn_bitrot_audit};
}

template <>
std::vector<std::shared_ptr<ModernCard>*> all_of(MainWindowWidgets& w) {
  return {&w.card_dirs, &w.card_profile, &w.card_phase1, &w.card_pipeline, &w.card_live_diag, &w.card_log};
}

}  // namespace

// Drops only the references held here; an object that is also shared elsewhere lives on. The
// widget paths stored as strings stay as they are.
void MainWindowWidgets::release_objects() {
  for (auto* b : all_of<RoundedButton>(*this)) b->reset();
  for (auto* c : all_of<ModernCard>(*this)) c->reset();
}

std::vector<RoundedButton*> MainWindowWidgets::rounded_buttons() const {
  std::vector<RoundedButton*> out;
  // The cast lets the const getter use the shared list; the members are only read. Buttons not
  // built yet are null and left out.
  for (auto* b : all_of<RoundedButton>(const_cast<MainWindowWidgets&>(*this))) {
    if (*b) out.push_back(b->get());
  }
  return out;
}

std::vector<ModernCard*> MainWindowWidgets::cards() const {
  std::vector<ModernCard*> out;
  for (auto* c : all_of<ModernCard>(const_cast<MainWindowWidgets&>(*this))) {
    if (*c) out.push_back(c->get());
  }
  return out;
}

}  // namespace kestrix
