#pragma once
// The four curation buttons of the main window follow the runs: each finished phase unlocks its
// button, the start of a new run locks them all, and the card's status line says whether any view
// is open. Unlocking Phase 1 also looks, on a thread of its own, whether the destination holds
// low-quality items, and unlocks their button when it does.

#include <string>
#include <string_view>

#include "kestrix/app_main_mixins/shared/controller_env.hpp"

namespace kestrix::controllers {

// Unlocks the view `which` (phase1/hygiene, low_res, phase2/docs, phase3/similars; any other
// key is ignored). Nothing is unlocked while the dry-run option is on.
void enable_curation_button(ControllerEnv& env, std::string_view which);

// Locks the button of the view `which` again (the keys of enable_curation_button) and takes the
// view out of the unlocked ones; the status line turns to the locked text once none is left.
void lock_curation_button(ControllerEnv& env, std::string_view which);

// Locks the four curation buttons and shows the locked status line.
void reset_curation_buttons(ControllerEnv& env);

// The probe's result on the interface thread: unlocks the low-quality button unless the window
// has begun to close.
void unlock_lowres(ControllerEnv& env);

// After a rollback: the Phase 1, low-quality and Phase 2 buttons follow what the destination still
// holds. A thread of the probe runner looks into each unlocked view's folders; on the interface
// thread, each view left without a file is locked again (as lock_curation_button does). Without a
// destination they are locked at once. Nothing is unlocked here.
void follow_library_after_rollback(ControllerEnv& env);

// The status line's text of `key`: a leading emoji and a number keep to the words they go with
// in Chinese and Japanese (keep_cjk_blanks), so a wrapped line never holds one alone.
std::string curation_status_text(ControllerEnv& env, std::string_view key);

// Sets the status line to the ready or locked text and colour that the unlocked views call for.
void show_curation_status(ControllerEnv& env);

}  // namespace kestrix::controllers
