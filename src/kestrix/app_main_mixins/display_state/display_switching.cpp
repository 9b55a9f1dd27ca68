// Theme and language switching of the main window, and its interface fonts.

#include "kestrix/app_main_mixins/display_state/display_fonts.hpp"
#include "kestrix/app_main_mixins/display_state/display_language.hpp"
#include "kestrix/app_main_mixins/display_state/display_state_mixin.hpp"
#include "kestrix/app_main_mixins/display_state/display_theme.hpp"
#include "kestrix/app_main_mixins/display_state/tk_dialog_language.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix {

void DisplayStateMixin::_change_theme() {
  const std::string chosen = interp().eval(combo_theme, "get");
  const Palette* palette = find_palette(chosen);
  if (palette == nullptr) return;  // the chooser offers palette names only
  current_theme = chosen;
  t_cfg = *palette;
  _configure_ttk_styles();
  _apply_theme();
  _save_app_state();
}

void DisplayStateMixin::_apply_theme() {
  ThemePassEnv env(interp(), t_cfg);
  env.current_theme = current_theme;
  env.is_paused = _is_paused.load();
  env.curations_unlocked = !_unlocked_curations.empty();
  env.configure_left_col = [this](const WidgetOptions& options) { _configure_left_col(options); };
  env.load_and_render_header_logo = [this](const std::string& bg) { _load_and_render_header_logo(bg); };
  env.refresh_profile_buttons = [this] { _refresh_profile_buttons(); };
  apply_theme_pass(env, ui);
}

void DisplayStateMixin::_change_language() {
  if (!combo_lang.empty()) {
    const std::string chosen = interp().eval(combo_lang, "get");
    if (I18N().contains(chosen)) current_lang.set(chosen);
  }
  _apply_language_fonts();
  LanguagePassEnv env(interp());
  env.t = [this](std::string_view key) { return t(key); };
  env.is_paused = _is_paused.load();
  env.is_processing = is_processing.load();
  env.curations_unlocked = !_unlocked_curations.empty();
  env.profile = var_profile.bound() ? var_profile.get() : std::string("photos");
  env.refresh_combobox_options = [this] { _refresh_combobox_options(); };
  apply_language_texts(env, ui);
  _apply_main_window_min_size();  // the texts of the language have widths of their own
  _save_app_state();
}

// The language's fonts, and Tk's own dialogs in the language (at start-up and at every change).
void DisplayStateMixin::_apply_language_fonts() {
  apply_language_fonts(interp(), ttk_style.empty() ? std::string("ttk::style") : ttk_style, current_lang.get());
  apply_tk_dialog_language(interp(), current_lang.get());
}

}  // namespace kestrix
