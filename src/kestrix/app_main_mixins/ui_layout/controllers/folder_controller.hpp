#pragma once
// The source folders and the destination of the main window: the list of up to ten sources and
// its listbox, adding through the folder chooser, removing the selected row, choosing the
// destination, and the check of both before a run.

#include "kestrix/app_main_mixins/shared/controller_env.hpp"

namespace kestrix::controllers {

// Redraws `list_src` from the source list (nothing while the window has no `list_src`).
void refresh_source_listbox(ControllerEnv& env);

// The add button: refuses while a run is active (silently) and with ten folders listed (warning
// box); otherwise asks the folder chooser, adds an existing chosen folder through the list
// rules, logs each folder left out with its reason and saves the settings.
void add_source_folder(ControllerEnv& env);

// The remove button: drops the selected row (nothing while a run is active or with no
// selection), logs it and saves.
void remove_source_folder(ControllerEnv& env);

// The browse button of the destination: sets `var_dst` to the chosen folder as the chooser gave
// it and saves; a cancelled chooser changes nothing.
void browse_dst(ControllerEnv& env);

// Before a run: normalises the source list and redraws it (without saving), then checks sources
// and destination. On a problem shows exactly one error box and returns false.
bool validate_dirs(ControllerEnv& env, bool require_src = true);

}  // namespace kestrix::controllers
