#pragma once
// The media profile of the main window and the options that depend on it: the profile switch
// that rearranges the profile, phase and curation cards, the looks of the three profile buttons,
// the folder-structure list, the rule that keeps one media type ticked, and the consent question
// of the optional online lookup.

#include <string_view>

#include "kestrix/app_main_mixins/shared/controller_env.hpp"

namespace kestrix::controllers {

// Switches to `prof`. Refused with a warning box while a run is active, unless stored values are
// being applied. Shows the option rows of the profile (photos: media types; movies: cinema
// options and the subtitle key; music: none), re-texts the structure label, proposes the
// profile's collection suffix when the current one is automatic, keeps Phase 2 for photos only
// (remembering it when photos is left and bringing it back on return), reloads the structure
// list, repaints the buttons and saves.
void select_profile(ControllerEnv& env, std::string_view prof);

// The pressed look for the button of `var_profile`, the raised look for the two others, from the
// current palette.
void refresh_profile_buttons(ControllerEnv& env);

// Fills `combo_struct` with the structure list of the current profile in the current language and
// selects the first entry.
void refresh_combobox_options(ControllerEnv& env);

// With both media types off, ticks photos again.
void validate_media_checkboxes(ControllerEnv& env);

// After the online-lookup box was ticked: asks for consent and unticks it again on No (saving
// nothing); saves otherwise, and at once when it was unticked.
void on_toggle_cinema_online_assist(ControllerEnv& env);

}  // namespace kestrix::controllers
