/*
 * Switches the window between media profiles and updates the controls that depend on the choice.
 * select_profile gathers the current settings, lets apply_profile_switch work out the next ones,
 * writes them back, and then packs or unpacks the rows and buttons of the profile. The combobox
 * and the profile buttons come last because both read var_profile again. The remaining handlers
 * react to the media checkboxes and the online option.
 */
#include "kestrix/app_main_mixins/ui_layout/controllers/profile_controller.hpp"

#include "kestrix/app_main_mixins/ui_layout/controllers/profile_options.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"

namespace kestrix::controllers {

namespace {

// Unpacks a widget when the window has it.
void hide(ControllerEnv& env, const std::string& path) {
  // Tk ignores this for a widget that is not packed, so hiding twice does no harm.
  if (!path.empty()) env.tk("pack", "forget", path);
}

// Packs `path` before `anchor` with fill X and the vertical padding; needs both.
void show_before(ControllerEnv& env, const std::string& path, const std::string& anchor, const tk::Obj& pady) {
  // Tk also requires the anchor to be packed at that moment. Packing a widget that is already
  // packed only moves it.
  if (path.empty() || anchor.empty()) return;
  env.tk("pack", path, "-fill", "x", "-pady", pady, "-before", anchor);
}

std::string button_path(const ControllerEnv& env, std::string_view name) {
  const RoundedButton* b = env.button_of(name);
  return b ? b->path() : std::string();
}

// Tk reads the pair as space above and below: (0, 3) leaves none above and 3 pixels below.
tk::Obj pad_pair(int a, int b) { return tk::Obj::list({a, b}); }

}  // namespace

void select_profile(ControllerEnv& env, std::string_view prof) {
  // Restoring the settings may switch the profile even during a run; a user's click may not.
  const bool restoring = env.restoring();
  if (env.processing() && !restoring) {
    if (env.dialogs) env.dialogs->show_warning(env.root, env.text("msg_warning"), env.text("confirm_abort"));
    return;
  }
  // Widgets the window lacks give empty paths, which hide and show_before skip.
  const std::string chk_exec_p2 = env.path_of("chk_exec_p2");
  const std::string chk_exec_p3 = env.path_of("chk_exec_p3");
  const std::string lbl_struct = env.path_of("lbl_struct_dynamic");
  const std::string row_media = env.path_of("row_media_types");
  const std::string row_cinema = env.path_of("row_cinema_opts");
  const std::string row_key = env.path_of("row_cinema_sub_key");
  const std::string curate_p2 = button_path(env, "btn_curate_p2");
  const std::string curate_p3 = button_path(env, "btn_curate_p3");

  ProfileSettings current;
  current.profile = env.get_text("var_profile");
  current.exec_p2 = env.get_bool("var_exec_p2");
  if (env.photos_exec_p2_pref) current.photos_exec_p2_pref = *env.photos_exec_p2_pref;
  current.coll_suffix = env.get_text("var_coll_suffix");
  const ProfileSettings next = apply_profile_switch(current, prof, restoring, !chk_exec_p2.empty());

  if (env.photos_exec_p2_pref) *env.photos_exec_p2_pref = next.photos_exec_p2_pref;
  env.set_text("var_profile", next.profile);

  // An unknown name gives no spec: rows, suffix and the Phase 2 option stay as they are, but the
  // refreshes and the save below still run.
  const MediaProfileSpec* spec = media_profile_spec(prof);
  if (spec != nullptr) {
    if (prof == PROFILE_PHOTOS) {
      hide(env, row_cinema);
      hide(env, row_key);
      show_before(env, row_media, lbl_struct, pad_pair(2, 2));
    } else if (prof == PROFILE_MOVIES) {
      hide(env, row_media);
      // Both rows go directly before the same label, so the second lands between the first and the
      // label: options, key row, label.
      show_before(env, row_cinema, lbl_struct, pad_pair(2, 2));
      show_before(env, row_key, lbl_struct, pad_pair(0, 3));
    } else {
      hide(env, row_media);
      hide(env, row_cinema);
      hide(env, row_key);
    }
    if (!lbl_struct.empty()) env.tk(lbl_struct, "configure", "-text", env.text(spec->struct_label));
    if (next.coll_suffix != current.coll_suffix) env.set_text("var_coll_suffix", next.coll_suffix);
    if (prof == PROFILE_PHOTOS) {
      // The Phase 3 checkbox and button serve as anchors, and no profile unpacks them here.
      show_before(env, chk_exec_p2, chk_exec_p3, tk::Obj(1));
      show_before(env, curate_p2, curate_p3, tk::Obj(2));
    } else {
      hide(env, chk_exec_p2);
      hide(env, curate_p2);
    }
    if (next.exec_p2 != current.exec_p2) env.set_bool("var_exec_p2", next.exec_p2);
  }

  refresh_combobox_options(env);
  refresh_profile_buttons(env);
  env.save();
}

void refresh_profile_buttons(ControllerEnv& env) {
  const std::string selected = env.get_text("var_profile");
  const Palette palette = env.palette();
  // All the buttons are repainted, so the one selected before loses its highlight.
  for (const MediaProfileSpec& spec : MEDIA_PROFILES) {
    RoundedButton* b = env.button_of(spec.button);
    if (b == nullptr) continue;
    const ProfileButtonLook look = profile_button_look(palette, spec.profile == selected);
    b->config({{"bg", look.bg},
               {"fg", look.fg},
               {"hover_bg", look.hover_bg},
               {"border_color", look.border_color},
               {"parent_bg", look.parent_bg},
               {"relief", look.relief}});
  }
}

void refresh_combobox_options(ControllerEnv& env) {
  const std::string combo = env.path_of("combo_struct");
  if (combo.empty()) return;
  const std::string_view key = struct_options_key(env.get_text("var_profile"));
  const I18nList options = env.t_list ? env.t_list(key) : I18nList{};
  std::vector<tk::Obj> values(options.begin(), options.end());
  env.tk(combo, "configure", "-values", tk::Obj::list(values));
  // Tk rejects index 0 on an empty list, hence the test. Each refresh returns the choice to the
  // first entry, even when the profile is the same.
  if (!options.empty()) env.tk(combo, "current", 0);
}

void validate_media_checkboxes(ControllerEnv& env) {
  // At least one media type stays on: clearing videos while photos is off turns photos back on.
  if (!env.get_bool("var_include_photos") && !env.get_bool("var_include_videos")) {
    env.set_bool("var_include_photos", true);
  }
}

void on_toggle_cinema_online_assist(ControllerEnv& env) {
  // The variable already holds the new value here, so consent is asked only when the option is
  // turned on. Without dialogs the answer counts as no; a refusal turns the option off again and
  // saves nothing.
  if (env.get_bool("var_cinema_online_assist")) {
    const bool yes = env.dialogs != nullptr && env.dialogs->ask_yes_no(env.root, env.text("cinema_online_consent_title"),
                                                                       env.text("cinema_online_consent_msg"));
    if (!yes) {
      env.set_bool("var_cinema_online_assist", false);
      return;
    }
  }
  env.save();
}

}  // namespace kestrix::controllers
